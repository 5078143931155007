#include "fake_npapi_browser.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace fake_npapi {

namespace {

struct Identifier {
    bool isString;
    std::string text;
    int32_t number;
};
std::mutex g_identifierLock;
std::map<std::string, std::unique_ptr<Identifier>> g_strings;
std::map<int32_t, std::unique_ptr<Identifier>> g_ints;

std::mutex g_objectLock;
std::set<NPObject*> g_liveObjects;
Browser* g_browser = nullptr;

// Counts a call that a real browser would take only on its main thread.
void mainThreadOnly() {
    if (g_browser && std::this_thread::get_id() != g_browser->mainThread) ++g_browser->offMainThreadCalls;
}

NPIdentifier intId(int32_t n) {
    mainThreadOnly();
    std::lock_guard<std::mutex> lock(g_identifierLock);
    std::unique_ptr<Identifier>& id = g_ints[n];
    if (!id) id.reset(new Identifier{false, "", n});
    return id.get();
}

void copyVariant(const NPVariant& from, NPVariant& to) {
    to = from;
    if (from.type == NPVariantType_String) {
        char* chars = static_cast<char*>(std::malloc(from.value.stringValue.UTF8Length + 1));
        std::memcpy(chars, from.value.stringValue.UTF8Characters, from.value.stringValue.UTF8Length);
        chars[from.value.stringValue.UTF8Length] = 0;
        to.value.stringValue.UTF8Characters = chars;
    }
    if (from.type == NPVariantType_Object) retain(from.value.objectValue);
}

void freeString(NPVariant& v) {
    if (v.type == NPVariantType_String) std::free(const_cast<NPUTF8*>(v.value.stringValue.UTF8Characters));
}

NPObject* pageAllocate(NPP, NPClass*) { return new PageObject(); }
void pageDeallocate(NPObject* o) {
    PageObject* p = page(o);
    for (auto& prop : p->props) {
        freeString(prop.second);
        if (prop.second.type == NPVariantType_Object) release(prop.second.value.objectValue);
    }
    delete p;
}

bool pageHasMethod(NPObject*, NPIdentifier) { return false; }
bool pageInvoke(NPObject* o, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
    PageObject* p = page(o);
    result->type = NPVariantType_Void;
    std::string method = nameOf(name);
    if (p->kind == PageObject::Window && (method == "Array" || method == "Object")) {
        result->type = NPVariantType_Object;
        result->value.objectValue = newPageObject(method == "Array" ? PageObject::Array : PageObject::Plain);
        return true;
    }
    if (p->kind == PageObject::Array && method == "push" && count == 1) {
        setProp(o, std::to_string(p->order.size()), args[0]);
        return true;
    }
    return false;
}
bool pageInvokeDefault(NPObject* o, const NPVariant* args, uint32_t count, NPVariant* result) {
    PageObject* p = page(o);
    result->type = NPVariantType_Void;
    if (p->kind != PageObject::Function) return false;
    if (p->body) {
        p->body(args, count);
        return true;
    }
    std::string call;
    for (uint32_t i = 0; i < count; ++i) call += (i ? ", " : "") + describe(args[i]);
    p->calls.push_back(call);
    return true;
}
bool pageHasProperty(NPObject* o, NPIdentifier name) { return page(o)->props.count(nameOf(name)) != 0; }
bool pageGetProperty(NPObject* o, NPIdentifier name, NPVariant* result) {
    PageObject* p = page(o);
    std::string key = nameOf(name);
    result->type = NPVariantType_Void;
    if (p->kind == PageObject::Array && key == "length") {
        result->type = NPVariantType_Int32;
        result->value.intValue = static_cast<int32_t>(p->order.size());
        return true;
    }
    auto it = p->props.find(key);
    if (it != p->props.end()) copyVariant(it->second, *result);
    return true;
}
bool pageSetProperty(NPObject* o, NPIdentifier name, const NPVariant* value) {
    setProp(o, nameOf(name), *value);
    return true;
}

NPClass g_pageClass = {NP_CLASS_STRUCT_VERSION,
                       &pageAllocate,
                       &pageDeallocate,
                       nullptr,
                       &pageHasMethod,
                       &pageInvoke,
                       &pageInvokeDefault,
                       &pageHasProperty,
                       &pageGetProperty,
                       &pageSetProperty,
                       nullptr,
                       nullptr,
                       nullptr};

NPObject* createObject(NPP npp, NPClass* c) {
    mainThreadOnly();
    NPObject* o = c->allocate ? c->allocate(npp, c) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    o->_class = c;
    o->referenceCount = 1;
    std::lock_guard<std::mutex> lock(g_objectLock);
    g_liveObjects.insert(o);
    return o;
}

void fill(NPNetscapeFuncs& f) {
    std::memset(&f, 0, sizeof f);
    f.size = sizeof f;
    f.version = 27;
    f.uagent = [](NPP) -> const char* { return "FakeBrowser/1.0"; };
    f.memalloc = [](uint32_t n) { return std::malloc(n); };
    f.memfree = [](void* p) { std::free(p); };
    f.getvalue = [](NPP, NPNVariable variable, void* value) -> NPError {
        mainThreadOnly();
        if (variable != NPNVWindowNPObject || !g_browser->window) return NPERR_GENERIC_ERROR;
        *static_cast<NPObject**>(value) = retain(g_browser->window);
        return NPERR_NO_ERROR;
    };
    f.setvalue = [](NPP npp, NPPVariable variable, void*) -> NPError {
        mainThreadOnly();
        g_browser->setValues.emplace_back(npp, variable);
        return NPERR_NO_ERROR;
    };
    f.getstringidentifier = &stringId;
    f.getintidentifier = &intId;
    f.identifierisstring = [](NPIdentifier id) {
        mainThreadOnly();
        return static_cast<Identifier*>(id)->isString;
    };
    f.utf8fromidentifier = [](NPIdentifier id) -> NPUTF8* {
        mainThreadOnly();
        Identifier* i = static_cast<Identifier*>(id);
        if (!i->isString) return nullptr;
        char* chars = static_cast<char*>(std::malloc(i->text.size() + 1));
        std::memcpy(chars, i->text.c_str(), i->text.size() + 1);
        return chars;
    };
    f.intfromidentifier = [](NPIdentifier id) {
        mainThreadOnly();
        return static_cast<Identifier*>(id)->number;
    };
    f.createobject = &createObject;
    f.retainobject = &retain;
    f.releaseobject = &release;
    f.invoke = [](NPP, NPObject* o, NPIdentifier n, const NPVariant* a, uint32_t c, NPVariant* r) {
        mainThreadOnly();
        return o->_class->invoke(o, n, a, c, r);
    };
    f.invokeDefault = [](NPP, NPObject* o, const NPVariant* a, uint32_t c, NPVariant* r) {
        mainThreadOnly();
        return o->_class->invokeDefault(o, a, c, r);
    };
    f.getproperty = [](NPP, NPObject* o, NPIdentifier n, NPVariant* r) {
        mainThreadOnly();
        return o->_class->getProperty(o, n, r);
    };
    f.setproperty = [](NPP, NPObject* o, NPIdentifier n, const NPVariant* v) {
        mainThreadOnly();
        return o->_class->setProperty(o, n, v);
    };
    f.hasproperty = [](NPP, NPObject* o, NPIdentifier n) {
        mainThreadOnly();
        return o->_class->hasProperty(o, n);
    };
    f.hasmethod = [](NPP, NPObject* o, NPIdentifier n) {
        mainThreadOnly();
        return o->_class->hasMethod(o, n);
    };
    f.releasevariantvalue = &releaseVariant;
    f.setexception = [](NPObject*, const NPUTF8* message) {
        mainThreadOnly();
        g_browser->exception = message;
    };
    // The one call that any thread may make. Calls for an instance that is gone are not kept.
    f.pluginthreadasynccall = [](NPP npp, void (*call)(void*), void* data) {
        std::lock_guard<std::mutex> lock(g_browser->asyncLock);
        if (g_browser->live.count(npp)) g_browser->async.emplace_back(call, data);
    };
}

}  // namespace

