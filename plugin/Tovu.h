// Tovu: the plug-in object, one per embedded instance. It records its life in the plug-in log,
// logs the page's user agent when ready, leaves every window event unhandled, always asks for
// a window of its own and makes the instance's script object. It serves only pages of the sites
// that the installation lists (AllowedSites.h): it learns its page's address once, when the kit
// gives it its browser host.
#ifndef TOVU_TOVU_H
#define TOVU_TOVU_H

#include "FB/JSAPI.h"
#include "FB/PluginCore.h"
#include "FB/PluginEvents.h"

#include <string>

class Tovu : public FB::PluginCore {
public:
    Tovu();
    ~Tovu() override;

    bool dispatchWindowEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void reportReady() override;
    void reportShutdown() override;
    FB::JSAPIPtr makeScriptObject() override;
    bool usesWindowlessMode() override;

    // Learns the page's address from the host's window (the frame that embeds the instance);
    // when the host has no window yet, at the page's first use of the plug-in.
    void setHost(const FB::BrowserHostPtr& host) override;
    // The address of the embedding page, for a browser whose host has no such window: Internet
    // Explorer's control hands in its client site's document URL. Only the first one counts.
    void setPageUrl(const std::string& url);
    // True when the page's origin is on the installation's list. Judged on the first call (the
    // list read, a refusal logged), and the same answer from then on.
    bool siteAllowed();

    virtual bool mouseDownHandler(FB::MouseDownEvent* event, FB::PluginWindow* window);
    virtual bool mouseUpHandler(FB::MouseUpEvent* event, FB::PluginWindow* window);
    virtual bool mouseMoveHandler(FB::MouseMoveEvent* event, FB::PluginWindow* window);
    virtual bool windowAttachedHandler(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool windowDetachedHandler(FB::DetachedEvent* event, FB::PluginWindow* window);

private:
    void learnPageUrl();

    bool m_urlKnown = false;
    std::string m_pageUrl;
    bool m_judged = false;
    bool m_siteAllowed = false;
};

#endif
