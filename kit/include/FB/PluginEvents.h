// Events of a plug-in instance's window, their source and their sink.
#pragma once

#include <cstdint>
#include <list>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace FB {

class PluginEvent {
public:
    virtual ~PluginEvent() = default;
};

class MouseEvent : public PluginEvent {
public:
    enum Button { MouseButton_None = 0, MouseButton_Left, MouseButton_Middle, MouseButton_Right };
    MouseEvent(int x, int y, Button button = MouseButton_None) : m_x(x), m_y(y), m_Btn(button) {}
    int m_x;
    int m_y;
    Button m_Btn;
};
class MouseDownEvent : public MouseEvent {
public:
    using MouseEvent::MouseEvent;
};
class MouseUpEvent : public MouseEvent {
public:
    using MouseEvent::MouseEvent;
};
class MouseMoveEvent : public MouseEvent {
public:
    MouseMoveEvent(int x, int y) : MouseEvent(x, y) {}
};

class AttachedEvent : public PluginEvent {};
class DetachedEvent : public PluginEvent {};
class ResizedEvent : public PluginEvent {};
class RefreshEvent : public PluginEvent {};

class PluginEventSource;

// What receives a window's events: the plug-in core.
class PluginEventSink : public boost::enable_shared_from_this<PluginEventSink>, private boost::noncopyable {
public:
    PluginEventSink() = default;
    virtual ~PluginEventSink() = default;
    // True when the event was handled.
    virtual bool dispatchWindowEvent(PluginEvent* event, PluginEventSource* source) = 0;
};
typedef boost::shared_ptr<PluginEventSink> PluginEventSinkPtr;

class PluginEventSource : private boost::noncopyable {
public:
    PluginEventSource() = default;
    virtual ~PluginEventSource() = default;

    void AttachObserver(const PluginEventSinkPtr& sink);
    void DetachObserver(const PluginEventSinkPtr& sink);

    // Hands the event to every live observer; true when one of them handled it.
    virtual bool SendEvent(PluginEvent* event);

protected:
    std::list<boost::weak_ptr<PluginEventSink>> m_observers;
};

// The window (or, for windowless drawing, the drawable area) of a plug-in instance.
class PluginWindow : public PluginEventSource {
public:
    PluginWindow() = default;
    ~PluginWindow() override = default;

    virtual bool isWindowless() const { return false; }
    virtual void setGeometry(int32_t x, int32_t y, uint32_t width, uint32_t height);
    uint32_t getWindowWidth() const { return m_width; }
    uint32_t getWindowHeight() const { return m_height; }
    int32_t getWindowLeft() const { return m_x; }
    int32_t getWindowTop() const { return m_y; }
    virtual void InvalidateWindow() const {}

protected:
    int32_t m_x = 0;
    int32_t m_y = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

}  // namespace FB