Browser::Browser() {
    fill(funcs);
    g_browser = this;
}

Browser::~Browser() {
    if (g_browser == this) g_browser = nullptr;
}

Browser* current() { return g_browser; }

NPIdentifier stringId(const NPUTF8* name) {
    mainThreadOnly();
    std::lock_guard<std::mutex> lock(g_identifierLock);
    std::unique_ptr<Identifier>& id = g_strings[name];
    if (!id) id.reset(new Identifier{true, name, 0});
    return id.get();
}

std::string nameOf(NPIdentifier id) {
    Identifier* i = static_cast<Identifier*>(id);
    return i->isString ? i->text : std::to_string(i->number);
}

PageObject* page(NPObject* object) { return static_cast<PageObject*>(object); }

NPObject* newPageObject(PageObject::Kind kind) {
    NPObject* o = createObject(nullptr, &g_pageClass);
    page(o)->kind = kind;
    return o;
}

void setProp(NPObject* object, const std::string& name, const NPVariant& value) {
    PageObject* p = page(object);
    if (!p->props.count(name)) {
        p->order.push_back(name);
    } else {
        NPVariant& old = p->props[name];
        freeString(old);
        if (old.type == NPVariantType_Object) release(old.value.objectValue);
    }
    copyVariant(value, p->props[name]);
}

