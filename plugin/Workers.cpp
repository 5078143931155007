#include "Workers.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "ModulePin.h"

namespace {

// Lives to the end of the process: a worker's thread may still end after the exit wait gave up.
struct Running {
    std::mutex lock;
    std::condition_variable ended;
    long count = 0;
};

Running& running() {
    static Running* r = new Running;
    return *r;
}

void oneEnded() {
    Running& r = running();
    std::lock_guard<std::mutex> guard(r.lock);
    if (--r.count == 0) r.ended.notify_all();
}

// The first thread-local object of a worker's thread, so destroyed after every other one that
// the worker's calls make there (the provider's opened keys, the code-page converters): the
// count drops only when nothing of the thread's own is left to tear down.
struct EndOfThread {
    bool armed = false;
    ~EndOfThread() {
        if (armed) oneEnded();
    }
};

void runWorker(const std::function<void()>& call) {
    thread_local EndOfThread end;
    end.armed = true;
    call();
}

// Exit handlers run in the reverse order of their registration: this one, registered at the
// first start, runs before those registered earlier by the libraries the workers use.
void waitAtExit() { waitForWorkers(kExitWaitForWorkers); }

}  // namespace

void startWorker(std::function<void()> call) {
    pinModule();
    static std::once_flag once;
    std::call_once(once, []() { std::atexit(&waitAtExit); });
    Running& r = running();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        ++r.count;
    }
    try {
        // The thread's own copy of call goes when runWorker has returned, before the thread's end.
        boost::thread worker(
            [call = std::move(call)]() mutable {
                runWorker(call);
                call = nullptr;
            });
        worker.detach();
    } catch (...) {
        oneEnded();
        throw;
    }
}

bool waitForWorkers(std::chrono::milliseconds limit) {
    Running& r = running();
    std::unique_lock<std::mutex> guard(r.lock);
    return r.ended.wait_for(guard, limit, [&r]() { return r.count == 0; });
}
