// npTovu loaded the way a browser loads it (dlopen, NP_Initialize, NPP_New, the scriptable
// object) but without RTLD_DEEPBIND, driven through NPAPI by the tests' own browser, so that it
// runs under ThreadSanitizer and AddressSanitizer: many workers signing while the main thread
// makes synchronous calls that log, callbacks that start more calls, instances destroyed and
// the module set up again while workers run, and the process's exit while workers sign.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_npapi_browser.h"
#include "library_sandbox.h"

namespace {

using namespace fake_npapi;
using testing_support::LibrarySandbox;

const char kSigner[] = "HDIMAGE\\\\hostsigner";
const char kPin[] = "1234";
const char kData[] = "7369676E6564206279206D616E7920776F726B657273";  // "signed by many workers"

struct Module {
    void* handle = nullptr;
    NPError (*initialize)(NPNetscapeFuncs*, NPPluginFuncs*) = nullptr;
    NPError (*shutdown)() = nullptr;
};

Module& module() {
    static Module m = [] {
        Module out;
        out.handle = dlopen(NPTOVU_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!out.handle) return out;
        out.initialize =
            reinterpret_cast<NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*)>(dlsym(out.handle, "NP_Initialize"));
        out.shutdown = reinterpret_cast<NPError (*)()>(dlsym(out.handle, "NP_Shutdown"));
        return out;
    }();
    return m;
}

// npTovu serves only the sites listed beside it: the list beside the built module names the
// site of the tests' page, whose address the window's location gives.
const char kPageUrl[] = "https://host.example/page.html";
void writeSiteList() {
    std::string module = NPTOVU_MODULE;
    std::string list = module.substr(0, module.rfind('/') + 1) + "allowed-sites";
    // Put in place whole: the tests run side by side, each process writing the same list.
    std::string fresh = list + "." + std::to_string(getpid());
    testing_support::write_file(fresh, "# the page of the NPAPI host tests\nhttps://host.example\n");
    chmod(fresh.c_str(), 0644);
    rename(fresh.c_str(), list.c_str());
}
NPObject* listedPageWindow() {
    writeSiteList();
    NPObject* window = newPageObject(PageObject::Window);
    NPObject* location = newPageObject(PageObject::Plain);
    setProp(location, "href", text(kPageUrl));
    setProp(window, "location", object(location));
    release(location);
    return window;
}

// One embedded instance of npTovu and its scriptable object.
struct Instance {
    NPPluginFuncs& plugin;
    NPP_t npp{nullptr, nullptr};
    NPObject* root = nullptr;

    explicit Instance(NPPluginFuncs& funcs) : plugin(funcs) {
        current()->live.insert(&npp);
        char mime[] = "application/x-tovu";
        const char* names[] = {"type"};
        const char* values[] = {"application/x-tovu"};
        EXPECT_EQ(NPERR_NO_ERROR,
                  plugin.newp(mime, &npp, NP_EMBED, 1, const_cast<char**>(names), const_cast<char**>(values), nullptr));
        NPWindow window{};
        window.width = window.height = 20;
        EXPECT_EQ(NPERR_NO_ERROR, plugin.setwindow(&npp, &window));
        EXPECT_EQ(NPERR_NO_ERROR, plugin.getvalue(&npp, NPPVpluginScriptableNPObject, &root));
    }
    ~Instance() { destroy(); }

    void destroy() {
        if (root) release(root);
        root = nullptr;
        if (!current()->live.erase(&npp)) return;
        EXPECT_EQ(NPERR_NO_ERROR, plugin.destroy(&npp, nullptr));
    }

    // A member called as the page calls it; the result as describe() writes it.
    std::string call(const char* method, std::vector<NPVariant> args) {
        current()->exception.clear();
        NPVariant result;
        result.type = NPVariantType_Void;
        root->_class->invoke(root, stringId(method), args.data(), static_cast<uint32_t>(args.size()), &result);
        std::string out = current()->exception.empty() ? describe(result) : "exception: " + current()->exception;
        releaseVariant(&result);
        return out;
    }
};

// What the callbacks of one round saw.
struct Round {
    int callbacks = 0;
    std::vector<std::string> failures;
};

class NpapiHost : public ::testing::Test, protected LibrarySandbox {
protected:
    Browser m_browser;
    NPPluginFuncs m_plugin;

    void SetUp() override {
        ASSERT_NE(module().handle, nullptr) << dlerror();
        cspadmin(
            {"create", "\\\\.\\HDIMAGE\\hostsigner", "--subject", "CN=Host Signer", "--pin", kPin, "--tries", "10"});
        m_browser.window = listedPageWindow();
        initialize();
    }

    void TearDown() override {
        EXPECT_EQ(NPERR_NO_ERROR, module().shutdown());
        release(m_browser.window);
        EXPECT_EQ(0, m_browser.offMainThreadCalls.load()) << "browser calls made off the main thread";
        forgetLiveObjects();
    }

