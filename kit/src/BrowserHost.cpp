#include "FB/BrowserHost.h"

#include <list>

#include <boost/make_shared.hpp>

#include "FB/DOM.h"

namespace FB {

BrowserHost::BrowserHost()
    : m_calls(MainThreadCalls::standalone()), m_mainThread(boost::this_thread::get_id()), m_shutdown(false) {}

BrowserHost::BrowserHost(MainThreadCalls& calls, boost::thread::id mainThread)
    : m_calls(calls), m_mainThread(mainThread), m_shutdown(false) {}

BrowserHost::~BrowserHost() {
    // Pending calls of this host are dropped here at the latest (their objects go with them).
    m_calls.dropAll(this);
}

DOM::WindowPtr BrowserHost::pageWindow() {
    JSObjectPtr window = getWindowObject();
    if (!window) return DOM::WindowPtr();
    return boost::make_shared<DOM::Window>(window);
}

void BrowserHost::retainJSAPI(const JSAPIPtr& object) {
    boost::mutex::scoped_lock lock(m_lock);
    for (const JSAPIPtr& held : m_retained)
        if (held == object) return;
    m_retained.push_back(object);
}

void BrowserHost::releaseRetainedObjects() {
    std::list<JSAPIPtr> released;
    {
        boost::mutex::scoped_lock lock(m_lock);
        released.swap(m_retained);
    }
    // The objects go outside the lock: their destructors may come back here.
}

bool BrowserHost::scheduleMainThreadCall(const boost::function<void()>& call) {
    uint64_t id;
    {
        // The check and the insertion under one lock: shutdown() either sees the call and drops it,
        // or the call sees the shutdown and is refused.
        boost::mutex::scoped_lock lock(m_lock);
        if (m_shutdown) return false;
        id = m_calls.add(this, call);
    }
    if (postToMainThread(id)) return true;
    m_calls.drop(id);
    return false;
}

void BrowserHost::shutdown() {
    {
        boost::mutex::scoped_lock lock(m_lock);
        m_shutdown = true;
    }
    m_calls.dropAll(this);
    releaseRetainedObjects();
}

bool BrowserHost::isShutDown() const {
    boost::mutex::scoped_lock lock(m_lock);
    return m_shutdown;
}

}  // namespace FB
