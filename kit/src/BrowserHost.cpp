#include "FB/BrowserHost.h"

#include <list>
#include <map>

#include <boost/make_shared.hpp>

#include "FB/DOM.h"

namespace FB {

namespace {

// Calls waiting for the main thread, process-wide: the browser hands back only an id, so a call
// that arrives after its host went finds nothing and does nothing.
struct PendingCall {
  const BrowserHost* owner;
  boost::function<void()> call;
};
boost::mutex g_pendingLock;
std::map<uint64_t, PendingCall> g_pending;
uint64_t g_nextId = 0;

// The calls still waiting for this host, taken out of the table; the caller drops them outside
// the lock (their objects go with them).
std::list<PendingCall> takePendingCalls(const BrowserHost* owner) {
  std::list<PendingCall> taken;
  boost::mutex::scoped_lock lock(g_pendingLock);
  for (auto it = g_pending.begin(); it != g_pending.end();) {
    if (it->second.owner == owner) {
      taken.push_back(std::move(it->second));
      it = g_pending.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

}  // namespace

BrowserHost::BrowserHost() : m_mainThread(boost::this_thread::get_id()), m_shutdown(false) {}

BrowserHost::~BrowserHost() {
  // Pending calls of this host are dropped here at the latest (their objects go with them).
  std::list<PendingCall> dropped = takePendingCalls(this);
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
    boost::mutex::scoped_lock pendingLock(g_pendingLock);
    id = ++g_nextId;
    g_pending[id] = PendingCall{this, call};
  }
  if (postToMainThread(id)) return true;
  PendingCall dropped;
  {
    boost::mutex::scoped_lock lock(g_pendingLock);
    auto it = g_pending.find(id);
    if (it != g_pending.end()) {
      dropped = std::move(it->second);
      g_pending.erase(it);
    }
  }
  return false;
}

void BrowserHost::runScheduledCall(uint64_t id) {
  PendingCall pending;
  {
    boost::mutex::scoped_lock lock(g_pendingLock);
    auto it = g_pending.find(id);
    if (it == g_pending.end()) return;
    pending = std::move(it->second);
    g_pending.erase(it);
  }
  if (pending.call) pending.call();
}

void BrowserHost::shutdown() {
  {
    boost::mutex::scoped_lock lock(m_lock);
    m_shutdown = true;
  }
  std::list<PendingCall> dropped = takePendingCalls(this);
  dropped.clear();
  releaseRetainedObjects();
}

bool BrowserHost::isShutDown() const {
  boost::mutex::scoped_lock lock(m_lock);
  return m_shutdown;
}

}  // namespace FB
