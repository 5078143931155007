// The NPAPI bridge against a browser function table of our own: entry points, instances,
// value conversion both ways, script exceptions and main-thread calls, with the object
// reference counts checked. It runs where no real browser can (under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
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
#include "fake_npapi_browser.h"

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
int g_shutdowns = 0;
bool g_windowFails = false;
bool g_windowlessOnX11 = true;  // the next instance's set-up fails after its plug-in object is made
// Written by Core::reportReady and left in place between tests, so it shows the latest instance
// that became ready.
std::string g_userAgent;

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
        addScriptMethod("badList", FB::make_method(this, &API::badList));
        addScriptMethod("badMap", FB::make_method(this, &API::badMap));
        addScriptMethod("throwOnMainThread", FB::make_method(this, &API::throwOnMainThread));
    }
    ~API() override {
        if (m_worker.joinable()) {
            try {
                m_go.set_value();
            } catch (const std::future_error&) {}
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
    bool joinWorker() {
        m_go.set_value();
        m_worker.join();
        return true;
    }
    std::promise<void> m_go;
    std::thread m_worker;
    int echoInt(int v) { return v; }
    unsigned int code() { return 0x8010006Bu; }
    FB::VariantList list() { return FB::VariantList{1, std::string("two"), FB::VariantList{true}}; }
    FB::VariantMap map() { return FB::VariantMap{{"a", 1}, {"b", FB::FBNull()}}; }
    bool later(FB::JSObjectPtr callback) {
        std::thread([callback] { callback->invokeOnMainThread("", FB::VariantList{std::string("done"), 5}); }).join();
        return true;
    }
    std::string fail() { throw FB::script_error("it failed"); }
    // A value that cannot reach the page, after one that can.
    struct Opaque {};
    FB::VariantList badList() { return FB::VariantList{1, FB::variant(Opaque())}; }
    FB::VariantMap badMap() { return FB::VariantMap{{"a", 1}, {"b", FB::variant(Opaque())}}; }
    // A main-thread call that raises what is not even a std::exception.
    bool throwOnMainThread(FB::JSObjectPtr anyObject) {
        return anyObject->getHost()->scheduleMainThreadCall([] { throw 42; });
    }
};

class Core : public FB::PluginCore {
public:
    void reportReady() override {
        FB::DOM::WindowPtr window = m_host->pageWindow();
        g_userAgent = window && window->getJSObject()->HasProperty("navigator")
                          ? window->getNode("navigator")->getProperty<std::string>("userAgent")
                          : "none";
    }
    FB::JSAPIPtr makeScriptObject() override { return boost::make_shared<API>(); }
    void reportShutdown() override { ++g_shutdowns; }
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
    bool windowlessOnX11() override { return g_windowlessOnX11; }
    FB::PluginWindow* createPluginWindow() override {
        if (g_windowFails) throw std::runtime_error("no window");
        return nullptr;
    }
};

}  // namespace

FB::FactoryBasePtr sharedPluginFactory() {
    static FB::FactoryBasePtr factory = boost::make_shared<Factory>();
    return factory;
}
std::string pluginProductName() { return "Bridge Test"; }
const char* pluginMimeDescription() { return "application/x-bridge::Bridge test;"; }

namespace {

using namespace fake_npapi;

// ---------------------------------------------------------------- the tests

class Bridge : public ::testing::Test {
protected:
    Browser m_browser;
    NPPluginFuncs m_plugin;
    NPP_t m_instance{nullptr, nullptr};
    NPObject* m_navigator = nullptr;
    NPObject* m_onload = nullptr;
    NPObject* m_root = nullptr;

    void SetUp() override {
        m_browser.window = newPageObject(PageObject::Window);
        m_navigator = newPageObject(PageObject::Plain);
        NPVariant agent = text("Mozilla/5.0 Fake");
        setProp(m_navigator, "userAgent", agent);
        setProp(m_browser.window, "navigator", object(m_navigator));
        m_onload = newPageObject(PageObject::Function);
        setProp(m_browser.window, "started", object(m_onload));

        std::memset(&m_plugin, 0, sizeof m_plugin);
        m_plugin.size = sizeof m_plugin;
        ASSERT_EQ(NP_Initialize(&m_browser.funcs, &m_plugin), NPERR_NO_ERROR);
        m_browser.live.insert(&m_instance);
        const char* names[] = {"type", "onload"};
        const char* values[] = {"application/x-bridge", "started"};
        char mime[] = "application/x-bridge";
        ASSERT_EQ(m_plugin.newp(mime, &m_instance, NP_EMBED, 2, const_cast<char**>(names), const_cast<char**>(values),
                                nullptr),
                  NPERR_NO_ERROR);
        NPWindow window{};
        window.width = 10;
        window.height = 10;
        ASSERT_EQ(m_plugin.setwindow(&m_instance, &window), NPERR_NO_ERROR);
        ASSERT_EQ(m_plugin.getvalue(&m_instance, NPPVpluginScriptableNPObject, &m_root), NPERR_NO_ERROR);
        ASSERT_NE(m_root, nullptr);
    }

