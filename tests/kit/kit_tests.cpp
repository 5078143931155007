// The kit without a browser: value conversions, member registration and its messages, the
// plug-in core's life (window events, readiness, the script object cache) and main-thread calls.
#include <gtest/gtest.h>

#include "fake_browser_host.h"

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include "FB/BinaryString.h"
#include "FB/DOM.h"
#include "FB/FactoryBase.h"
#include "FB/JSAPIAuto.h"
#include "FB/PluginCore.h"

// Hooks a plug-in module defines; the kit's factory base reads them.
FB::FactoryBasePtr sharedPluginFactory() { return FB::FactoryBasePtr(); }
std::string pluginProductName() { return "Unit"; }
const char* pluginMimeDescription() { return "application/x-unit::Unit plug-in;application/x-other:ext:Other;"; }

namespace {

using FB::variant;
using FB::VariantList;

// ---------------------------------------------------------------- a page without a browser

using testing_support::FakeHost;
using testing_support::FakeObject;

boost::shared_ptr<FakeObject> pageObject(const FB::BrowserHostPtr& host) {
    return boost::make_shared<FakeObject>(host);
}

// ---------------------------------------------------------------- conversions

enum class Outcome { Value, ConversionFails, RangeError };

struct IntCase {
    const char* name;
    variant in;
    Outcome outcome;
    int want;
};

void PrintTo(const IntCase& c, std::ostream* out) { *out << c.name; }

class IntConversion : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntConversion, FollowsTheTable) {
    const IntCase& c = GetParam();
    switch (c.outcome) {
    case Outcome::Value: EXPECT_EQ(c.in.convert_cast<int>(), c.want); break;
    case Outcome::ConversionFails: EXPECT_THROW(c.in.convert_cast<int>(), FB::bad_variant_cast); break;
    case Outcome::RangeError: EXPECT_THROW(c.in.convert_cast<int>(), boost::numeric::bad_numeric_cast); break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kit, IntConversion,
    ::testing::Values(IntCase{"int", variant(-17), Outcome::Value, -17},
                      IntCase{"short", variant(static_cast<short>(-300)), Outcome::Value, -300},
                      IntCase{"unsigned_char", variant(static_cast<unsigned char>(200)), Outcome::Value, 200},
                      IntCase{"long_long_in_range", variant(2147483647LL), Outcome::Value, 2147483647},
                      IntCase{"long_long_beyond", variant(2147483648LL), Outcome::RangeError, 0},
                      IntCase{"unsigned_beyond", variant(0x8010006Bu), Outcome::RangeError, 0},
                      IntCase{"unsigned_long_long_beyond", variant(std::numeric_limits<unsigned long long>::max()),
                              Outcome::RangeError, 0},
                      IntCase{"double_truncated", variant(2.9), Outcome::Value, 2},
                      IntCase{"negative_double_truncated", variant(-2.9), Outcome::Value, -2},
                      IntCase{"double_just_below_max", variant(2147483647.9), Outcome::Value, 2147483647},
                      IntCase{"double_at_max_plus_one", variant(2147483648.0), Outcome::RangeError, 0},
                      IntCase{"double_just_above_min", variant(-2147483648.9), Outcome::Value, -2147483647 - 1},
                      IntCase{"double_below_min", variant(-2147483649.0), Outcome::RangeError, 0},
                      IntCase{"nan", variant(std::numeric_limits<double>::quiet_NaN()), Outcome::RangeError, 0},
                      IntCase{"float", variant(7.75f), Outcome::Value, 7},
                      IntCase{"true", variant(true), Outcome::Value, 1},
                      IntCase{"false", variant(false), Outcome::Value, 0},
                      IntCase{"text", variant("42"), Outcome::Value, 42},
                      IntCase{"text_leading_blank", variant(" 7"), Outcome::Value, 7},
                      IntCase{"text_digit_letter", variant("5x"), Outcome::Value, 5},
                      IntCase{"text_signed", variant("-12"), Outcome::Value, -12},
                      IntCase{"text_hex_prefix_reads_zero", variant("0x1F"), Outcome::Value, 0},
                      IntCase{"wide_text", variant(L"123"), Outcome::Value, 123},
                      IntCase{"text_empty", variant(""), Outcome::ConversionFails, 0},
                      IntCase{"text_letters", variant("abc"), Outcome::ConversionFails, 0},
                      IntCase{"text_beyond_int", variant("2147483648"), Outcome::ConversionFails, 0},
                      IntCase{"undefined", variant(), Outcome::ConversionFails, 0},
                      IntCase{"null", variant(FB::FBNull()), Outcome::ConversionFails, 0},
                      IntCase{"list", variant(VariantList{variant(1)}), Outcome::ConversionFails, 0},
                      IntCase{"map", variant(FB::VariantMap()), Outcome::ConversionFails, 0}),
    [](const ::testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

struct StringCase {
    const char* name;
    variant in;
    bool converts;
    std::string want;
};

void PrintTo(const StringCase& c, std::ostream* out) { *out << c.name; }

class StringConversion : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringConversion, FollowsTheTable) {
    const StringCase& c = GetParam();
    if (c.converts) EXPECT_EQ(c.in.convert_cast<std::string>(), c.want);
    else EXPECT_THROW(c.in.convert_cast<std::string>(), FB::bad_variant_cast);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, StringConversion,
    ::testing::Values(
        StringCase{"narrow", variant("abc"), true, "abc"},
        StringCase{"narrow_with_nul", variant(std::string("a\0b", 3)), true, std::string("a\0b", 3)},
        StringCase{"wide_cyrillic", variant(std::wstring(L"\u041f\u0440\u0438")), true, "\xD0\x9F\xD1\x80\xD0\xB8"},
        StringCase{"wide_beyond_bmp", variant(std::wstring(1, static_cast<wchar_t>(0x1F600))), true,
                   "\xF0\x9F\x98\x80"},
        StringCase{"true", variant(true), true, "true"}, StringCase{"false", variant(false), true, "false"},
        StringCase{"char_is_one_character", variant('A'), true, "A"},
        StringCase{"unsigned_char_is_one_character", variant(static_cast<unsigned char>(0x42)), true, "B"},
        StringCase{"signed_char_is_one_character", variant(static_cast<signed char>(0x43)), true, "C"},
        StringCase{"short", variant(static_cast<short>(-5)), true, "-5"},
        StringCase{"int", variant(12345678), true, "12345678"},
        StringCase{"unsigned", variant(0x8010006Bu), true, "2148532331"},
        StringCase{"long_long", variant(-9000000000LL), true, "-9000000000"},
        StringCase{"double_six_digits", variant(1.0 / 3), true, "0.333333"},
        StringCase{"double_large", variant(1234567.0), true, "1.23457e+06"},
        StringCase{"double_whole", variant(2.0), true, "2"}, StringCase{"float", variant(2.5f), true, "2.5"},
        StringCase{"undefined", variant(), false, ""}, StringCase{"null", variant(FB::FBNull()), false, ""},
        StringCase{"list", variant(VariantList()), false, ""}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
    EXPECT_EQ(variant(std::string("a\xFF"
                                  "b"))
                  .convert_cast<std::wstring>(),
              std::wstring(L"a\uFFFDb"));
    EXPECT_EQ(variant(std::string("\xE2\x82")).convert_cast<std::wstring>(), std::wstring(L"\uFFFD\uFFFD"));
    EXPECT_EQ(variant(std::string("\xC0\xAF")).convert_cast<std::wstring>().size(), 2u);  // overlong form refused
    EXPECT_EQ(variant(std::string("\xF0\x9F\x98\x80")).convert_cast<std::wstring>(),
              std::wstring(1, static_cast<wchar_t>(0x1F600)));
}

TEST(BinaryString, EveryByteSurvivesTheRoundTrip) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    std::string text = FB::scriptStringFromBytes(bytes);
    EXPECT_EQ(text.size(), 128u + 2 * 128u);
    EXPECT_EQ(text.substr(text.size() - 2), "\xC3\xBF");
    EXPECT_EQ(FB::bytesFromScriptString(text), bytes);
    EXPECT_EQ(FB::bytesFromScriptString(""), "");
}

TEST(BinaryString, RefusesCharactersBeyondAByte) {
    for (const char* text : {"a\xC4\x80", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xC3(", "\xFF"})
        EXPECT_THROW(FB::bytesFromScriptString(text), FB::script_error) << text;
}

TEST(ScriptFunctionConversion, PageObjectsPassNullAndUndefinedGiveNothingOthersFail) {
    auto host = boost::make_shared<FakeHost>();
    FB::JSObjectPtr object = pageObject(host);
    EXPECT_EQ(variant(object).convert_cast<FB::JSObjectPtr>(), object);
    EXPECT_FALSE(variant().convert_cast<FB::JSObjectPtr>());
    EXPECT_FALSE(variant(FB::FBNull()).convert_cast<FB::JSObjectPtr>());
    for (const variant& v : {variant("f"), variant(3), variant(true), variant(2.5)})
        EXPECT_THROW(v.convert_cast<FB::JSObjectPtr>(), FB::bad_variant_cast) << v.get_type().name();
}

TEST(VariantStorage, ScriptObjectPointersAreStoredAsTheKitsPointerTypes) {
    auto host = boost::make_shared<FakeHost>();
    EXPECT_TRUE(variant(pageObject(host)).is_of_type<FB::JSObjectPtr>());
    EXPECT_TRUE(variant(boost::make_shared<FB::JSAPIAuto>()).is_of_type<FB::JSAPIPtr>());
    char text[] = "abc";
    EXPECT_TRUE(variant(text).is_of_type<std::string>());
    EXPECT_TRUE(variant(L"w").is_of_type<std::wstring>());
}

TEST(ListConversion, PageArrayIsReadByLengthAndIndex) {
    auto host = boost::make_shared<FakeHost>();
    auto array = pageObject(host);
    array->props = {{"length", variant(3)}, {"0", variant(1)}, {"1", variant("b")}, {"2", variant(true)}};
    VariantList list = variant(FB::JSObjectPtr(array)).convert_cast<VariantList>();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].convert_cast<std::string>(), "b");
}

// ---------------------------------------------------------------- members and their messages

class Members : public FB::JSAPIAuto {
public:
    int calls = 0;
    std::string seen;

    Members() {
        addScriptMethod("none", FB::make_method(this, &Members::none));
        addScriptMethod("one", FB::make_method(this, &Members::one));
        addScriptMethod("four", FB::make_method(this, &Members::four));
        addScriptMethod("five", FB::make_method(this, &Members::five));
        addScriptMethod("nothing", FB::make_method(this, &Members::nothing));
        addScriptMethod("code", FB::make_method(this, &Members::code));
        addScriptProperty("version", FB::make_property(this, &Members::version), [](const variant&) {});
    }
    int none() { return ++calls; }
    std::string one(const std::string& s) {
        ++calls;
        return s;
    }
    std::string four(std::string a, std::string b, std::string c, int d) {
        ++calls;
        return a + b + c + std::to_string(d);
    }
    variant five(FB::JSObjectPtr f, std::string a, std::string b, std::string c, int d) {
        ++calls;
        seen = std::string(f ? "f" : "-") + a + b + c + std::to_string(d);
        return variant(true);
    }
    void nothing(int) { ++calls; }
    unsigned int code() { return 0x8010006Bu; }
    std::string version() { return "1.4.2.0"; }
};

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const FB::script_error& e) {
        return e.what();
    } catch (const boost::numeric::bad_numeric_cast&) {
        return "numeric range error";
    } catch (const std::exception& e) {
        return std::string("not a script error: ") + typeid(e).name();
    }
    return "(no error)";
}

struct CallCase {
    const char* name;
    const char* method;
    VariantList args;
    std::string message;  // exact, or the prefix/suffix pair joined by "*"
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class ArgumentErrors : public ::testing::TestWithParam<CallCase> {};

TEST_P(ArgumentErrors, MessagesAndTheMemberIsNotCalled) {
    const CallCase& c = GetParam();
    auto object = boost::make_shared<Members>();
    std::string got = messageOf([&] { object->Invoke(c.method, c.args); });
    size_t star = c.message.find('*');
    if (star == std::string::npos) {
        EXPECT_EQ(got, c.message);
    } else {
        EXPECT_EQ(got.substr(0, star), c.message.substr(0, star)) << got;
        std::string tail = c.message.substr(star + 1);
        ASSERT_GE(got.size(), tail.size()) << got;
        EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << got;
    }
    EXPECT_EQ(object->calls, 0);
}

const std::string kConversion = "Invalid argument conversion from ";

INSTANTIATE_TEST_SUITE_P(
    Kit, ArgumentErrors,
    ::testing::Values(CallCase{"two_of_four_names_the_last",
                               "four",
                               {variant("a"), variant("b")},
                               "Error: Argument 4 is not optional."},
                      CallCase{"five_of_four",
                               "four",
                               {variant("a"), variant("b"), variant("c"), variant(1), variant(2)},
                               "Too many arguments, expected 4."},
                      CallCase{"none_of_one", "one", {}, "Error: Argument 1 is not optional."},
                      CallCase{"two_of_one", "one", {variant("a"), variant("b")}, "Too many arguments, expected 1."},
                      CallCase{"one_of_five", "five", {variant()}, "Error: Argument 5 is not optional."},
                      CallCase{"null_first_letter_last_fails_at_last",
                               "four",
                               {variant(FB::FBNull()), variant("b"), variant("c"), variant("x")},
                               kConversion + "*" + " to i at index 4"},
                      CallCase{"null_first_fails_at_first",
                               "four",
                               {variant(FB::FBNull()), variant("b"), variant("c"), variant(1)},
                               kConversion + "*" + " at index 1"},
                      CallCase{"empty_text_for_int",
                               "four",
                               {variant("a"), variant("b"), variant("c"), variant("")},
                               kConversion + "*" + " at index 4"},
                      CallCase{"text_as_callback",
                               "five",
                               {variant("f"), variant("a"), variant("b"), variant("c"), variant(1)},
                               kConversion + "*" + " at index 1"},
                      CallCase{"number_beyond_int_is_no_script_error",
                               "four",
                               {variant("a"), variant("b"), variant("c"), variant(1e12)},
                               "numeric range error"}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

TEST(MethodWrappers, ConversionMessageNamesBothTypes) {
    auto object = boost::make_shared<Members>();
    std::string got = messageOf([&] { object->Invoke("one", {variant(FB::FBNull())}); });
    EXPECT_EQ(got, kConversion + typeid(FB::FBNull).name() + " to " + typeid(std::string).name() + " at index 1");
}

TEST(MethodWrappers, ConvertsAndCalls) {
    auto object = boost::make_shared<Members>();
    EXPECT_EQ(object->Invoke("none", {variant(1), variant("x"), variant()}).convert_cast<int>(), 1);
    EXPECT_EQ(object->Invoke("four", {variant(1), variant(true), variant(2.5), variant(" 9z")}).cast<std::string>(),
              "1true2.59");
    EXPECT_TRUE(
        object->Invoke("five", {variant(), variant("a"), variant("b"), variant("c"), variant(-2.9)}).cast<bool>());
    EXPECT_EQ(object->seen, "-abc-2");
    EXPECT_TRUE(object->Invoke("nothing", {variant(1)}).empty());
    EXPECT_TRUE(object->Invoke("code", {}).is_of_type<unsigned int>());
}

TEST(ScriptObject, KitMembersStandBesideThePluginsOwn) {
    auto object = boost::make_shared<Members>();
    EXPECT_EQ(object->Invoke("toString", {}).cast<std::string>(), "<JSAPI-Auto Javascript Object>");
    EXPECT_EQ(object->GetProperty("value").cast<std::string>(), "<JSAPI-Auto Javascript Object>");
    EXPECT_TRUE(object->GetProperty("valid").cast<bool>());
    object->Invoke("setAttribute", {variant("k"), variant(5)});
    EXPECT_EQ(object->Invoke("getAttribute", {variant("k")}).convert_cast<int>(), 5);
    EXPECT_TRUE(object->Invoke("getAttribute", {variant("missing")}).empty());
    object->SetProperty("version", variant("9"));
    EXPECT_EQ(object->GetProperty("version").cast<std::string>(), "1.4.2.0");
    EXPECT_EQ(messageOf([&] { object->SetProperty("valid", variant(false)); }), "Property valid is read-only");
    EXPECT_THROW(object->Invoke("absent", {}), FB::invalid_member);
    std::vector<std::string> names;
    object->getMemberNames(names);
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string>{"toString", "getAttribute", "setAttribute", "value", "valid"}));
}

TEST(ScriptObject, RegistrationReplacesAndKeepsTheAccessLevel) {
    auto object = boost::make_shared<Members>();
    object->addScriptMethod("one", FB::CallMethodFunctor([](const VariantList&) { return variant(7); }));
    EXPECT_EQ(object->Invoke("one", {}).convert_cast<int>(), 7);
    object->setZone(FB::SecurityScope_Private);
    object->addScriptMethod("secret", FB::CallMethodFunctor([](const VariantList&) { return variant(1); }));
    object->setZone(FB::SecurityScope_Public);
    EXPECT_FALSE(object->HasMethod("secret"));
    EXPECT_THROW(object->Invoke("secret", {}), FB::invalid_member);
    EXPECT_TRUE(object->HasMethod("one"));
}

// ---------------------------------------------------------------- plug-in core

class TestCore : public FB::PluginCore {
public:
    std::vector<std::string> events;
    int made = 0;
    std::string userAgentLine;

