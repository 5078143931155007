// FB::Npapi::Module: the NPAPI module of the process, what the kit keeps across its instances:
// the browser's function table and the main thread (both from NP_Initialize), the live
// instances, the page objects waiting to be released on the main thread, and the calls
// waiting for the main thread. One per process, made on first use and never destroyed: worker
// threads may still reach it while the process exits.
#pragma once

#include <set>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "FB/MainThreadCalls.h"
#include "FB/npapi/npapi_abi.h"

namespace FB {
namespace Npapi {

class Module : private boost::noncopyable {
public:
    static Module& get();

    // NP_Initialize: keeps the browser's table (a table the same as the one kept is left as it
    // is, since workers of earlier pages may be reading it) and the calling thread as the main
    // thread. True for the first set-up of the module.
    bool setUp(const NPNetscapeFuncs* funcs);
    // NP_Shutdown: true for the last one.
    bool tearDown();

    const NPNetscapeFuncs& browser() const { return m_browser; }
    boost::thread::id mainThread();
    bool onMainThread();
    MainThreadCalls& calls() { return m_calls; }

    // NPObjects may only be released on the main thread: from elsewhere the release waits for
    // the main thread's next pass through the kit, which a live instance is asked for.
    void releaseObject(NPObject* object);
    void drainReleases();
    void addLiveInstance(NPP npp);
    void removeLiveInstance(NPP npp);

private:
    Module();
    static void drainTrampoline(void*);

    NPNetscapeFuncs m_browser;
    boost::thread::id m_mainThread;
    int m_setUps = 0;
    boost::mutex m_lock;  // guards the releases, the live instances and the table's replacement
    std::vector<NPObject*> m_releases;
    std::set<NPP> m_live;
    MainThreadCalls m_calls;
};

// The browser's function table as NP_Initialize received it.
inline const NPNetscapeFuncs& browser() { return Module::get().browser(); }

}  // namespace Npapi
}  // namespace FB
