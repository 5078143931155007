#include "compat/folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace compat {

std::string home_folder() {
    const char* h = getenv("HOME");
    if (h && *h == '/') return h;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && res->pw_dir[0] == '/')
        return res->pw_dir;
    return std::string();
}

}  // namespace compat
