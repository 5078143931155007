// The browser host of an ActiveX control, the conversions between VARIANTs and script values,
// and page objects as FB::JSObject.
#include "FB/ActiveX/ActiveXBrowserHost.h"

#include <dispex.h>

#include <limits>

#include <boost/make_shared.hpp>

#include "FB/ActiveX/ComObject.h"
#include "FB/FactoryBase.h"

namespace FB {

IDispatch* FactoryBase::createCOMJSObject(const boost::shared_ptr<ActiveX::ActiveXBrowserHost>& host,
                                          const JSAPIPtr& api) {
    return activeXScriptObject(host, api);
}

long FactoryBase::applyRegistryScript(bool install) { return ActiveX::updateClassRegistry(install); }

namespace ActiveX {

namespace {

const UINT callMessage = WM_APP + 1;  // lparam: the id of a scheduled call
const UINT releaseMessage = WM_APP + 2;  // page objects wait to be released

}  // namespace

ActiveXBrowserHost::ActiveXBrowserHost() : m_window(nullptr), m_site(nullptr) {
    const wchar_t* windowClass = moduleWindowClass(L"FBActiveXHost", &ActiveXBrowserHost::windowProc);
    if (windowClass) {
        m_window = CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, moduleHandle(), nullptr);
        if (m_window) SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

ActiveXBrowserHost::~ActiveXBrowserHost() {
    // Only the apartment thread may touch its window and page objects; elsewhere they are left.
    if (isMainThread()) {
        drainReleases();
        if (m_window) DestroyWindow(m_window);
        if (m_site) m_site->Release();
    }
}

LRESULT CALLBACK ActiveXBrowserHost::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == callMessage) {
        // The control's hosts keep their calls in the table of hosts without a module.
        MainThreadCalls::standalone().run(static_cast<uint64_t>(lparam));
        return 0;
    }
    if (message == releaseMessage) {
        auto* host = reinterpret_cast<ActiveXBrowserHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (host) host->drainReleases();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool ActiveXBrowserHost::postToMainThread(uint64_t id) {
    return m_window && PostMessageW(m_window, callMessage, 0, static_cast<LPARAM>(id));
}

void ActiveXBrowserHost::releaseOnMainThread(IUnknown* object) {
    if (!object) return;
    if (isMainThread()) {
        object->Release();
        return;
    }
    std::lock_guard<std::mutex> lock(m_releaseLock);
    // Without the window the object stays referenced: better than a call from a foreign thread.
    if (!m_window) return;
    m_releases.push_back(object);
    PostMessageW(m_window, releaseMessage, 0, 0);
}

void ActiveXBrowserHost::drainReleases() {
    std::vector<IUnknown*> objects;
    {
        std::lock_guard<std::mutex> lock(m_releaseLock);
        objects.swap(m_releases);
    }
    for (IUnknown* object : objects) object->Release();
}

void ActiveXBrowserHost::setClientSite(IOleClientSite* site) {
    if (site) site->AddRef();
    if (m_site) m_site->Release();
    m_site = site;
}

JSObjectPtr ActiveXBrowserHost::getWindowObject() {
    if (!m_site) return JSObjectPtr();
    // The site's container is the page's document; its "parentWindow" is the window.
    IOleContainer* container = nullptr;
    if (FAILED(m_site->GetContainer(&container)) || !container) return JSObjectPtr();
    IDispatch* document = nullptr;
    HRESULT hr = container->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&document));
    container->Release();
    if (FAILED(hr) || !document) return JSObjectPtr();
    ActiveXBrowserHostPtr self = boost::static_pointer_cast<ActiveXBrowserHost>(shared_from_this());
    JSObjectPtr page = boost::make_shared<IDispatchAPI>(document, self);
    document->Release();
    try {
        return page->GetProperty("parentWindow").convert_cast<JSObjectPtr>();
    } catch (const std::exception&) {
        return JSObjectPtr();
    }
}

void ActiveXBrowserHost::shutdown() {
    BrowserHost::shutdown();
    if (!isMainThread()) return;
    setClientSite(nullptr);
    HWND window;
    {
        std::lock_guard<std::mutex> lock(m_releaseLock);
        window = m_window;
        m_window = nullptr;
    }
    drainReleases();
    if (window) DestroyWindow(window);
}

variant ActiveXBrowserHost::getVariant(const VARIANT* value) {
    if (!value) return variant();
    VARTYPE type = V_VT(value);
    if (type == (VT_BYREF | VT_VARIANT)) return getVariant(V_VARIANTREF(value));
    if (type & VT_BYREF) {
        VARIANT copy;
        VariantInit(&copy);
        if (FAILED(VariantCopyInd(&copy, const_cast<VARIANT*>(value)))) return variant();
        variant out = getVariant(&copy);
        VariantClear(&copy);
        return out;
    }
    switch (type) {
    case VT_EMPTY: return variant();
    case VT_NULL: return variant(FBNull());
    case VT_BOOL: return variant(V_BOOL(value) != VARIANT_FALSE);
    case VT_I1: return variant(static_cast<signed char>(V_I1(value)));
    case VT_UI1: return variant(static_cast<unsigned char>(V_UI1(value)));
    case VT_I2: return variant(static_cast<short>(V_I2(value)));
    case VT_UI2: return variant(static_cast<unsigned short>(V_UI2(value)));
    case VT_I4: return variant(static_cast<int>(V_I4(value)));
    case VT_UI4: return variant(static_cast<unsigned int>(V_UI4(value)));
    case VT_INT: return variant(static_cast<int>(V_INT(value)));
    case VT_UINT: return variant(static_cast<unsigned int>(V_UINT(value)));
    case VT_I8: return variant(static_cast<long long>(V_I8(value)));
    case VT_UI8: return variant(static_cast<unsigned long long>(V_UI8(value)));
    case VT_R4: return variant(V_R4(value));
    case VT_R8: return variant(V_R8(value));
    case VT_BSTR: {
        BSTR text = V_BSTR(value);
        return variant(text ? std::wstring(text, SysStringLen(text)) : std::wstring());
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* unknown = type == VT_DISPATCH ? V_DISPATCH(value) : V_UNKNOWN(value);
        if (!unknown) return variant(FBNull());
        IDispatch* dispatch = nullptr;
        if (FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
            return variant();
        for (const auto& entry : m_wrappers) {
            if (entry.second.dispatch != dispatch) continue;
            dispatch->Release();
            if (JSAPIPtr api = entry.second.api.lock()) return variant(api);
            return variant(FBNull());
        }
        ActiveXBrowserHostPtr self = boost::static_pointer_cast<ActiveXBrowserHost>(shared_from_this());
        JSObjectPtr object = boost::make_shared<IDispatchAPI>(dispatch, self);
        dispatch->Release();
        return variant(object);
    }
    default: {
        // Dates, currency, decimals: as numbers.
        VARIANT number;
        VariantInit(&number);
        if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(value), 0, VT_R8))) return variant(V_R8(&number));
        return variant();
    }
    }
}

