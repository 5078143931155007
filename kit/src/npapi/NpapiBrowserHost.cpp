#include "FB/npapi/NpapiBrowserHost.h"

#include "Guarded.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <boost/make_shared.hpp>

namespace FB {
namespace Npapi {

namespace {

// Frees what an NPVariant we built holds.
struct NPVariantGuard {
    std::vector<NPVariant>& values;
    ~NPVariantGuard() {
        for (NPVariant& v : values) browser().releasevariantvalue(&v);
    }
};

bool isInt(double d) {
    return std::isfinite(d) && std::trunc(d) == d && d >= std::numeric_limits<int>::min() &&
           d <= std::numeric_limits<int>::max();
}

}  // namespace

// ---- page objects

NPObjectAPI::NPObjectAPI(NPObject* object, const NpapiBrowserHostPtr& host) : JSObject(host), m_object(object) {
    browser().retainobject(m_object);
}

NPObjectAPI::~NPObjectAPI() { Module::get().releaseObject(m_object); }

NpapiBrowserHostPtr NPObjectAPI::usableHost() const {
    NpapiBrowserHostPtr host = boost::static_pointer_cast<NpapiBrowserHost>(m_host.lock());
    if (!host || host->isShutDown()) throw script_error("The page object is no longer available");
    if (!host->isMainThread()) throw script_error("Page objects are reachable only from the main thread");
    return host;
}

void NPObjectAPI::getMemberNames(std::vector<std::string>& names) const {
    names.clear();
    NpapiBrowserHostPtr host = usableHost();
    NPIdentifier* ids = nullptr;
    uint32_t count = 0;
    if (!browser().enumerate || !browser().enumerate(host->getInstance(), m_object, &ids, &count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (browser().identifierisstring(ids[i])) names.push_back(NpapiBrowserHost::identifierName(ids[i]));
        else names.push_back(std::to_string(browser().intfromidentifier(ids[i])));
    }
    if (ids) browser().memfree(ids);
}

size_t NPObjectAPI::getMemberCount() const {
    std::vector<std::string> names;
    getMemberNames(names);
    return names.size();
}

bool NPObjectAPI::HasMethod(const std::string& name) const {
    NpapiBrowserHostPtr host = usableHost();
    return browser().hasmethod(host->getInstance(), m_object, host->identifier(name));
}

bool NPObjectAPI::HasProperty(const std::string& name) const {
    NpapiBrowserHostPtr host = usableHost();
    return browser().hasproperty(host->getInstance(), m_object, host->identifier(name));
}

bool NPObjectAPI::HasProperty(int index) const {
    NpapiBrowserHostPtr host = usableHost();
    return browser().hasproperty(host->getInstance(), m_object, browser().getintidentifier(index));
}

variant NPObjectAPI::getByIdentifier(NPIdentifier id) {
    NpapiBrowserHostPtr host = usableHost();
    NPVariant result;
    result.type = NPVariantType_Void;
    if (!browser().getproperty(host->getInstance(), m_object, id, &result))
        throw script_error("Could not read a property of a page object");
    variant out = host->getVariant(&result);
    browser().releasevariantvalue(&result);
    return out;
}

void NPObjectAPI::setByIdentifier(NPIdentifier id, const variant& value) {
    NpapiBrowserHostPtr host = usableHost();
    std::vector<NPVariant> values(1);
    host->getNPVariant(&values[0], value);
    NPVariantGuard guard{values};
    if (!browser().setproperty(host->getInstance(), m_object, id, &values[0]))
        throw script_error("Could not set a property of a page object");
}

variant NPObjectAPI::GetProperty(const std::string& name) { return getByIdentifier(usableHost()->identifier(name)); }
variant NPObjectAPI::GetProperty(int index) { return getByIdentifier(browser().getintidentifier(index)); }
void NPObjectAPI::SetProperty(const std::string& name, const variant& value) {
    setByIdentifier(usableHost()->identifier(name), value);
}
void NPObjectAPI::SetProperty(int index, const variant& value) {
    setByIdentifier(browser().getintidentifier(index), value);
}

void NPObjectAPI::RemoveProperty(const std::string& name) {
    NpapiBrowserHostPtr host = usableHost();
    if (!browser().removeproperty(host->getInstance(), m_object, host->identifier(name)))
        throw script_error("Could not remove a property of a page object");
}

variant NPObjectAPI::Invoke(const std::string& name, const VariantList& args) {
    NpapiBrowserHostPtr host = usableHost();
    std::vector<NPVariant> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) values[i].type = NPVariantType_Void;
    NPVariantGuard guard{values};
    for (size_t i = 0; i < args.size(); ++i) host->getNPVariant(&values[i], args[i]);
    NPVariant result;
    result.type = NPVariantType_Void;
    bool ok = name.empty() ? browser().invokeDefault(host->getInstance(), m_object, values.data(),
                                                     static_cast<uint32_t>(values.size()), &result)
                           : browser().invoke(host->getInstance(), m_object, host->identifier(name), values.data(),
                                              static_cast<uint32_t>(values.size()), &result);
    if (!ok) throw script_error("The call of a page object failed");
    variant out = host->getVariant(&result);
    browser().releasevariantvalue(&result);
    return out;
}

// ---- the host

NpapiBrowserHost::NpapiBrowserHost(NPP npp)
    : BrowserHost(Module::get().calls(), Module::get().mainThread()), m_npp(npp) {}

NpapiBrowserHost::~NpapiBrowserHost() {
    for (auto& entry : m_wrappers) entry.second->host.reset();
}

JSObjectPtr NpapiBrowserHost::getWindowObject() {
    if (isShutDown() || !isMainThread()) return JSObjectPtr();
    NPObject* window = nullptr;
    if (browser().getvalue(m_npp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window) return JSObjectPtr();
    JSObjectPtr out =
        boost::make_shared<NPObjectAPI>(window, boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this()));
    browser().releaseobject(window);  // NPObjectAPI holds its own reference
    return out;
}

std::string NpapiBrowserHost::getUserAgent() {
    const char* agent = browser().uagent ? browser().uagent(m_npp) : nullptr;
    return agent ? agent : "";
}

void NpapiBrowserHost::shutdown() {
    BrowserHost::shutdown();
    for (auto& entry : m_wrappers) entry.second->host.reset();
    m_wrappers.clear();
}

bool NpapiBrowserHost::postToMainThread(uint64_t id) {
    if (isShutDown() || !browser().pluginthreadasynccall ||
        (browser().version & 0xFF) < NPVERS_HAS_PLUGIN_THREAD_ASYNC_CALL)
        return false;
    // The id travels as the call's user data; a call the browser makes after the host went finds
    // no pending entry and does nothing.
    browser().pluginthreadasynccall(
        m_npp,
        [](void* data) { guardedVoid([data] { Module::get().calls().run(reinterpret_cast<uintptr_t>(data)); }); },
        reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    return true;
}

NPIdentifier NpapiBrowserHost::identifier(const std::string& name) const {
    return browser().getstringidentifier(name.c_str());
}

std::string NpapiBrowserHost::identifierName(NPIdentifier id) {
    NPUTF8* text = browser().utf8fromidentifier(id);
    std::string out = text ? text : "";
    if (text) browser().memfree(text);
    return out;
}

variant NpapiBrowserHost::getVariant(const NPVariant* value) {
    switch (value->type) {
    case NPVariantType_Void: return variant();
    case NPVariantType_Null: return variant(FBNull());
    case NPVariantType_Bool: return variant(value->value.boolValue);
    case NPVariantType_Int32: return variant(static_cast<int>(value->value.intValue));
    case NPVariantType_Double: {
        // Script numbers come as doubles; a whole number in int range is carried as an int.
        double d = value->value.doubleValue;
        if (isInt(d) && !(d == 0 && std::signbit(d))) return variant(static_cast<int>(d));
        return variant(d);
    }
    case NPVariantType_String:
        return variant(std::string(value->value.stringValue.UTF8Characters, value->value.stringValue.UTF8Length));
    case NPVariantType_Object: {
        NPObject* object = value->value.objectValue;
        if (!object) return variant(FBNull());
        if (object->_class == &NPJavascriptObject::npClass) {
            JSAPIPtr api = static_cast<NPJavascriptObject*>(object)->api.lock();
            if (api) return variant(api);
            return variant(FBNull());
        }
        return variant(JSObjectPtr(
            boost::make_shared<NPObjectAPI>(object, boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this()))));
    }
    }
    return variant();
}

void NpapiBrowserHost::getNPVariant(NPVariant* out, const variant& value) {
    out->type = NPVariantType_Void;
    if (value.empty()) return;
    if (value.is_null()) {
        out->type = NPVariantType_Null;
        return;
    }
    if (value.is_of_type<bool>()) {
        out->type = NPVariantType_Bool;
        out->value.boolValue = value.cast<bool>();
        return;
    }
    // An unsigned int reaches the page as its decimal text.
    if (value.is_of_type<unsigned int>()) {
        getNPVariant(out, variant(std::to_string(value.cast<unsigned int>())));
        return;
    }
    detail::NumberView n = detail::numberOf(value);
    if (n.kind != detail::NumberView::None) {
        double d = n.kind == detail::NumberView::Signed     ? static_cast<double>(n.s)
                   : n.kind == detail::NumberView::Unsigned ? static_cast<double>(n.u)
                                                            : static_cast<double>(n.f);
        if (n.kind != detail::NumberView::Floating && isInt(d)) {
            out->type = NPVariantType_Int32;
            out->value.intValue = static_cast<int32_t>(d);
        } else {
            out->type = NPVariantType_Double;
            out->value.doubleValue = d;
        }
        return;
    }
    if (value.is_of_type<std::string>() || value.is_of_type<std::wstring>()) {
        std::string text = value.convert_cast<std::string>();
        NPUTF8* buffer = static_cast<NPUTF8*>(browser().memalloc(static_cast<uint32_t>(text.size() + 1)));
        if (!buffer) throw std::bad_alloc();
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = 0;
        out->type = NPVariantType_String;
        out->value.stringValue.UTF8Characters = buffer;
        out->value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
        return;
    }
    NPObject* object = nullptr;
    if (value.is_of_type<VariantList>()) {
        object = makeArray(value.cast<VariantList>());
    } else if (value.is_of_type<VariantMap>()) {
        object = makeObject(value.cast<VariantMap>());
    } else if (value.is_of_type<JSObjectPtr>() || value.is_of_type<JSAPIPtr>()) {
        JSAPIPtr api = value.is_of_type<JSObjectPtr>() ? JSAPIPtr(value.cast<JSObjectPtr>()) : value.cast<JSAPIPtr>();
        if (!api) {
            out->type = NPVariantType_Null;
            return;
        }
        if (NPObjectAPI* page = dynamic_cast<NPObjectAPI*>(api.get())) {
            object = browser().retainobject(page->getNPObject());
        } else {
            object = getWrapper(api);
        }
    } else {
        throw script_error(std::string("A value of type ") + value.get_type().name() + " cannot reach the page");
    }
    if (!object) throw script_error("Could not make a script object for the page");
    out->type = NPVariantType_Object;
    out->value.objectValue = object;
}

NPObject* NpapiBrowserHost::construct(const char* constructor) {
    NPObject* window = nullptr;
    if (browser().getvalue(m_npp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window) return nullptr;
    NPVariant result;
    result.type = NPVariantType_Void;
    bool ok = browser().invoke(m_npp, window, identifier(constructor), nullptr, 0, &result);
    browser().releaseobject(window);
    if (!ok || result.type != NPVariantType_Object) {
        if (ok) browser().releasevariantvalue(&result);
        return nullptr;
    }
    return result.value.objectValue;  // our reference
}

// Fills a script array or object made by construct; on failure it goes with its reference.
template <typename Fill>
NPObject* fillOrRelease(NPObject* object, Fill fill) {
    if (!object) return nullptr;
    try {
        fill(object);
    } catch (...) {
        browser().releaseobject(object);
        throw;
    }
    return object;
}

NPObject* NpapiBrowserHost::makeArray(const VariantList& list) {
    return fillOrRelease(construct("Array"), [&](NPObject* array) {
        NPIdentifier push = identifier("push");
        for (const variant& element : list) {
            std::vector<NPVariant> values(1);
            values[0].type = NPVariantType_Void;
            NPVariantGuard guard{values};
            getNPVariant(&values[0], element);
            NPVariant ignored;
            ignored.type = NPVariantType_Void;
            if (browser().invoke(m_npp, array, push, values.data(), 1, &ignored))
                browser().releasevariantvalue(&ignored);
        }
    });
}

NPObject* NpapiBrowserHost::makeObject(const VariantMap& map) {
    return fillOrRelease(construct("Object"), [&](NPObject* object) {
        for (const auto& entry : map) {
            std::vector<NPVariant> values(1);
            values[0].type = NPVariantType_Void;
            NPVariantGuard guard{values};
            getNPVariant(&values[0], entry.second);
            browser().setproperty(m_npp, object, identifier(entry.first), &values[0]);
        }
    });
}

NPObject* NpapiBrowserHost::getWrapper(const JSAPIPtr& api) {
    retainJSAPI(api);
    auto it = m_wrappers.find(api.get());
    if (it != m_wrappers.end() && it->second->api.lock() == api) return browser().retainobject(it->second);
    NPObject* object = browser().createobject(m_npp, &NPJavascriptObject::npClass);
    if (!object) return nullptr;
    NPJavascriptObject* wrapper = static_cast<NPJavascriptObject*>(object);
    wrapper->api = api;
    wrapper->host = boost::static_pointer_cast<NpapiBrowserHost>(shared_from_this());
    m_wrappers[api.get()] = wrapper;
    return object;
}

void NpapiBrowserHost::forgetWrapper(NPJavascriptObject* wrapper) {
    for (auto it = m_wrappers.begin(); it != m_wrappers.end(); ++it) {
        if (it->second == wrapper) {
            m_wrappers.erase(it);
            return;
        }
    }
}

}  // namespace Npapi
}  // namespace FB
