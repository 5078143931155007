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

// A store entry that another user owns or may write, or a symbolic link inside the store, is
// refused with this code (access denied).
const DWORD kStoreUntrusted = static_cast<DWORD>(NTE_PERM);
// The path of the entry this thread saw refused last.
std::string refused_entry();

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

// The store's root folder, made (0700) when create is set. 0, NTE_FAIL or kStoreUntrusted.
DWORD store_root(std::string& out, bool create);

// Finds a container (a Location of kind Any is resolved to the store that holds it) and
// reads it. NTE_BAD_KEYSET when there is none, NTE_KEYSET_ENTRY_BAD when its file is damaged.
DWORD find_container(Location& loc, ContainerData& data, std::string& dir);

// Every container of the file stores, HDIMAGE first, each sorted by name.
DWORD list_containers(std::vector<Location>& out);

// Cards: <root>/CARDS/<serial>/ holds the card's containers, each a folder as in the file
// stores. A Location of kind Card needs its serial; a card Location with no name stands for the
// card's first container in name order (UTF-8 byte order).
//
// The ATR of a card carries its serial: TS 3B, T0 0K (no interface bytes, K historical bytes),
// then the historical bytes 47 43 ("GC"), 01 (this layout) and the serial in ASCII; so
// K = 3 + the serial's length, at most 15. No TCK (T=0 only).
Bytes card_atr(const std::string& serial);
// "3B 07 47 43 01 30 30 34 32": upper-case hexadecimal bytes, one blank between.
std::string atr_text(const Bytes& atr);
// The serial a card's ATR carries; false for an ATR of any other layout.
bool serial_from_atr(const unsigned char* atr, size_t len, std::string& serial);

// Makes an empty card (NTE_EXISTS when there is one) or removes one with all its containers
// (NTE_BAD_KEYSET when there is none).
DWORD create_card(const std::string& serial);
DWORD delete_card(const std::string& serial);
bool card_exists(const std::string& serial);
// The serials of the cards in the store, sorted.
DWORD list_cards(std::vector<std::string>& serials);
// The container names (UTF-8) on a card, sorted.
DWORD list_card_containers(const std::string& serial, std::vector<std::string>& names);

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
    // Exclusive for a change; shared for a look that changes nothing (readers do not wait for
    // each other).
    DWORD lock(const std::string& dir, bool shared = false);
    unsigned failed() const { return m_failed; }
    DWORD set_failed(unsigned n);

private:
    int m_fd = -1;
    bool m_shared = false;
    unsigned m_failed = 0;
};

}  // namespace gostcsp

#endif
