// FB::BrowserHost: the browser as one plug-in instance sees it: its page window, the script
// objects it keeps alive for the page, and calls onto the browser's main thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "FB/JSObject.h"
#include "FB/MainThreadCalls.h"

namespace FB {

namespace DOM {
class Window;
typedef boost::shared_ptr<Window> WindowPtr;
}  // namespace DOM

class BrowserHost : public boost::enable_shared_from_this<BrowserHost>, private boost::noncopyable {
public:
    // A host of its own: the creating thread is the main thread, and the calls for it wait in
    // MainThreadCalls::standalone().
    BrowserHost();
    // A host of a module that keeps the main thread's id and the table of waiting calls.
    BrowserHost(MainThreadCalls& calls, boost::thread::id mainThread);
    virtual ~BrowserHost();

    // The page's window object; empty when the page has none.
    DOM::WindowPtr pageWindow();
    virtual JSObjectPtr getWindowObject() = 0;
    virtual std::string getUserAgent() { return std::string(); }

    // Keeps a script object alive for the page until releaseRetainedObjects.
    void retainJSAPI(const JSAPIPtr& object);
    void releaseRetainedObjects();

    // Runs the call later on the main thread. Refused (false, the call dropped) once the host has
    // shut down; a call still pending at shutdown is dropped too.
    bool scheduleMainThreadCall(const boost::function<void()>& call);

    // The instance is going: refuse new calls, drop pending ones, release what the page held.
    virtual void shutdown();
    bool isShutDown() const;

    bool isMainThread() const { return boost::this_thread::get_id() == m_mainThread; }

protected:
    // Asks the browser to have mainThreadCalls().run(id) called on its main thread; false when
    // it cannot.
    virtual bool postToMainThread(uint64_t id) = 0;
    MainThreadCalls& mainThreadCalls() const { return m_calls; }

private:
    MainThreadCalls& m_calls;
    boost::thread::id m_mainThread;
    mutable boost::mutex m_lock;
    bool m_shutdown;
    std::list<JSAPIPtr> m_retained;
};

}  // namespace FB
