// Named mutexes across the processes of one user. A process holds a shared open-file-description
// lock (F_OFD_SETLK) on a file named after the mutex while it has a handle to it; the mutex exists
// while any such lock is held, so it vanishes with the last handle, also when a process dies.
// Within a process, as on Windows, the handles of one name are handles to one object: only the
// first takes the lock and asks whether another process holds one, so threads that open and
// close the mutex around every call make no system call while another handle is open.
#include "handles.h"
#include "internal.h"

#include <compat/edge.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace {

// The object of one name in this process: its locked file and how many handles it has.
struct NamedObject {
    std::string key;  // folder and file name
    int fd = -1;
    unsigned handles = 0;
};

// The live objects by key, under one lock that is also held while an object is made or ended,
// so that a handle never finds an object half made or half gone.
struct Objects {
    std::mutex lock;
    std::unordered_map<std::string, NamedObject*> live;
};

Objects& objects() {
    static auto* o = new Objects;
    return *o;
}

struct Mutex : compat::KernelObject {
    NamedObject* named = nullptr;  // null for an unnamed mutex
    ~Mutex() override {
        if (!named) return;
        Objects& o = objects();
        std::lock_guard<std::mutex> g(o.lock);
        if (--named->handles > 0) return;
        o.live.erase(named->key);
        close(named->fd);  // releases the lock
        delete named;
    }
};

// Per-user folder of the objects: $XDG_RUNTIME_DIR, else $HOME/.cache.
bool object_folder_path(std::string& out) {
    const char* run = getenv("XDG_RUNTIME_DIR");
    const char* home = getenv("HOME");
    if (run && *run) {
        out = run;
    } else if (home && *home) {
        out = home;
        out += "/.cache";
    } else {
        return false;
    }
    out += "/win32-kernel-objects";
    return true;
}

// The folder, opened and checked: ours and closed to other users.
struct Folder {
    std::string path;
    int fd = -1;
    ~Folder() {
        if (fd >= 0) close(fd);
    }
};

std::shared_ptr<const Folder> open_folder(const std::string& path) {
    if (!getenv("XDG_RUNTIME_DIR") || !*getenv("XDG_RUNTIME_DIR")) {
        std::string cache = path.substr(0, path.rfind('/'));
        mkdir(cache.c_str(), 0700);
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
    auto f = std::make_shared<Folder>();
    f->path = path;
    f->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (f->fd < 0 || fstat(f->fd, &st) != 0) return nullptr;
    // Refuse a folder that another user could plant objects in.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) return nullptr;
    return f;
}

std::mutex& folder_lock() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<const Folder>& kept_folder() {
    static auto* f = new std::shared_ptr<const Folder>;
    return *f;
}

// The checked folder, kept open between calls: its checks are made when it is opened, once for
// each folder path, and again when a name in it is not found (the folder may be gone).
std::shared_ptr<const Folder> object_folder(bool fresh) {
    std::string path;
    if (!object_folder_path(path)) return nullptr;
    if (!fresh) {
        std::lock_guard<std::mutex> g(folder_lock());
        if (kept_folder() && kept_folder()->path == path) return kept_folder();
    }
    std::shared_ptr<const Folder> f = open_folder(path);
    std::lock_guard<std::mutex> g(folder_lock());
    kept_folder() = f;
    return f;
}

// File name of a mutex in the folder: safe characters kept, every other byte as %XX.
std::string object_name(const char* name) {
    std::string file = "mutex.";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        bool safe = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
                    *p == '-' || *p == '.';
        if (safe) {
            file += static_cast<char>(*p);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", *p);
            file += hex;
        }
    }
    return file;
}

// A lock on the first byte of the file, of the open file description itself.
int byte_lock(int fd, int command, short type, short* found = nullptr) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    int rc = fcntl(fd, command, &lock);
    if (found) *found = lock.l_type;
    return rc;
}

enum class Mode { create, open_existing };

// Opens and locks the file of a mutex that has no object in this process yet; -1 with the last
// error set when that fails. existed tells whether another process holds the mutex.
int lock_file(const std::string& file, Mode mode, bool& existed) {
    int flags = O_RDWR | O_CLOEXEC | (mode == Mode::create ? O_CREAT : 0);
    int fd = -1;
    for (bool fresh : {false, true}) {
        std::shared_ptr<const Folder> folder = object_folder(fresh);
        if (!folder) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return -1;
        }
        // The file of a mutex stays: opening it without O_CREAT first spares the folder's lock.
        fd = openat(folder->fd, file.c_str(), flags & ~O_CREAT);
        if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) fd = openat(folder->fd, file.c_str(), flags, 0600);
        if (fd >= 0 || errno != ENOENT) break;
    }
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : compat::error_from_errno(errno));
        return -1;
    }
    // Our shared lock first, then the question whether another process holds one: a write lock
    // would conflict with it. Two processes that make the mutex at the same instant may both see
    // the other and both answer ERROR_ALREADY_EXISTS, which nothing here relies on.
    short holder = F_UNLCK;
    if (byte_lock(fd, F_OFD_SETLK, F_RDLCK) != 0 || byte_lock(fd, F_OFD_GETLK, F_WRLCK, &holder) != 0) {
        int err = errno;
        close(fd);
        SetLastError(compat::error_from_errno(err));
        return -1;
    }
    existed = holder != F_UNLCK;
    if (!existed && mode == Mode::open_existing) {
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    return fd;
}

HANDLE acquire(const char* name, Mode mode) {
    try {
        if (strlen(name) >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        std::string key;
        if (!object_folder_path(key)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        std::string file = object_name(name);
        key += '/';
        key += file;
        std::unique_ptr<Mutex> m(new (std::nothrow) Mutex);
        if (!m) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        bool existed = true;  // an object of this process is there already
        {
            Objects& objs = objects();
            std::lock_guard<std::mutex> g(objs.lock);
            auto it = objs.live.find(key);
            NamedObject* named = it != objs.live.end() ? it->second : nullptr;
            if (!named) {
                std::unique_ptr<NamedObject> made(new NamedObject);
                made->key = key;
                made->fd = lock_file(file, mode, existed);
                if (made->fd < 0) return nullptr;
                try {
                    objs.live.emplace(key, made.get());
                } catch (...) {
                    close(made->fd);
                    throw;
                }
                named = made.release();
            }
            ++named->handles;
            m->named = named;
        }
        // Outside the lock: a handle that cannot be registered is deleted, which takes the lock.
        HANDLE h = compat::register_handle(m.release());
        if (h) SetLastError(existed && mode == Mode::create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    } catch (...) {
        // Memory ran out: no exception crosses the C interface.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

}  // namespace

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) noexcept try {
    if (bInitialOwner) {
        // Ownership and waiting are not provided by this stand-in.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!lpName) {
        auto* m = new (std::nothrow) Mutex;
        if (!m) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        HANDLE h = compat::register_handle(m);
        if (h) SetLastError(ERROR_SUCCESS);
        return h;
    }
    return acquire(lpName, Mode::create);
} catch (...) {
    return compat::edge_failure<HANDLE>(nullptr);
}

extern "C" HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) noexcept try {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return acquire(lpName, Mode::open_existing);
} catch (...) {
    return compat::edge_failure<HANDLE>(nullptr);
}
