// The kit's COM module on Windows: its class table, the counts that decide whether the DLL may
// be unloaded, the module's path, and the registration through the system's registrar.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

namespace FB {
namespace ActiveX {

// The kit's application ID: the APPID replacement of the module's registry scripts.
extern const wchar_t kitAppId[];

// One replacement of a registry script; a table ends with an entry whose name is null.
struct RegistryReplacement {
    const wchar_t* name;
    const wchar_t* value;
};

// One class of the module's COM class table; the table ends with an entry whose clsid is null.
struct ClassEntry {
    const CLSID* clsid;
    HRESULT (*create)(REFIID iid, void** out);  // a new object, asked for iid
    HRESULT (*updateRegistry)(bool install);  // the class's registration function
};

// Live objects and LockServer locks; DllCanUnloadNow answers S_OK only when both are 0.
void objectCreated();
void objectDestroyed();
void lockModule();
void unlockModule();

HINSTANCE moduleHandle();
// The DLL's full path as the loader gives it (empty when it does not fit the path buffer).
std::wstring modulePath();
// The same in UTF-8, as the kit hands it to plug-in objects.
std::string modulePathUtf8();

// Runs the module's REGISTRY resource `id` through the system registrar, registering or
// unregistering, with the replacements of `map` (may be null) besides Module, Module_Raw
// (the module path, single quotes doubled) and APPID. Returns the registrar's result.
HRESULT runRegistryResource(UINT id, bool install, const RegistryReplacement* map);

// Runs the registration function of every class of the table.
HRESULT updateClassRegistry(bool install);

}  // namespace ActiveX
}  // namespace FB

// Hook of the plug-in module: its COM class table.
const FB::ActiveX::ClassEntry* activeXClassTable();
