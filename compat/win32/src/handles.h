// Kernel-object handles of the POSIX stand-in: each handle is a heap object that
// CloseHandle releases; the table rejects handles that were never issued or are closed.
#ifndef COMPAT_WIN32_HANDLES_H
#define COMPAT_WIN32_HANDLES_H

#include <windows.h>

namespace compat {

struct KernelObject {
    virtual ~KernelObject() = default;
};

HANDLE register_handle(KernelObject* object);

}  // namespace compat

#endif
