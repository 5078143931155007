// A plug-in made only to drive the kit from a real browser: its script object has members for
// each conversion, error and asynchronous path of the kit.
#include <atomic>
#include <chrono>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include "FB/BinaryString.h"
#include "FB/DOM.h"
#include "FB/FactoryBase.h"
#include "FB/JSAPIAuto.h"
#include "FB/PluginCore.h"

namespace {

class KitTestPlugin;

class ChildAPI : public FB::JSAPIAuto {
public:
    explicit ChildAPI(const std::string& name) : FB::JSAPIAuto("<kit test child>"), m_name(name) {
        addScriptMethod("name", FB::make_method(this, &ChildAPI::name));
    }
    std::string name() { return m_name; }

private:
    std::string m_name;
};

class KitTestAPI : public FB::JSAPIAuto {
public:
    KitTestAPI(const boost::shared_ptr<KitTestPlugin>& plugin, const FB::BrowserHostPtr& host)
        : m_counter(0), m_plugin(plugin), m_host(host) {
        addScriptMethod("echoInt", FB::make_method(this, &KitTestAPI::echoInt));
        addScriptMethod("echoString", FB::make_method(this, &KitTestAPI::echoString));
        addScriptMethod("echoBool", FB::make_method(this, &KitTestAPI::echoBool));
        addScriptMethod("echoDouble", FB::make_method(this, &KitTestAPI::echoDouble));
        addScriptMethod("asUnsigned", FB::make_method(this, &KitTestAPI::asUnsigned));
        addScriptMethod("kindOf", FB::make_method(this, &KitTestAPI::kindOf));
        addScriptMethod("four", FB::make_method(this, &KitTestAPI::four));
        addScriptMethod("five", FB::make_method(this, &KitTestAPI::five));
        addScriptMethod("noArgs", FB::make_method(this, &KitTestAPI::noArgs));
        addScriptMethod("makeList", FB::make_method(this, &KitTestAPI::makeList));
        addScriptMethod("makeMap", FB::make_method(this, &KitTestAPI::makeMap));
        addScriptMethod("emptyMap", FB::make_method(this, &KitTestAPI::emptyMap));
        addScriptMethod("sumList", FB::make_method(this, &KitTestAPI::sumList));
        addScriptMethod("child", FB::make_method(this, &KitTestAPI::child));
        addScriptMethod("fail", FB::make_method(this, &KitTestAPI::fail));
        addScriptMethod("callPage", FB::make_method(this, &KitTestAPI::callPage));
        addScriptMethod("later", FB::make_method(this, &KitTestAPI::later));
        addScriptMethod("getCounter", FB::make_method(this, &KitTestAPI::getCounter));
        addScriptMethod("binaryInfo", FB::make_method(this, &KitTestAPI::binaryInfo));
        addScriptMethod("allBytes", FB::make_method(this, &KitTestAPI::allBytes));
        addScriptProperty("version", FB::make_property(this, &KitTestAPI::version), [](const FB::variant&) {});
        addScriptProperty("counter", FB::make_property(this, &KitTestAPI::getCounter),
                          FB::make_setter(this, &KitTestAPI::setCounter));
        addScriptProperty("userAgent", FB::make_property(this, &KitTestAPI::userAgent));
        addScriptProperty("scriptObjectsMade", FB::make_property(this, &KitTestAPI::scriptObjectsMade));
        addScriptProperty("windowAttached", FB::make_property(this, &KitTestAPI::windowAttached));
        addScriptProperty("mouseClicks", FB::make_property(this, &KitTestAPI::mouseClicks));
    }

    int echoInt(int value) { return value; }
    std::string echoString(const std::string& value) { return value; }
    bool echoBool(bool value) { return value; }
    double echoDouble(double value) { return value; }
    unsigned int asUnsigned(int value) { return static_cast<unsigned int>(value); }

    // The kind of value the kit made of a script value.
    std::string kindOf(FB::variant value) {
        if (value.empty()) return "undefined";
        if (value.is_null()) return "null";
        if (value.is_of_type<bool>()) return "bool";
        if (value.is_of_type<int>()) return "int";
        if (value.is_of_type<double>()) return "double";
        if (value.is_of_type<std::string>()) return "string";
        if (value.is_of_type<FB::JSObjectPtr>()) return "page object";
        if (value.is_of_type<FB::JSAPIPtr>()) return "plug-in object";
        return value.get_type().name();
    }

    std::string four(std::string a, std::string b, std::string c, int d) {
        return a + "|" + b + "|" + c + "|" + std::to_string(d);
    }
    std::string five(FB::JSObjectPtr callback, std::string a, std::string b, std::string c, int d) {
        return std::string(callback ? "function" : "none") + "|" + a + "|" + b + "|" + c + "|" + std::to_string(d);
    }
    int noArgs() { return 42; }

