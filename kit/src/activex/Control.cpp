// The work of the ActiveX control that does not depend on its class's template arguments, and
// the window of an in-place active control.
#include <boost/make_shared.hpp>

#include "FB/ActiveX/CFBControl.h"

namespace FB {
namespace ActiveX {

ControlCore::ControlCore() : m_site(nullptr), m_inPlaceSite(nullptr), m_adviseHolder(nullptr), m_shutDown(false) {}

ControlCore::~ControlCore() { shutdown(); }

void ControlCore::makePluginObject(const std::string& mimetype) {
    FactoryBasePtr factory = sharedPluginFactory();
    m_core = factory->makePluginObject(mimetype);
    if (!m_core) throw std::runtime_error("no plug-in object");
}

void ControlCore::attach(DispatchBridge& bridge) {
    m_core->setFSPath(modulePathUtf8());
    m_host = boost::make_shared<ActiveXBrowserHost>();
    m_core->setHost(m_host);
    PluginCorePtr core = m_core;
    boost::weak_ptr<PluginCore> weak = core;
    bridge.setSource(
        [weak]() {
            PluginCorePtr live = weak.lock();
            return live ? live->rootScriptObject() : JSAPIPtr();
        },
        m_host);
}

HRESULT ControlCore::setClientSite(IOleClientSite* site) {
    if (site) site->AddRef();
    if (m_site) m_site->Release();
    m_site = site;
    if (m_host) m_host->setClientSite(site);
    return S_OK;
}

HRESULT ControlCore::getClientSite(IOleClientSite** site) {
    if (!site) return E_POINTER;
    *site = m_site;
    if (m_site) m_site->AddRef();
    return S_OK;
}

HRESULT ControlCore::advise(IAdviseSink* sink, DWORD* connection) {
    if (!connection) return E_POINTER;
    if (!m_adviseHolder) {
        HRESULT hr = CreateOleAdviseHolder(&m_adviseHolder);
        if (FAILED(hr)) return hr;
    }
    return m_adviseHolder->Advise(sink, connection);
}

HRESULT ControlCore::unadvise(DWORD connection) {
    return m_adviseHolder ? m_adviseHolder->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT ControlCore::enumAdvise(IEnumSTATDATA** advise) {
    if (!advise) return E_POINTER;
    *advise = nullptr;
    return m_adviseHolder ? m_adviseHolder->EnumAdvise(advise) : E_FAIL;
}

HRESULT ControlCore::inPlaceActivate(IOleClientSite* site) {
    if (m_shutDown) return E_UNEXPECTED;
    if (m_window) return S_OK;
    if (!site) site = m_site;
    if (!site) return E_INVALIDARG;
    IOleInPlaceSite* inPlace = nullptr;
    if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace))) || !inPlace)
        return E_NOINTERFACE;
    if (inPlace->CanInPlaceActivate() != S_OK) {
        inPlace->Release();
        return E_FAIL;
    }
    inPlace->OnInPlaceActivate();
    HWND parent = nullptr;
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position = {0, 0, 0, 0};
    RECT clip = {0, 0, 0, 0};
    OLEINPLACEFRAMEINFO info;
    std::memset(&info, 0, sizeof info);
    info.cb = sizeof info;
    inPlace->GetWindow(&parent);
    inPlace->GetWindowContext(&frame, &document, &position, &clip, &info);
    if (frame) frame->Release();
    if (document) document->Release();
    std::unique_ptr<ControlWindow> window(new ControlWindow());
    if (!parent || !window->create(parent, position)) {
        inPlace->OnInPlaceDeactivate();
        inPlace->Release();
        return E_FAIL;
    }
    m_window = std::move(window);
    m_inPlaceSite = inPlace;
    m_core->SetWindow(m_window.get());
    becomeReady();
    return S_OK;
}

