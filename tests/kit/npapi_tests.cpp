// The NPAPI bridge against a browser function table of our own: entry points, instances,
// value conversion both ways, script exceptions and main-thread calls, with the object
// reference counts checked. It runs where no real browser can (under the sanitizers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <future>
#include <thread>

#include <boost/make_shared.hpp>

#include "FB/DOM.h"
#include "FB/FactoryBase.h"
#include "FB/JSAPIAuto.h"
#include "FB/PluginCore.h"
#include "FB/npapi/npapi_abi.h"

extern "C" {
// Declared by hand because the test plays the browser and calls them directly. With C linkage the
// linker does not compare parameter types, so these declarations must be kept in step with the
// definitions.
NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
NPError NP_Shutdown(void);
const char* NP_GetMIMEDescription(void);
NPError NP_GetValue(void* future, NPPVariable variable, void* value);
}

namespace {

// ---------------------------------------------------------------- the plug-in under test

int g_setups = 0;
int g_teardowns = 0;
// Written by Core::reportReady and left in place between tests, so it shows the latest instance
// that became ready.
std::string g_userAgent;

// Script object with one small method for each behaviour under test: conversions, a thrown error,
// a callback from a worker and a page object kept by a worker. The names registered in the
// constructor are the ones Bridge::call passes in.
class API : public FB::JSAPIAuto {
 public:
  API() {
    addScriptMethod("echoInt", FB::make_method(this, &API::echoInt));
    addScriptMethod("code", FB::make_method(this, &API::code));
    addScriptMethod("list", FB::make_method(this, &API::list));
    addScriptMethod("map", FB::make_method(this, &API::map));
    addScriptMethod("later", FB::make_method(this, &API::later));
    addScriptMethod("fail", FB::make_method(this, &API::fail));
    addScriptMethod("holdOnWorker", FB::make_method(this, &API::holdOnWorker));
    addScriptMethod("joinWorker", FB::make_method(this, &API::joinWorker));
  }
  // Destroying a joinable std::thread ends the process, so a worker still waiting is let go and
  // joined here. set_value throws future_error if joinWorker has already fulfilled the promise,
  // and that case is ignored because the worker is then free to finish anyway.
  ~API() override {
    if (m_worker.joinable()) {
      try { m_go.set_value(); } catch (const std::future_error&) {}
      m_worker.join();
    }
  }
  // The worker ends up holding the last reference to the page object.
  bool holdOnWorker(FB::JSObjectPtr object) {
    std::shared_future<void> go = m_go.get_future().share();
    m_worker = std::thread([object, go]() mutable {
      go.wait();  // until the page's call has returned and dropped its references
      object.reset();
    });
    return true;
  }
  // The join matters as much as the signal: when this returns, the worker has certainly dropped
  // its reference, so the test can check counts without a race.
  bool joinWorker() {
    m_go.set_value();
    m_worker.join();
    return true;
  }
  std::promise<void> m_go;
  std::thread m_worker;
  int echoInt(int v) { return v; }
  // 0x8010006B is 2148532331, above the largest int32 (2147483647), so it cannot travel as an
  // NPAPI integer. ValuesBothWays expects it as a string of digits.
  unsigned int code() { return 0x8010006Bu; }
  FB::VariantList list() { return FB::VariantList{1, std::string("two"), FB::VariantList{true}}; }
  FB::VariantMap map() { return FB::VariantMap{{"a", 1}, {"b", FB::FBNull()}}; }
  // The thread is joined before returning, so the callback has been requested from another thread
  // by the time the page's call ends. This also means the request must not wait for the main
  // thread, which is blocked in join().
  bool later(FB::JSObjectPtr callback) {
    std::thread([callback] { callback->invokeOnMainThread("", FB::VariantList{std::string("done"), 5}); }).join();
    return true;
  }
  // The message is expected to reach the page unchanged, as ErrorsReachThePage checks.
  std::string fail() { throw FB::script_error("it failed"); }
};

class Core : public FB::PluginCore {
 public:
  // Reads the agent through the page's navigator object. The table's uagent function returns a
  // different text, so the test can tell which of the two was used. Without a window or a
  // navigator property the result is "none".
  void reportReady() override {
    FB::DOM::WindowPtr window = m_host->pageWindow();
    g_userAgent = window && window->getJSObject()->HasProperty("navigator")
                      ? window->getNode("navigator")->getProperty<std::string>("userAgent")
                      : "none";
  }
  FB::JSAPIPtr makeScriptObject() override { return boost::make_shared<API>(); }
  // The script object is dropped before the host is told to release, so page references given up
  // while it is destroyed can still be part of that release.
  ~Core() override {
    m_scriptObject.reset();
    if (m_host) m_host->releaseRetainedObjects();
  }
};

class Factory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr makePluginObject(const std::string&) override { return boost::make_shared<Core>(); }
  void processSetup() override { ++g_setups; }
  void processTeardown() override { ++g_teardowns; }
};

}  // namespace

