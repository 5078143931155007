// The IDispatchEx bridge between Internet Explorer's script and the plug-in's script objects,
// the event connection point, and the script objects the kit makes for lists, maps and
// methods read as values.
#include "FB/ActiveX/JSAPI_IDispatchEx.h"

#include <algorithm>
#include <cwctype>

#include <boost/make_shared.hpp>

namespace FB {
namespace ActiveX {

namespace {

const DISPID firstId = 1;

bool sameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A method of a script object read as a value: calling it calls the method.
class MethodAPI : public JSAPIImpl {
public:
    MethodAPI(const JSAPIWeakPtr& owner, const std::string& name) : m_owner(owner), m_name(name) {}
    void getMemberNames(std::vector<std::string>& names) const override { names.clear(); }
    size_t getMemberCount() const override { return 0; }
    bool HasMethod(const std::string&) const override { return false; }
    bool HasProperty(const std::string&) const override { return false; }
    variant GetProperty(const std::string& name) override { throw invalid_member(name); }
    void SetProperty(const std::string& name, const variant&) override { throw invalid_member(name); }
    variant Invoke(const std::string& name, const VariantList& args) override {
        if (!name.empty()) throw invalid_member(name);
        JSAPIPtr owner = m_owner.lock();
        if (!owner) throw object_invalidated();
        return owner->Invoke(m_name, args);
    }

private:
    JSAPIWeakPtr m_owner;
    std::string m_name;
};

void fillException(EXCEPINFO* exception, const std::string& source, const std::string& message) {
    if (!exception) return;
    std::memset(exception, 0, sizeof *exception);
    exception->scode = E_FAIL;
    exception->bstrSource = newBstr(source);
    exception->bstrDescription = newBstr(message);
}

}  // namespace

// Read-only script objects for the lists and maps that members return: a list has "length"
// and its elements under "0", "1", ...; a map has one property per key.
class ListAPI : public JSAPIImpl {
public:
    explicit ListAPI(const VariantList& list) : m_list(list) {}
    void getMemberNames(std::vector<std::string>& names) const override {
        names.clear();
        for (size_t i = 0; i < m_list.size(); ++i) names.push_back(std::to_string(i));
        names.push_back("length");
    }
    size_t getMemberCount() const override { return m_list.size() + 1; }
    bool HasMethod(const std::string&) const override { return false; }
    bool HasProperty(const std::string& name) const override { return name == "length" || index(name) >= 0; }
    bool HasProperty(int i) const override { return i >= 0 && static_cast<size_t>(i) < m_list.size(); }
    variant GetProperty(const std::string& name) override {
        if (name == "length") return static_cast<int>(m_list.size());
        int i = index(name);
        if (i < 0) throw invalid_member(name);
        return m_list[i];
    }
    variant GetProperty(int i) override { return GetProperty(std::to_string(i)); }
    void SetProperty(const std::string& name, const variant&) override {
        throw script_error("Property " + name + " is read-only");
    }
    void SetProperty(int i, const variant& value) override { SetProperty(std::to_string(i), value); }
    variant Invoke(const std::string& name, const VariantList&) override { throw invalid_member(name); }

private:
    int index(const std::string& name) const {
        if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), ::isdigit)) return -1;
        if (name.size() > 1 && name[0] == '0') return -1;
        size_t i = std::stoul(name);
        return i < m_list.size() ? static_cast<int>(i) : -1;
    }
    VariantList m_list;
};

class MapAPI : public JSAPIImpl {
public:
    explicit MapAPI(const VariantMap& map) : m_map(map) {}
    void getMemberNames(std::vector<std::string>& names) const override {
        names.clear();
        for (const auto& entry : m_map) names.push_back(entry.first);
    }
    size_t getMemberCount() const override { return m_map.size(); }
    bool HasMethod(const std::string&) const override { return false; }
    bool HasProperty(const std::string& name) const override { return m_map.count(name) != 0; }
    variant GetProperty(const std::string& name) override {
        auto it = m_map.find(name);
        if (it == m_map.end()) throw invalid_member(name);
        return it->second;
    }
    void SetProperty(const std::string& name, const variant&) override {
        throw script_error("Property " + name + " is read-only");
    }
    variant Invoke(const std::string& name, const VariantList&) override { throw invalid_member(name); }

private:
    VariantMap m_map;
};

JSAPIPtr makeListAPI(const VariantList& list) { return boost::make_shared<ListAPI>(list); }
JSAPIPtr makeMapAPI(const VariantMap& map) { return boost::make_shared<MapAPI>(map); }

DispatchBridge::DispatchBridge(const std::string& mimetype) : m_mimetype(mimetype) {}

