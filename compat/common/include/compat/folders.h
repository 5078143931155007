// The user's folders on POSIX systems.
#ifndef COMPAT_COMMON_FOLDERS_H
#define COMPAT_COMMON_FOLDERS_H

#include <string>

namespace compat {

// The user's home folder: $HOME when it is an absolute path, else the password database's
// entry of the real user when that is absolute; empty when neither is.
std::string home_folder();

}  // namespace compat

#endif