// Stands outside the unnamed namespace, like the two functions below, because the bridge has to
// link against it. The local static gives the whole process one factory, created on first use.
FB::FactoryBasePtr sharedPluginFactory() {
  static FB::FactoryBasePtr factory = boost::make_shared<Factory>();
  return factory;
}
std::string pluginProductName() { return "Bridge Test"; }
// Three fields separated by colons: type, file extensions (none here) and description. The name
// test expects the last field, without its semicolon, as the plug-in description.
const char* pluginMimeDescription() { return "application/x-bridge::Bridge test;"; }

namespace {

// ---------------------------------------------------------------- a browser of our own

struct Identifier {
  // Tells which of the other two members counts: text for a name, number for an integer.
  bool isString;
  std::string text;
  int32_t number;
};
// Guards both maps below, so identifiers can be requested from worker threads too.
std::mutex g_identifierLock;
// The address of each Identifier is the NPIdentifier handed out. Entries are not erased, so
// identifiers stay valid across tests for the life of the process.
std::map<std::string, std::unique_ptr<Identifier>> g_strings;
std::map<int32_t, std::unique_ptr<Identifier>> g_ints;

// Asking twice for one name returns the same pointer, which lets identifiers be compared by
// address as NPAPI promises.
NPIdentifier stringId(const NPUTF8* name) {
  std::lock_guard<std::mutex> lock(g_identifierLock);
  std::unique_ptr<Identifier>& id = g_strings[name];
  if (!id) id.reset(new Identifier{true, name, 0});
  return id.get();
}
NPIdentifier intId(int32_t n) {
  std::lock_guard<std::mutex> lock(g_identifierLock);
  std::unique_ptr<Identifier>& id = g_ints[n];
  if (!id) id.reset(new Identifier{false, "", n});
  return id.get();
}
// Integers become decimal text, so the identifier for 0 and the one for "0" are different pointers
// but reach the same property.
std::string nameOf(NPIdentifier id) {
  Identifier* i = static_cast<Identifier*>(id);
  return i->isString ? i->text : std::to_string(i->number);
}

void copyVariant(const NPVariant& from, NPVariant& to);
std::string describe(const NPVariant& v);

// Page objects: the window, arrays, plain objects, functions.
struct PageObject : NPObject {
  enum Kind { Window, Array, Plain, Function } kind = Plain;
  // Property names in the order first set, which the sorted map below cannot give. For an array
  // its size is also the length.
  std::vector<std::string> order;
  // Owns its values: strings are private copies and objects carry a counted reference, both made
  // by copyVariant.
  std::map<std::string, NPVariant> props;
  std::vector<std::string> calls;  // what a function was called with
};

// Holds what createObject made, page objects and plug-in wrappers alike, until the count reaches
// zero. TearDown expects it to be empty, which is the leak check.
std::set<NPObject*> g_liveObjects;

NPObject* pageAllocate(NPP, NPClass*) { return new PageObject(); }
// Gives up what the properties own, and a child whose count reaches zero goes the same way in
// turn. The window is the usual case: the fixture has dropped its own references to navigator and
// onload by then, so the window's are the last.
void pageDeallocate(NPObject* o) {
  PageObject* p = static_cast<PageObject*>(o);
  for (auto& prop : p->props) {
    if (prop.second.type == NPVariantType_String) std::free(const_cast<NPUTF8*>(prop.second.value.stringValue.UTF8Characters));
    if (prop.second.type == NPVariantType_Object) {
      NPObject* child = prop.second.value.objectValue;
      if (--child->referenceCount == 0) {
        g_liveObjects.erase(child);
        child->_class->deallocate(child);
      }
    }
  }
  // Deleted through the derived type because NPObject has no virtual destructor; deleting the base
  // pointer would not destroy the maps and vectors.
  delete p;
}
NPObject* newPageObject(PageObject::Kind kind);

// A new name goes to the end of the order, while a name set again keeps its place. The value is
// copied, so the caller still owns what it passed.
void setProp(PageObject* p, const std::string& name, const NPVariant& value) {
  if (!p->props.count(name)) p->order.push_back(name);
  else {
    NPVariant& old = p->props[name];
    if (old.type == NPVariantType_String) std::free(const_cast<NPUTF8*>(old.value.stringValue.UTF8Characters));
  }
  copyVariant(value, p->props[name]);
}

// Says no even for Array, Object and push, which pageInvoke does answer, so asking first tells a
// caller nothing about them.
bool pageHasMethod(NPObject*, NPIdentifier) { return false; }
// Offers just enough script to build values: the window makes empty arrays and objects, and an
// array accepts push with one argument. A new object comes back with a count of one that belongs
// to the caller. Anything else returns false, a failed call.
bool pageInvoke(NPObject* o, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
  PageObject* p = static_cast<PageObject*>(o);
  result->type = NPVariantType_Void;
  std::string method = nameOf(name);
  if (p->kind == PageObject::Window && (method == "Array" || method == "Object")) {
    result->type = NPVariantType_Object;
    result->value.objectValue = newPageObject(method == "Array" ? PageObject::Array : PageObject::Plain);
    return true;
  }
  if (p->kind == PageObject::Array && method == "push" && count == 1) {
    // The next index is the current length: with "0" and "1" present, the pushed value is stored
    // as "2".
    setProp(p, std::to_string(p->order.size()), args[0]);
    return true;
  }
  return false;
}
// Records the arguments as text at the time of the call, so no reference to them is kept and the
// count checks are not disturbed.
bool pageInvokeDefault(NPObject* o, const NPVariant* args, uint32_t count, NPVariant* result) {
  PageObject* p = static_cast<PageObject*>(o);
  result->type = NPVariantType_Void;
  if (p->kind != PageObject::Function) return false;
  std::string call;
  for (uint32_t i = 0; i < count; ++i) call += (i ? ", " : "") + describe(args[i]);
  p->calls.push_back(call);
  return true;
}
// Looks at stored properties only, so an array does not report "length" although pageGetProperty
// answers it.
bool pageHasProperty(NPObject* o, NPIdentifier name) { return static_cast<PageObject*>(o)->props.count(nameOf(name)) != 0; }
// A missing property is a success with a void result, as script reads undefined. A found value is
// copied, and the caller must release it.
bool pageGetProperty(NPObject* o, NPIdentifier name, NPVariant* result) {
  PageObject* p = static_cast<PageObject*>(o);
  std::string key = nameOf(name);
  result->type = NPVariantType_Void;
  if (p->kind == PageObject::Array && key == "length") {
    result->type = NPVariantType_Int32;
    result->value.intValue = static_cast<int32_t>(p->order.size());
    return true;
  }
  auto it = p->props.find(key);
  if (it == p->props.end()) return true;
  copyVariant(it->second, *result);
  return true;
}
bool pageSetProperty(NPObject* o, NPIdentifier name, const NPVariant* value) {
  setProp(static_cast<PageObject*>(o), nameOf(name), *value);
  return true;
}

// Its address also serves as a type tag: describe compares _class with it before casting to
// PageObject.
NPClass g_pageClass = {NP_CLASS_STRUCT_VERSION, &pageAllocate, &pageDeallocate, nullptr, &pageHasMethod,
                       &pageInvoke, &pageInvokeDefault, &pageHasProperty, &pageGetProperty, &pageSetProperty,
                       nullptr, nullptr, nullptr};

// Used for the plug-in's classes as well as the page's. Class and count are set after allocation,
// so an allocate function need not do it; the first reference belongs to the caller.
NPObject* createObject(NPP npp, NPClass* c) {
  NPObject* o = c->allocate ? c->allocate(npp, c) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
  o->_class = c;
  o->referenceCount = 1;
  g_liveObjects.insert(o);
  return o;
}
NPObject* newPageObject(PageObject::Kind kind) {
  NPObject* o = createObject(nullptr, &g_pageClass);
  static_cast<PageObject*>(o)->kind = kind;
  return o;
}
// Neither the count nor g_liveObjects is locked, so objects may be retained and released on the
// main thread only. That is why the kit must bring a worker's release back there.
NPObject* retain(NPObject* o) {
  ++o->referenceCount;
  return o;
}
// ASSERT_GT returns from the function on failure, so a count of zero is reported instead of
// wrapping round to a huge number.
void release(NPObject* o) {
  ASSERT_GT(o->referenceCount, 0u);
  if (--o->referenceCount == 0) {
    g_liveObjects.erase(o);
    if (o->_class->deallocate) o->_class->deallocate(o);
    else std::free(o);
  }
}
// Resetting the type to void makes a second release of the same variant do nothing.
void releaseVariant(NPVariant* v) {
  if (v->type == NPVariantType_String) std::free(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
  if (v->type == NPVariantType_Object) release(v->value.objectValue);
  v->type = NPVariantType_Void;
}
// Makes a copy with its own ownership: a malloc'd string, or one more reference to the object.
// NPAPI strings carry a length and need no terminator, so "two" copies 3 bytes into 4 and adds the
// zero. The old content of the target is overwritten without being released.
void copyVariant(const NPVariant& from, NPVariant& to) {
  to = from;
  if (from.type == NPVariantType_String) {
    char* text = static_cast<char*>(std::malloc(from.value.stringValue.UTF8Length + 1));
    std::memcpy(text, from.value.stringValue.UTF8Characters, from.value.stringValue.UTF8Length);
    text[from.value.stringValue.UTF8Length] = 0;
    to.value.stringValue.UTF8Characters = text;
  }
  if (from.type == NPVariantType_Object) retain(from.value.objectValue);
}

// Turns a value into text the tests can compare. Integers and doubles get different prefixes, so a
// change of NPVariant type shows even when the number is the same. Page objects are followed
// recursively, so they must not contain themselves; plug-in objects are only named.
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
      PageObject* p = static_cast<PageObject*>(v.value.objectValue);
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

struct Browser {
  NPNetscapeFuncs funcs;
  NPObject* window = nullptr;
  // Latest message passed to setexception; Bridge::call clears it before each call.
  std::string exception;
  std::mutex asyncLock;
  // Calls waiting for a main-thread turn. Workers add to it, hence the lock; runAsync empties it.
  std::vector<std::pair<void (*)(void*), void*>> async;
  // Instances for which new asynchronous calls are still accepted.
  std::set<NPP> live;
};
// The function table holds plain C function pointers, which cannot capture anything, so they find
// the browser's state here. It must be set before the plug-in is initialized.
Browser* g_browser = nullptr;

// Plays one turn of the browser's main thread. The queue is swapped out under the lock and run
// without it, because a call that queues another would otherwise deadlock; such a call waits for
// the next turn.
void runAsync() {
  std::vector<std::pair<void (*)(void*), void*>> calls;
  {
    std::lock_guard<std::mutex> lock(g_browser->asyncLock);
    calls.swap(g_browser->async);
  }
  for (auto& c : calls) c.first(c.second);
}

void installBrowser(Browser& b) {
  // Functions not filled in below stay null instead of holding garbage.
  std::memset(&b.funcs, 0, sizeof b.funcs);
  b.funcs.size = sizeof b.funcs;
  b.funcs.version = 27;
  b.funcs.uagent = [](NPP) -> const char* { return "FakeBrowser/1.0"; };
  b.funcs.memalloc = [](uint32_t n) { return std::malloc(n); };
  b.funcs.memfree = [](void* p) { std::free(p); };
  // Hands out the window with an extra reference, which the plug-in must release, as NPAPI
  // requires for object values.
  b.funcs.getvalue = [](NPP, NPNVariable variable, void* value) -> NPError {
    if (variable != NPNVWindowNPObject || !g_browser->window) return NPERR_GENERIC_ERROR;
    *static_cast<NPObject**>(value) = retain(g_browser->window);
    return NPERR_NO_ERROR;
  };
  b.funcs.setvalue = [](NPP, NPPVariable, void*) -> NPError { return NPERR_NO_ERROR; };
  b.funcs.getstringidentifier = &stringId;
  b.funcs.getintidentifier = &intId;
  b.funcs.identifierisstring = [](NPIdentifier id) { return static_cast<Identifier*>(id)->isString; };
  // The caller frees the result with memfree, so it must be a fresh malloc'd copy and not the
  // identifier's own text. Integer identifiers give null.
  b.funcs.utf8fromidentifier = [](NPIdentifier id) -> NPUTF8* {
    Identifier* i = static_cast<Identifier*>(id);
    if (!i->isString) return nullptr;
    char* text = static_cast<char*>(std::malloc(i->text.size() + 1));
    std::memcpy(text, i->text.c_str(), i->text.size() + 1);
    return text;
  };
  b.funcs.intfromidentifier = [](NPIdentifier id) { return static_cast<Identifier*>(id)->number; };
  b.funcs.createobject = &createObject;
  b.funcs.retainobject = &retain;
  b.funcs.releaseobject = &release;
  b.funcs.invoke = [](NPP, NPObject* o, NPIdentifier n, const NPVariant* a, uint32_t c, NPVariant* r) {
    return o->_class->invoke(o, n, a, c, r);
  };
  b.funcs.invokeDefault = [](NPP, NPObject* o, const NPVariant* a, uint32_t c, NPVariant* r) {
    return o->_class->invokeDefault(o, a, c, r);
  };
  b.funcs.getproperty = [](NPP, NPObject* o, NPIdentifier n, NPVariant* r) { return o->_class->getProperty(o, n, r); };
  b.funcs.setproperty = [](NPP, NPObject* o, NPIdentifier n, const NPVariant* v) {
    return o->_class->setProperty(o, n, v);
  };
  b.funcs.hasproperty = [](NPP, NPObject* o, NPIdentifier n) { return o->_class->hasProperty(o, n); };
  b.funcs.hasmethod = [](NPP, NPObject* o, NPIdentifier n) { return o->_class->hasMethod(o, n); };
  b.funcs.releasevariantvalue = &releaseVariant;
  b.funcs.setexception = [](NPObject*, const NPUTF8* message) { g_browser->exception = message; };
  // May be called from any thread. Requests for an instance no longer in live are dropped
  // silently, while those queued earlier stay in the queue.
  b.funcs.pluginthreadasynccall = [](NPP npp, void (*f)(void*), void* data) {
    std::lock_guard<std::mutex> lock(g_browser->asyncLock);
    if (g_browser->live.count(npp)) g_browser->async.emplace_back(f, data);
  };
}

// Borrows the characters, so the result must not go to releaseVariant, which would free a literal.
// copyVariant makes an owned copy where one is needed.
NPVariant text(const char* s) {
  NPVariant v;
  v.type = NPVariantType_String;
  v.value.stringValue.UTF8Characters = s;
  v.value.stringValue.UTF8Length = static_cast<uint32_t>(std::strlen(s));
  return v;
}
// Numbers go in as doubles, even whole ones, so echoInt has to convert its argument each time.
NPVariant number(double d) {
  NPVariant v;
  v.type = NPVariantType_Double;
  v.value.doubleValue = d;
  return v;
}
// Takes no reference; the caller's own must last as long as the variant is used.
NPVariant object(NPObject* o) {
  NPVariant v;
  v.type = NPVariantType_Object;
  v.value.objectValue = o;
  return v;
}

// ---------------------------------------------------------------- the tests

class Bridge : public ::testing::Test {
 protected:
  Browser browser;
  NPPluginFuncs plugin;
  NPP_t instance{nullptr, nullptr};
  // This object, onload and root each stand for one reference held by the fixture and released in
  // TearDown.
  NPObject* navigator = nullptr;
  NPObject* onload = nullptr;
  NPObject* root = nullptr;

  // Builds the page first, since the plug-in looks up the window and its properties while
  // starting, then follows the browser's sequence: initialize, create the instance, give it a
  // window, ask for the script object.
  void SetUp() override {
    g_browser = &browser;
    installBrowser(browser);
    browser.window = newPageObject(PageObject::Window);
    navigator = newPageObject(PageObject::Plain);
    NPVariant agent = text("Mozilla/5.0 Fake");
    setProp(static_cast<PageObject*>(navigator), "userAgent", agent);
    setProp(static_cast<PageObject*>(browser.window), "navigator", object(navigator));
    onload = newPageObject(PageObject::Function);
    setProp(static_cast<PageObject*>(browser.window), "started", object(onload));

    std::memset(&plugin, 0, sizeof plugin);
    plugin.size = sizeof plugin;
    ASSERT_EQ(NP_Initialize(&browser.funcs, &plugin), NPERR_NO_ERROR);
    // Must come before newp, or asynchronous calls requested during start-up would be refused.
    browser.live.insert(&instance);
    // The onload parameter names a window property, "started", which holds the function to call
    // once the plug-in is ready.
    const char* names[] = {"type", "onload"};
    const char* values[] = {"application/x-bridge", "started"};
    char mime[] = "application/x-bridge";
    ASSERT_EQ(plugin.newp(mime, &instance, NP_EMBED, 2, const_cast<char**>(names), const_cast<char**>(values), nullptr),
              NPERR_NO_ERROR);
    NPWindow window{};
    window.width = 10;
    window.height = 10;
    ASSERT_EQ(plugin.setwindow(&instance, &window), NPERR_NO_ERROR);
    ASSERT_EQ(plugin.getvalue(&instance, NPPVpluginScriptableNPObject, &root), NPERR_NO_ERROR);
    ASSERT_NE(root, nullptr);
  }

  // Every reference the fixture owns is given up before the leak check, so whatever remains was
  // kept by the bridge. The set is then cleared so that one leaking test does not fail the ones
  // after it.
  void TearDown() override {
    if (root) release(root);
    destroy();
    release(onload);
    release(navigator);
    release(browser.window);
    EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
    EXPECT_TRUE(g_liveObjects.empty()) << g_liveObjects.size() << " objects still referenced";
    g_liveObjects.clear();
    g_browser = nullptr;
  }

  // Does nothing the second time, so a test may end the instance early and TearDown can still call
  // it. The instance leaves live first, so requests made during its destruction are refused.
  void destroy() {
    if (!browser.live.count(&instance)) return;
    browser.live.erase(&instance);
    EXPECT_EQ(plugin.destroy(&instance, nullptr), NPERR_NO_ERROR);
  }

  // Calls a member of the root object as the page would; the exception text, if any, goes to *raised.
  std::string call(const char* method, std::vector<NPVariant> args, bool* ok = nullptr) {
    browser.exception.clear();
    NPVariant result;
    result.type = NPVariantType_Void;
    // Goes straight to the wrapper's class. The arguments stay owned by the caller; only the
    // result is released here, after it has been described.
    bool done = root->_class->invoke(root, stringId(method), args.data(), static_cast<uint32_t>(args.size()), &result);
    if (ok) *ok = done;
    std::string out = browser.exception.empty() ? describe(result) : "exception: " + browser.exception;
    releaseVariant(&result);
    return out;
  }
};

TEST_F(Bridge, ModuleEntryPointsAnswerFromTheHooks) {
  EXPECT_STREQ(NP_GetMIMEDescription(), "application/x-bridge::Bridge test;");
  const char* name = nullptr;
  ASSERT_EQ(NP_GetValue(nullptr, NPPVpluginNameString, &name), NPERR_NO_ERROR);
  EXPECT_STREQ(name, "Bridge Test");
  const char* description = nullptr;
  ASSERT_EQ(NP_GetValue(nullptr, NPPVpluginDescriptionString, &description), NPERR_NO_ERROR);
  EXPECT_STREQ(description, "Bridge test");
  // The counter is never reset, so it covers earlier tests in the same process too.
  EXPECT_EQ(g_setups, 1);
  EXPECT_NE(plugin.newp, nullptr);
  EXPECT_NE(plugin.event, nullptr);
}

// The agent is already known when SetUp ends, but the page's function must not run inside the
// start-up calls. It is queued and arrives with runAsync.
TEST_F(Bridge, ReadyReadsTheUserAgentAndCallsOnloadWithTheScriptObject) {
  EXPECT_EQ(g_userAgent, "Mozilla/5.0 Fake");
  EXPECT_TRUE(static_cast<PageObject*>(onload)->calls.empty());
  runAsync();
  ASSERT_EQ(static_cast<PageObject*>(onload)->calls.size(), 1u);
  EXPECT_EQ(static_cast<PageObject*>(onload)->calls[0], "plug-in object");
  NPObject* again = nullptr;
  ASSERT_EQ(plugin.getvalue(&instance, NPPVpluginScriptableNPObject, &again), NPERR_NO_ERROR);
  EXPECT_EQ(again, root);  // one script object, one wrapper
  release(again);
}

TEST_F(Bridge, ValuesBothWays) {
  EXPECT_EQ(call("echoInt", {number(7)}), "int 7");
  // Fractions are cut toward zero: -2.9 gives -2, not -3.
  EXPECT_EQ(call("echoInt", {number(-2.9)}), "int -2");
  // Text is read up to the first character that is not part of the number.
  EXPECT_EQ(call("echoInt", {text("5x")}), "int 5");
  EXPECT_EQ(call("code", {}), "\"2148532331\"");
  // The nested list arrives as real page arrays, built through the window's Array and push.
  EXPECT_EQ(call("list", {}), "[int 1, \"two\", [true]]");
  EXPECT_EQ(call("map", {}), "{a: int 1, b: null}");
  EXPECT_EQ(call("toString", {}), "\"<JSAPI-Auto Javascript Object>\"");
}

TEST_F(Bridge, ErrorsReachThePage) {
  bool ok = false;
  EXPECT_EQ(call("echoInt", {}, &ok), "exception: Error: Argument 1 is not optional.");
  EXPECT_TRUE(ok);
  EXPECT_EQ(call("echoInt", {number(1), number(2)}), "exception: Too many arguments, expected 1.");
  EXPECT_EQ(call("fail", {}, &ok), "exception: it failed");
  EXPECT_TRUE(ok);
  // No message was raised, so call() describes the void result; only the returned flag shows the
  // failure.
  EXPECT_EQ(call("echoInt", {number(1e12)}, &ok), "undefined");
  EXPECT_FALSE(ok);  // the numeric-range error: a failed call without a kit message
  NPVariant null;
  null.type = NPVariantType_Null;
  std::string conversion = call("echoInt", {null});
  // rfind from position 0 tests for a prefix. The part between prefix and suffix is left open and
  // printed on failure.
  EXPECT_EQ(conversion.rfind("exception: Invalid argument conversion from ", 0), 0u) << conversion;
  EXPECT_EQ(conversion.substr(conversion.size() - 11), " at index 1");
}

TEST_F(Bridge, WorkerCallbackArrivesOnTheMainThread) {
  NPObject* callback = newPageObject(PageObject::Function);
  EXPECT_EQ(call("later", {object(callback)}), "true");
  // The worker has already finished here, so an empty list shows that the call was queued and not
  // made on the worker's thread.
  EXPECT_TRUE(static_cast<PageObject*>(callback)->calls.empty());
  runAsync();  // also the page's onload
  ASSERT_EQ(static_cast<PageObject*>(callback)->calls.size(), 1u);
  EXPECT_EQ(static_cast<PageObject*>(callback)->calls[0], "\"done\", int 5");
  release(callback);
}

// The two references are the test's own and the one the bridge took for the argument. joinWorker
// returns after the worker has let go, so the count of 2 is a settled state and not a matter of
// timing.
TEST_F(Bridge, PageObjectLastHeldByAWorkerIsReleasedOnTheMainThread) {
  NPObject* page = newPageObject(PageObject::Plain);
  EXPECT_EQ(call("holdOnWorker", {object(page)}), "true");
  EXPECT_EQ(call("joinWorker", {}), "true");
  EXPECT_EQ(page->referenceCount, 2u);  // the worker's release waits for the main thread
  runAsync();                           // the kit asked for a turn on the main thread
  EXPECT_EQ(page->referenceCount, 1u);
  release(page);
}

// Delivers the queued calls after the instance is destroyed: they must still be able to run, but
// must not reach the page. The queue itself keeps its entries, so runAsync must not follow here,
// or each would run twice.
TEST_F(Bridge, CallbackPendingWhenTheInstanceGoesIsDropped) {
  NPObject* callback = newPageObject(PageObject::Function);
  EXPECT_EQ(call("later", {object(callback)}), "true");
  std::vector<std::pair<void (*)(void*), void*>> pending;
  {
    std::lock_guard<std::mutex> lock(browser.asyncLock);
    pending = browser.async;  // a browser that still delivers them after the instance went
  }
  destroy();
  for (auto& c : pending) c.first(c.second);
  EXPECT_TRUE(static_cast<PageObject*>(callback)->calls.empty());
  // The test still holds root, so the wrapper outlives its instance and has to answer with an
  // error.
  EXPECT_EQ(call("echoInt", {number(1)}), "exception: This object is no longer valid");
  EXPECT_EQ(callback->referenceCount, 1u);  // the kit holds no reference any more
  release(callback);
}

}  // namespace