    void TearDown() override {
        if (m_root) release(m_root);
        destroy();
        release(m_onload);
        release(m_navigator);
        release(m_browser.window);
        EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
        EXPECT_EQ(0u, liveObjects()) << "objects still referenced";
        EXPECT_EQ(0, m_browser.offMainThreadCalls.load()) << "browser calls made off the main thread";
        forgetLiveObjects();
    }

    void destroy() {
        if (!m_browser.live.count(&m_instance)) return;
        m_browser.live.erase(&m_instance);
        EXPECT_EQ(m_plugin.destroy(&m_instance, nullptr), NPERR_NO_ERROR);
    }

    // Calls a member of the root object as the page would; the exception text, if any, goes to *raised.
    std::string call(const char* method, std::vector<NPVariant> args, bool* ok = nullptr) {
        m_browser.exception.clear();
        NPVariant result;
        result.type = NPVariantType_Void;
        bool done =
            m_root->_class->invoke(m_root, stringId(method), args.data(), static_cast<uint32_t>(args.size()), &result);
        if (ok) *ok = done;
        std::string out = m_browser.exception.empty() ? describe(result) : "exception: " + m_browser.exception;
        releaseVariant(&result);
        return out;
    }
};

TEST_F(Bridge, ModuleEntryPointsAnswerFromTheHooks) {
    EXPECT_STREQ(NP_GetMIMEDescription(), "application/x-bridge::Bridge test;");
    // The browser may keep each pointer: asking for the other text must not move the first.
    const char* name = nullptr;
    const char* description = nullptr;
    ASSERT_EQ(NP_GetValue(nullptr, NPPVpluginNameString, &name), NPERR_NO_ERROR);
    ASSERT_EQ(NP_GetValue(nullptr, NPPVpluginDescriptionString, &description), NPERR_NO_ERROR);
    EXPECT_STREQ(name, "Bridge Test");
    EXPECT_STREQ(description, "Bridge test");
    EXPECT_EQ(g_setups, 1);
    EXPECT_NE(m_plugin.newp, nullptr);
    EXPECT_NE(m_plugin.event, nullptr);
}

TEST_F(Bridge, ReadyReadsTheUserAgentAndCallsOnloadWithTheScriptObject) {
    EXPECT_EQ(g_userAgent, "Mozilla/5.0 Fake");
    EXPECT_TRUE(page(m_onload)->calls.empty());
    runAsync();
    ASSERT_EQ(page(m_onload)->calls.size(), 1u);
    EXPECT_EQ(page(m_onload)->calls[0], "plug-in object");
    NPObject* again = nullptr;
    ASSERT_EQ(m_plugin.getvalue(&m_instance, NPPVpluginScriptableNPObject, &again), NPERR_NO_ERROR);
    EXPECT_EQ(again, m_root);  // one script object, one wrapper
    release(again);
}

TEST_F(Bridge, ValuesBothWays) {
    EXPECT_EQ(call("echoInt", {number(7)}), "int 7");
    EXPECT_EQ(call("echoInt", {number(-2.9)}), "int -2");
    EXPECT_EQ(call("echoInt", {text("5x")}), "int 5");
    EXPECT_EQ(call("code", {}), "\"2148532331\"");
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
    EXPECT_EQ(call("echoInt", {number(1e12)}, &ok), "undefined");
    EXPECT_FALSE(ok);  // the numeric-range error: a failed call without a kit message
    NPVariant null;
    null.type = NPVariantType_Null;
    std::string conversion = call("echoInt", {null});
    EXPECT_EQ(conversion.rfind("exception: Invalid argument conversion from ", 0), 0u) << conversion;
    EXPECT_EQ(conversion.substr(conversion.size() - 11), " at index 1");
}

TEST_F(Bridge, WorkerCallbackArrivesOnTheMainThread) {
    NPObject* callback = newPageObject(PageObject::Function);
    EXPECT_EQ(call("later", {object(callback)}), "true");
    EXPECT_TRUE(page(callback)->calls.empty());
    runAsync();  // also the page's onload
    ASSERT_EQ(page(callback)->calls.size(), 1u);
    EXPECT_EQ(page(callback)->calls[0], "\"done\", int 5");
    release(callback);
}

TEST_F(Bridge, PageObjectLastHeldByAWorkerIsReleasedOnTheMainThread) {
    NPObject* page = newPageObject(PageObject::Plain);
    EXPECT_EQ(call("holdOnWorker", {object(page)}), "true");
    EXPECT_EQ(call("joinWorker", {}), "true");
    EXPECT_EQ(page->referenceCount, 2u);  // the worker's release waits for the main thread
    runAsync();  // the kit asked for a turn on the main thread
    EXPECT_EQ(page->referenceCount, 1u);
    release(page);
}

TEST_F(Bridge, CallbackPendingWhenTheInstanceGoesIsDropped) {
    NPObject* callback = newPageObject(PageObject::Function);
    EXPECT_EQ(call("later", {object(callback)}), "true");
    std::vector<std::pair<void (*)(void*), void*>> pending;
    {
        std::lock_guard<std::mutex> lock(m_browser.asyncLock);
        pending = m_browser.async;  // a browser that still delivers them after the instance went
    }
    destroy();
    for (auto& c : pending) c.first(c.second);
    EXPECT_TRUE(page(callback)->calls.empty());
    EXPECT_EQ(call("echoInt", {number(1)}), "exception: This object is no longer valid");
    EXPECT_EQ(callback->referenceCount, 1u);  // the kit holds no reference any more
    release(callback);
}

// The browser's table for the plug-in's functions, shorter than ours: nothing is written
// beyond the size it gives, and a table without room for a function is refused.
TEST_F(Bridge, AShortPluginTableIsFilledOnlyAsFarAsItGoes) {
    struct Case {
        uint16_t size;
        NPError rc;
    };
    const uint16_t upToNew = static_cast<uint16_t>(offsetof(NPPluginFuncs, newp) + sizeof(void*));
    for (Case c : {Case{1, NPERR_INVALID_FUNCTABLE_ERROR}, Case{3, NPERR_INVALID_FUNCTABLE_ERROR},
                   Case{upToNew, NPERR_NO_ERROR}}) {
        SCOPED_TRACE(c.size);
        unsigned char table[sizeof(NPPluginFuncs) + 16];
        std::memset(table, 0xA5, sizeof table);
        NPPluginFuncs* funcs = reinterpret_cast<NPPluginFuncs*>(table);
        funcs->size = c.size;
        ASSERT_EQ(NP_Initialize(&m_browser.funcs, funcs), c.rc);
        if (c.rc == NPERR_NO_ERROR) {
            EXPECT_NE(funcs->newp, nullptr);
            EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
        }
        for (size_t i = std::max<size_t>(c.size, sizeof(uint16_t)); i < sizeof table; ++i)
            ASSERT_EQ(table[i], 0xA5) << "byte " << i << " written";
    }
}

TEST_F(Bridge, AnInstanceWhoseSetUpFailsIsShutDown) {
    int before = g_shutdowns;
    NPP_t second{nullptr, nullptr};
    char mime[] = "application/x-bridge";
    g_windowFails = true;
    NPError rc = m_plugin.newp(mime, &second, NP_EMBED, 0, nullptr, nullptr, nullptr);
    g_windowFails = false;
    EXPECT_EQ(rc, NPERR_GENERIC_ERROR);
    EXPECT_EQ(second.pdata, nullptr);
    EXPECT_EQ(g_shutdowns, before + 1) << "the plug-in object made for it went through its shutdown";
}

// A list or map with an element that cannot reach the page: a script exception, and the array
// or object made for it is released (TearDown counts the page's objects).
TEST_F(Bridge, AValueThatCannotReachThePageLeavesNoObjectBehind) {
    for (const char* method : {"badList", "badMap"}) {
        SCOPED_TRACE(method);
        std::string result = call(method, {});
        EXPECT_EQ(result.rfind("exception: A value of type ", 0), 0u) << result;
    }
}

TEST_F(Bridge, AMainThreadCallThatRaisesStaysInTheKit) {
    EXPECT_EQ(call("throwOnMainThread", {object(m_browser.window)}), "true");
    runAsync();  // would end the process if the exception reached the browser's frame
    EXPECT_EQ(call("echoInt", {number(3)}), "int 3");
}

// The core asks for a window of its own (no "windowless" parameter); on X11 the kit's default
// still asks the browser for windowless drawing, unless the factory turns that off.
TEST_F(Bridge, WindowlessDrawingOnX11IsTheFactorysChoice) {
    struct Case {
        bool windowlessOnX11;
        bool asked;
    };
    for (Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.windowlessOnX11);
        g_windowlessOnX11 = c.windowlessOnX11;
        NPP_t second{nullptr, nullptr};
        char mime[] = "application/x-bridge";
        m_browser.setValues.clear();
        ASSERT_EQ(m_plugin.newp(mime, &second, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_NO_ERROR);
        g_windowlessOnX11 = true;
        bool asked = false;
        for (const auto& v : m_browser.setValues)
            asked = asked || (v.first == &second && v.second == NPPVpluginWindowBool);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(m_plugin.destroy(&second, nullptr), NPERR_NO_ERROR);
    }
}

}  // namespace
