// The ActiveX control as Internet Explorer meets it, under Wine: created through COM after a
// machine registration (Wine cannot activate a per-user one), asked what OLE asks of it, and
// driven through IDispatchEx as the page's script drives it; and the type library of the module.
#include <windows.h>
#include <ole2.h>
#include <dispex.h>
#include <ocidl.h>
#include <objsafe.h>
#include <olectl.h>
#include <winscard.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wine_sandbox.h"

namespace {

GUID guidOf(const wchar_t* text) {
    GUID guid = GUID_NULL;
    EXPECT_EQ(S_OK, CLSIDFromString(text, &guid)) << "bad GUID text";
    return guid;
}

const GUID clsidControl = guidOf(L"{3f7d2e90-4b1c-5a86-9d02-c5e8a1f04b37}");
const GUID clsidScriptObject = guidOf(L"{8e25b7d1-0c93-5f4a-b6e1-27d9c0a3f815}");
const GUID libid = guidOf(L"{d4a09c62-7e3b-5d10-8f5c-9b1e64a2c07d}");
const GUID iidControl = guidOf(L"{1c8e5f03-a2d7-5b94-8e61-0f3a7c29d5b8}");
const GUID iidScriptObject = guidOf(L"{5b03d8e7-9f21-5c6a-a4d8-3e7c0b15f962}");
const GUID diidEvents = guidOf(L"{9a6c14f8-2d57-5e03-b9a1-d80f52c6e347}");

std::wstring moduleBeside() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"npTovu.dll";
}

std::string narrow(const wchar_t* text, UINT length) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    return out;
}
std::string narrow(BSTR text) { return text ? narrow(text, SysStringLen(text)) : std::string(); }

struct Ole : ::testing::Environment {
    void SetUp() override { ASSERT_EQ(S_OK, OleInitialize(nullptr)); }
    void TearDown() override { OleUninitialize(); }
};
const auto* ole = ::testing::AddGlobalTestEnvironment(new Ole);

// A VARIANT that clears itself.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    explicit Var(const wchar_t* text) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(text);
    }
    explicit Var(int number) {
        VariantInit(this);
        vt = VT_I4;
        lVal = number;
    }
    static Var null() {
        Var v;
        v.vt = VT_NULL;
        return v;
    }
    Var(const Var& other) {
        VariantInit(this);
        VariantCopy(this, const_cast<Var*>(&other));
    }
    ~Var() { VariantClear(this); }
};

struct Outcome {
    HRESULT hr = E_FAIL;
    Var result;
    std::string exception;  // the exception's description
};

// Calls a member by name through IDispatchEx, the arguments in script order.
Outcome call(IDispatchEx* object, const wchar_t* name, WORD flags, std::vector<Var> args = {}) {
    Outcome out;
    BSTR text = SysAllocString(name);
    DISPID id = DISPID_UNKNOWN;
    out.hr = object->GetDispID(text, fdexNameCaseSensitive, &id);
    SysFreeString(text);
    if (FAILED(out.hr)) return out;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    bool isPut = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), isPut ? &put : nullptr,
                         static_cast<UINT>(reversed.size()), isPut ? 1u : 0u};
    EXCEPINFO info = {};
    out.hr = object->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params, isPut ? nullptr : &out.result, &info, nullptr);
    out.exception = narrow(info.bstrDescription);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    return out;
}

template <typename I>
I* query(IUnknown* object, const IID& iid) {
    I* out = nullptr;
    EXPECT_EQ(S_OK, object->QueryInterface(iid, reinterpret_cast<void**>(&out)));
    return out;
}

// A page function: records the calls it gets.
class Callback : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IDispatch) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        EXPECT_EQ(DISPID_VALUE, id);
        EXPECT_TRUE(flags & DISPATCH_METHOD);
        thread = GetCurrentThreadId();
        for (UINT i = params->cArgs; i > 0; --i) {
            Var copy;
            VariantCopy(&copy, &params->rgvarg[i - 1]);
            args.push_back(copy);
        }
        ++calls;
        return S_OK;
    }
    ULONG refs = 0;
    int calls = 0;
    DWORD thread = 0;
    std::vector<Var> args;
};

