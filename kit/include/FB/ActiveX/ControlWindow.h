// The window of an in-place active control: a child window of the page's window whose mouse
// messages reach the plug-in object as the kit's window events.
#pragma once

#include <windows.h>

#include "FB/PluginEvents.h"

namespace FB {
namespace ActiveX {

class ControlWindow : public PluginWindow {
public:
    ControlWindow() : m_hwnd(nullptr) {}
    ~ControlWindow() override;

    // Creates the window inside parent at rect; false when it cannot.
    bool create(HWND parent, const RECT& rect);
    void destroy();
    void move(const RECT& rect);
    HWND handle() const { return m_hwnd; }
    void InvalidateWindow() const override;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    HWND m_hwnd;
};

}  // namespace ActiveX
}  // namespace FB
