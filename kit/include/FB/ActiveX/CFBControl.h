// FB::ActiveX::CFBControl: the ActiveX control through which Internet Explorer embeds the
// plug-in: one per embedded element, holding one plug-in object for its whole life. Its script
// calls go through the kit's IDispatchEx bridge to the plug-in object's script object.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <objsafe.h>
#include <olectl.h>

#include <memory>

#include "FB/ActiveX/COMModule.h"
#include "FB/ActiveX/ControlWindow.h"
#include "FB/ActiveX/JSAPI_IDispatchEx.h"
#include "FB/FactoryBase.h"

namespace FB {
namespace ActiveX {

// What the control does that does not depend on its template arguments.
class ControlCore {
public:
    ControlCore();
    ~ControlCore();

    // Step 3 of the construction: the plug-in object from the factory, for the MIME type.
    void makePluginObject(const std::string& mimetype);
    // Step 5, and the host: the module path and a browser host of this apartment.
    void attach(DispatchBridge& bridge);

    PluginCorePtr core() const { return m_core; }
    const ActiveXBrowserHostPtr& host() const { return m_host; }

    HRESULT setClientSite(IOleClientSite* site);
    HRESULT getClientSite(IOleClientSite** site);
    HRESULT advise(IAdviseSink* sink, DWORD* connection);
    HRESULT unadvise(DWORD connection);
    HRESULT enumAdvise(IEnumSTATDATA** advise);
    HRESULT inPlaceActivate(IOleClientSite* site);
    HRESULT inPlaceDeactivate();
    HRESULT setObjectRects(LPCRECT position);
    HWND window() const { return m_window ? m_window->handle() : nullptr; }
    HRESULT loadParams(IPropertyBag* bag);
    // The instance is ready: its script object is made, then the kit's readiness work.
    void becomeReady();
    // The instance ends: the window goes, the plug-in object shuts down, the host follows.
    void shutdown();

private:
    PluginCorePtr m_core;
    ActiveXBrowserHostPtr m_host;
    IOleClientSite* m_site;
    IOleInPlaceSite* m_inPlaceSite;
    IOleAdviseHolder* m_adviseHolder;
    std::unique_ptr<ControlWindow> m_window;
    VariantMap m_params;
    bool m_shutDown;
};

template <const CLSID* Clsid, const char* MimeType, class I, const IID* EventsIid, const GUID* Libid>
class CFBControl : public ComObjectBase,
                   public JSAPI_IDispatchEx<CFBControl<Clsid, MimeType, I, EventsIid, Libid>, I>,
                   public IOleObject,
                   public IOleInPlaceObject,
                   public IViewObject2,
                   public IPersistPropertyBag,
                   public IConnectionPointContainer,
                   public IObjectSafety {
    typedef JSAPI_IDispatchEx<CFBControl, I> Bridge;

public:
    // The class factory's creation function.
    static HRESULT create(REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        CFBControl* control;
        try {
            control = new CFBControl();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
        control->AddRef();
        HRESULT hr = control->QueryInterface(iid, out);
        control->Release();
        return hr;
    }

    // IUnknown.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IDispatchEx) || iid == __uuidof(I))
            *out = static_cast<I*>(this);
        else if (iid == IID_IOleObject) *out = static_cast<IOleObject*>(this);
        else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject) *out = static_cast<IOleInPlaceObject*>(this);
        else if (iid == IID_IViewObject || iid == IID_IViewObject2) *out = static_cast<IViewObject2*>(this);
        else if (iid == IID_IPersist || iid == IID_IPersistPropertyBag) *out = static_cast<IPersistPropertyBag*>(this);
        else if (iid == IID_IConnectionPointContainer) *out = static_cast<IConnectionPointContainer*>(this);
        else if (iid == IID_IObjectSafety) *out = static_cast<IObjectSafety*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    // IOleObject.
    STDMETHODIMP SetClientSite(IOleClientSite* site) override { return m_control.setClientSite(site); }
    STDMETHODIMP GetClientSite(IOleClientSite** site) override { return m_control.getClientSite(site); }
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP Close(DWORD) override {
        m_control.shutdown();
        return S_OK;
    }
    STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        if (moniker) *moniker = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD, IDataObject** data) override {
        if (data) *data = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT) override {
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE: return m_control.inPlaceActivate(site);
        case OLEIVERB_HIDE: return m_control.inPlaceDeactivate();
        default: return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
        }
    }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** verbs) override { return OleRegEnumVerbs(*Clsid, verbs); }
    STDMETHODIMP Update() override { return S_OK; }
    STDMETHODIMP IsUpToDate() override { return S_OK; }
    STDMETHODIMP GetUserClassID(CLSID* clsid) override { return writeOut<CLSID>(clsid, *Clsid); }
    // The name comes from the registration: the CLSID key's default value.
    STDMETHODIMP GetUserType(DWORD form, LPOLESTR* type) override { return OleRegGetUserType(*Clsid, form, type); }
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override {
        if (!size) return E_POINTER;
        if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        m_extent = *size;
        return S_OK;
    }
    STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override {
        if (!size) return E_POINTER;
        if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        *size = m_extent;
        return S_OK;
    }
    STDMETHODIMP Advise(IAdviseSink* sink, DWORD* connection) override { return m_control.advise(sink, connection); }
    STDMETHODIMP Unadvise(DWORD connection) override { return m_control.unadvise(connection); }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** advise) override { return m_control.enumAdvise(advise); }
    STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override {
        return OleRegGetMiscStatus(*Clsid, aspect, status);
    }
    STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // IOleWindow and IOleInPlaceObject.
    STDMETHODIMP GetWindow(HWND* window) override {
        if (!window) return E_POINTER;
        *window = m_control.window();
        return *window ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP InPlaceDeactivate() override { return m_control.inPlaceDeactivate(); }
    STDMETHODIMP UIDeactivate() override { return S_OK; }
    STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT) override { return m_control.setObjectRects(position); }
    STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }

    // IViewObject2. The control draws in its own window; a drawing asked of it is empty.
    STDMETHODIMP Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC, LPCRECTL bounds, LPCRECTL,
                      BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) override {
        if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        return bounds ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) override {
        if (colors) *colors = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP Freeze(DWORD, LONG, void*, DWORD* freeze) override {
        if (freeze) *freeze = 0;
        return E_NOTIMPL;
    }
    STDMETHODIMP Unfreeze(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override {
        if (sink) sink->AddRef();
        if (m_viewSink) m_viewSink->Release();
        m_viewSink = sink;
        m_viewAspects = aspects;
        m_viewFlags = flags;
        return S_OK;
    }
    STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override {
        if (aspects) *aspects = m_viewAspects;
        if (flags) *flags = m_viewFlags;
        if (sink) {
            *sink = m_viewSink;
            if (m_viewSink) m_viewSink->AddRef();
        }
        return S_OK;
    }
    STDMETHODIMP GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override {
        return static_cast<IOleObject*>(this)->GetExtent(aspect, size);
    }

    // IPersistPropertyBag: the page's <param> values become the plug-in object's parameters.
    STDMETHODIMP GetClassID(CLSID* clsid) override { return writeOut<CLSID>(clsid, *Clsid); }
    STDMETHODIMP InitNew() override {
        m_control.becomeReady();
        return S_OK;
    }
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog*) override { return m_control.loadParams(bag); }
    STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return S_OK; }

    // IConnectionPointContainer.
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override { return m_events.enumerate(points); }
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        return m_events.find(iid, point);
    }

    // IObjectSafety: Internet Explorer scripts the control through its script interfaces only; on
    // which sites it runs without asking is the registration's AllowedDomains list.
    STDMETHODIMP GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override {
        if (!supported || !enabled) return E_POINTER;
        *supported = *enabled = 0;
        if (!scriptInterface(iid)) return E_NOINTERFACE;
        *supported = safeOptions;
        *enabled = m_safety;
        return S_OK;
    }
    STDMETHODIMP SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override {
        if (!scriptInterface(iid)) return E_NOINTERFACE;
        if (mask & ~safeOptions) return E_FAIL;
        m_safety = (m_safety & ~mask) | (enabled & mask);
        return S_OK;
    }