// The connection point of the event interface: found by its IID and answering it.
void expectEventConnectionPoint(IUnknown* object) {
    auto* container = query<IConnectionPointContainer>(object, IID_IConnectionPointContainer);
    ASSERT_NE(nullptr, container);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IPropertyNotifySink, &point));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(diidEvents, &point));
    EXPECT_EQ(E_POINTER, point->GetConnectionInterface(nullptr));
    IID iid = GUID_NULL;
    EXPECT_EQ(S_OK, point->GetConnectionInterface(&iid));
    EXPECT_TRUE(IsEqualIID(diidEvents, iid));
    // A sink is held from Advise to Unadvise.
    Callback sink;
    DWORD cookie = 0;
    EXPECT_EQ(S_OK, point->Advise(&sink, &cookie));
    EXPECT_NE(0u, sink.refs);
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
    EXPECT_EQ(0u, sink.refs);
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie));
    point->Release();
    container->Release();
}

// A container's site with no page behind it.
class Site : public IOleClientSite {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IOleClientSite) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        *moniker = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
    ULONG refs = 0;
};

// A page object that has named properties only: the document (also the site's container), its
// window and the window's location.
class PageNode : public IOleContainer, public IDispatch {
public:
    std::vector<std::pair<std::wstring, Var>> properties;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) *out = static_cast<IDispatch*>(this);
        else if (iid == IID_IOleContainer || iid == IID_IParseDisplayName) *out = static_cast<IOleContainer*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives in the test's fixture
    STDMETHODIMP ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP EnumObjects(DWORD, IEnumUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP LockContainer(BOOL) override { return S_OK; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (count != 1) return DISP_E_UNKNOWNNAME;
        for (size_t i = 0; i < properties.size(); ++i)
            if (properties[i].first == names[0]) {
                ids[0] = static_cast<DISPID>(i + 1);
                return S_OK;
            }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        if (!(flags & DISPATCH_PROPERTYGET) || id < 1 || static_cast<size_t>(id) > properties.size())
            return DISP_E_MEMBERNOTFOUND;
        if (result) VariantCopy(result, &properties[id - 1].second);
        return S_OK;
    }
    ULONG refs = 0;
};

// A container's site on a page of the site that the list beside the module allows.
class PageSite : public Site {
public:
    PageSite() {
        Var href;
        href.vt = VT_BSTR;
        href.bstrVal = SysAllocString(L"https://signing.example/sign.html");
        location.properties.emplace_back(L"href", href);
        window.properties.emplace_back(L"location", dispatch(&location));
        document.properties.emplace_back(L"parentWindow", dispatch(&window));
    }
    STDMETHODIMP GetContainer(IOleContainer** container) override {
        *container = &document;
        document.AddRef();
        return S_OK;
    }
    PageNode document, window, location;

private:
    static Var dispatch(IDispatch* object) {
        Var v;
        v.vt = VT_DISPATCH;
        v.pdispVal = object;
        object->AddRef();
        return v;
    }
};

class Control : public ::testing::Test, protected wine_testing::Sandbox {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CoCreateInstance(clsidControl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                         reinterpret_cast<void**>(&m_control)))
            << "the control is registered per machine by the test's fixture";
        m_script = query<IDispatchEx>(m_control, __uuidof(IDispatchEx));
        ASSERT_NE(nullptr, m_script);
        // The control serves the page of its client site.
        IOleObject* ole = query<IOleObject>(m_control, IID_IOleObject);
        ASSERT_NE(nullptr, ole);
        EXPECT_EQ(S_OK, ole->SetClientSite(&m_page));
        ole->Release();
    }
    void TearDown() override {
        if (m_script) m_script->Release();
        if (m_control) m_control->Release();
    }
    PageSite m_page;
    int status() {
        Outcome out = call(m_script, L"getStatus", DISPATCH_METHOD);
        EXPECT_EQ(S_OK, out.hr);
        EXPECT_EQ(VT_I4, out.result.vt);
        return out.result.lVal;
    }
    IUnknown* m_control = nullptr;
    IDispatchEx* m_script = nullptr;
};

