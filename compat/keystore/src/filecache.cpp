#include "filecache.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace gostcsp {

namespace {

struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
};

Identity identity_of(const struct stat& st) {
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same(const Identity& a, const Identity& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

struct Entry {
    Identity id;
    std::shared_ptr<const ContainerData> data;  // copied out of the lock
    unsigned long long used = 0;
};

struct Files {
    std::mutex lock;
    std::unordered_map<std::string, Entry> entries;
    unsigned long long clock = 0;
};

// Lives to the end of the process, like the handle tables.
Files& files() {
    static Files* f = new Files;
    return *f;
}

}  // namespace

bool cached_container_file(const std::string& path, const struct stat& st, ContainerData& out) {
    try {
        std::shared_ptr<const ContainerData> data;
        {
            Files& f = files();
            std::lock_guard<std::mutex> g(f.lock);
            auto it = f.entries.find(path);
            if (it == f.entries.end() || !same(it->second.id, identity_of(st))) return false;
            it->second.used = ++f.clock;
            data = it->second.data;
        }
        out = *data;
        return true;
    } catch (...) {
        return false;  // short of memory: the file is read
    }
}

void remember_container_file(const std::string& path, const struct stat& st, const ContainerData& data) {
    try {
        Entry e;
        e.id = identity_of(st);
        e.data = std::make_shared<const ContainerData>(data);
        Files& f = files();
        std::lock_guard<std::mutex> g(f.lock);
        if (f.entries.size() >= kFileCacheEntries && !f.entries.count(path)) {
            auto oldest = f.entries.begin();
            for (auto it = f.entries.begin(); it != f.entries.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            f.entries.erase(oldest);
        }
        e.used = ++f.clock;
        f.entries[path] = std::move(e);
    } catch (...) {
        // Not kept: the next open reads the file again.
    }
}

}  // namespace gostcsp
