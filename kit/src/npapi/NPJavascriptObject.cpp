// The NPObject through which the page calls one of our script objects. Script errors become
// script exceptions with their text; any other failure ends the call as failed.
#include <cstring>
#include <new>
#include <vector>

#include <boost/numeric/conversion/cast.hpp>

#include "FB/npapi/NpapiBrowserHost.h"
#include "Guarded.h"

namespace FB {
namespace Npapi {

namespace {

NPJavascriptObject* self(NPObject* object) { return static_cast<NPJavascriptObject*>(object); }

// The browser takes a null object as out of memory.
NPObject* allocate(NPP, NPClass*) { return new (std::nothrow) NPJavascriptObject(); }

void deallocate(NPObject* object) {
    NPJavascriptObject* wrapper = self(object);
    guardedVoid([&] {
        if (NpapiBrowserHostPtr host = wrapper->host.lock()) host->forgetWrapper(wrapper);
    });
    delete wrapper;
}

void invalidate(NPObject* object) {
    guardedVoid([&] {
        self(object)->api.reset();
        self(object)->host.reset();
    });
}

struct Live {
    JSAPIPtr api;
    NpapiBrowserHostPtr host;
};

// The script object and host behind a wrapper, or nothing once either has gone.
bool live(NPObject* object, Live& out) {
    Module::get().drainReleases();
    out.api = self(object)->api.lock();
    out.host = self(object)->host.lock();
    return out.api && out.host && !out.host->isShutDown();
}

void fail(NPObject* object, const std::string& message) { browser().setexception(object, message.c_str()); }

// Runs one call from the page with the kit's error rules.
template <typename F>
bool guarded(NPObject* object, NPVariant* result, F&& call) {
    if (result) result->type = NPVariantType_Void;
    try {
        call();
        return true;
    } catch (const script_error& e) {
        if (result) result->type = NPVariantType_Void;
        fail(object, e.what());
        return true;  // the browser raises the exception it was given; false would replace it
    } catch (...) {
        return false;
    }
}

VariantList arguments(const Live& l, const NPVariant* args, uint32_t count) {
    VariantList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back(l.host->getVariant(&args[i]));
    return list;
}

bool hasMethod(NPObject* object, NPIdentifier name) {
    return guardedValue(false, [&]() -> bool {
        Live l;
        if (!live(object, l) || !browser().identifierisstring(name)) return false;
        try {
            return l.api->HasMethod(NpapiBrowserHost::identifierName(name));
        } catch (...) {
            return false;
        }
    });
}

bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
    return guardedValue(false, [&]() -> bool {
        Live l;
        if (!live(object, l)) {
            fail(object, "This object is no longer valid");
            if (result) result->type = NPVariantType_Void;
            return true;
        }
        return guarded(object, result, [&] {
            std::string method = NpapiBrowserHost::identifierName(name);
            variant out = l.api->Invoke(method, arguments(l, args, count));
            l.host->getNPVariant(result, out);
        });
    });
}

bool invokeDefault(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
    return guardedValue(false, [&]() -> bool {
        Live l;
        if (!live(object, l)) return false;
        return guarded(object, result,
                       [&] { l.host->getNPVariant(result, l.api->Invoke("", arguments(l, args, count))); });
    });
}

bool hasProperty(NPObject* object, NPIdentifier name) {
    return guardedValue(false, [&]() -> bool {
        Live l;
        if (!live(object, l)) return false;
        try {
            if (browser().identifierisstring(name)) return l.api->HasProperty(NpapiBrowserHost::identifierName(name));
            return l.api->HasProperty(static_cast<int>(browser().intfromidentifier(name)));
        } catch (...) {
            return false;
        }
    });
}

bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
    return guardedValue(false, [&]() -> bool {
        Live l;
        if (!live(object, l)) return false;
        return guarded(object, result, [&] {
            variant out = browser().identifierisstring(name)
                              ? l.api->GetProperty(NpapiBrowserHost::identifierName(name))
                              : l.api->GetProperty(static_cast<int>(browser().intfromidentifier(name)));
            l.host->getNPVariant(result, out);
        });
    });
}

bool setProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
    return guardedValue(false, [&]() -> bool {
        Live l;
        if (!live(object, l)) return false;
        return guarded(object, nullptr, [&] {
            variant in = l.host->getVariant(value);
            if (browser().identifierisstring(name)) l.api->SetProperty(NpapiBrowserHost::identifierName(name), in);
            else l.api->SetProperty(static_cast<int>(browser().intfromidentifier(name)), in);
        });
    });
}

bool removeProperty(NPObject* object, NPIdentifier name) {
    return guardedValue(false, [&]() -> bool {
        Live l;
        if (!live(object, l)) return false;
        return guarded(object, nullptr, [&] { l.api->RemoveProperty(NpapiBrowserHost::identifierName(name)); });
    });
}

bool enumerate(NPObject* object, NPIdentifier** ids, uint32_t* count) {
    return guardedValue(false, [&]() -> bool {
        *ids = nullptr;
        *count = 0;
        Live l;
        if (!live(object, l)) return false;
        try {
            std::vector<std::string> names;
            l.api->getMemberNames(names);
            if (names.empty()) return true;
            NPIdentifier* out = static_cast<NPIdentifier*>(
                browser().memalloc(static_cast<uint32_t>(sizeof(NPIdentifier) * names.size())));
            if (!out) return false;
            for (size_t i = 0; i < names.size(); ++i) out[i] = l.host->identifier(names[i]);
            *ids = out;
            *count = static_cast<uint32_t>(names.size());
            return true;
        } catch (...) {
            return false;
        }
    });
}

bool construct(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

}  // namespace

NPClass NPJavascriptObject::npClass = {
    NP_CLASS_STRUCT_VERSION,
    &allocate,
    &deallocate,
    &invalidate,
    &hasMethod,
    &invoke,
    &invokeDefault,
    &hasProperty,
    &getProperty,
    &setProperty,
    &removeProperty,
    &enumerate,
    &construct,
};

}  // namespace Npapi
}  // namespace FB