HRESULT ActiveXBrowserHost::getComVariant(VARIANT* out, const variant& value) {
    VariantInit(out);
    if (value.empty()) return S_OK;
    if (value.is_null()) {
        V_VT(out) = VT_NULL;
        return S_OK;
    }
    if (value.is_of_type<bool>()) {
        V_VT(out) = VT_BOOL;
        V_BOOL(out) = value.cast<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (value.is_of_type<unsigned int>()) {
        V_VT(out) = VT_UI4;
        V_UI4(out) = value.cast<unsigned int>();
        return S_OK;
    }
    if (value.is_of_type<std::string>() || value.is_of_type<std::wstring>()) {
        std::wstring text =
            value.is_of_type<std::wstring>() ? value.cast<std::wstring>() : wideFromUtf8(value.cast<std::string>());
        V_VT(out) = VT_BSTR;
        V_BSTR(out) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return V_BSTR(out) ? S_OK : E_OUTOFMEMORY;
    }
    JSAPIPtr api;
    if (value.is_of_type<JSObjectPtr>()) {
        JSObjectPtr object = value.cast<JSObjectPtr>();
        if (auto page = boost::dynamic_pointer_cast<IDispatchAPI>(object)) {
            V_VT(out) = VT_DISPATCH;
            V_DISPATCH(out) = page->getIDispatch();
            V_DISPATCH(out)->AddRef();
            return S_OK;
        }
        api = object;
    } else if (value.is_of_type<JSAPIPtr>()) {
        api = value.cast<JSAPIPtr>();
    } else if (value.is_of_type<VariantList>()) {
        api = makeListAPI(value.cast<VariantList>());
    } else if (value.is_of_type<VariantMap>()) {
        api = makeMapAPI(value.cast<VariantMap>());
    }
    if (api) {
        IDispatch* wrapper = getWrapper(api);
        if (!wrapper) return E_OUTOFMEMORY;
        V_VT(out) = VT_DISPATCH;
        V_DISPATCH(out) = wrapper;
        return S_OK;
    }
    if (value.is_of_type<JSObjectPtr>() || value.is_of_type<JSAPIPtr>()) {
        V_VT(out) = VT_NULL;
        return S_OK;
    }
    detail::NumberView n = detail::numberOf(value);
    switch (n.kind) {
    case detail::NumberView::Signed:
        if (n.s >= std::numeric_limits<int>::min() && n.s <= std::numeric_limits<int>::max()) {
            V_VT(out) = VT_I4;
            V_I4(out) = static_cast<LONG>(n.s);
        } else {
            V_VT(out) = VT_R8;
            V_R8(out) = static_cast<double>(n.s);
        }
        return S_OK;
    case detail::NumberView::Unsigned:
        if (n.u <= std::numeric_limits<unsigned int>::max()) {
            V_VT(out) = VT_UI4;
            V_UI4(out) = static_cast<ULONG>(n.u);
        } else {
            V_VT(out) = VT_R8;
            V_R8(out) = static_cast<double>(n.u);
        }
        return S_OK;
    case detail::NumberView::Floating:
        V_VT(out) = VT_R8;
        V_R8(out) = static_cast<double>(n.f);
        return S_OK;
    case detail::NumberView::None: break;
    }
    return DISP_E_TYPEMISMATCH;
}

IDispatch* ActiveXBrowserHost::getWrapper(const JSAPIPtr& api) {
    auto it = m_wrappers.find(api.get());
    if (it != m_wrappers.end() && it->second.api.lock() == api) {
        it->second.dispatch->AddRef();
        return it->second.dispatch;
    }
    ActiveXBrowserHostPtr self = boost::static_pointer_cast<ActiveXBrowserHost>(shared_from_this());
    IDispatch* wrapper = sharedPluginFactory()->createCOMJSObject(self, api);
    if (!wrapper) return nullptr;
    m_wrappers[api.get()] = Wrapper{wrapper, api};
    retainJSAPI(api);
    return wrapper;
}

void ActiveXBrowserHost::forgetWrapper(IDispatch* wrapper) {
    for (auto it = m_wrappers.begin(); it != m_wrappers.end(); ++it) {
        if (it->second.dispatch == wrapper) {
            m_wrappers.erase(it);
            return;
        }
    }
}

IDispatchAPI::IDispatchAPI(IDispatch* object, const ActiveXBrowserHostPtr& host)
    : JSObject(host), m_object(object), m_thread(GetCurrentThreadId()) {
    m_object->AddRef();
}

IDispatchAPI::~IDispatchAPI() {
    if (GetCurrentThreadId() == m_thread) {
        m_object->Release();
    } else if (BrowserHostPtr host = m_host.lock()) {
        boost::static_pointer_cast<ActiveXBrowserHost>(host)->releaseOnMainThread(m_object);
    }
    // Else the apartment is gone with its host: the reference is left rather than crossing threads.
}

ActiveXBrowserHostPtr IDispatchAPI::usableHost() const {
    BrowserHostPtr host = m_host.lock();
    if (!host || host->isShutDown()) throw object_invalidated();
    return boost::static_pointer_cast<ActiveXBrowserHost>(host);
}

bool IDispatchAPI::findId(const std::string& name, bool ensure, DISPID* id) const {
    std::wstring wide = wideFromUtf8(name);
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!text) return false;
    HRESULT hr;
    IDispatchEx* ex = nullptr;
    if (SUCCEEDED(m_object->QueryInterface(__uuidof(IDispatchEx), reinterpret_cast<void**>(&ex))) && ex) {
        hr = ex->GetDispID(text, fdexNameCaseSensitive | (ensure ? fdexNameEnsure : 0), id);
        ex->Release();
    } else {
        LPOLESTR names[] = {text};
        hr = m_object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
    }
    SysFreeString(text);
    return SUCCEEDED(hr);
}

