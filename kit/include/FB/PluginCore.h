// FB::PluginCore: the base of a plug-in object, one per embedded instance. The kit gives it the
// browser host, the page's parameters and a window, tells it when the instance is ready and when
// it shuts down, and asks it for the instance's script object.
#pragma once

#include <string>

#include "FB/BrowserHost.h"
#include "FB/PluginEvents.h"
#include "FB/variant.h"

namespace FB {

class PluginCore : public PluginEventSink {
public:
    PluginCore();
    ~PluginCore() override;

    virtual void setHost(const BrowserHostPtr& host);
    virtual void setParams(const VariantMap& params);
    virtual void setFSPath(const std::string& path);
    virtual void SetWindow(PluginWindow* window);  // attaches and sends AttachedEvent
    virtual void ClearWindow();  // sends DetachedEvent and detaches

    // The kit's readiness work: calls the page's "onload" function (named by that parameter)
    // with the instance's script object, then reportReady.
    virtual void markReady();
    virtual bool isReady() const { return m_ready; }
    virtual void reportReady() {}
    // The instance shuts down: the window is detached first, then reportShutdown.
    virtual void shutdown();
    virtual void reportShutdown() {}

    bool dispatchWindowEvent(PluginEvent*, PluginEventSource*) override { return false; }

    // The instance's script object, made once by makeScriptObject and cached.
    virtual JSAPIPtr makeScriptObject() = 0;
    virtual JSAPIPtr rootScriptObject();

    // True for windowless drawing; by default the page's "windowless" parameter decides.
    virtual bool usesWindowlessMode();

    PluginWindow* GetWindow() const { return m_window; }
    const VariantMap& getParams() const { return m_params; }
    BrowserHostPtr getHost() const { return m_host; }

protected:
    BrowserHostPtr m_host;
    JSAPIPtr m_scriptObject;  // the cache of rootScriptObject
    PluginWindow* m_window;
    VariantMap m_params;
    std::string m_filesystemPath;
    bool m_ready;
};
typedef boost::shared_ptr<PluginCore> PluginCorePtr;

}  // namespace FB
