// FB::ActiveX::COMJavascriptObject: the COM object through which Internet Explorer's script
// reaches one of the plug-in's script objects other than the control's own (results that are
// objects, lists and maps). The kit makes it; it is not in the module's class table.
#pragma once

#include "FB/ActiveX/JSAPI_IDispatchEx.h"

namespace FB {
namespace ActiveX {

template <const CLSID* Clsid, class I, const IID* EventsIid, const GUID* Libid>
class COMJavascriptObject : public ComObjectBase,
                            public JSAPI_IDispatchEx<COMJavascriptObject<Clsid, I, EventsIid, Libid>, I>,
                            public IConnectionPointContainer {
    typedef JSAPI_IDispatchEx<COMJavascriptObject, I> Bridge;

public:
    // A new wrapper of api with one reference for the caller. It holds api weakly: the host keeps
    // the script object alive for the page.
    static IDispatch* create(const ActiveXBrowserHostPtr& host, const JSAPIPtr& api) {
        COMJavascriptObject* object = new COMJavascriptObject(host, api);
        object->AddRef();
        return static_cast<I*>(object);
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IDispatchEx) || iid == __uuidof(I)) {
            *out = static_cast<I*>(this);
        } else if (iid == IID_IConnectionPointContainer) {
            *out = static_cast<IConnectionPointContainer*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override { return m_events.enumerate(points); }
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        return m_events.find(iid, point);
    }

private:
    COMJavascriptObject(const ActiveXBrowserHostPtr& host, const JSAPIPtr& api)
        : Bridge(std::string()), m_events(this, *EventsIid), m_host(host) {
        JSAPIWeakPtr weak = api;
        this->m_bridge.setSource([weak]() { return weak.lock(); }, host);
    }
    ~COMJavascriptObject() override {
        m_events.clear();
        if (m_host) m_host->forgetWrapper(static_cast<I*>(this));
    }

    ConnectionPoint m_events;
    ActiveXBrowserHostPtr m_host;
};

}  // namespace ActiveX
}  // namespace FB
