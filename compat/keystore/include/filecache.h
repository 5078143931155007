// Container files read before, kept with the file's identity (device, inode, size, change and
// modification times), so that opening a container reads and parses its file only when it has
// changed: every change to a container file renames a new file into place.
#ifndef COMPAT_CRYPT_PROVIDER_FILECACHE_H
#define COMPAT_CRYPT_PROVIDER_FILECACHE_H

#include "store.h"

#include <sys/stat.h>

#include <string>

namespace gostcsp {

// Files kept at most; the one used longest ago goes first.
const size_t kFileCacheEntries = 64;

// True and the data when the file at path was read before with this identity.
bool cached_container_file(const std::string& path, const struct stat& st, ContainerData& out);

// Keeps what was read from the file while it had this identity.
void remember_container_file(const std::string& path, const struct stat& st, const ContainerData& data);

}  // namespace gostcsp

#endif
