// FB::MainThreadCalls: calls waiting for a browser's main thread, by id. The browser hands back
// only the id, so a call that arrives after its host went finds nothing and does nothing.
#pragma once

#include <cstdint>
#include <map>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

namespace FB {

class MainThreadCalls : private boost::noncopyable {
public:
    // Keeps the call for owner; the id to hand to the browser.
    uint64_t add(const void* owner, const boost::function<void()>& call);
    // On the main thread: runs the call and forgets it. Unknown or dropped ids do nothing.
    void run(uint64_t id);
    // Forgets one call, or all calls of owner. Their objects go outside the lock.
    void drop(uint64_t id);
    void dropAll(const void* owner);

    // The table of hosts that have no module of their own (tests, embedders). Never destroyed,
    // as a module's table: a worker thread may still schedule a call while the process exits.
    static MainThreadCalls& standalone();

private:
    struct Call {
        const void* owner = nullptr;
        boost::function<void()> call;
    };
    boost::mutex m_lock;
    std::map<uint64_t, Call> m_calls;
    uint64_t m_nextId = 0;
};

}  // namespace FB
