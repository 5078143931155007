#include "Tovu.h"

#include <boost/make_shared.hpp>

#include "FB/DOM.h"

#include "AllowedSites.h"
#include "PluginLog.h"
#include "TovuAPI.h"

Tovu::Tovu() {
    openLog(u"tovu");
    writeLog(LogInfo, "", -1, "Creating Tovu");
}

Tovu::~Tovu() {
    writeLog(LogInfo, "", -1, "Destroying Tovu");
    closeLog();
    m_scriptObject.reset();
    if (m_host) m_host->releaseRetainedObjects();
}

// The first row whose event class matches, for events from a plug-in window.
bool Tovu::dispatchWindowEvent(FB::PluginEvent* event, FB::PluginEventSource* source) {
    FB::PluginWindow* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window) return false;
    if (auto* down = dynamic_cast<FB::MouseDownEvent*>(event)) return mouseDownHandler(down, window);
    if (auto* up = dynamic_cast<FB::MouseUpEvent*>(event)) return mouseUpHandler(up, window);
    if (auto* move = dynamic_cast<FB::MouseMoveEvent*>(event)) return mouseMoveHandler(move, window);
    if (auto* attached = dynamic_cast<FB::AttachedEvent*>(event)) return windowAttachedHandler(attached, window);
    if (auto* detached = dynamic_cast<FB::DetachedEvent*>(event)) return windowDetachedHandler(detached, window);
    return false;
}

void Tovu::reportReady() {
    writeLog(LogInfo, "", -1, "Plugin ready");
    try {
        FB::DOM::WindowPtr window = m_host ? m_host->pageWindow() : FB::DOM::WindowPtr();
        if (window && window->getJSObject() && window->getJSObject()->HasProperty("navigator")) {
            FB::DOM::NodePtr navigator = window->getNode("navigator");
            writeLog(LogInfo, "", -1, "User agent: " + navigator->getProperty<std::string>("userAgent"));
        } else {
            writeLog(LogError, "", -1, "Failed to get user agent");
        }
    } catch (const std::exception&) {
        // A navigator that cannot be read must not end the instance.
        writeLog(LogError, "", -1, "Failed to get user agent");
    }
}

void Tovu::setHost(const FB::BrowserHostPtr& host) {
    FB::PluginCore::setHost(host);
    learnPageUrl();
}

// The address of the frame that embeds the instance, once the host has its window: an NPAPI
// browser has it when the kit sets the instance up, Internet Explorer once it gave the control
// its client site.
void Tovu::learnPageUrl() {
    if (m_urlKnown || !m_host) return;
    FB::DOM::WindowPtr window;
    std::string url;
    try {
        window = m_host->pageWindow();
        if (window) url = window->getNode("location")->getProperty<std::string>("href");
    } catch (const std::exception&) {
        // No readable address: the page is judged as one of no known origin.
    }
    if (window) setPageUrl(url);
}

void Tovu::setPageUrl(const std::string& url) {
    if (m_urlKnown) return;
    m_urlKnown = true;
    m_pageUrl = url;
}

// The list is read when the page first needs the plug-in, once the kit has given the instance
// both its module path and its page.
bool Tovu::siteAllowed() {
    if (m_judged) return m_siteAllowed;
    learnPageUrl();
    m_judged = true;
    SiteOrigin origin = originOfUrl(m_pageUrl);
    AllowedSites sites = readAllowedSites(allowedSitesPath(m_filesystemPath));
    for (const std::string& problem : sites.problems) writeLog(LogError, "", -1, problem);
    m_siteAllowed = isAllowedSite(sites, origin);
    if (!m_siteAllowed) writeLog(LogError, "", -1, "Site not allowed: " + originText(origin));
    return m_siteAllowed;
}

void Tovu::reportShutdown() { writeLog(LogInfo, "", -1, "Shutting down"); }

FB::JSAPIPtr Tovu::makeScriptObject() {
    writeLog(LogInfo, "", -1, "Creating JSAPI");
    boost::shared_ptr<Tovu> self = boost::dynamic_pointer_cast<Tovu>(shared_from_this());
    return boost::make_shared<TovuAPI>(self, m_host);
}

// A window of its own always, whatever the page's "windowless" parameter says.
bool Tovu::usesWindowlessMode() { return false; }

bool Tovu::mouseDownHandler(FB::MouseDownEvent*, FB::PluginWindow*) { return false; }
bool Tovu::mouseUpHandler(FB::MouseUpEvent*, FB::PluginWindow*) { return false; }
bool Tovu::mouseMoveHandler(FB::MouseMoveEvent*, FB::PluginWindow*) { return false; }
bool Tovu::windowAttachedHandler(FB::AttachedEvent*, FB::PluginWindow*) { return false; }
bool Tovu::windowDetachedHandler(FB::DetachedEvent*, FB::PluginWindow*) { return false; }