TEST_F(Control, AnswersItsClassTypeAndStatusFromTheRegistration) {
    auto* ole = query<IOleObject>(m_control, IID_IOleObject);
    ASSERT_NE(nullptr, ole);
    EXPECT_EQ(E_POINTER, ole->GetUserClassID(nullptr));
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, ole->GetUserClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(clsidControl, clsid));
    for (DWORD form : {USERCLASSTYPE_FULL, USERCLASSTYPE_SHORT}) {
        LPOLESTR type = nullptr;
        EXPECT_EQ(S_OK, ole->GetUserType(form, &type)) << form;
        EXPECT_EQ("VESK signature plugin", type ? narrow(type, lstrlenW(type)) : "") << form;
        CoTaskMemFree(type);
    }
    DWORD misc = 0;
    EXPECT_EQ(S_OK, ole->GetMiscStatus(DVASPECT_CONTENT, &misc));
    EXPECT_EQ(131473u, misc);
    SIZEL extent = {};
    EXPECT_EQ(S_OK, ole->GetExtent(DVASPECT_CONTENT, &extent));
    EXPECT_EQ(5080, extent.cx);
    EXPECT_EQ(5080, extent.cy);
    ole->Release();

    auto* bag = query<IPersistPropertyBag>(m_control, IID_IPersistPropertyBag);
    ASSERT_NE(nullptr, bag);
    EXPECT_EQ(E_POINTER, bag->GetClassID(nullptr));
    clsid = GUID_NULL;
    EXPECT_EQ(S_OK, bag->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(clsidControl, clsid));
    bag->Release();

    auto* safety = query<IObjectSafety>(m_control, IID_IObjectSafety);
    ASSERT_NE(nullptr, safety);
    DWORD supported = 0, enabled = 0;
    const DWORD options = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(__uuidof(IDispatchEx), &supported, &enabled));
    EXPECT_EQ(options, supported);
    EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, options, options));
    EXPECT_EQ(E_NOINTERFACE, safety->GetInterfaceSafetyOptions(IID_IPersistPropertyBag, &supported, &enabled))
        << "safe for scripting, not for persistence";
    safety->Release();

    for (const IID* iid : {&iidControl, &IID_IOleInPlaceObject, &IID_IViewObject2}) {
        IUnknown* other = query<IUnknown>(m_control, *iid);
        if (other) other->Release();
    }
}

TEST_F(Control, ItsCreationIsLogged) {
    std::vector<std::string> logs = wine_testing::files_in(m_vesk, "tovu_");
    ASSERT_EQ(1u, logs.size());
    std::string text = wine_testing::read_file(m_vesk / logs[0]);
    EXPECT_NE(std::string::npos, text.find("|INFO: Creating Tovu")) << text;
}

// Sited, initialised, closed and released as a container does it: the plug-in object's life in
// the plug-in log, its script object made before it is ready.
TEST_F(Control, LivesAsTheContainerDrivesIt) {
    Site site;
    auto* ole = query<IOleObject>(m_control, IID_IOleObject);
    auto* bag = query<IPersistPropertyBag>(m_control, IID_IPersistPropertyBag);
    ASSERT_TRUE(ole && bag);
    EXPECT_EQ(S_OK, ole->SetClientSite(&site));
    IOleClientSite* given = nullptr;
    EXPECT_EQ(S_OK, ole->GetClientSite(&given));
    EXPECT_EQ(&site, given);
    given->Release();
    EXPECT_EQ(S_OK, bag->InitNew());
    EXPECT_EQ(S_OK, ole->Close(OLECLOSE_NOSAVE));
    EXPECT_EQ(S_OK, ole->SetClientSite(nullptr));
    bag->Release();
    ole->Release();
    m_script->Release();
    m_script = nullptr;
    m_control->Release();
    m_control = nullptr;
    EXPECT_EQ(0u, site.refs) << "the site is let go";

    std::vector<std::string> logs = wine_testing::files_in(m_vesk, "tovu_");
    ASSERT_EQ(1u, logs.size());
    std::vector<std::string> messages;
    for (const std::string& line : wine_testing::split_crlf(wine_testing::read_file(m_vesk / logs[0]))) {
        size_t bar = line.find('|');
        messages.push_back(bar == std::string::npos ? line : line.substr(bar));
    }
    std::vector<std::string> expected = {
        "|INFO: Creating Tovu", "|INFO: Creating JSAPI",  "|INFO: Plugin ready", "|ERROR: Failed to get user agent",
        "|INFO: Shutting down", "|INFO: Destroying Tovu", "<<<<< Tovu end >>>>>"};
    ASSERT_EQ(expected.size() + 1, messages.size()) << "the banner, then the instance's lines";
    EXPECT_EQ(expected, std::vector<std::string>(messages.begin() + 1, messages.end()));
}

