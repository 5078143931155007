// Tovu: the plug-in object, one per embedded instance. It records its life in the plug-in log,
// logs the page's user agent when ready, leaves every window event unhandled, always asks for
// a window of its own and makes the instance's script object.
#ifndef TOVU_TOVU_H
#define TOVU_TOVU_H

#include "FB/JSAPI.h"
#include "FB/PluginCore.h"
#include "FB/PluginEvents.h"

class Tovu : public FB::PluginCore {
public:
    Tovu();
    ~Tovu() override;

    bool dispatchWindowEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void reportReady() override;
    void reportShutdown() override;
    FB::JSAPIPtr makeScriptObject() override;
    bool usesWindowlessMode() override;

    virtual bool mouseDownHandler(FB::MouseDownEvent* event, FB::PluginWindow* window);
    virtual bool mouseUpHandler(FB::MouseUpEvent* event, FB::PluginWindow* window);
    virtual bool mouseMoveHandler(FB::MouseMoveEvent* event, FB::PluginWindow* window);
    virtual bool windowAttachedHandler(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool windowDetachedHandler(FB::DetachedEvent* event, FB::PluginWindow* window);
};

#endif
