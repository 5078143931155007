// The one edge through which the browser enters the kit: every NPAPI callback runs its body
// through these, so that no exception unwinds into the browser's C frames. Out of memory
// becomes NPERR_OUT_OF_MEMORY_ERROR, anything else the call's generic failure.
#pragma once

#include <new>

#include "FB/npapi/npapi_abi.h"

namespace FB {
namespace Npapi {

template <typename F>
NPError guardedNPError(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return NPERR_OUT_OF_MEMORY_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

// For callbacks that answer with a value: `failed` when the body raised.
template <typename R, typename F>
R guardedValue(R failed, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

template <typename F>
void guardedVoid(F&& body) noexcept {
    try {
        body();
    } catch (...) {}
}

}  // namespace Npapi
}  // namespace FB