TEST_F(Control, ConnectionPointsOfBothClassesAnswerTheEventInterface) {
    expectEventConnectionPoint(m_control);
    // A list that a member returns reaches script as a COM script object of the other class.
    Outcome readers = call(m_script, L"enumReaders", DISPATCH_METHOD);
    ASSERT_EQ(S_OK, readers.hr);
    ASSERT_EQ(VT_DISPATCH, readers.result.vt);
    IUnknown* object = query<IUnknown>(readers.result.pdispVal, iidScriptObject);
    ASSERT_NE(nullptr, object);
    object->Release();
    expectEventConnectionPoint(readers.result.pdispVal);
}

TEST_F(Control, ScriptReachesTheMembersByName) {
    Outcome version = call(m_script, L"version", DISPATCH_PROPERTYGET);
    ASSERT_EQ(S_OK, version.hr);
    ASSERT_EQ(VT_BSTR, version.result.vt);
    EXPECT_EQ("1.4.2.0", narrow(version.result.bstrVal));
    // Assigning is accepted and changes nothing.
    EXPECT_EQ(S_OK, call(m_script, L"version", DISPATCH_PROPERTYPUT, {Var(L"9.9")}).hr);
    EXPECT_EQ("1.4.2.0", narrow(call(m_script, L"version", DISPATCH_PROPERTYGET).result.bstrVal));

    EXPECT_EQ(0, status());
    // Unsigned results reach script as unsigned 32-bit numbers.
    Outcome verified = call(m_script, L"verifySignature", DISPATCH_METHOD, {Var(L"00"), Var(L"3000"), Var(0)});
    EXPECT_EQ(S_OK, verified.hr) << verified.exception;
    EXPECT_EQ(VT_UI4, verified.result.vt);
    EXPECT_EQ(DISP_E_UNKNOWNNAME, call(m_script, L"noSuchMember", DISPATCH_METHOD).hr);
    EXPECT_EQ(DISP_E_UNKNOWNNAME, call(m_script, L"GETSTATUS", DISPATCH_METHOD).hr) << "names are case-sensitive";

    // IDispatch callers match names without regard to case.
    LPOLESTR name = const_cast<LPOLESTR>(L"GetStatus");
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(S_OK, m_script->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id));
    Var result;
    DISPPARAMS none = {};
    EXPECT_EQ(S_OK,
              m_script->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
    EXPECT_EQ(VT_I4, result.vt);
}

TEST_F(Control, EnumeratesTheScriptObjectsMembers) {
    std::vector<std::string> names;
    DISPID id = DISPID_STARTENUM;
    while (m_script->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
        BSTR name = nullptr;
        ASSERT_EQ(S_OK, m_script->GetMemberName(id, &name));
        names.push_back(narrow(name));
        SysFreeString(name);
    }
    std::vector<std::string> expected = {
        "toString",       "getAttribute", "setAttribute",        "value",
        "valid",          "enumReaders",  "enumContainers",      "getContainerFromReader",
        "getCertificate", "signData",     "AddSignature",        "verifySignature",
        "verifyCosigned", "getStatus",    "enumContainersAsync", "getContainerFromReaderAsync",
        "signDataAsync",  "version"};
    EXPECT_EQ(expected, names);
}

