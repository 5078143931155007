// A browser of the tests' own behind the NPAPI function table: identifiers, page objects (the
// window, arrays, plain objects, functions) with their reference counts, script exceptions and
// the queue of NPN_PluginThreadAsyncCall that the test's main thread runs by hand. Every call
// into the table except NPN_PluginThreadAsyncCall must come from the main thread, as a real
// browser requires; a call from another thread is counted in offMainThreadCalls.
#ifndef TESTS_SUPPORT_FAKE_NPAPI_BROWSER_H
#define TESTS_SUPPORT_FAKE_NPAPI_BROWSER_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FB/npapi/npapi_abi.h"

namespace fake_npapi {

// Page objects. A function records how it was called, or runs body when one is set.
struct PageObject : NPObject {
    enum Kind { Window, Array, Plain, Function } kind = Plain;
    std::vector<std::string> order;
    std::map<std::string, NPVariant> props;
    std::vector<std::string> calls;
    std::function<void(const NPVariant* args, uint32_t count)> body;
};

struct Browser {
    NPNetscapeFuncs funcs;
    NPObject* window = nullptr;
    std::string exception;
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> offMainThreadCalls{0};
    std::mutex asyncLock;
    std::vector<std::pair<void (*)(void*), void*>> async;
    std::set<NPP> live;
    std::vector<std::pair<NPP, NPPVariable>> setValues;  // what NPN_SetValue was asked, in order

    Browser();  // installs itself as the browser of the process and fills funcs
    ~Browser();
};

// The browser of the process (the last one made), or nullptr.
Browser* current();

NPIdentifier stringId(const NPUTF8* name);
std::string nameOf(NPIdentifier id);
NPObject* newPageObject(PageObject::Kind kind);
PageObject* page(NPObject* object);
void setProp(NPObject* object, const std::string& name, const NPVariant& value);
NPObject* retain(NPObject* object);
void release(NPObject* object);
void releaseVariant(NPVariant* value);
// The value as the tests write it: int 7, "text", [..], {a: ..}, function, plug-in object.
std::string describe(const NPVariant& value);
// Objects made and not yet freed.
size_t liveObjects();
void forgetLiveObjects();

// Runs the main-thread calls posted so far; returns how many ran.
size_t runAsync();

NPVariant text(const char* s);
NPVariant number(double d);
NPVariant object(NPObject* o);

}  // namespace fake_npapi

#endif
