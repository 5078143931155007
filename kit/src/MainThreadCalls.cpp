#include "FB/MainThreadCalls.h"

#include <list>
#include <utility>

namespace FB {

uint64_t MainThreadCalls::add(const void* owner, const boost::function<void()>& call) {
    boost::mutex::scoped_lock lock(m_lock);
    uint64_t id = ++m_nextId;
    m_calls[id] = Call{owner, call};
    return id;
}

void MainThreadCalls::run(uint64_t id) {
    Call due;
    {
        boost::mutex::scoped_lock lock(m_lock);
        auto it = m_calls.find(id);
        if (it == m_calls.end()) return;
        due = std::move(it->second);
        m_calls.erase(it);
    }
    if (due.call) due.call();
}

void MainThreadCalls::drop(uint64_t id) {
    Call dropped;
    boost::mutex::scoped_lock lock(m_lock);
    auto it = m_calls.find(id);
    if (it == m_calls.end()) return;
    dropped = std::move(it->second);
    m_calls.erase(it);
    lock.unlock();
}

void MainThreadCalls::dropAll(const void* owner) {
    std::list<Call> dropped;
    boost::mutex::scoped_lock lock(m_lock);
    for (auto it = m_calls.begin(); it != m_calls.end();) {
        if (it->second.owner == owner) {
            dropped.push_back(std::move(it->second));
            it = m_calls.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
}

MainThreadCalls& MainThreadCalls::standalone() {
    static MainThreadCalls* table = new MainThreadCalls();
    return *table;
}

}  // namespace FB