// The module's class object and unload query, as COM uses them.
TEST_F(Control, TheModuleStaysWhileObjectsLive) {
    HMODULE module = GetModuleHandleW(moduleBeside().c_str());
    ASSERT_NE(nullptr, module) << "COM loaded the module beside the tests";
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
    typedef HRESULT(STDAPICALLTYPE * CanUnloadNow)();
    auto getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    auto canUnloadNow =
        reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnloadNow);

    IClassFactory* factory = nullptr;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              getClassObject(clsidScriptObject, IID_IClassFactory, reinterpret_cast<void**>(&factory)))
        << "the COM script object is not in the class table";
    EXPECT_EQ(E_POINTER, getClassObject(clsidControl, IID_IClassFactory, nullptr));
    ASSERT_EQ(S_OK, getClassObject(clsidControl, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    IUnknown* object = nullptr;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              factory->CreateInstance(m_control, IID_IUnknown, reinterpret_cast<void**>(&object)));
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory->Release();

    EXPECT_EQ(S_FALSE, canUnloadNow()) << "a control and a lock";
    m_script->Release();
    m_script = nullptr;
    m_control->Release();
    m_control = nullptr;
    EXPECT_EQ(S_FALSE, canUnloadNow()) << "the lock";
    ASSERT_EQ(S_OK, getClassObject(clsidControl, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory->Release();
    EXPECT_EQ(S_OK, canUnloadNow()) << "no object and no lock left";
}

// A control whose client site has no page of a listed site behind it serves nothing.
TEST_F(Control, APageOfNoListedSiteIsRefused) {
    Site nowhere;
    IOleObject* ole = query<IOleObject>(m_control, IID_IOleObject);
    ASSERT_NE(nullptr, ole);
    EXPECT_EQ(S_OK, ole->SetClientSite(&nowhere));
    const struct {
        const wchar_t* member;
        WORD flags;
        std::vector<Var> args;
    } cases[] = {
        {L"getStatus", DISPATCH_METHOD, {}},
        {L"enumReaders", DISPATCH_METHOD, {}},
        {L"signData", DISPATCH_METHOD, {}},
        {L"version", DISPATCH_PROPERTYGET, {}},
    };
    for (const auto& c : cases) {
        Outcome out = call(m_script, c.member, c.flags, c.args);
        EXPECT_EQ(DISP_E_EXCEPTION, out.hr);
        EXPECT_EQ("This site is not allowed to use the plug-in", out.exception);
    }
    EXPECT_EQ("<JSAPI-Auto Javascript Object>", narrow(call(m_script, L"toString", DISPATCH_METHOD).result.bstrVal));
    EXPECT_EQ(S_OK, ole->SetClientSite(nullptr));
    ole->Release();
}

TEST_F(Control, ArgumentErrorsReachScriptAsExceptionsWithTheKitsTexts) {
    struct Case {
        const wchar_t* member;
        std::vector<Var> args;
        std::string begins;
        std::string ends;
    } cases[] = {
        {L"getCertificate", {}, "Error: Argument 1 is not optional.", ""},
        {L"signData", {Var(L"c"), Var(L"1234")}, "Error: Argument 4 is not optional.", ""},
        {L"signData", {Var(L"c"), Var(L"1"), Var(L"00"), Var(0), Var(0)}, "Too many arguments, expected 4.", ""},
        {L"verifySignature", {Var::null(), Var(L"00"), Var(L"x")}, "Invalid argument conversion from ", " at index 3"},
        {L"getContainerFromReaderAsync", {Var::null()}, "Error: Argument 2 is not optional.", ""},
    };
    for (const Case& c : cases) {
        Outcome out = call(m_script, c.member, DISPATCH_METHOD, c.args);
        EXPECT_EQ(DISP_E_EXCEPTION, out.hr) << c.begins;
        EXPECT_EQ(0u, out.exception.rfind(c.begins, 0)) << out.exception;
        if (!c.ends.empty()) {
            ASSERT_GE(out.exception.size(), c.ends.size());
            EXPECT_EQ(c.ends, out.exception.substr(out.exception.size() - c.ends.size())) << out.exception;
        }
    }
    EXPECT_EQ(0, status()) << "a failed conversion leaves the status alone";
}

TEST_F(Control, EnumReadersTakesTheSmartCardServicesCodeAsStatus) {
    SCARDCONTEXT context = 0;
    LONG code = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (code == SCARD_S_SUCCESS) SCardReleaseContext(context);

    Outcome readers = call(m_script, L"enumReaders", DISPATCH_METHOD);
    ASSERT_EQ(S_OK, readers.hr);
    ASSERT_EQ(VT_DISPATCH, readers.result.vt);
    auto* list = query<IDispatchEx>(readers.result.pdispVal, __uuidof(IDispatchEx));
    ASSERT_NE(nullptr, list);
    Outcome length = call(list, L"length", DISPATCH_PROPERTYGET);
    EXPECT_EQ(S_OK, length.hr);
    EXPECT_EQ(VT_I4, length.result.vt);
    if (code != SCARD_S_SUCCESS) {
        EXPECT_EQ(0, length.result.lVal);
    }
    list->Release();
    EXPECT_EQ(static_cast<int>(code), status());
}

TEST_F(Control, AsynchronousCallbacksRunOnTheApartmentThread) {
    Callback callback;
    Var function;
    function.vt = VT_DISPATCH;
    function.pdispVal = &callback;
    callback.AddRef();
    Outcome started = call(m_script, L"enumContainersAsync", DISPATCH_METHOD, {function});
    ASSERT_EQ(S_OK, started.hr) << started.exception;
    ASSERT_EQ(VT_BOOL, started.result.vt);
    EXPECT_EQ(VARIANT_TRUE, started.result.boolVal);

    // The callback comes as a message to this thread, never from the worker itself.
    DWORD until = GetTickCount() + 30000;
    while (callback.calls == 0 && GetTickCount() < until) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(10);
    }
    ASSERT_EQ(1, callback.calls);
    EXPECT_EQ(GetCurrentThreadId(), callback.thread);
    ASSERT_EQ(1u, callback.args.size());
    ASSERT_EQ(VT_DISPATCH, callback.args[0].vt) << "the map of containers as one object";
    auto* map = query<IDispatchEx>(callback.args[0].pdispVal, __uuidof(IDispatchEx));
    ASSERT_NE(nullptr, map);
    DISPID first = DISPID_UNKNOWN;
    // Wine has no GOST provider: no container.
    EXPECT_EQ(S_FALSE, map->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &first));
    map->Release();
}