NPObject* retain(NPObject* o) {
    mainThreadOnly();
    ++o->referenceCount;
    return o;
}

void release(NPObject* o) {
    mainThreadOnly();
    if (o->referenceCount == 0) {
        ++g_browser->offMainThreadCalls;  // a release too many; counted with the rule breaks
        return;
    }
    if (--o->referenceCount == 0) {
        {
            std::lock_guard<std::mutex> lock(g_objectLock);
            g_liveObjects.erase(o);
        }
        if (o->_class->deallocate) o->_class->deallocate(o);
        else std::free(o);
    }
}

void releaseVariant(NPVariant* v) {
    mainThreadOnly();
    freeString(*v);
    if (v->type == NPVariantType_Object) release(v->value.objectValue);
    v->type = NPVariantType_Void;
}

std::string describe(const NPVariant& v) {
    std::ostringstream out;
    switch (v.type) {
    case NPVariantType_Void: return "undefined";
    case NPVariantType_Null: return "null";
    case NPVariantType_Bool: return v.value.boolValue ? "true" : "false";
    case NPVariantType_Int32: out << "int " << v.value.intValue; return out.str();
    case NPVariantType_Double: out << "double " << v.value.doubleValue; return out.str();
    case NPVariantType_String:
        return "\"" + std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length) + "\"";
    case NPVariantType_Object: {
        if (v.value.objectValue->_class != &g_pageClass) return "plug-in object";
        PageObject* p = page(v.value.objectValue);
        if (p->kind == PageObject::Function) return "function";
        out << (p->kind == PageObject::Array ? "[" : "{");
        for (size_t i = 0; i < p->order.size(); ++i) {
            if (i) out << ", ";
            if (p->kind != PageObject::Array) out << p->order[i] << ": ";
            out << describe(p->props[p->order[i]]);
        }
        out << (p->kind == PageObject::Array ? "]" : "}");
        return out.str();
    }
    }
    return "?";
}

size_t liveObjects() {
    std::lock_guard<std::mutex> lock(g_objectLock);
    return g_liveObjects.size();
}

void forgetLiveObjects() {
    std::lock_guard<std::mutex> lock(g_objectLock);
    g_liveObjects.clear();
}

size_t runAsync() {
    std::vector<std::pair<void (*)(void*), void*>> calls;
    {
        std::lock_guard<std::mutex> lock(g_browser->asyncLock);
        calls.swap(g_browser->async);
    }
    for (auto& c : calls) c.first(c.second);
    return calls.size();
}

NPVariant text(const char* s) {
    NPVariant v;
    v.type = NPVariantType_String;
    v.value.stringValue.UTF8Characters = s;
    v.value.stringValue.UTF8Length = static_cast<uint32_t>(std::strlen(s));
    return v;
}
NPVariant number(double d) {
    NPVariant v;
    v.type = NPVariantType_Double;
    v.value.doubleValue = d;
    return v;
}
NPVariant object(NPObject* o) {
    NPVariant v;
    v.type = NPVariantType_Object;
    v.value.objectValue = o;
    return v;
}

}  // namespace fake_npapi
