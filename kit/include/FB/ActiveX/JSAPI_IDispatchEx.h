// FB::ActiveX::JSAPI_IDispatchEx: the IDispatchEx through which Internet Explorer's script calls
// a script object of the plug-in. Member names are resolved at run time: each name the object
// has gets a DISPID on first use, and calls, property reads and writes go to the FB::JSAPI.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <dispex.h>
#include <ocidl.h>
#include <olectl.h>

#include <map>
#include <string>
#include <vector>

#include <boost/function.hpp>

#include "FB/ActiveX/ActiveXBrowserHost.h"
#include "FB/ActiveX/ComObject.h"
#include "FB/JSAPI.h"

namespace FB {
namespace ActiveX {

// The non-template work of the bridge.
class DispatchBridge {
public:
    typedef boost::function<JSAPIPtr()> APISource;

    explicit DispatchBridge(const std::string& mimetype);

    void setSource(const APISource& api, const ActiveXBrowserHostPtr& host);
    const std::string& mimetype() const { return m_mimetype; }
    ActiveXBrowserHostPtr host() const { return m_host; }

    HRESULT getDispID(BSTR name, DWORD grfdex, DISPID* id);
    HRESULT getIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids);
    HRESULT invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
    HRESULT deleteMemberByName(BSTR name, DWORD grfdex);
    HRESULT deleteMemberByDispID(DISPID id);
    HRESULT getMemberProperties(DISPID id, DWORD fetch, DWORD* properties);
    HRESULT getMemberName(DISPID id, BSTR* name);
    HRESULT getNextDispID(DWORD grfdex, DISPID id, DISPID* next);

private:
    JSAPIPtr api() const;
    DISPID idOf(const std::string& name);
    bool nameOf(DISPID id, std::string& name) const;

    std::string m_mimetype;
    APISource m_api;
    ActiveXBrowserHostPtr m_host;
    std::map<std::string, DISPID> m_ids;
    std::vector<std::string> m_names;  // m_names[id - firstId]
};

// IDispatchEx (through the plug-in's interface I, which derives from it) of the class T.
template <class T, class I>
class JSAPI_IDispatchEx : public I {
public:
    explicit JSAPI_IDispatchEx(const std::string& mimetype) : m_bridge(mimetype) {}
    virtual ~JSAPI_IDispatchEx() = default;

    // IDispatch: the type library declares no members, so there is no type information.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override { return writeOut<UINT>(count, 0); }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return m_bridge.getIDsOfNames(names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argError) override {
        return m_bridge.invoke(id, flags, params, result, exception, argError);
    }

    // IDispatchEx.
    STDMETHODIMP GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
        return m_bridge.getDispID(name, grfdex, id);
    }
    STDMETHODIMP InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                          IServiceProvider*) override {
        return m_bridge.invoke(id, flags, params, result, exception, nullptr);
    }
    STDMETHODIMP DeleteMemberByName(BSTR name, DWORD grfdex) override {
        return m_bridge.deleteMemberByName(name, grfdex);
    }
    STDMETHODIMP DeleteMemberByDispID(DISPID id) override { return m_bridge.deleteMemberByDispID(id); }
    STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override {
        return m_bridge.getMemberProperties(id, fetch, properties);
    }
    STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override { return m_bridge.getMemberName(id, name); }
    STDMETHODIMP GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override {
        return m_bridge.getNextDispID(grfdex, id, next);
    }
    STDMETHODIMP GetNameSpaceParent(IUnknown** parent) override { return writeOut<IUnknown*>(parent, nullptr); }

protected:
    DispatchBridge m_bridge;
};

// The connection point of the event interface, part of its owner (whose count it shares).
// Sinks are kept; the event interface has no events to send them.
class ConnectionPoint : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer* owner, const IID& iid) : m_owner(owner), m_iid(iid), m_nextCookie(1) {}
    ~ConnectionPoint();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override { return writeOut<IID>(iid, m_iid); }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

    const IID& iid() const { return m_iid; }
    // The container's IConnectionPointContainer methods for this one point.
    HRESULT find(REFIID iid, IConnectionPoint** point);
    HRESULT enumerate(IEnumConnectionPoints** points);
    // Drops every sink (the owner goes).
    void clear();

private:
    IConnectionPointContainer* m_owner;
    IID m_iid;
    DWORD m_nextCookie;
    std::map<DWORD, IUnknown*> m_sinks;
};

}  // namespace ActiveX
}  // namespace FB
