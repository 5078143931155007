// Small pieces shared by the kit's COM objects: reference counts that also count the module's
// live objects, and text between BSTRs and UTF-8.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <string>

#include "FB/ActiveX/COMModule.h"

namespace FB {
namespace ActiveX {

// Reference count of one COM object. The object counts as live for DllCanUnloadNow from its
// construction to its destruction.
class ComObjectBase {
protected:
    ComObjectBase() { objectCreated(); }
    virtual ~ComObjectBase() { objectDestroyed(); }
    ULONG addRef() { return ++m_refs; }
    ULONG release() {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{0};
};

std::wstring wideFromUtf8(const std::string& text);
std::string utf8FromWide(const std::wstring& text);
// A new BSTR of the UTF-8 text; the caller frees it.
BSTR newBstr(const std::string& text);

// E_POINTER for a null output, else writes the value.
template <typename T>
HRESULT writeOut(T* out, const T& value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace ActiveX
}  // namespace FB
