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

Module::Module() { std::memset(&m_browser, 0, sizeof m_browser); }

bool Module::setUp(const NPNetscapeFuncs* funcs) {
    NPNetscapeFuncs table;
    std::memset(&table, 0, sizeof table);
    if (funcs) std::memcpy(&table, funcs, std::min<size_t>(funcs->size, sizeof table));
    boost::mutex::scoped_lock lock(m_lock);
    if (std::memcmp(&table, &m_browser, sizeof table) != 0) m_browser = table;
    if (m_mainThread != boost::this_thread::get_id()) m_mainThread = boost::this_thread::get_id();
    return m_setUps++ == 0;
}

boost::thread::id Module::mainThread() {
    boost::mutex::scoped_lock lock(m_lock);
    return m_mainThread;
}

bool Module::onMainThread() { return boost::this_thread::get_id() == mainThread(); }

bool Module::tearDown() {
    boost::mutex::scoped_lock lock(m_lock);
    return m_setUps > 0 && --m_setUps == 0;
}

void Module::drainTrampoline(void*) {
    guardedVoid([] { get().drainReleases(); });
}

void Module::releaseObject(NPObject* object) {
    if (!object) return;
    if (onMainThread()) {
        m_browser.releaseobject(object);
        return;
    }
    boost::mutex::scoped_lock lock(m_lock);
    m_releases.push_back(object);
    if (!m_live.empty() && m_browser.pluginthreadasynccall)
        m_browser.pluginthreadasynccall(*m_live.begin(), &drainTrampoline, nullptr);
}

void Module::drainReleases() {
    if (!onMainThread()) return;
    std::vector<NPObject*> pending;
    {
        boost::mutex::scoped_lock lock(m_lock);
        pending.swap(m_releases);
    }
    for (NPObject* object : pending) m_browser.releaseobject(object);
}

void Module::addLiveInstance(NPP npp) {
    boost::mutex::scoped_lock lock(m_lock);
    m_live.insert(npp);
}

void Module::removeLiveInstance(NPP npp) {
    boost::mutex::scoped_lock lock(m_lock);
    m_live.erase(npp);
}

}  // namespace Npapi
}  // namespace FB