    void initialize() {
        std::memset(&m_plugin, 0, sizeof m_plugin);
        m_plugin.size = sizeof m_plugin;
        ASSERT_EQ(NPERR_NO_ERROR, module().initialize(&m_browser.funcs, &m_plugin));
    }

    // A page function that checks its (signature, rc) and may start `chain` more calls.
    NPObject* checkingCallback(Instance& instance, Round& round, int chain) {
        NPObject* function = newPageObject(PageObject::Function);
        page(function)->body = [this, &instance, &round, chain](const NPVariant* args, uint32_t count) {
            ++round.callbacks;
            if (count != 2 || args[0].type != NPVariantType_String || describe(args[1]) != "int 0") {
                round.failures.push_back(count == 2 ? describe(args[1]) : "argument count");
                return;
            }
            std::string signature(args[0].value.stringValue.UTF8Characters, args[0].value.stringValue.UTF8Length);
            std::string verified = instance.call("verifySignature", {text(kData), text(signature.c_str()), number(0)});
            if (verified != "\"0\"") round.failures.push_back("verifySignature: " + verified);
            for (int i = 0; i < chain; ++i) startSigning(instance, round, 0);
        };
        return function;
    }

    void startSigning(Instance& instance, Round& round, int chain) {
        NPObject* callback = checkingCallback(instance, round, chain);
        EXPECT_EQ("true", instance.call("signDataAsync",
                                        {object(callback), text(kSigner), text(kPin), text(kData), number(0)}));
        release(callback);  // the page's own reference; the kit holds its own
    }

    // Runs the main thread: posted calls, and synchronous calls that log, until done() or time.
    template <typename Done>
    bool serveUntil(Instance* busy, Done done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (!runAsync()) {
                if (busy) busy->call("signData", {text(kSigner), text(kPin), text("zz"), number(0)});
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

    // Only `kept` page objects left: the workers have dropped their launch copies and the kit's
    // deferred releases have run.
    bool releasedDownTo(size_t kept) {
        return serveUntil(nullptr, [kept] { return liveObjects() == kept; });
    }
};

TEST_F(NpapiHost, ManyWorkersWhileTheMainThreadLogs) {
    struct Case {
        int workers;
        int chain;
    };
    for (Case c : {Case{32, 0}, Case{128, 0}, Case{32, 2}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, chain " << c.chain);
        Instance instance(m_plugin);
        Round round;
        for (int i = 0; i < c.workers; ++i) startSigning(instance, round, c.chain);
        int expected = c.workers * (1 + c.chain);
        ASSERT_TRUE(serveUntil(&instance, [&] { return round.callbacks >= expected; })) << round.callbacks;
        EXPECT_EQ(expected, round.callbacks);
        EXPECT_TRUE(round.failures.empty()) << round.failures.front();
        // The window with its location and the scriptable object stay; every callback goes.
        EXPECT_TRUE(releasedDownTo(3)) << liveObjects() << " page objects still referenced";
    }
}

TEST_F(NpapiHost, InstancesAndTheModuleGoWhileWorkersRun) {
    Round dropped;
    {
        Instance first(m_plugin);
        for (int i = 0; i < 32; ++i) startSigning(first, dropped, 0);
    }
    // The page is reloaded: the module is shut down and set up again while the workers sign.
    EXPECT_EQ(NPERR_NO_ERROR, module().shutdown());
    initialize();
    Instance second(m_plugin);
    Round round;
    for (int i = 0; i < 8; ++i) startSigning(second, round, 0);
    ASSERT_TRUE(serveUntil(&second, [&] { return round.callbacks >= 8; }));
    EXPECT_TRUE(round.failures.empty()) << round.failures.front();
    // The workers of the first instance finish, and their callbacks never come.
    EXPECT_TRUE(releasedDownTo(3)) << liveObjects() << " page objects still referenced";
    EXPECT_EQ(0, dropped.callbacks);
}

// The process exits while workers sign: it must end with its exit status, not a crash.
TEST_F(NpapiHost, TheProcessExitsWhileWorkersSign) {
    for (int run = 0; run < 3; ++run) {
        std::string out;
        int status = testing_support::run_program({SELF, "--exit-while-signing"}, {}, &out);
        EXPECT_EQ(7, status) << "run " << run << ": " << out;
    }
}

// The child of TheProcessExitsWhileWorkersSign: starts 32 workers, lets the instance go and
// exits at once.
int exitWhileSigning() {
    Browser browser;
    browser.window = listedPageWindow();
    NPPluginFuncs plugin;
    std::memset(&plugin, 0, sizeof plugin);
    plugin.size = sizeof plugin;
    if (!module().handle || module().initialize(&browser.funcs, &plugin) != NPERR_NO_ERROR) return 1;
    {
        Instance instance(plugin);
        for (int i = 0; i < 32; ++i) {
            NPObject* callback = newPageObject(PageObject::Function);
            instance.call("signDataAsync", {object(callback), text(kSigner), text(kPin), text(kData), number(0)});
            release(callback);
        }
    }
    module().shutdown();
    std::exit(7);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--exit-while-signing") == 0) return exitWhileSigning();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
