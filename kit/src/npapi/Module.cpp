#include "FB/npapi/Module.h"

#include <algorithm>
#include <cstring>

#include "Guarded.h"

namespace FB {
namespace Npapi {

Module& Module::get() {
    static Module* module = new Module();
    return *module;
}

Module::Module() { std::memset(&browser_, 0, sizeof browser_); }

bool Module::setUp(const NPNetscapeFuncs* funcs) {
    NPNetscapeFuncs table;
    std::memset(&table, 0, sizeof table);
    if (funcs) std::memcpy(&table, funcs, std::min<size_t>(funcs->size, sizeof table));
    boost::mutex::scoped_lock lock(lock_);
    if (std::memcmp(&table, &browser_, sizeof table) != 0) browser_ = table;
    if (mainThread_ != boost::this_thread::get_id()) mainThread_ = boost::this_thread::get_id();
    return setUps_++ == 0;
}

boost::thread::id Module::mainThread() {
    boost::mutex::scoped_lock lock(lock_);
    return mainThread_;
}

bool Module::onMainThread() { return boost::this_thread::get_id() == mainThread(); }

bool Module::tearDown() {
    boost::mutex::scoped_lock lock(lock_);
    return setUps_ > 0 && --setUps_ == 0;
}

void Module::drainTrampoline(void*) {
    guardedVoid([] { get().drainReleases(); });
}

void Module::releaseObject(NPObject* object) {
    if (!object) return;
    if (onMainThread()) {
        browser_.releaseobject(object);
        return;
    }
    boost::mutex::scoped_lock lock(lock_);
    releases_.push_back(object);
    if (!live_.empty() && browser_.pluginthreadasynccall)
        browser_.pluginthreadasynccall(*live_.begin(), &drainTrampoline, nullptr);
}

void Module::drainReleases() {
    if (!onMainThread()) return;
    std::vector<NPObject*> pending;
    {
        boost::mutex::scoped_lock lock(lock_);
        pending.swap(releases_);
    }
    for (NPObject* object : pending) browser_.releaseobject(object);
}

void Module::addLiveInstance(NPP npp) {
    boost::mutex::scoped_lock lock(lock_);
    live_.insert(npp);
}

void Module::removeLiveInstance(NPP npp) {
    boost::mutex::scoped_lock lock(lock_);
    live_.erase(npp);
}

}  // namespace Npapi
}  // namespace FB
