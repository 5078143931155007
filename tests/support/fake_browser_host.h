// A browser host whose main-thread queue the test runs by hand, for tests of the kit and of
// plug-ins without a browser.
#ifndef TESTS_SUPPORT_FAKE_BROWSER_HOST_H
#define TESTS_SUPPORT_FAKE_BROWSER_HOST_H

#include "FB/BrowserHost.h"
#include "FB/JSObject.h"

#include <stdint.h>

#include <mutex>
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
            std::lock_guard<std::mutex> guard(lock);
            ids.swap(posted);
        }
        for (uint64_t id : ids) mainThreadCalls().run(id);
    }

protected:
    bool postToMainThread(uint64_t id) override {
        std::lock_guard<std::mutex> guard(lock);
        posted.push_back(id);
        return true;
    }

private:
    std::mutex lock;
    std::vector<uint64_t> posted;
};

}  // namespace testing_support

#endif