private:
    static const DWORD safeOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    static bool scriptInterface(REFIID iid) {
        return iid == IID_IDispatch || iid == __uuidof(IDispatchEx) || iid == __uuidof(I);
    }

    CFBControl()
        // 1. The control's defaults: the natural extent of 5080 by 5080 HIMETRIC units.
        // 2. The bridge, with a narrow copy of the MIME type.
        : Bridge(std::string(MimeType)),
          m_extent{5080, 5080},
          m_events(this, *EventsIid),
          m_viewSink(nullptr),
          m_viewAspects(0),
          m_viewFlags(0),
          m_safety(0) {
        // 3. The plug-in object from the factory; the factory reference goes at once.
        m_control.makePluginObject(std::string(MimeType));
        // 4. One more narrow copy of the MIME type; the other members started empty.
        m_mimetype = MimeType;
        // 5. The module path, and the browser host of this apartment.
        m_control.attach(this->m_bridge);
    }
    ~CFBControl() override {
        m_control.shutdown();
        m_events.clear();
        if (m_viewSink) m_viewSink->Release();
    }

    ControlCore m_control;
    SIZEL m_extent;
    ConnectionPoint m_events;
    IAdviseSink* m_viewSink;
    DWORD m_viewAspects;
    DWORD m_viewFlags;
    DWORD m_safety;
    std::string m_mimetype;
};

}  // namespace ActiveX
}  // namespace FB