variant IDispatchAPI::call(DISPID id, WORD flags, const VariantList& args, bool put) {
    ActiveXBrowserHostPtr host = usableHost();
    std::vector<VARIANT> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // Last argument first.
        HRESULT hr = host->getComVariant(&values[args.size() - 1 - i], args[i]);
        if (FAILED(hr)) {
            for (VARIANT& v : values) VariantClear(&v);
            throw script_error("Invalid argument conversion at index " + std::to_string(i + 1));
        }
    }
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params = {values.empty() ? nullptr : values.data(), put ? &putId : nullptr,
                         static_cast<UINT>(values.size()), put ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception;
    std::memset(&exception, 0, sizeof exception);
    HRESULT hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, put ? nullptr : &result,
                                  &exception, nullptr);
    for (VARIANT& v : values) VariantClear(&v);
    std::string message;
    if (exception.bstrDescription)
        message = utf8FromWide(std::wstring(exception.bstrDescription, SysStringLen(exception.bstrDescription)));
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    if (FAILED(hr)) {
        VariantClear(&result);
        if (message.empty()) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
            message = std::string("The call failed: ") + code;
        }
        throw script_error(message);
    }
    variant out = host->getVariant(&result);
    VariantClear(&result);
    return out;
}

void IDispatchAPI::getMemberNames(std::vector<std::string>& names) const {
    names.clear();
    IDispatchEx* ex = nullptr;
    if (FAILED(m_object->QueryInterface(__uuidof(IDispatchEx), reinterpret_cast<void**>(&ex))) || !ex) return;
    DISPID id = DISPID_STARTENUM;
    while (ex->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
        BSTR name = nullptr;
        if (SUCCEEDED(ex->GetMemberName(id, &name)) && name) {
            names.push_back(utf8FromWide(std::wstring(name, SysStringLen(name))));
            SysFreeString(name);
        }
    }
    ex->Release();
}

