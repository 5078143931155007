#include "Workers.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#ifndef _WIN32
#include <pthread.h>
#endif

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

#ifdef _WIN32
// The first thread-local object of a worker's thread, so destroyed after every other one that
// the worker's calls make there: the count drops only when nothing of the thread's own is
// left to tear down.
struct EndOfThread {
    bool armed = false;
    ~EndOfThread() {
        if (armed) oneEnded();
    }
};

void markWorkerThread() {
    thread_local EndOfThread end;
    end.armed = true;
}
#else
// A thread-specific value whose destructor ends the count for its thread. Thread-specific
// destructors run after the thread-local objects (the provider's opened keys, the code-page
// converters) and in the order their keys were made: this key is made after the cryptographic
// library's own (which it makes as it loads), so its thread clean-up has run as well.
pthread_key_t endOfThreadKey() {
    static pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, [](void*) { oneEnded(); }) != 0) throw std::runtime_error("no thread key");
        return made;
    }();
    return key;
}

void markWorkerThread() {
    static char armed;
    if (pthread_setspecific(endOfThreadKey(), &armed) != 0) oneEnded();  // then counted as ended at once
}
#endif

void runWorker(const std::function<void()>& call) {
    markWorkerThread();
    call();
}

#ifndef _WIN32
// Exit handlers run in the reverse order of their registration: this one, registered at the
// first start, runs before those registered earlier by the libraries the workers use.
void waitAtExit() { waitForWorkers(kExitWaitForWorkers); }
#endif

}  // namespace

void startWorker(std::function<void()> call) {
    pinModule();
#ifndef _WIN32
    // Windows ends the other threads before a DLL's exit handlers run, under the loader lock:
    // there a wait could only stall the exit.
    static std::once_flag once;
    std::call_once(once, []() { std::atexit(&waitAtExit); });
    endOfThreadKey();  // made on the launching thread, before the worker needs it
#endif
    Running& r = running();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        ++r.count;
    }
    try {
        // The thread's own copy of call goes when runWorker has returned, before the thread's end.
        boost::thread worker([call = std::move(call)]() mutable {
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
