// The worker threads of the asynchronous members, counted from their start to the very end of
// their thread, so that the process's exit can let running workers finish. When a browser exits
// while workers still sign, its exit handlers tear down what they use (the cryptographic
// library's locks, the plug-in's own state) and the process crashes. Nothing else ever waits
// for a worker: not a launcher, not the instance's destruction, not the module's unloading.
#ifndef TOVU_WORKERS_H
#define TOVU_WORKERS_H

#include <chrono>
#include <functional>

// How long the process's exit waits, at most, for running workers (POSIX; Windows ends the
// other threads itself before a module's exit handlers run).
constexpr std::chrono::seconds kExitWaitForWorkers{10};

// Starts call on a thread of its own and lets the thread go. The thread owns call and releases
// it when call has returned. The first start registers the wait at process exit. Raises what
// the thread's start raises; then nothing was started.
void startWorker(std::function<void()> call);

// Waits until no worker runs, or the time is up; true when none runs.
bool waitForWorkers(std::chrono::milliseconds limit);

#endif
