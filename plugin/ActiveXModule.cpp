// The plug-in's ActiveX side: the control class and the COM script-object class on the
// plug-in's identity, the module's class table, and the class registration with its registry
// script, its replacements and the allowed sites.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "FB/ActiveX/CFBControl.h"
#include "FB/ActiveX/COMJavascriptObject.h"
#include "FB/ActiveX/COMModule.h"

#include "RegistrationSites.h"
#include "TovuLib.h"
#include "identity.h"

namespace {

typedef FB::ActiveX::CFBControl<&CLSID_FBControl0, FBCONTROL0_MIMETYPE, IFBControl, &DIID_IFBComEventSource,
                                &LIBID_TovuLib>
    CFBControl0;
typedef FB::ActiveX::COMJavascriptObject<&CLSID_FBComJavascriptObject, IFBComJavascriptObject, &DIID_IFBComEventSource,
                                         &LIBID_TovuLib>
    CFBComJavascriptObject;

const wchar_t allowedDomainsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats\\{3f7d2e90-4b1c-5a86-9d02-c5e8a1f04b37}\\iexplore"
    L"\\AllowedDomains";

// A site becomes one key name: it must be a name on its own, not a path of keys.
bool usableSite(const std::wstring& site) {
    if (site.empty() || site.size() > 255) return false;
    for (wchar_t c : site)
        if (c < 0x20 || c == L'\\' || c == 0x7F) return false;
    return true;
}

// One empty key per allowed site below AllowedDomains (the class script has just written it
// afresh: its Stats entry is ForceRemove, so sites of an earlier registration are gone).
HRESULT writeAllowedSites() {
    std::vector<std::string> sites = registrationSites();
    if (sites.empty()) return S_OK;
    HKEY domains = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, allowedDomainsKey, 0, nullptr, 0, KEY_CREATE_SUB_KEY, nullptr,
                              &domains, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    HRESULT result = S_OK;
    for (const std::string& site : sites) {
        std::wstring name = FB::ActiveX::wideFromUtf8(site);
        if (!usableSite(name)) continue;  // not a key name: the list's reader reports such lines
        HKEY key = nullptr;
        rc = RegCreateKeyExW(domains, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr);
        if (rc == ERROR_SUCCESS) RegCloseKey(key);
        else if (SUCCEEDED(result)) result = HRESULT_FROM_WIN32(rc);
    }
    RegCloseKey(domains);
    return result;
}

// Unregistration: the site keys go first. They are not in the script, and a registrar that
// removes keys one by one leaves a key that still has subkeys, with the whole Stats entry.
void removeAllowedSites() {
    HKEY domains = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, allowedDomainsKey, 0, KEY_ALL_ACCESS, &domains) != ERROR_SUCCESS) return;
    RegDeleteTreeW(domains, nullptr);
    RegCloseKey(domains);
}

}  // namespace

// The replacements of the class script: LIBID as StringFromGUID2 writes it, and THREADING.
// Built on the first call, kept until the module is unloaded.
const FB::ActiveX::RegistryReplacement* registryMap() {
    static wchar_t libid[40];
    static std::wstring threading;
    static FB::ActiveX::RegistryReplacement map[3];
    if (!map[0].name) {
        map[0].name = L"LIBID";
        if (StringFromGUID2(LIBID_TovuLib, libid, 40) == 0) libid[0] = L'\0';
        map[0].value = libid;
        threading = L"Apartment";
        map[1].name = L"THREADING";
        map[1].value = threading.c_str();
        map[2].name = nullptr;
        map[2].value = nullptr;
    }
    return map;
}

// The control class's registration: REGISTRY 103 with registryMap, then the allowed sites
// (unregistration: the allowed sites, then the script).
HRESULT applyClassRegistry(bool install) {
    if (!install) removeAllowedSites();
    HRESULT hr = FB::ActiveX::runRegistryResource(103, install, registryMap());
    if (SUCCEEDED(hr) && install) hr = writeAllowedSites();
    return hr;
}

const FB::ActiveX::ClassEntry* activeXClassTable() {
    static const FB::ActiveX::ClassEntry table[] = {
        {&CLSID_FBControl0, &CFBControl0::create, &applyClassRegistry},
        {nullptr, nullptr, nullptr},
    };
    return table;
}

IDispatch* activeXScriptObject(const FB::ActiveX::ActiveXBrowserHostPtr& host, const FB::JSAPIPtr& api) {
    return CFBComJavascriptObject::create(host, api);
}