    bool dispatchWindowEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override {
        // The plug-in's event map: the first matching row wins, and only a window is a source.
        FB::PluginWindow* window = dynamic_cast<FB::PluginWindow*>(source);
        if (!window) return false;
        if (dynamic_cast<FB::MouseDownEvent*>(event)) return note("down");
        if (dynamic_cast<FB::MouseUpEvent*>(event)) return note("up");
        if (dynamic_cast<FB::MouseMoveEvent*>(event)) return note("move");
        if (dynamic_cast<FB::AttachedEvent*>(event)) return note("attached");
        if (dynamic_cast<FB::DetachedEvent*>(event)) return note("detached");
        return false;
    }
    void reportReady() override {
        events.push_back("ready");
        FB::DOM::WindowPtr window = m_host->pageWindow();
        if (window && window->getJSObject()->HasProperty("navigator"))
            userAgentLine = "User agent: " + window->getNode("navigator")->getProperty<std::string>("userAgent");
        else userAgentLine = "Failed to get user agent";
    }
    void reportShutdown() override { events.push_back("shutdown"); }
    FB::JSAPIPtr makeScriptObject() override {
        ++made;
        return boost::make_shared<Members>();
    }

private:
    bool note(const char* what) {
        events.push_back(what);
        return false;
    }
};

class NotAWindow : public FB::PluginEventSource {};

TEST(PluginCore, WindowEventsReachTheSinkAndAreNotHandled) {
    auto core = boost::make_shared<TestCore>();
    FB::PluginWindow window;
    core->SetWindow(&window);
    FB::MouseDownEvent down(1, 2, FB::MouseEvent::MouseButton_Left);
    FB::MouseUpEvent up(1, 2);
    FB::MouseMoveEvent move(3, 4);
    FB::ResizedEvent resized;
    EXPECT_FALSE(window.SendEvent(&down));
    EXPECT_FALSE(window.SendEvent(&up));
    EXPECT_FALSE(window.SendEvent(&move));
    EXPECT_FALSE(window.SendEvent(&resized));
    NotAWindow other;
    other.AttachObserver(core);
    EXPECT_FALSE(other.SendEvent(&down));
    core->shutdown();
    EXPECT_EQ(core->events, (std::vector<std::string>{"attached", "down", "up", "move", "detached", "shutdown"}));
    EXPECT_EQ(core->GetWindow(), nullptr);
}

TEST(PluginCore, ReportReadyReadsTheNavigatorsUserAgent) {
    auto host = boost::make_shared<FakeHost>();
    auto window = pageObject(host);
    auto navigator = pageObject(host);
    navigator->props["userAgent"] = variant("Mozilla/5.0 (X11) Test");
    window->props["navigator"] = variant(FB::JSObjectPtr(navigator));
    host->window = window;
    auto core = boost::make_shared<TestCore>();
    core->setHost(host);
    core->markReady();
    EXPECT_EQ(core->userAgentLine, "User agent: Mozilla/5.0 (X11) Test");
    EXPECT_EQ(core->made, 0);  // no "onload": no script object yet
}

TEST(PluginCore, ReportReadyWithoutWindowOrNavigator) {
    auto host = boost::make_shared<FakeHost>();
    auto core = boost::make_shared<TestCore>();
    core->setHost(host);
    core->markReady();
    EXPECT_EQ(core->userAgentLine, "Failed to get user agent");

    host->window = pageObject(host);  // a window without "navigator"
    auto second = boost::make_shared<TestCore>();
    second->setHost(host);
    second->markReady();
    EXPECT_EQ(second->userAgentLine, "Failed to get user agent");
}

TEST(PluginCore, OnloadGetsTheScriptObjectAfterReadiness) {
    auto host = boost::make_shared<FakeHost>();
    auto window = pageObject(host);
    auto onload = pageObject(host);
    VariantList received;
    onload->body = [&](const std::string& name, const VariantList& args) {
        EXPECT_EQ(name, "");
        received = args;
        return variant();
    };
    window->props["pluginLoaded"] = variant(FB::JSObjectPtr(onload));
    host->window = window;
    auto core = boost::make_shared<TestCore>();
    core->setHost(host);
    core->setParams({{"onload", variant("pluginLoaded")}});
    core->markReady();
    EXPECT_EQ(core->made, 1);
    EXPECT_TRUE(received.empty());  // the page is called later, on the main thread's next turn
    host->runPosted();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].cast<FB::JSAPIPtr>(), core->rootScriptObject());
    EXPECT_EQ(core->made, 1);
}

