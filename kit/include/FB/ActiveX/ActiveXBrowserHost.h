// The browser host of one ActiveX control: its page (through the control's client site), the
// conversions between COM VARIANTs and script values, the COM wrappers of the plug-in's script
// objects, and calls posted to the control's apartment thread.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oaidl.h>

#include <map>
#include <mutex>
#include <vector>

#include "FB/BrowserHost.h"
#include "FB/JSObject.h"

struct IDispatchEx;

namespace FB {
namespace ActiveX {

class ActiveXBrowserHost;
typedef boost::shared_ptr<ActiveXBrowserHost> ActiveXBrowserHostPtr;

class ActiveXBrowserHost : public BrowserHost {
public:
    // Made on the control's apartment thread, which becomes the host's main thread.
    ActiveXBrowserHost();
    ~ActiveXBrowserHost() override;

    // The control's client site (may be null); the page window is reached through it.
    void setClientSite(IOleClientSite* site);
    JSObjectPtr getWindowObject() override;
    void shutdown() override;

    // Script value of a VARIANT: strings as wide text, our own script objects as themselves,
    // page objects as page objects (FB::JSObject).
    variant getVariant(const VARIANT* value);
    // VARIANT of a script value; the caller owns it (VariantClear). An unsigned int becomes an
    // unsigned 32-bit number; lists and maps become script objects of the kit.
    HRESULT getComVariant(VARIANT* out, const variant& value);

    // The COM object through which the page reaches one of our script objects, with one reference
    // for the caller; the host keeps the script object alive until releaseRetainedObjects.
    IDispatch* getWrapper(const JSAPIPtr& api);
    void forgetWrapper(IDispatch* wrapper);

    // Releases a page object on the main thread, later when called on another thread.
    void releaseOnMainThread(IUnknown* object);

protected:
    bool postToMainThread(uint64_t id) override;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void drainReleases();

    HWND m_window;  // message-only window of the apartment thread
    IOleClientSite* m_site;
    std::mutex m_releaseLock;
    std::vector<IUnknown*> m_releases;
    struct Wrapper {
        IDispatch* dispatch;
        JSAPIWeakPtr api;
    };
    std::map<const JSAPI*, Wrapper> m_wrappers;
};

// A page object (a function, the window...) held through its IDispatch.
class IDispatchAPI : public JSObject {
public:
    IDispatchAPI(IDispatch* object, const ActiveXBrowserHostPtr& host);
    ~IDispatchAPI() override;

    IDispatch* getIDispatch() const { return m_object; }

    void getMemberNames(std::vector<std::string>& names) const override;
    size_t getMemberCount() const override;
    bool HasMethod(const std::string& name) const override;
    bool HasProperty(const std::string& name) const override;
    bool HasProperty(int index) const override;
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    variant GetProperty(int index) override;
    void SetProperty(int index, const variant& value) override;
    void RemoveProperty(const std::string& name) override;
    variant Invoke(const std::string& name, const VariantList& args) override;

private:
    ActiveXBrowserHostPtr usableHost() const;
    bool findId(const std::string& name, bool ensure, DISPID* id) const;
    variant call(DISPID id, WORD flags, const VariantList& args, bool put);
    IDispatch* m_object;
    DWORD m_thread;  // the apartment thread that handed the object over
};

}  // namespace ActiveX
}  // namespace FB

namespace FB {
namespace ActiveX {
// The kit's read-only script objects for a list ("length", "0", "1", ...) and a map.
JSAPIPtr makeListAPI(const VariantList& list);
JSAPIPtr makeMapAPI(const VariantMap& map);
// A window class of the module, registered on first use and unregistered when the DLL goes.
const wchar_t* moduleWindowClass(const wchar_t* name, WNDPROC proc);
}  // namespace ActiveX
}  // namespace FB

// Hook of the plug-in module: a new COMJavascriptObject of its own class for api, with one
// reference for the caller.
IDispatch* activeXScriptObject(const FB::ActiveX::ActiveXBrowserHostPtr& host, const FB::JSAPIPtr& api);