HRESULT ControlCore::inPlaceDeactivate() {
    if (!m_window) return S_OK;
    if (m_core) m_core->ClearWindow();
    m_window.reset();
    if (m_inPlaceSite) {
        m_inPlaceSite->OnInPlaceDeactivate();
        m_inPlaceSite->Release();
        m_inPlaceSite = nullptr;
    }
    return S_OK;
}

HRESULT ControlCore::setObjectRects(LPCRECT position) {
    if (!position) return E_POINTER;
    if (m_window) {
        m_window->move(*position);
        ResizedEvent resized;
        m_window->SendEvent(&resized);
    }
    return S_OK;
}

HRESULT ControlCore::loadParams(IPropertyBag* bag) {
    if (!bag) return E_POINTER;
    // The parameters the kit reads: named explicitly, since a property bag cannot be listed.
    static const wchar_t* const names[] = {L"onload", L"windowless"};
    for (const wchar_t* name : names) {
        VARIANT value;
        VariantInit(&value);
        V_VT(&value) = VT_BSTR;
        if (SUCCEEDED(bag->Read(name, &value, nullptr)) && V_VT(&value) == VT_BSTR && V_BSTR(&value))
            m_params[utf8FromWide(name)] =
                variant(utf8FromWide(std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value)))));
        VariantClear(&value);
    }
    if (m_core) m_core->setParams(m_params);
    becomeReady();
    return S_OK;
}

void ControlCore::becomeReady() {
    if (m_shutDown || !m_core || m_core->isReady()) return;
    try {
        m_core->rootScriptObject();
        m_core->markReady();
    } catch (const std::exception&) {
        // The page may still call the script object, which is made on its first use then.
    }
}

void ControlCore::shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    inPlaceDeactivate();
    try {
        if (m_core) m_core->shutdown();
    } catch (...) {}
    if (m_host) m_host->shutdown();
    m_core.reset();  // the plug-in object goes here: its destructor closes the plug-in log
    setClientSite(nullptr);
    if (m_adviseHolder) {
        m_adviseHolder->Release();
        m_adviseHolder = nullptr;
    }
}

namespace {

// The button of a mouse-button message, down or up.
MouseEvent::Button buttonOf(UINT message) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return MouseEvent::MouseButton_Left;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return MouseEvent::MouseButton_Middle;
    default: return MouseEvent::MouseButton_Right;
    }
}

}  // namespace

ControlWindow::~ControlWindow() { destroy(); }

bool ControlWindow::create(HWND parent, const RECT& rect) {
    const wchar_t* windowClass = moduleWindowClass(L"FBActiveXControl", &ControlWindow::windowProc);
    if (!windowClass) return false;
    m_hwnd = CreateWindowExW(0, windowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, rect.left,
                             rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, moduleHandle(),
                             nullptr);
    if (!m_hwnd) return false;
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return true;
}

void ControlWindow::destroy() {
    if (!m_hwnd) return;
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
}

void ControlWindow::move(const RECT& rect) {
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (m_hwnd) MoveWindow(m_hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

void ControlWindow::InvalidateWindow() const {
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
}

LRESULT CALLBACK ControlWindow::windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* window = reinterpret_cast<ControlWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window) {
        int x = static_cast<short>(LOWORD(lparam));
        int y = static_cast<short>(HIWORD(lparam));
        bool handled = false;
        switch (message) {
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            MouseDownEvent ev(x, y, buttonOf(message));
            handled = window->SendEvent(&ev);
            break;
        }
        case WM_LBUTTONUP:
        case WM_MBUTTONUP:
        case WM_RBUTTONUP: {
            MouseUpEvent ev(x, y, buttonOf(message));
            handled = window->SendEvent(&ev);
            break;
        }
        case WM_MOUSEMOVE: {
            MouseMoveEvent ev(x, y);
            handled = window->SendEvent(&ev);
            break;
        }
        case WM_PAINT: {
            RefreshEvent ev;
            window->SendEvent(&ev);
            break;  // the default painting validates the window
        }
        default: break;
        }
        if (handled) return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace ActiveX
}  // namespace FB