void DispatchBridge::setSource(const APISource& api, const ActiveXBrowserHostPtr& host) {
    m_api = api;
    m_host = host;
}

JSAPIPtr DispatchBridge::api() const {
    try {
        return m_api ? m_api() : JSAPIPtr();
    } catch (...) {
        return JSAPIPtr();
    }
}

DISPID DispatchBridge::idOf(const std::string& name) {
    auto it = m_ids.find(name);
    if (it != m_ids.end()) return it->second;
    DISPID id = firstId + static_cast<DISPID>(m_names.size());
    m_names.push_back(name);
    m_ids[name] = id;
    return id;
}

bool DispatchBridge::nameOf(DISPID id, std::string& name) const {
    if (id < firstId || static_cast<size_t>(id - firstId) >= m_names.size()) return false;
    name = m_names[id - firstId];
    return true;
}

HRESULT DispatchBridge::getDispID(BSTR name, DWORD grfdex, DISPID* id) {
    if (!id) return E_POINTER;
    *id = DISPID_UNKNOWN;
    if (!name) return E_INVALIDARG;
    JSAPIPtr object = api();
    if (!object) return DISP_E_UNKNOWNNAME;
    std::string wanted = utf8FromWide(std::wstring(name, SysStringLen(name)));
    try {
        if (object->HasMethod(wanted) || object->HasProperty(wanted)) {
            *id = idOf(wanted);
            return S_OK;
        }
        if (grfdex & fdexNameCaseInsensitive) {
            std::vector<std::string> names;
            object->getMemberNames(names);
            for (const std::string& known : names) {
                if (sameNoCase(known, wanted)) {
                    *id = idOf(known);
                    return S_OK;
                }
            }
        }
        if (grfdex & fdexNameEnsure) {
            *id = idOf(wanted);
            return S_OK;
        }
    } catch (...) {}
    return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchBridge::getIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
    if (count && (!names || !ids)) return E_POINTER;
    if (count == 0) return S_OK;
    // IDispatch names are matched without regard to case; named arguments are not supported.
    BSTR first = SysAllocString(names[0]);
    HRESULT hr = getDispID(first, fdexNameCaseInsensitive, &ids[0]);
    SysFreeString(first);
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (FAILED(hr)) return hr;
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT DispatchBridge::invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                               UINT* argError) {
    if (result) VariantInit(result);
    if (argError) *argError = 0;
    JSAPIPtr object = api();
    if (!object || !m_host) {
        fillException(exception, m_mimetype, object_invalidated().what());
        return DISP_E_EXCEPTION;
    }
    std::string name;
    if (id != DISPID_VALUE && !nameOf(id, name)) return DISP_E_MEMBERNOTFOUND;
    try {
        // Positional arguments come last to first after the named ones.
        VariantList args;
        UINT count = params ? params->cArgs : 0;
        UINT named = params ? params->cNamedArgs : 0;
        if (count && !params->rgvarg) return E_INVALIDARG;
        for (UINT i = count; i > named; --i) args.push_back(m_host->getVariant(&params->rgvarg[i - 1]));

        variant out;
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            variant value;
            if (named && params->rgdispidNamedArgs && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT)
                value = m_host->getVariant(&params->rgvarg[0]);
            else if (!args.empty()) value = args.back();
            else return DISP_E_BADPARAMCOUNT;
            if (id == DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
            object->SetProperty(name, value);
            return S_OK;
        }
        if (id == DISPID_VALUE) {
            if (flags & DISPATCH_METHOD) out = object->Invoke("", args);
            else if (object->HasMethod("toString")) out = object->Invoke("toString", VariantList());
            else out = std::string("[object]");
        } else if ((flags & DISPATCH_METHOD) && object->HasMethod(name)) {
            out = object->Invoke(name, args);
        } else if ((flags & DISPATCH_PROPERTYGET) && object->HasProperty(name)) {
            out = object->GetProperty(name);
        } else if ((flags & DISPATCH_PROPERTYGET) && object->HasMethod(name)) {
            out = JSAPIPtr(boost::make_shared<MethodAPI>(object, name));
        } else if (flags & DISPATCH_METHOD) {
            out = object->Invoke(name, args);  // raises the kit's error for a member it lacks
        } else {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (result) return m_host->getComVariant(result, out);
        return S_OK;
    } catch (const script_error& e) {
        fillException(exception, m_mimetype, e.what());
        return DISP_E_EXCEPTION;
    } catch (const bad_variant_cast&) {
        return DISP_E_TYPEMISMATCH;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;  // the kit's numeric-range error and the like: failed without a message
    }
}

HRESULT DispatchBridge::deleteMemberByName(BSTR name, DWORD) {
    JSAPIPtr object = api();
    if (!object || !name) return S_FALSE;
    try {
        object->RemoveProperty(utf8FromWide(std::wstring(name, SysStringLen(name))));
        return S_OK;
    } catch (...) {
        return S_FALSE;
    }
}

HRESULT DispatchBridge::deleteMemberByDispID(DISPID id) {
    std::string name;
    JSAPIPtr object = api();
    if (!object || !nameOf(id, name)) return S_FALSE;
    try {
        object->RemoveProperty(name);
        return S_OK;
    } catch (...) {
        return S_FALSE;
    }
}

HRESULT DispatchBridge::getMemberProperties(DISPID id, DWORD fetch, DWORD* properties) {
    if (!properties) return E_POINTER;
    *properties = 0;
    std::string name;
    JSAPIPtr object = api();
    if (!object || !nameOf(id, name)) return DISP_E_UNKNOWNNAME;
    DWORD all = fdexPropCannotConstruct | fdexPropCannotSourceEvents | fdexPropCanGet;
    try {
        if (object->HasMethod(name)) all |= fdexPropCanCall | fdexPropCannotPut | fdexPropCannotPutRef;
        else all |= fdexPropCannotCall | fdexPropCanPut | fdexPropCannotPutRef;
    } catch (...) {}
    *properties = all & fetch;
    return S_OK;
}

HRESULT DispatchBridge::getMemberName(DISPID id, BSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::string known;
    if (!nameOf(id, known)) return DISP_E_UNKNOWNNAME;
    *name = newBstr(known);
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT DispatchBridge::getNextDispID(DWORD, DISPID id, DISPID* next) {
    if (!next) return E_POINTER;
    *next = DISPID_UNKNOWN;
    JSAPIPtr object = api();
    if (!object) return S_FALSE;
    std::vector<std::string> names;
    try {
        object->getMemberNames(names);
    } catch (...) {
        return S_FALSE;
    }
    size_t from = 0;
    if (id != DISPID_STARTENUM) {
        std::string current;
        if (!nameOf(id, current)) return S_FALSE;
        auto it = std::find(names.begin(), names.end(), current);
        if (it == names.end()) return S_FALSE;
        from = static_cast<size_t>(it - names.begin()) + 1;
    }
    if (from >= names.size()) return S_FALSE;
    *next = idOf(names[from]);
    return S_OK;
}

namespace {

// Enumerates the one connection point of a container.
class EnumPoints : public ComObjectBase, public IEnumConnectionPoints {
public:
    EnumPoints(IConnectionPoint* point, ULONG at) : m_point(point), m_at(at) { m_point->AddRef(); }
    ~EnumPoints() override { m_point->Release(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IEnumConnectionPoints) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IEnumConnectionPoints*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
        if (!points || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        if (count > 0 && m_at == 0) {
            points[0] = m_point;
            m_point->AddRef();
            n = 1;
            m_at = 1;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        ULONG left = 1 - m_at;
        m_at = count >= left ? 1 : m_at + count;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_at = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumConnectionPoints** copy) override {
        if (!copy) return E_POINTER;
        *copy = new EnumPoints(m_point, m_at);
        (*copy)->AddRef();
        return S_OK;
    }

private:
    IConnectionPoint* m_point;
    ULONG m_at;
};

}  // namespace

ConnectionPoint::~ConnectionPoint() { clear(); }

void ConnectionPoint::clear() {
    std::map<DWORD, IUnknown*> sinks;
    sinks.swap(m_sinks);
    for (auto& entry : sinks) entry.second->Release();
}

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    *container = m_owner;
    m_owner->AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IUnknown* events = nullptr;
    // The events are a dispinterface: a sink that gives it or IDispatch will do.
    if (FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&events))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&events))))
        return CONNECT_E_CANNOTCONNECT;
    *cookie = m_nextCookie++;
    m_sinks[*cookie] = events;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) {
    auto it = m_sinks.find(cookie);
    if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
    IUnknown* sink = it->second;
    m_sinks.erase(it);
    sink->Release();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;
}

HRESULT ConnectionPoint::find(REFIID iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != m_iid) return CONNECT_E_NOCONNECTION;
    *point = this;
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::enumerate(IEnumConnectionPoints** points) {
    if (!points) return E_POINTER;
    try {
        *points = new EnumPoints(this, 0);
    } catch (const std::bad_alloc&) {
        *points = nullptr;
        return E_OUTOFMEMORY;
    }
    (*points)->AddRef();
    return S_OK;
}

}  // namespace ActiveX
}  // namespace FB