// The type library TYPELIB 1, read from the module file.
class TypeLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, LoadTypeLibEx(moduleBeside().c_str(), REGKIND_NONE, &m_library)); }
    void TearDown() override {
        if (m_library) m_library->Release();
    }
    ITypeInfo* type(const GUID& guid) {
        ITypeInfo* info = nullptr;
        EXPECT_EQ(S_OK, m_library->GetTypeInfoOfGuid(guid, &info));
        return info;
    }
    static std::string help(ITypeInfo* info) {
        BSTR text = nullptr;
        info->GetDocumentation(MEMBERID_NIL, nullptr, &text, nullptr, nullptr);
        std::string out = narrow(text);
        SysFreeString(text);
        return out;
    }
    static std::string name(ITypeInfo* info) {
        BSTR text = nullptr;
        info->GetDocumentation(MEMBERID_NIL, &text, nullptr, nullptr, nullptr);
        std::string out = narrow(text);
        SysFreeString(text);
        return out;
    }
    ITypeLib* m_library = nullptr;
};

TEST_F(TypeLibrary, IsTovuLib10ForWin32) {
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, m_library->GetLibAttr(&attributes));
    EXPECT_TRUE(IsEqualGUID(libid, attributes->guid));
    EXPECT_EQ(1, attributes->wMajorVerNum);
    EXPECT_EQ(0, attributes->wMinorVerNum);
    EXPECT_EQ(0u, attributes->lcid);
    EXPECT_EQ(SYS_WIN32, attributes->syskind);
    m_library->ReleaseTLibAttr(attributes);
    BSTR name = nullptr;
    BSTR help = nullptr;
    ASSERT_EQ(S_OK, m_library->GetDocumentation(-1, &name, &help, nullptr, nullptr));
    EXPECT_EQ("TovuLib", narrow(name));
    EXPECT_EQ("Tovu 1.1 Type Library", narrow(help));
    SysFreeString(name);
    SysFreeString(help);
}

TEST_F(TypeLibrary, DescribesTheTypesOfTheTable) {
    struct Row {
        const char* name;
        GUID guid;
        TYPEKIND kind;
        WORD flags;
        const char* help;
    } rows[] = {
        {"IFBControl", iidControl, TKIND_DISPATCH, TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE,
         "Tovu Control Interface"},
        {"IDispatchEx", __uuidof(IDispatchEx), TKIND_INTERFACE, TYPEFLAG_FDISPATCHABLE, ""},
        {"IServiceProvider", IID_IServiceProvider, TKIND_INTERFACE, 0, ""},
        {"IFBComJavascriptObject", iidScriptObject, TKIND_DISPATCH,
         TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE, "Tovu IComJavascriptObject Interface"},
        {"IFBComEventSource", diidEvents, TKIND_DISPATCH, TYPEFLAG_FDISPATCHABLE, "Tovu IFBComEventSource Interface"},
        {"FBControl0", clsidControl, TKIND_COCLASS, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, "Tovu Control Class"},
        {"FBComJavascriptObject", clsidScriptObject, TKIND_COCLASS, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
         "Tovu ComJavascriptObject Class"},
    };
    std::vector<UINT> positions;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ITypeInfo* info = type(row.guid);
        ASSERT_NE(nullptr, info);
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
        EXPECT_EQ(row.kind, attributes->typekind);
        EXPECT_EQ(row.flags, attributes->wTypeFlags);
        EXPECT_EQ(row.name, name(info));
        EXPECT_EQ(row.help, help(info));
        if (row.guid == diidEvents) {
            EXPECT_EQ(0, attributes->cFuncs);
            EXPECT_EQ(0, attributes->cVars);
        }
        ITypeLib* owner = nullptr;
        UINT index = 0;
        if (SUCCEEDED(info->GetContainingTypeLib(&owner, &index))) {
            positions.push_back(index);
            owner->Release();
        }
        info->ReleaseTypeAttr(attributes);
        info->Release();
    }
    // Our own types keep the table's order among themselves; widl puts the imported interfaces
    // (and a GUID type of its own) before them.
    ASSERT_EQ(7u, positions.size());
    EXPECT_LT(positions[0], positions[3]);
    EXPECT_LT(positions[3], positions[4]);
    EXPECT_LT(positions[4], positions[5]);
    EXPECT_LT(positions[5], positions[6]);
}