size_t IDispatchAPI::getMemberCount() const {
    std::vector<std::string> names;
    getMemberNames(names);
    return names.size();
}

bool IDispatchAPI::HasMethod(const std::string& name) const {
    DISPID id;
    return findId(name, false, &id);
}

bool IDispatchAPI::HasProperty(const std::string& name) const {
    DISPID id;
    return findId(name, false, &id);
}

bool IDispatchAPI::HasProperty(int index) const { return HasProperty(std::to_string(index)); }

variant IDispatchAPI::GetProperty(const std::string& name) {
    DISPID id;
    if (!findId(name, false, &id)) return variant();  // undefined, as script reads a missing property
    return call(id, DISPATCH_PROPERTYGET, VariantList(), false);
}

void IDispatchAPI::SetProperty(const std::string& name, const variant& value) {
    DISPID id;
    if (!findId(name, true, &id)) throw invalid_member(name);
    call(id, DISPATCH_PROPERTYPUT, VariantList{value}, true);
}

variant IDispatchAPI::GetProperty(int index) { return GetProperty(std::to_string(index)); }

void IDispatchAPI::SetProperty(int index, const variant& value) { SetProperty(std::to_string(index), value); }

void IDispatchAPI::RemoveProperty(const std::string& name) {
    IDispatchEx* ex = nullptr;
    if (FAILED(m_object->QueryInterface(__uuidof(IDispatchEx), reinterpret_cast<void**>(&ex))) || !ex)
        throw invalid_member(name);
    std::wstring wide = wideFromUtf8(name);
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    HRESULT hr = ex->DeleteMemberByName(text, fdexNameCaseSensitive);
    SysFreeString(text);
    ex->Release();
    if (hr != S_OK) throw invalid_member(name);
}

variant IDispatchAPI::Invoke(const std::string& name, const VariantList& args) {
    if (name.empty()) return call(DISPID_VALUE, DISPATCH_METHOD, args, false);
    DISPID id;
    if (!findId(name, false, &id)) throw invalid_member(name);
    return call(id, DISPATCH_METHOD, args, false);
}

}  // namespace ActiveX
}  // namespace FB
