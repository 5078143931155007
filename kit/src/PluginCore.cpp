#include "FB/PluginCore.h"

#include <algorithm>
#include <vector>

namespace FB {

void PluginEventSource::AttachObserver(const PluginEventSinkPtr& sink) { m_observers.push_back(sink); }

void PluginEventSource::DetachObserver(const PluginEventSinkPtr& sink) {
    m_observers.remove_if([&sink](const boost::weak_ptr<PluginEventSink>& held) {
        PluginEventSinkPtr live = held.lock();
        return !live || live == sink;
    });
}

bool PluginEventSource::SendEvent(PluginEvent* event) {
    std::list<boost::weak_ptr<PluginEventSink>> observers(m_observers);
    bool handled = false;
    for (const auto& held : observers) {
        PluginEventSinkPtr sink = held.lock();
        if (sink && sink->dispatchWindowEvent(event, this)) handled = true;
    }
    return handled;
}

void PluginWindow::setGeometry(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
}

PluginCore::PluginCore() : m_window(nullptr), m_ready(false) {}
PluginCore::~PluginCore() = default;

void PluginCore::setHost(const BrowserHostPtr& host) { m_host = host; }
void PluginCore::setParams(const VariantMap& params) { m_params = params; }
void PluginCore::setFSPath(const std::string& path) { m_filesystemPath = path; }

void PluginCore::SetWindow(PluginWindow* window) {
    if (m_window == window) return;
    if (m_window) ClearWindow();
    m_window = window;
    if (!m_window) return;
    m_window->AttachObserver(shared_from_this());
    AttachedEvent attached;
    m_window->SendEvent(&attached);
}

void PluginCore::ClearWindow() {
    if (!m_window) return;
    DetachedEvent detached;
    m_window->SendEvent(&detached);
    m_window->DetachObserver(shared_from_this());
    m_window = nullptr;
}

void PluginCore::markReady() {
    if (m_ready) return;
    m_ready = true;
    auto onload = m_params.find("onload");
    if (onload != m_params.end() && m_host) {
        try {
            JSAPIPtr root = rootScriptObject();
            JSObjectPtr function;
            if (onload->second.is_of_type<JSObjectPtr>()) {
                function = onload->second.cast<JSObjectPtr>();
            } else {
                std::string name = onload->second.convert_cast<std::string>();
                JSObjectPtr window = m_host->getWindowObject();
                if (window && !name.empty() && window->HasProperty(name))
                    function = window->GetProperty(name).convert_cast<JSObjectPtr>();
            }
            // Called after this returns, so that the page is not re-entered from inside the browser's
            // own instance set-up.
            if (function) function->invokeOnMainThread("", VariantList{variant(root)});
        } catch (const std::exception&) {
            // A missing or odd "onload" does not stop the instance.
        }
    }
    reportReady();
}

void PluginCore::shutdown() {
    ClearWindow();
    reportShutdown();
}

JSAPIPtr PluginCore::rootScriptObject() {
    if (!m_scriptObject) m_scriptObject = makeScriptObject();
    return m_scriptObject;
}

bool PluginCore::usesWindowlessMode() {
    auto it = m_params.find("windowless");
    if (it == m_params.end()) return false;
    try {
        return it->second.convert_cast<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace FB