TEST(PluginCore, OneScriptObjectPerInstance) {
    auto first = boost::make_shared<TestCore>();
    auto second = boost::make_shared<TestCore>();
    FB::JSAPIPtr a = first->rootScriptObject();
    EXPECT_EQ(first->rootScriptObject(), a);
    EXPECT_EQ(first->made, 1);
    EXPECT_NE(second->rootScriptObject(), a);
    EXPECT_EQ(second->made, 1);
}

TEST(PluginCore, WindowlessFollowsThePageParameterByDefault) {
    auto core = boost::make_shared<TestCore>();
    EXPECT_FALSE(core->usesWindowlessMode());
    core->setParams({{"windowless", variant("true")}});
    EXPECT_TRUE(core->usesWindowlessMode());
}

// ---------------------------------------------------------------- host: main-thread calls and retained objects

TEST(InvokeOnMainThread, RunsLaterFromAnyThreadAndIsDroppedAfterShutdown) {
    auto host = boost::make_shared<FakeHost>();
    auto callback = pageObject(host);
    std::atomic<int> calls{0};
    VariantList got;
    callback->body = [&](const std::string&, const VariantList& args) {
        ++calls;
        got = args;
        return variant();
    };
    std::thread worker([&] { callback->invokeOnMainThread("", {variant("sig"), variant(-2146434965)}); });
    worker.join();
    EXPECT_EQ(calls, 0);
    host->runPosted();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(got[1].convert_cast<int>(), -2146434965);

    callback->invokeOnMainThread("", {});  // pending at shutdown: dropped
    host->shutdown();
    callback->invokeOnMainThread("", {});  // after shutdown: refused, no error
    host->runPosted();
    EXPECT_EQ(calls, 1);
}

