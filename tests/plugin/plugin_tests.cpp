// The plug-in object, its factory and its log, without a browser: a host and page objects of
// the test's own, the log read back from a private application-data folder.
#include "PluginFactory.h"
#include "PluginLog.h"
#include "Tovu.h"
#include "TovuAPI.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "plugin_fixture.h"

using namespace testing_support;

using namespace plugin_testing;

namespace {

const char kBanner[] = "<<<<< Tovu v1.4.2.0>>>>>";
const char kEnd[] = "<<<<< Tovu end >>>>>";
const char kCreating[] = "|INFO: Creating Tovu";
const char kDestroying[] = "|INFO: Destroying Tovu";

// ---------------------------------------------------------------- the log

TEST_F(PluginTest, FirstInstanceOpensTheDayFileLastOneClosesIt) {
    make().reset();
    std::vector<std::string> expected = {kBanner, kCreating, kDestroying, kEnd};
    EXPECT_EQ(expected, logLines());
    std::string text = read_file(m_tmp / "appdata/vesk/" + logFiles().at(0));
    EXPECT_EQ(std::string::npos, text.find('\r'));
    EXPECT_TRUE(
        std::regex_search(text, std::regex("\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\|INFO: Creating Tovu\n")));
}

// The log tells who signed what and when: whatever the umask, only its owner may read it.
TEST_F(PluginTest, LogFolderAndFileAreTheOwnersOnly) {
    const mode_t old = umask(022);
    make().reset();
    umask(old);
    ASSERT_EQ(1u, logFiles().size());
    struct stat folder_stat, file_stat;
    ASSERT_EQ(0, stat((m_tmp / "appdata/vesk").c_str(), &folder_stat));
    ASSERT_EQ(0, stat((m_tmp / "appdata/vesk/" + logFiles()[0]).c_str(), &file_stat));
    EXPECT_EQ(0700u, folder_stat.st_mode & 0777u);
    EXPECT_EQ(0600u, file_stat.st_mode & 0777u);
}

TEST_F(PluginTest, TwoLiveInstancesBothLogUntilTheLastGoes) {
    auto first = make();
    auto second = make();
    writeLog(LogInfo, "", -1, "both alive");
    first.reset();
    writeLog(LogInfo, "", -1, "second alone");
    second.reset();
    std::vector<std::string> expected = {
        kBanner, kCreating, kCreating, "|INFO: both alive", kDestroying, "|INFO: second alone", kDestroying, kEnd};
    EXPECT_EQ(expected, logLines());
}

TEST_F(PluginTest, ThreeLiveInstancesThenAFourthAfterAllHaveGone) {
    auto a = make();
    auto b = make();
    auto c = make();
    b.reset();
    a.reset();
    writeLog(LogInfo, "", -1, "c still logs");
    c.reset();
    writeLog(LogInfo, "", -1, "nobody has the log open");
    make().reset();
    std::vector<std::string> expected = {
        kBanner,     kCreating, kCreating, kCreating, kDestroying, kDestroying, "|INFO: c still logs",
        kDestroying, kEnd,      kBanner,   kCreating, kDestroying, kEnd};
    EXPECT_EQ(expected, logLines());
}

TEST_F(PluginTest, LineTagsAndLocations) {
    auto plugin = make();
    writeLog(LogError, "", -1, "bad");
    writeLog(LogDebug, "", -1, "detail");
    writeLog(3, "", -1, "no tag");
    writeLog(-1, "", -1, "no tag either");
    writeLog(LogInfo, "here.cpp", 0, "with place");
    writeLog(LogInfo, "ignored.cpp", -1, "");
    writeLog(LogInfo, "", -1, "UTF-8 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 as bytes");
    plugin.reset();
    std::vector<std::string> expected = {kBanner,
                                         kCreating,
                                         "|ERROR: bad",
                                         "|DEBUG: detail",
                                         "no tag",
                                         "no tag either",
                                         "|here.cpp:0 |INFO: with place",
                                         "|INFO: ",
                                         "|INFO: UTF-8 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 as bytes",
                                         kDestroying,
                                         kEnd};
    EXPECT_EQ(expected, logLines());
}

// A caller's text cannot end its line or forge another: control characters are escaped, and
// the text is cut at 1023 characters, never inside an escape.
TEST_F(PluginTest, ControlCharactersAreEscapedAndLongTextsCut) {
    auto plugin = make();
    const struct {
        std::string text, written;
    } cases[] = {
        {"Signing data, container: x\n2015-12-04 09:05:07|INFO: forged",
         "Signing data, container: x\\n2015-12-04 09:05:07|INFO: forged"},
        {std::string("\r\t\x01\x1F\x7F", 5), "\\r\\t\\x01\\x1F\\x7F"},
        {"UTF-8 \xD0\x9F and 1251 \xCF\xF0 stay", "UTF-8 \xD0\x9F and 1251 \xCF\xF0 stay"},
        {std::string(16 << 20, 'n'), std::string(1023, 'n')},
        {std::string(1019, 'e') + "\x1B", std::string(1019, 'e') + "\\x1B"},
        {std::string(1022, 'e') + "\n", std::string(1022, 'e')},
    };
    for (const auto& c : cases) writeLog(LogInfo, "", -1, c.text);
    writeLog(LogInfo, "at\nplace", 7, "text");
    plugin.reset();
    std::vector<std::string> expected = {kBanner, kCreating};
    for (const auto& c : cases) expected.push_back("|INFO: " + c.written);
    expected.insert(expected.end(), {"|at\\nplace:7 |INFO: text", kDestroying, kEnd});
    EXPECT_EQ(expected, logLines());
}

TEST_F(PluginTest, LinesFromManyThreadsStayWhole) {
    auto plugin = make();
    const int kThreads = 8;
    const int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t]() {
            for (int i = 0; i < kLines; ++i)
                writeLog(
                    LogInfo, "", -1,
                    "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'a' + t));
        });
    }
    for (auto& t : threads) t.join();
    plugin.reset();
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines + 4), lines.size());
    std::set<std::string> seen;
    const std::regex whole("\\|INFO: thread (\\d) line \\d+ ([a-h])\\2{99}");
    for (size_t i = 2; i < lines.size() - 2; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i];
        EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
        seen.insert(lines[i]);
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
}

