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
// Never destroyed: a worker thread may still schedule a call while the process exits.
struct PendingCalls {
  boost::mutex lock;
  std::map<uint64_t, PendingCall> calls;
  uint64_t nextId = 0;
};
PendingCalls& pending() {
  static PendingCalls* table = new PendingCalls();
  return *table;
}

// The calls still waiting for this host, taken out of the table; the caller drops them outside
// the lock (their objects go with them).
std::list<PendingCall> takePendingCalls(const BrowserHost* owner) {
  std::list<PendingCall> taken;
  PendingCalls& table = pending();
  boost::mutex::scoped_lock lock(table.lock);
  for (auto it = table.calls.begin(); it != table.calls.end();) {
    if (it->second.owner == owner) {
      taken.push_back(std::move(it->second));
      it = table.calls.erase(it);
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
    boost::mutex::scoped_lock pendingLock(pending().lock);
    id = ++pending().nextId;
    pending().calls[id] = PendingCall{this, call};
  }
  if (postToMainThread(id)) return true;
  PendingCall dropped;
  {
    boost::mutex::scoped_lock lock(pending().lock);
    auto it = pending().calls.find(id);
    if (it != pending().calls.end()) {
      dropped = std::move(it->second);
      pending().calls.erase(it);
    }
  }
  return false;
}

void BrowserHost::runScheduledCall(uint64_t id) {
  PendingCall due;
  {
    boost::mutex::scoped_lock lock(pending().lock);
    auto it = pending().calls.find(id);
    if (it == pending().calls.end()) return;
    due = std::move(it->second);
    pending().calls.erase(it);
  }
  if (due.call) due.call();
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
