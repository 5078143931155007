// Registration of the module: DllRegisterServer, DllUnregisterServer and DllInstall. The
// registry scripts are run by the system's registrar (CLSID_Registrar, atl.dll); per user the
// HKCR part lands in the user's own classes.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <string>

#include "FB/ActiveX/COMModule.h"
#include "FB/FactoryBase.h"

namespace FB {
namespace ActiveX {

// The system registrar's interface, as it publishes it (IRegistrarBase, then IRegistrar). Not in
// an unnamed namespace: the compiler would take it that no class implements it.
struct IRegistrar : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;
    virtual HRESULT STDMETHODCALLTYPE ResourceRegisterSz(LPCOLESTR file, LPCOLESTR id, LPCOLESTR type) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResourceUnregisterSz(LPCOLESTR file, LPCOLESTR id, LPCOLESTR type) = 0;
    virtual HRESULT STDMETHODCALLTYPE FileRegister(LPCOLESTR file) = 0;
    virtual HRESULT STDMETHODCALLTYPE FileUnregister(LPCOLESTR file) = 0;
    virtual HRESULT STDMETHODCALLTYPE StringRegister(LPCOLESTR data) = 0;
    virtual HRESULT STDMETHODCALLTYPE StringUnregister(LPCOLESTR data) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResourceRegister(LPCOLESTR file, UINT id, LPCOLESTR type) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResourceUnregister(LPCOLESTR file, UINT id, LPCOLESTR type) = 0;
};

namespace {

const CLSID CLSID_Registrar = {0x44EC053A, 0x400F, 0x11D0, {0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3}};
const IID IID_IRegistrar = {0x44EC053B, 0x400F, 0x11D0, {0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3}};

// COM for the registrar while a registration runs, unless the caller has it already.
struct ComScope {
    HRESULT hr;
    ComScope() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

// While it lives, HKCR stands for the user's own classes (HKCU\Software\Classes).
class UserClasses {
public:
    UserClasses() : m_key(nullptr), m_result(S_OK) {
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &m_key, nullptr);
        if (rc == ERROR_SUCCESS) rc = RegOverridePredefKey(HKEY_CLASSES_ROOT, m_key);
        m_result = HRESULT_FROM_WIN32(rc);
    }
    ~UserClasses() {
        if (SUCCEEDED(m_result)) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        if (m_key) RegCloseKey(m_key);
    }
    HRESULT result() const { return m_result; }

private:
    HKEY m_key;
    HRESULT m_result;
};

std::wstring quotesDoubled(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        out += c;
        if (c == L'\'') out += c;
    }
    return out;
}

bool endsWithNoCase(const std::wstring& text, const std::wstring& suffix) {
    if (text.size() < suffix.size()) return false;
    return CompareStringOrdinal(text.c_str() + text.size() - suffix.size(), static_cast<int>(suffix.size()),
                                suffix.c_str(), static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring processPath() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return path;
}

// Per machine only for the installer's harvesting tool, whose file name ends with "heat.exe".
bool perUserByDefault() { return !endsWithNoCase(processPath(), L"heat.exe"); }

typedef HRESULT(WINAPI* RegisterForUser)(ITypeLib*, OLECHAR*, OLECHAR*);
typedef HRESULT(WINAPI* UnregisterForUser)(REFGUID, WORD, WORD, LCID, SYSKIND);

// An entry point of oleaut32 that older systems lack.
void* oleautEntry(const char* name) {
    HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
    return oleaut ? reinterpret_cast<void*>(GetProcAddress(oleaut, name)) : nullptr;
}

// TYPELIB 1 of the module, registered or unregistered; per user when the system offers it.
HRESULT updateTypeLib(bool install, bool perUser) {
    std::wstring path = modulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    if (install) {
        RegisterForUser forUser =
            perUser ? reinterpret_cast<RegisterForUser>(oleautEntry("RegisterTypeLibForUser")) : nullptr;
        hr = forUser ? forUser(library, &path[0], nullptr) : RegisterTypeLib(library, &path[0], nullptr);
    } else {
        TLIBATTR* attributes = nullptr;
        hr = library->GetLibAttr(&attributes);
        if (SUCCEEDED(hr)) {
            UnregisterForUser forUser =
                perUser ? reinterpret_cast<UnregisterForUser>(oleautEntry("UnRegisterTypeLibForUser")) : nullptr;
            hr = forUser ? forUser(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                   attributes->lcid, attributes->syskind)
                         : UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                             attributes->lcid, attributes->syskind);
            library->ReleaseTLibAttr(attributes);
        }
    }
    library->Release();
    return hr;
}

HRESULT fallback(bool install) {
    try {
        return sharedPluginFactory()->applyRegistryScript(install);
    } catch (...) {
        return E_FAIL;
    }
}

// Every step runs, registering in one order and unregistering in the reverse one; when a step
// fails, the factory's registry hook gives the result instead.
HRESULT updateServer(bool install, bool perUser) {
    ComScope com;
    std::unique_ptr<UserClasses> classes;
    if (perUser) classes.reset(new UserClasses());
    HRESULT failure = S_OK;
    auto step = [&failure](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(failure)) failure = hr;
    };
    if (classes) step(classes->result());
    if (install) step(runRegistryResource(101, true, nullptr));
    step(updateClassRegistry(install));
    step(updateTypeLib(install, perUser));
    if (!install) step(runRegistryResource(101, false, nullptr));
    return SUCCEEDED(failure) ? S_OK : fallback(install);
}

HRESULT registerServer(bool perUser) { return updateServer(true, perUser); }
HRESULT unregisterServer(bool perUser) { return updateServer(false, perUser); }

}  // namespace

HRESULT runRegistryResource(UINT id, bool install, const RegistryReplacement* map) {
    std::wstring path = modulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    ComScope com;
    IRegistrar* registrar = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar,
                                  reinterpret_cast<void**>(&registrar));
    if (FAILED(hr)) return hr;
    std::wstring quoted = quotesDoubled(path);
    hr = registrar->AddReplacement(L"Module", quoted.c_str());
    if (SUCCEEDED(hr)) hr = registrar->AddReplacement(L"Module_Raw", quoted.c_str());
    if (SUCCEEDED(hr)) hr = registrar->AddReplacement(L"APPID", kitAppId);
    for (const RegistryReplacement* r = map; SUCCEEDED(hr) && r && r->name; ++r)
        hr = registrar->AddReplacement(r->name, r->value);
    if (SUCCEEDED(hr))
        hr = install ? registrar->ResourceRegister(path.c_str(), id, L"REGISTRY")
                     : registrar->ResourceUnregister(path.c_str(), id, L"REGISTRY");
    registrar->Release();
    return hr;
}

}  // namespace ActiveX
}  // namespace FB

using namespace FB::ActiveX;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
    return registerServer(perUserByDefault());
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return unregisterServer(perUserByDefault());
}

// "user" (in any case) registers for the current user; a failed registration is undone.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine) {
    bool perUser =
        (commandLine && CompareStringOrdinal(commandLine, -1, L"user", -1, TRUE) == CSTR_EQUAL) || perUserByDefault();
    if (!install) return unregisterServer(perUser);
    HRESULT hr = registerServer(perUser);
    if (FAILED(hr)) unregisterServer(perUser);
    return hr;
}