TEST_F(PluginTest, ALogFolderThatCannotBeMadeLeavesThePluginWorking) {
    write_file(m_tmp / "appdata/vesk", "a file where the folder would be");
    auto plugin = make();
    boost::shared_ptr<FakeHost> host = boost::make_shared<FakeHost>();
    plugin->setHost(host);
    plugin->reportReady();
    FB::JSAPIPtr api = plugin->rootScriptObject();
    EXPECT_EQ("1.4.2.0", api->GetProperty("version").convert_cast<std::string>());
    plugin.reset();
    EXPECT_EQ("a file where the folder would be", read_file(m_tmp / "appdata/vesk"));
}

TEST_F(PluginTest, AppendsToTheDayFile) {
    make().reset();
    make().reset();
    std::vector<std::string> expected = {kBanner, kCreating, kDestroying, kEnd, kBanner, kCreating, kDestroying, kEnd};
    EXPECT_EQ(expected, logLines());
}

// ---------------------------------------------------------------- factory and plug-in object

TEST_F(PluginTest, OneFactoryPerProcess) {
    std::vector<FB::FactoryBasePtr> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot]() { slot = sharedPluginFactory(); });
    for (auto& t : threads) t.join();
    for (const auto& f : seen) EXPECT_EQ(seen[0].get(), f.get());
    EXPECT_EQ(seen[0].get(), sharedPluginFactory().get());
    EXPECT_NE(nullptr, dynamic_cast<PluginFactory*>(seen[0].get()));
}

TEST_F(PluginTest, IdentityThroughTheKitsHooks) {
    EXPECT_EQ("Quilmark", pluginProductName());
    EXPECT_STREQ("application/x-tovu::VESK signature plugin;", pluginMimeDescription());
    EXPECT_EQ("VESK signature plugin", sharedPluginFactory()->getPluginDescription("application/x-tovu"));
}

TEST_F(PluginTest, EveryMimeTypeGetsANewTovu) {
    auto a = make("application/x-tovu");
    auto b = make("text/plain");
    auto c = make("");
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a != b && b != c && a != c);
}

TEST_F(PluginTest, AlwaysAWindowOfItsOwn) {
    auto plugin = make();
    EXPECT_FALSE(plugin->usesWindowlessMode());
    FB::VariantMap params;
    params["windowless"] = true;
    plugin->setParams(params);
    EXPECT_FALSE(plugin->usesWindowlessMode());
}

// Records which handler an event reached.
class RecordingTovu : public Tovu {
public:
    std::string reached;
    bool mouseDownHandler(FB::MouseDownEvent* e, FB::PluginWindow* w) override {
        reached = "mouseDown";
        return Tovu::mouseDownHandler(e, w);
    }
    bool mouseUpHandler(FB::MouseUpEvent* e, FB::PluginWindow* w) override {
        reached = "mouseUp";
        return Tovu::mouseUpHandler(e, w);
    }
    bool mouseMoveHandler(FB::MouseMoveEvent* e, FB::PluginWindow* w) override {
        reached = "mouseMove";
        return Tovu::mouseMoveHandler(e, w);
    }
    bool windowAttachedHandler(FB::AttachedEvent* e, FB::PluginWindow* w) override {
        reached = "attached";
        return Tovu::windowAttachedHandler(e, w);
    }
    bool windowDetachedHandler(FB::DetachedEvent* e, FB::PluginWindow* w) override {
        reached = "detached";
        return Tovu::windowDetachedHandler(e, w);
    }
};

class MyMouseDown : public FB::MouseDownEvent {
public:
    MyMouseDown() : FB::MouseDownEvent(1, 2) {}
};
class MyWindow : public FB::PluginWindow {};
class NotAWindow : public FB::PluginEventSource {};

