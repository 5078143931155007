// A browser host whose main-thread queue the test runs by hand, and page objects kept in memory,
// for tests and benchmarks of the kit and of plug-ins without a browser.
#ifndef TESTS_SUPPORT_FAKE_BROWSER_HOST_H
#define TESTS_SUPPORT_FAKE_BROWSER_HOST_H

#include "FB/BrowserHost.h"
#include "FB/JSObject.h"

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class FakeHost : public FB::BrowserHost {
public:
    FB::JSObjectPtr window;
    FB::JSObjectPtr getWindowObject() override { return window; }

    // Runs the calls posted to the main thread so far.
    void runPosted() {
        std::vector<uint64_t> ids;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ids.swap(m_posted);
        }
        for (uint64_t id : ids) mainThreadCalls().run(id);
    }

protected:
    bool postToMainThread(uint64_t id) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_posted.push_back(id);
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<uint64_t> m_posted;
};

// A page object kept in memory: properties by name (an index is the name of its digits), a
// function body for calls.
class FakeObject : public FB::JSObject {
public:
    explicit FakeObject(const FB::BrowserHostPtr& host) : FB::JSObject(host) {}
    std::map<std::string, FB::variant> props;
    std::function<FB::variant(const std::string&, const FB::VariantList&)> body;

    void getMemberNames(std::vector<std::string>& names) const override {
        names.clear();
        for (const auto& p : props) names.push_back(p.first);
    }
    size_t getMemberCount() const override { return props.size(); }
    bool HasMethod(const std::string&) const override { return false; }
    bool HasProperty(const std::string& name) const override { return props.count(name) != 0; }
    bool HasProperty(int index) const override { return props.count(std::to_string(index)) != 0; }
    FB::variant GetProperty(const std::string& name) override {
        auto it = props.find(name);
        return it == props.end() ? FB::variant() : it->second;
    }
    FB::variant GetProperty(int index) override { return GetProperty(std::to_string(index)); }
    void SetProperty(const std::string& name, const FB::variant& value) override { props[name] = value; }
    void SetProperty(int index, const FB::variant& value) override { props[std::to_string(index)] = value; }
    FB::variant Invoke(const std::string& name, const FB::VariantList& args) override {
        return body ? body(name, args) : FB::variant();
    }
};

}  // namespace testing_support

#endif
