// The file stores: one root ($GOSTCSP_STORE, else "gostcsp" under the user's data home), a
// folder per store word (HDIMAGE, REGISTRY) and a folder per container holding the file
// "container" (certificates, sealed keys, try limit) and the file "tries" (failed PIN tries,
// locked with flock while it is read and changed). Folders are 0700, files 0600; every
// change is written to a temporary file or folder first and renamed into place.
#ifndef COMPAT_CRYPT_PROVIDER_STORE_H
#define COMPAT_CRYPT_PROVIDER_STORE_H

#include <wincrypt.h>

#include "names.h"
#include "seal.h"

#include <string>
#include <vector>

#ifndef NTE_KEYSET_ENTRY_BAD
#define NTE_KEYSET_ENTRY_BAD ((HRESULT)0x8009001AL)
#endif

namespace gostcsp {

const unsigned kDefaultMaxTries = 10;
const unsigned kMaxTriesLimit = 1000;

struct KeyRecord {
    bool present = false;
    Bytes cert;  // DER
    SealedKey sealed;
};

struct ContainerData {
    unsigned max_tries = kDefaultMaxTries;
    KeyRecord keys[2];  // AT_KEYEXCHANGE, AT_SIGNATURE
};

// 0 for AT_KEYEXCHANGE, 1 for AT_SIGNATURE, -1 otherwise.
int key_index(DWORD key_spec);

// The text of a container file, and back; false for anything that is not one.
std::string container_file_text(const ContainerData& data);
bool parse_container_file(const std::string& text, ContainerData& out);

// The store's root folder, made (0700) when create is set. 0 or NTE_FAIL.
DWORD store_root(std::string& out, bool create);

// Finds a container (a Location of kind Any is resolved to the store that holds it) and
// reads it. NTE_BAD_KEYSET when there is none, NTE_KEYSET_ENTRY_BAD when its file is damaged.
DWORD find_container(Location& loc, ContainerData& data, std::string& dir);

// Every container of the file stores, HDIMAGE first, each sorted by name.
DWORD list_containers(std::vector<Location>& out);

// Makes a new container in one step; NTE_EXISTS when the name is taken.
DWORD create_container(const Location& loc, const ContainerData& data);
// Rewrites the container file of an existing container in one step.
DWORD replace_container(const std::string& dir, const ContainerData& data);
// Removes a container; NTE_BAD_KEYSET when there is none.
DWORD delete_container(const Location& loc);

// Exclusive lock on a container's try count, across threads and processes.
class TryLock {
public:
    TryLock() = default;
    ~TryLock();
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;
    DWORD lock(const std::string& dir);
    unsigned failed() const { return failed_; }
    DWORD set_failed(unsigned n);

private:
    int fd_ = -1;
    unsigned failed_ = 0;
};

}  // namespace gostcsp

#endif
