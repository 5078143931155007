// The C edge of the stand-ins. Every exported call is a noexcept function-try-block whose
// handler is one of these, so no exception leaves through a C frame, and each is mapped in one
// place: memory running out to the call family's "no memory" code, anything else to its
// generic failure. It lives with the Windows basics, whose own calls use it and whose headers
// every stand-in sees.
#ifndef COMPAT_EDGE_H
#define COMPAT_EDGE_H

#include <windows.h>

#include <new>

namespace compat {

// Inside a handler: the code for the exception being handled.
inline DWORD exception_code(DWORD no_memory, DWORD other) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return no_memory;
    } catch (...) {
        return other;
    }
}

// Inside a handler: sets the last error for the exception and returns the call's failure value.
template <class R>
R edge_failure(R failure, DWORD no_memory = ERROR_NOT_ENOUGH_MEMORY, DWORD other = ERROR_GEN_FAILURE) noexcept {
    SetLastError(exception_code(no_memory, other));
    return failure;
}

}  // namespace compat

#endif
