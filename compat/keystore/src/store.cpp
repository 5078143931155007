#include "store.h"

#include "compat/folders.h"
#include "compat/hex.h"
#include "filecache.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace gostcsp {

namespace {

const char kContainerFile[] = "container";
const char kTriesFile[] = "tries";
const char kMagic[] = "gostcsp-container 1";
// Seals bound to the certificate's public key name the hash as a last field; seals of the first
// scheme (key spec only) are still read.
const char kScheme[] = "pbkdf2-sha256/aes-256-gcm";
const char kBoundScheme[] = "pbkdf2-sha256/aes-256-gcm/spki-sha256";
const size_t kMaxFileSize = 1 << 20;
const size_t kMaxCert = 64 * 1024;

const char* spec_word(int index) { return index == 0 ? "exchange" : "signature"; }

std::string to_hex(const Bytes& b) { return compat::to_hex(b.data(), b.size()); }

bool from_hex(const std::string& s, Bytes& out, size_t max) {
    out.clear();
    return s.size() / 2 <= max && compat::from_hex(s, out, compat::HexCase::Lower);
}

bool parse_unsigned(const std::string& s, unsigned max, unsigned& out) {
    if (s.empty() || s.size() > 10) return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max) return false;
    out = static_cast<unsigned>(v);
    return true;
}

// Built with strings, which throw when memory runs out: a stream would give a cut text that
// then replaces the container file.
std::string serialize(const ContainerData& d) {
    std::string o = std::string(kMagic) + "\n";
    o += "tries " + std::to_string(d.max_tries) + "\n";
    for (int i = 0; i < 2; ++i) {
        const KeyRecord& k = d.keys[i];
        if (!k.present) continue;
        o += std::string("key ") + spec_word(i) + "\n";
        o += "cert " + to_hex(k.cert) + "\n";
        const SealedKey& s = k.sealed;
        o += std::string("seal ") + (s.bound.empty() ? kScheme : kBoundScheme) + " " + std::to_string(s.iterations) +
             " " + to_hex(s.salt) + " " + to_hex(s.nonce) + " " + to_hex(s.ciphertext);
        if (!s.bound.empty()) o += " " + to_hex(s.bound);
        o += "\n";
    }
    o += "end\n";
    return o;
}

// The blank-separated words of a line. Strings, not streams: a stream short of memory reads as
// an end of input (a sound file would pass for a damaged one), a string throws.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> w;
    size_t p = 0;
    while (p < line.size()) {
        size_t start = line.find_first_not_of(" \t\r", p);
        if (start == std::string::npos) break;
        size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string::npos) end = line.size();
        w.push_back(line.substr(start, end - start));
        p = end;
    }
    return w;
}

bool parse(const std::string& text, ContainerData& d) {
    d = ContainerData();
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        size_t nl = text.find('\n', p);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(p, nl - p));
        p = nl + 1;
    }
    if (lines.empty() || lines[0] != kMagic) return false;
    int current = -1;
    bool ended = false, have_tries = false;
    for (size_t n = 1; n < lines.size(); ++n) {
        if (ended) return false;
        std::vector<std::string> w = words_of(lines[n]);
        w.resize(std::max<size_t>(w.size(), 7));  // missing words read as empty
        const std::string& word = w[0];
        if (word == "end") {
            ended = true;
        } else if (word == "tries") {
            if (!parse_unsigned(w[1], kMaxTriesLimit, d.max_tries) || d.max_tries == 0) return false;
            have_tries = true;
        } else if (word == "key") {
            current = w[1] == "exchange" ? 0 : w[1] == "signature" ? 1 : -1;
            if (current < 0 || d.keys[current].present) return false;
            d.keys[current].present = true;
        } else if (word == "cert") {
            if (current < 0 || !from_hex(w[1], d.keys[current].cert, kMaxCert)) return false;
        } else if (word == "seal") {
            const std::string &scheme = w[1], &iter = w[2], &salt = w[3], &nonce = w[4], &body = w[5], &bound = w[6];
            bool binds = scheme == kBoundScheme;
            if (current < 0 || (scheme != kScheme && !binds) || binds == bound.empty()) return false;
            SealedKey& s = d.keys[current].sealed;
            if (!parse_unsigned(iter, 0xFFFFFFFFu, s.iterations) || !from_hex(salt, s.salt, 64) ||
                !from_hex(nonce, s.nonce, 64) || !from_hex(body, s.ciphertext, 65536) ||
                !from_hex(bound, s.bound, 32) || (binds && s.bound.size() != 32))
                return false;
        } else {
            return false;
        }
    }
    if (!ended || !have_tries) return false;
    for (const KeyRecord& k : d.keys)
        if (k.present && k.sealed.ciphertext.empty()) return false;
    return true;
}