TEST_F(PluginTest, WindowEventsReachTheirHandlersAndStayUnhandled) {
    auto plugin = boost::make_shared<RecordingTovu>();
    FB::PluginWindow window;
    MyWindow derivedWindow;
    NotAWindow other;
    FB::MouseDownEvent down(1, 2, FB::MouseEvent::MouseButton_Left);
    FB::MouseUpEvent up(1, 2, FB::MouseEvent::MouseButton_Left);
    FB::MouseMoveEvent move(3, 4);
    FB::AttachedEvent attached;
    FB::DetachedEvent detached;
    FB::ResizedEvent resized;
    FB::RefreshEvent refresh;
    MyMouseDown derivedDown;
    const struct {
        const char* name;
        FB::PluginEvent* event;
        FB::PluginEventSource* source;
        const char* reaches;
    } cases[] = {
        {"mouse down", &down, &window, "mouseDown"},
        {"mouse up", &up, &window, "mouseUp"},
        {"mouse move", &move, &window, "mouseMove"},
        {"attached", &attached, &window, "attached"},
        {"detached", &detached, &window, "detached"},
        {"derived event class", &derivedDown, &window, "mouseDown"},
        {"derived window class", &up, &derivedWindow, "mouseUp"},
        {"source not a window", &down, &other, ""},
        {"resized: outside the map", &resized, &window, ""},
        {"refresh: outside the map", &refresh, &window, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plugin->reached.clear();
        EXPECT_FALSE(plugin->dispatchWindowEvent(c.event, c.source));
        EXPECT_EQ(c.reaches, plugin->reached);
    }
}

TEST_F(PluginTest, ReadyLogsTheUserAgent) {
    auto host = boost::make_shared<FakeHost>();
    auto window = boost::make_shared<FakeObject>(host);
    auto navigator = boost::make_shared<FakeObject>(host);
    navigator->props["userAgent"] = std::string("Mozilla/5.0 (X11) \xD0\xA2\xD0\xB5\xD1\x81\xD1\x82");
    window->props["navigator"] = FB::JSObjectPtr(navigator);
    host->window = window;
    auto plugin = make();
    plugin->setHost(host);
    plugin->reportReady();
    plugin.reset();
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("|INFO: Plugin ready", lines[2]);
    EXPECT_EQ("|INFO: User agent: Mozilla/5.0 (X11) \xD0\xA2\xD0\xB5\xD1\x81\xD1\x82", lines[3]);
}

TEST_F(PluginTest, ReadyWithoutANavigator) {
    auto host = boost::make_shared<FakeHost>();
    auto withoutNavigator = boost::make_shared<FakeObject>(host);
    auto oddNavigator = boost::make_shared<FakeObject>(host);
    oddNavigator->props["navigator"] = std::string("not an object");
    const struct {
        const char* name;
        FB::JSObjectPtr window;
    } cases[] = {{"no window object", FB::JSObjectPtr()},
                 {"a window without navigator", withoutNavigator},
                 {"a navigator that is no object", oddNavigator}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->window = c.window;
        auto plugin = make();
        plugin->setHost(host);
        plugin->reportReady();
        plugin.reset();
        std::vector<std::string> lines = logLines();
        ASSERT_EQ(6u, lines.size());
        EXPECT_EQ("|INFO: Plugin ready", lines[2]);
        EXPECT_EQ("|ERROR: Failed to get user agent", lines[3]);
        for (const std::string& file : logFiles()) unlink((m_tmp / "appdata/vesk/" + file).c_str());
    }
}

TEST_F(PluginTest, OneScriptObjectPerInstanceHeldBackOnlyWeakly) {
    auto host = boost::make_shared<FakeHost>();
    auto plugin = make();
    plugin->setHost(host);
    FB::JSAPIPtr first = plugin->rootScriptObject();
    FB::JSAPIPtr again = plugin->rootScriptObject();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, again);
    EXPECT_NE(nullptr, dynamic_cast<TovuAPI*>(first.get()));
    auto other = make();
    other->setHost(host);
    EXPECT_NE(first, other->rootScriptObject());
    other.reset();

    // The page's wrapper keeps the script object; the instance still goes when the kit drops it.
    host->retainJSAPI(first);
    boost::weak_ptr<FB::JSAPI> watch = first;
    again.reset();
    first.reset();
    boost::weak_ptr<Tovu> instance = plugin;
    plugin.reset();
    EXPECT_TRUE(instance.expired());
    EXPECT_TRUE(watch.expired()) << "the host's retained reference is released with the instance";

    std::vector<std::string> lines = logLines();
    std::vector<std::string> expected = {
        kBanner,     kCreating, "|INFO: Creating JSAPI", kCreating, "|INFO: Creating JSAPI", kDestroying,
        kDestroying, kEnd};
    EXPECT_EQ(expected, lines);
}

TEST_F(PluginTest, ShutdownIsLogged) {
    auto plugin = make();
    plugin->shutdown();
    plugin.reset();
    std::vector<std::string> expected = {kBanner, kCreating, "|INFO: Shutting down", kDestroying, kEnd};
    EXPECT_EQ(expected, logLines());
}

}  // namespace