TEST(InvokeOnMainThread, FailsWhenTheHostIsGone) {
    auto host = boost::make_shared<FakeHost>();
    auto callback = pageObject(host);
    host.reset();
    EXPECT_EQ(messageOf([&] { callback->invokeOnMainThread("", {}); }), "Cannot invoke asynchronously");
}

TEST(BrowserHost, ReleaseRetainedObjectsLetsThemGo) {
    auto host = boost::make_shared<FakeHost>();
    boost::weak_ptr<FB::JSAPI> watched;
    {
        FB::JSAPIPtr object = boost::make_shared<Members>();
        watched = object;
        host->retainJSAPI(object);
        host->retainJSAPI(object);
    }
    EXPECT_FALSE(watched.expired());
    host->releaseRetainedObjects();
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(host->pageWindow());
}

TEST(MimeDescription, MapsEachTypeToItsDescription) {
    auto map = FB::parseMimeDescription("application/x-tovu::VESK signature plugin;");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map["application/x-tovu"], "VESK signature plugin");
    auto two = FB::parseMimeDescription("a/x:e:First;b/y::Second;c/z:only-two");
    EXPECT_EQ(two.size(), 2u);
    EXPECT_EQ(two["b/y"], "Second");
    EXPECT_TRUE(FB::parseMimeDescription("").empty());
}

class Factory : public FB::FactoryBase {
public:
    FB::PluginCorePtr makePluginObject(const std::string&) override { return boost::make_shared<TestCore>(); }
};

TEST(MimeDescription, FactoryAnswersNameAndDescriptionFromTheHooks) {
    Factory factory;
    EXPECT_EQ(factory.getPluginName("application/x-unit"), "Unit");
    EXPECT_EQ(factory.getPluginDescription("application/x-other"), "Other");
    EXPECT_EQ(factory.getPluginDescription("application/x-unit"), "Unit plug-in");
}

}  // namespace
