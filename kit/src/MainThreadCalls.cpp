#include "FB/MainThreadCalls.h"

#include <list>
#include <utility>

namespace FB {

uint64_t MainThreadCalls::add(const void* owner, const boost::function<void()>& call) {
    boost::mutex::scoped_lock lock(lock_);
    uint64_t id = ++nextId_;
    calls_[id] = Call{owner, call};
    return id;
}

void MainThreadCalls::run(uint64_t id) {
    Call due;
    {
        boost::mutex::scoped_lock lock(lock_);
        auto it = calls_.find(id);
        if (it == calls_.end()) return;
        due = std::move(it->second);
        calls_.erase(it);
    }
    if (due.call) due.call();
}

void MainThreadCalls::drop(uint64_t id) {
    Call dropped;
    boost::mutex::scoped_lock lock(lock_);
    auto it = calls_.find(id);
    if (it == calls_.end()) return;
    dropped = std::move(it->second);
    calls_.erase(it);
    lock.unlock();
}

void MainThreadCalls::dropAll(const void* owner) {
    std::list<Call> dropped;
    boost::mutex::scoped_lock lock(lock_);
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->second.owner == owner) {
            dropped.push_back(std::move(it->second));
            it = calls_.erase(it);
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