// An open folder listing, closed on every way out (an exception from a name's copy too).
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool make_dir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

thread_local std::string refused_path;

// Another user who could write into the store could plant a container or swap one for a link
// to elsewhere: only entries of this user that nobody else may change are taken, and no link
// is followed inside the store.
DWORD trust_stat(const struct stat& st, bool dir, const std::string& path) {
    bool ours = !S_ISLNK(st.st_mode) && (dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && st.st_uid == geteuid() &&
                (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (ours) return 0;
    refused_path = path;
    return kStoreUntrusted;
}

// 0 for a trusted entry, NTE_BAD_KEYSET when there is none, kStoreUntrusted otherwise. Only the
// root (follow set) may be reached through a link.
DWORD trust_entry(const std::string& path, bool dir, bool follow = false) {
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
        return errno == ENOENT || errno == ENOTDIR ? NTE_BAD_KEYSET : NTE_FAIL;
    return trust_stat(st, dir, path);
}

bool trusted_dir(const std::string& path) { return trust_entry(path, true) == 0; }

// Makes every missing folder of an absolute path.
bool make_dirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            if (!make_dir(path.substr(0, pos))) return false;
        }
    }
    return true;
}

std::string home_dir() { return compat::home_folder(); }

// A container file: NTE_BAD_KEYSET when missing, kStoreUntrusted for a link or a file not ours.
DWORD read_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) {
            refused_path = path;
            return kStoreUntrusted;
        }
        return errno == ENOENT || errno == ENOTDIR ? NTE_BAD_KEYSET : NTE_KEYSET_ENTRY_BAD;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return NTE_KEYSET_ENTRY_BAD;
    }
    if (DWORD e = trust_stat(st, false, path)) {
        close(fd);
        return e;
    }
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() + static_cast<size_t>(n) > kMaxFileSize) {
            close(fd);
            return NTE_KEYSET_ENTRY_BAD;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void sync_dir(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes a file under a temporary name in its folder, then renames it into place.
bool write_file_atomic(const std::string& dir, const char* name, const std::string& text) {
    std::string tmp = dir + "/." + name + "-XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), (dir + "/" + name).c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    else sync_dir(dir);
    return ok;
}

void remove_tree(const std::string& dir) {
    if (Dir d{opendir(dir.c_str())}) {
        while (struct dirent* e = readdir(d.get())) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            unlink((dir + "/" + n).c_str());
        }
    }
    rmdir(dir.c_str());
}

std::string store_dir(const std::string& root, StoreKind kind) { return root + "/" + store_word(kind); }

const char kCardsDir[] = "CARDS";

std::string card_dir(const std::string& root, const std::string& serial) {
    return root + "/" + kCardsDir + "/" + serial;
}

// The folder that holds the containers of the location's store (a card's folder for a card).
std::string holder_dir(const std::string& root, const Location& loc) {
    return loc.kind == StoreKind::Card ? card_dir(root, loc.serial) : store_dir(root, loc.kind);
}

// A container of the folder: its folder and file trusted.
bool is_container(const std::string& dir, const std::string& file) {
    std::string d = dir + "/" + file;
    return trusted_dir(d) && trust_entry(d + "/" + kContainerFile, false) == 0;
}

// Container names of the folder, sorted; entries that are no container (or none of ours) are
// left out.
void containers_in(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    if (!trusted_dir(dir)) return;
    Dir d{opendir(dir.c_str())};
    if (!d) return;
    while (struct dirent* e = readdir(d.get())) {
        std::string file = e->d_name, name;
        if (file.empty() || file[0] == '.' || !decode_file_name(file, name)) continue;
        if (!is_container(dir, file)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
}

// The holder folder (a store's or a card's) must be trusted before a container in it is.
DWORD read_container(const std::string& dir, ContainerData& data) {
    size_t slash = dir.rfind('/');
    if (DWORD e = trust_entry(dir.substr(0, slash), true)) return e;
    if (DWORD e = trust_entry(dir, true)) return e;
    std::string path = dir + "/" + kContainerFile;
    // Read and parsed again only when the file is another or has changed since; a link or a
    // file that is not ours is refused before the copy is looked at.
    struct stat st;
    bool known = lstat(path.c_str(), &st) == 0;
    if (known) {
        if (DWORD e = trust_stat(st, false, path)) return e;
        if (cached_container_file(path, st, data)) return 0;
    }
    std::string text;
    if (DWORD e = read_file(path, text)) return e;
    if (!parse(text, data)) return NTE_KEYSET_ENTRY_BAD;
    if (known) remember_container_file(path, st, data);
    return 0;
}

}  // namespace

bool parse_container_file(const std::string& text, ContainerData& out) { return parse(text, out); }

std::string container_file_text(const ContainerData& data) { return serialize(data); }

int key_index(DWORD key_spec) {
    if (key_spec == AT_KEYEXCHANGE) return 0;
    if (key_spec == AT_SIGNATURE) return 1;
    return -1;
}

DWORD store_root(std::string& out, bool create) {
    const char* env = getenv("GOSTCSP_STORE");
    std::string root;
    if (env && *env) {
        root = env;
    } else {
        const char* xdg = getenv("XDG_DATA_HOME");
        if (xdg && xdg[0] == '/') {
            root = std::string(xdg) + "/gostcsp";
        } else {
            std::string home = home_dir();
            if (home.empty()) return NTE_FAIL;
            root = home + "/.local/share/gostcsp";
        }
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (create) {
        bool ok = root[0] == '/' ? make_dirs(root) : make_dir(root);
        if (!ok) return NTE_FAIL;
    }
    DWORD e = trust_entry(root, true, true);
    if (e == static_cast<DWORD>(NTE_BAD_KEYSET) && !create) e = 0;  // no store yet: nothing in it
    if (e) return e;
    out = root;
    return 0;
}

DWORD find_container(Location& loc, ContainerData& data, std::string& dir) {
    if (loc.kind == StoreKind::Card) {
        if (!valid_card_serial(loc.serial)) return NTE_BAD_KEYSET;
        std::string root;
        if (DWORD e = store_root(root, false)) return e;
        if (DWORD e = trust_entry(root + "/" + kCardsDir, true)) return e;
        if (loc.name.empty()) {
            std::vector<std::string> names;
            containers_in(card_dir(root, loc.serial), names);
            if (names.empty()) return NTE_BAD_KEYSET;
            loc.name = names.front();
        }
        if (!valid_container_name(loc.name)) return NTE_BAD_KEYSET;
        std::string d = card_dir(root, loc.serial) + "/" + encode_file_name(loc.name);
        if (DWORD e = read_container(d, data)) return e;
        dir = d;
        return 0;
    }
    if (!valid_container_name(loc.name)) return NTE_BAD_KEYSET;
    std::string root;
    if (DWORD e = store_root(root, false)) return e;
    StoreKind kinds[2] = {StoreKind::HDImage, StoreKind::Registry};
    for (StoreKind k : kinds) {
        if (loc.kind != StoreKind::Any && loc.kind != k) continue;
        std::string d = store_dir(root, k) + "/" + encode_file_name(loc.name);
        DWORD e = read_container(d, data);
        if (e == static_cast<DWORD>(NTE_BAD_KEYSET)) continue;
        if (e) return e;
        loc.kind = k;
        dir = d;
        return 0;
    }
    return NTE_BAD_KEYSET;
}

DWORD list_containers(std::vector<Location>& out) {
    out.clear();
    std::string root;
    if (DWORD e = store_root(root, false)) return e;
    StoreKind kinds[2] = {StoreKind::HDImage, StoreKind::Registry};
    for (StoreKind k : kinds) {
        std::vector<std::string> names;
        containers_in(store_dir(root, k), names);
        for (const std::string& n : names) {
            Location loc;
            loc.kind = k;
            loc.name = n;
            out.push_back(loc);
        }
    }
    return 0;
}

DWORD create_container(const Location& loc, const ContainerData& data) {
    bool card = loc.kind == StoreKind::Card;
    if ((loc.kind != StoreKind::HDImage && loc.kind != StoreKind::Registry && !card) ||
        !valid_container_name(loc.name) || (card && !valid_card_serial(loc.serial)))
        return NTE_BAD_KEYSET;
    std::string root;
    if (DWORD e = store_root(root, true)) return e;
    std::string sd = holder_dir(root, loc);
    if (!card && !make_dir(sd)) return NTE_FAIL;
    DWORD trust = card ? trust_entry(root + "/" + kCardsDir, true) : 0;
    if (!trust) trust = trust_entry(sd, true);
    if (trust) return trust;
    std::string final_dir = sd + "/" + encode_file_name(loc.name);
    struct stat st;
    if (lstat(final_dir.c_str(), &st) == 0) return NTE_EXISTS;
    std::string tmp = sd + "/.new-XXXXXX";
    if (!mkdtemp(&tmp[0])) return NTE_FAIL;
    bool ok = write_file_atomic(tmp, kContainerFile, serialize(data)) && write_file_atomic(tmp, kTriesFile, "0\n");
    if (ok && rename(tmp.c_str(), final_dir.c_str()) != 0) {
        remove_tree(tmp);
        return (errno == EEXIST || errno == ENOTEMPTY) ? NTE_EXISTS : NTE_FAIL;
    }
    if (!ok) {
        remove_tree(tmp);
        return NTE_FAIL;
    }
    sync_dir(sd);
    return 0;
}

DWORD replace_container(const std::string& dir, const ContainerData& data) {
    return write_file_atomic(dir, kContainerFile, serialize(data)) ? 0 : NTE_FAIL;
}

DWORD delete_container(const Location& loc) {
    Location l = loc;
    ContainerData data;
    std::string dir;
    DWORD e = find_container(l, data, dir);
    if (e && e != static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD)) return e;
    if (e) {
        // A damaged container can still be deleted.
        std::string root;
        if (store_root(root, false) || l.kind == StoreKind::Any || l.name.empty()) return e;
        dir = holder_dir(root, l) + "/" + encode_file_name(l.name);
    }
    size_t slash = dir.rfind('/');
    std::string gone = dir.substr(0, slash) + "/.del-XXXXXX";
    if (!mkdtemp(&gone[0])) return NTE_FAIL;
    // Renaming onto the empty folder takes the container out of sight in one step.
    if (rename(dir.c_str(), gone.c_str()) != 0) {
        rmdir(gone.c_str());
        return NTE_FAIL;
    }
    remove_tree(gone);
    return 0;
}

namespace {
const unsigned char kAtrMarker[] = {0x47, 0x43, 0x01};
}

Bytes card_atr(const std::string& serial) {
    Bytes atr(2 + sizeof kAtrMarker + serial.size());
    atr[0] = 0x3B;
    atr[1] = static_cast<unsigned char>(sizeof kAtrMarker + serial.size());
    memcpy(&atr[2], kAtrMarker, sizeof kAtrMarker);
    if (!serial.empty()) memcpy(&atr[2 + sizeof kAtrMarker], serial.data(), serial.size());
    return atr;
}

std::string atr_text(const Bytes& atr) {
    std::string s;
    for (unsigned char c : atr) {
        if (!s.empty()) s += ' ';
        s += compat::to_hex(&c, 1, compat::HexCase::Upper);
    }
    return s;
}

bool serial_from_atr(const unsigned char* atr, size_t len, std::string& serial) {
    serial.clear();
    if (!atr || len < 2 || atr[0] != 0x3B || (atr[1] & 0xF0) != 0) return false;
    size_t k = atr[1] & 0x0F;
    if (len != 2 + k || k <= sizeof kAtrMarker || memcmp(atr + 2, kAtrMarker, sizeof kAtrMarker) != 0) return false;
    std::string s(reinterpret_cast<const char*>(atr) + 2 + sizeof kAtrMarker, k - sizeof kAtrMarker);
    if (!valid_card_serial(s)) return false;
    serial = s;
    return true;
}

DWORD create_card(const std::string& serial) {
    if (!valid_card_serial(serial)) return NTE_BAD_KEYSET;
    std::string root;
    if (DWORD e = store_root(root, true)) return e;
    if (!make_dir(root + "/" + kCardsDir)) return NTE_FAIL;
    if (DWORD e = trust_entry(root + "/" + kCardsDir, true)) return e;
    if (mkdir(card_dir(root, serial).c_str(), 0700) != 0) return errno == EEXIST ? NTE_EXISTS : NTE_FAIL;
    return 0;
}

DWORD delete_card(const std::string& serial) {
    if (!valid_card_serial(serial)) return NTE_BAD_KEYSET;
    std::string root;
    if (DWORD e = store_root(root, false)) return e;
    std::string dir = card_dir(root, serial);
    if (DWORD e = trust_entry(root + "/" + kCardsDir, true)) return e;
    if (DWORD e = trust_entry(dir, true)) return e;
    std::string gone = root + "/" + kCardsDir + "/.del-XXXXXX";
    if (!mkdtemp(&gone[0])) return NTE_FAIL;
    // Out of sight in one step, then its containers go one by one.
    if (rename(dir.c_str(), gone.c_str()) != 0) {
        rmdir(gone.c_str());
        return NTE_FAIL;
    }
    if (Dir d{opendir(gone.c_str())}) {
        while (struct dirent* e = readdir(d.get())) {
            std::string n = e->d_name;
            if (n != "." && n != "..") remove_tree(gone + "/" + n);
        }
    }
    rmdir(gone.c_str());
    return 0;
}

std::string refused_entry() { return refused_path; }

bool card_exists(const std::string& serial) {
    std::string root;
    return valid_card_serial(serial) && !store_root(root, false) && trusted_dir(root + "/" + kCardsDir) &&
           trusted_dir(card_dir(root, serial));
}

DWORD list_cards(std::vector<std::string>& serials) {
    serials.clear();
    std::string root;
    if (DWORD e = store_root(root, false)) return e;
    if (!trusted_dir(root + "/" + kCardsDir)) return 0;
    Dir d{opendir((root + "/" + kCardsDir).c_str())};
    if (!d) return 0;
    while (struct dirent* e = readdir(d.get())) {
        std::string n = e->d_name;
        if (valid_card_serial(n) && trusted_dir(card_dir(root, n))) serials.push_back(n);
    }
    std::sort(serials.begin(), serials.end());
    return 0;
}

DWORD list_card_containers(const std::string& serial, std::vector<std::string>& names) {
    names.clear();
    if (!valid_card_serial(serial)) return NTE_BAD_KEYSET;
    std::string root;
    if (DWORD e = store_root(root, false)) return e;
    if (trusted_dir(root + "/" + kCardsDir)) containers_in(card_dir(root, serial), names);
    return 0;
}

TryLock::~TryLock() {
    if (m_fd >= 0) close(m_fd);  // releases the lock
}

DWORD TryLock::lock(const std::string& dir, bool shared) {
    if (m_fd >= 0) return NTE_FAIL;
    // The file is there but for a container made before it was: opening without O_CREAT spares
    // the folder's lock, for which threads signing with one container would queue.
    std::string path = dir + "/" + kTriesFile;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno != ELOOP) return NTE_FAIL;
        refused_path = path;
        return kStoreUntrusted;
    }
    struct stat st;
    DWORD trust = fstat(fd, &st) == 0 ? trust_stat(st, false, path) : static_cast<DWORD>(NTE_FAIL);
    if (trust) {
        close(fd);
        return trust;
    }
    m_shared = shared;
    while (flock(fd, shared ? LOCK_SH : LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return NTE_FAIL;
        }
    }
    char buf[32] = {0};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    unsigned v = 0;
    if (n > 0) {
        std::string s(buf, static_cast<size_t>(n));
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        // A damaged count counts as blocked: never as a fresh start.
        if (!parse_unsigned(s, 0xFFFFFFFFu, v)) v = 0xFFFFFFFFu;
    }
    m_fd = fd;
    m_failed = v;
    return 0;
}

DWORD TryLock::set_failed(unsigned n) {
    if (m_fd < 0 || m_shared) return NTE_FAIL;
    // Fixed width, so one write replaces the count in place and no moment shows an empty file.
    char s[16];
    int len = snprintf(s, sizeof s, "%010u\n", n);
    if (pwrite(m_fd, s, static_cast<size_t>(len), 0) != len || ftruncate(m_fd, len) != 0) return NTE_FAIL;
    fsync(m_fd);
    m_failed = n;
    return 0;
}

}  // namespace gostcsp