TEST_F(TypeLibrary, DualInterfacesDeriveFromIDispatchExWithNoMembersOfTheirOwn) {
    for (const GUID* iid : {&iidControl, &iidScriptObject}) {
        ITypeInfo* dispatch = type(*iid);
        ASSERT_NE(nullptr, dispatch);
        HREFTYPE ref = 0;
        ITypeInfo* side = nullptr;
        ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(-1, &ref));
        ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(ref, &side));
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(S_OK, side->GetTypeAttr(&attributes));
        EXPECT_EQ(TKIND_INTERFACE, attributes->typekind);
        EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
                  attributes->wTypeFlags);
        EXPECT_EQ(0, attributes->cFuncs);
        side->ReleaseTypeAttr(attributes);
        ITypeInfo* base = nullptr;
        ASSERT_EQ(S_OK, side->GetRefTypeOfImplType(0, &ref));
        ASSERT_EQ(S_OK, side->GetRefTypeInfo(ref, &base));
        EXPECT_EQ("IDispatchEx", name(base));
        base->Release();
        side->Release();
        dispatch->Release();
    }
}

TEST_F(TypeLibrary, ImportedInterfacesHaveTheirRemotableMethods) {
    struct Row {
        GUID iid;
        std::vector<std::string> methods;
    } rows[] = {
        {__uuidof(IDispatchEx),
         {"GetDispID", "RemoteInvokeEx", "DeleteMemberByName", "DeleteMemberByDispID", "GetMemberProperties",
          "GetMemberName", "GetNextDispID", "GetNameSpaceParent"}},
        {IID_IServiceProvider, {"RemoteQueryService"}},
    };
    for (const Row& row : rows) {
        ITypeInfo* info = type(row.iid);
        ASSERT_NE(nullptr, info);
        std::vector<std::string> names;
        for (UINT i = 0;; ++i) {
            FUNCDESC* function = nullptr;
            if (FAILED(info->GetFuncDesc(i, &function))) break;
            BSTR text = nullptr;
            info->GetDocumentation(function->memid, &text, nullptr, nullptr, nullptr);
            names.push_back(narrow(text));
            SysFreeString(text);
            info->ReleaseFuncDesc(function);
        }
        EXPECT_EQ(row.methods, names);
        info->Release();
    }
}

TEST_F(TypeLibrary, CoclassesImplementTheirInterfaceAndTheEventSource) {
    struct Row {
        GUID clsid;
        GUID iid;
    } rows[] = {{clsidControl, iidControl}, {clsidScriptObject, iidScriptObject}};
    for (const Row& row : rows) {
        ITypeInfo* coclass = type(row.clsid);
        ASSERT_NE(nullptr, coclass);
        const GUID* expected[] = {&row.iid, &diidEvents};
        const INT flags[] = {IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE};
        for (UINT i = 0; i < 2; ++i) {
            INT implFlags = 0;
            EXPECT_EQ(S_OK, coclass->GetImplTypeFlags(i, &implFlags));
            EXPECT_EQ(flags[i], implFlags);
            HREFTYPE ref = 0;
            ITypeInfo* implemented = nullptr;
            ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(i, &ref));
            ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(ref, &implemented));
            TYPEATTR* attributes = nullptr;
            ASSERT_EQ(S_OK, implemented->GetTypeAttr(&attributes));
            EXPECT_TRUE(IsEqualGUID(*expected[i], attributes->guid));
            implemented->ReleaseTypeAttr(attributes);
            implemented->Release();
        }
        coclass->Release();
    }
}

}  // namespace