    FB::VariantList makeList() {
        FB::VariantMap inner;
        inner["k"] = std::string("v");
        return FB::VariantList{1, std::string("two"), true, 4.5, FB::VariantList{7, 8}, inner, FB::FBNull()};
    }
    FB::VariantMap makeMap() {
        FB::VariantMap map;
        map["number"] = -3;
        map["text"] = std::string("Привет");
        map["list"] = FB::VariantList{std::string("a"), std::string("b")};
        FB::VariantMap nested;
        nested["deep"] = true;
        map["nested"] = nested;
        map["code"] = static_cast<unsigned int>(0x8010006B);
        return map;
    }
    FB::VariantMap emptyMap() { return FB::VariantMap(); }
    int sumList(FB::VariantList values) {
        int sum = 0;
        for (const FB::variant& v : values) sum += v.convert_cast<int>();
        return sum;
    }
    FB::JSAPIPtr child(const std::string& name) { return boost::make_shared<ChildAPI>(name); }
    std::string fail(const std::string& message) { throw FB::script_error(message); }

    // Calls a page function at once, on this thread: a page object used synchronously.
    FB::variant callPage(FB::JSObjectPtr function, FB::variant argument) {
        if (!function) throw FB::script_error("no function");
        return function->Invoke("", FB::VariantList{argument});
    }

    // Hands the values to the callback from a worker thread, through the main thread.
    bool later(FB::JSObjectPtr callback, std::string text, int delayMs) {
        boost::thread worker([callback, text, delayMs]() {
            try {
                if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                if (!callback) return;
                FB::VariantMap map;
                map["from"] = std::string("worker");
                callback->invokeOnMainThread(
                    "", FB::VariantList{text, static_cast<int>(0x8010006B), map, FB::VariantList{1, 2, 3}});
            } catch (const std::exception&) {
                // The page went while the worker ran.
            }
        });
        worker.detach();
        return true;
    }

    // The byte count and the bytes in hexadecimal of a binary script string.
    std::string binaryInfo(const std::string& text) {
        std::string bytes = FB::bytesFromScriptString(text);
        static const char digits[] = "0123456789ABCDEF";
        std::string hex;
        for (unsigned char b : bytes) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return std::to_string(bytes.size()) + ":" + hex;
    }
    // Every byte value once, in order, as a binary script string.
    std::string allBytes() {
        std::string bytes;
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
        return FB::scriptStringFromBytes(bytes);
    }

    std::string version() { return "1.0.0"; }
    int getCounter() { return m_counter; }
    void setCounter(int value) { m_counter = value; }
    std::string userAgent();
    int scriptObjectsMade();
    bool windowAttached();
    std::string mouseClicks();

private:
    std::atomic<int> m_counter;
    boost::weak_ptr<KitTestPlugin> m_plugin;
    FB::BrowserHostPtr m_host;
};

class KitTestPlugin : public FB::PluginCore {
public:
    std::string m_userAgent = "(not ready)";
    int m_scriptObjectsMade = 0;
    bool m_attached = false;
    int m_mouseDowns = 0;
    int m_mouseUps = 0;

    bool dispatchWindowEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override {
        if (!dynamic_cast<FB::PluginWindow*>(source)) return false;
        if (dynamic_cast<FB::MouseDownEvent*>(event)) ++m_mouseDowns;
        if (dynamic_cast<FB::MouseUpEvent*>(event)) ++m_mouseUps;
        if (dynamic_cast<FB::AttachedEvent*>(event)) m_attached = true;
        if (dynamic_cast<FB::DetachedEvent*>(event)) m_attached = false;
        return false;
    }

    void reportReady() override {
        FB::DOM::WindowPtr window = m_host->pageWindow();
        if (window && window->getJSObject()->HasProperty("navigator")) {
            m_userAgent = window->getNode("navigator")->getProperty<std::string>("userAgent");
        } else {
            m_userAgent = "(no navigator)";
        }
    }

    FB::JSAPIPtr makeScriptObject() override {
        ++m_scriptObjectsMade;
        boost::shared_ptr<KitTestPlugin> self = boost::dynamic_pointer_cast<KitTestPlugin>(shared_from_this());
        return boost::make_shared<KitTestAPI>(self, m_host);
    }

    ~KitTestPlugin() override {
        m_scriptObject.reset();
        if (m_host) m_host->releaseRetainedObjects();
    }
};

std::string KitTestAPI::userAgent() {
    auto plugin = m_plugin.lock();
    return plugin ? plugin->m_userAgent : std::string();
}
int KitTestAPI::scriptObjectsMade() {
    auto plugin = m_plugin.lock();
    return plugin ? plugin->m_scriptObjectsMade : -1;
}
bool KitTestAPI::windowAttached() {
    auto plugin = m_plugin.lock();
    return plugin && plugin->m_attached;
}

std::string KitTestAPI::mouseClicks() {
    auto plugin = m_plugin.lock();
    return plugin ? std::to_string(plugin->m_mouseDowns) + " down, " + std::to_string(plugin->m_mouseUps) + " up" : "";
}

class KitTestFactory : public FB::FactoryBase {
public:
    FB::PluginCorePtr makePluginObject(const std::string&) override { return boost::make_shared<KitTestPlugin>(); }
};

}  // namespace

FB::FactoryBasePtr sharedPluginFactory() {
    static FB::FactoryBasePtr factory = boost::make_shared<KitTestFactory>();
    return factory;
}

std::string pluginProductName() { return "Kit Test"; }
const char* pluginMimeDescription() { return "application/x-kit-test::Kit test plug-in;"; }
