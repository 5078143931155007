// The module's NPAPI entry points and the calls the browser makes on each instance.
#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstddef>
#include <cstring>
#include <memory>

#include <boost/make_shared.hpp>

#include "FB/FactoryBase.h"
#include "FB/npapi/NpapiBrowserHost.h"
#include "Guarded.h"

#if defined(__linux__) && __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define FB_HAVE_X11_EVENTS 1
#endif

#if defined(_WIN32)
#define FB_EXPORT extern "C" __declspec(dllexport)
#else
#define FB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace FB {
namespace Npapi {

namespace {

class NpapiPluginWindow : public PluginWindow {
public:
    explicit NpapiPluginWindow(bool windowless) : m_windowless(windowless) {}
    bool isWindowless() const override { return m_windowless; }

private:
    bool m_windowless;
};

// The full path of the plug-in's module file, in UTF-8.
std::string modulePath() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&modulePath), &module))
        return std::string();
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), &utf8[0], n, nullptr, nullptr);
    return utf8;
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&modulePath), &info) && info.dli_fname) return info.dli_fname;
    return std::string();
#endif
}

// One embedded instance.
class NpapiPlugin {
public:
    NpapiPlugin(NPP npp, const std::string& mimetype) : m_npp(npp), m_mimetype(mimetype) {}

    NPError init(int16_t argc, char* argn[], char* argv[]) {
        m_host = boost::make_shared<NpapiBrowserHost>(m_npp);
        FactoryBasePtr factory = sharedPluginFactory();
        m_core = factory->makePluginObject(m_mimetype);
        if (!m_core) return NPERR_GENERIC_ERROR;
        VariantMap params;
        for (int16_t i = 0; i < argc; ++i) {
            if (argn[i]) params[argn[i]] = variant(std::string(argv[i] ? argv[i] : ""));
        }
        m_core->setFSPath(modulePath());
        m_core->setHost(m_host);
        m_core->setParams(params);
        // A window of its own or windowless drawing is the core's choice, unless the factory keeps
        // the kit's X11 default of windowless drawing (FactoryBase::windowlessOnX11). Either way the
        // core gets a window object with its geometry and events.
        bool windowless = m_core->usesWindowlessMode();
#if !defined(_WIN32)
        if (factory->windowlessOnX11()) windowless = true;
#endif
        if (windowless) {
            browser().setvalue(m_npp, NPPVpluginWindowBool, nullptr);
#if !defined(_WIN32)
            browser().setvalue(m_npp, NPPVpluginTransparentBool, reinterpret_cast<void*>(1));
#endif
        }
        m_window.reset(factory->createPluginWindow());
        if (!m_window) m_window.reset(new NpapiPluginWindow(windowless));
        Module::get().addLiveInstance(m_npp);
        return NPERR_NO_ERROR;
    }

    NPError setWindow(NPWindow* window) {
        if (!m_core) return NPERR_INVALID_INSTANCE_ERROR;
        if (!window) {
            m_core->ClearWindow();
            return NPERR_NO_ERROR;
        }
        m_window->setGeometry(window->x, window->y, window->width, window->height);
        if (m_core->GetWindow() != m_window.get()) m_core->SetWindow(m_window.get());
        if (!m_core->isReady()) m_core->markReady();
        return NPERR_NO_ERROR;
    }

    void destroy() {
        Module::get().removeLiveInstance(m_npp);
        if (m_core) m_core->shutdown();
        if (m_host) m_host->shutdown();
        m_core.reset();
        m_window.reset();
        m_host.reset();
    }

    NPError getValue(NPPVariable variable, void* value) {
        switch (variable) {
        case NPPVpluginNameString: {
            m_name = sharedPluginFactory()->getPluginName(m_mimetype);
            *static_cast<const char**>(value) = m_name.c_str();
            return NPERR_NO_ERROR;
        }
        case NPPVpluginDescriptionString: {
            m_description = sharedPluginFactory()->getPluginDescription(m_mimetype);
            *static_cast<const char**>(value) = m_description.c_str();
            return NPERR_NO_ERROR;
        }
        case NPPVpluginScriptableNPObject: {
            if (!m_core || !m_host) return NPERR_INVALID_INSTANCE_ERROR;
            JSAPIPtr root = m_core->rootScriptObject();
            NPObject* object = root ? m_host->getWrapper(root) : nullptr;
            *static_cast<NPObject**>(value) = object;
            return object ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
        }
        case NPPVpluginNeedsXEmbed: *static_cast<NPBool*>(value) = 0; return NPERR_NO_ERROR;
        default: return NPERR_GENERIC_ERROR;
        }
    }

    int16_t handleEvent(void* event) {
        if (!m_core || !m_window || !event) return 0;
#if defined(FB_HAVE_X11_EVENTS)
        const XEvent* x = static_cast<const XEvent*>(event);
        auto button = [](unsigned int b) {
            return b == 1   ? MouseEvent::MouseButton_Left
                   : b == 2 ? MouseEvent::MouseButton_Middle
                   : b == 3 ? MouseEvent::MouseButton_Right
                            : MouseEvent::MouseButton_None;
        };
        switch (x->type) {
        case ButtonPress: {
            MouseDownEvent ev(x->xbutton.x, x->xbutton.y, button(x->xbutton.button));
            return m_window->SendEvent(&ev) ? 1 : 0;
        }
        case ButtonRelease: {
            MouseUpEvent ev(x->xbutton.x, x->xbutton.y, button(x->xbutton.button));
            return m_window->SendEvent(&ev) ? 1 : 0;
        }
        case MotionNotify: {
            MouseMoveEvent ev(x->xmotion.x, x->xmotion.y);
            return m_window->SendEvent(&ev) ? 1 : 0;
        }
        case GraphicsExpose: {
            RefreshEvent ev;
            return m_window->SendEvent(&ev) ? 1 : 0;
        }
        default: return 0;
        }
#else
        return 0;
#endif
    }

private:
    NPP m_npp;
    std::string m_mimetype;
    std::string m_name;
    std::string m_description;
    NpapiBrowserHostPtr m_host;
    PluginCorePtr m_core;
    std::unique_ptr<PluginWindow> m_window;
};

NpapiPlugin* pluginOf(NPP instance) { return instance ? static_cast<NpapiPlugin*>(instance->pdata) : nullptr; }

NPError NPP_New(NPMIMEType type, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    return guardedNPError([&]() -> NPError {
        Module::get().drainReleases();
        std::unique_ptr<NpapiPlugin> plugin(new NpapiPlugin(instance, type ? type : ""));
        NPError rc;
        try {
            rc = plugin->init(argc, argn, argv);
        } catch (...) {
            // A plug-in object already made goes through its shutdown as every other one does.
            guardedVoid([&] { plugin->destroy(); });
            throw;
        }
        if (rc != NPERR_NO_ERROR) {
            plugin->destroy();
            return rc;
        }
        instance->pdata = plugin.release();
        return NPERR_NO_ERROR;
    });
}

NPError NPP_Destroy(NPP instance, NPSavedData** save) {
    if (save) *save = nullptr;
    NpapiPlugin* plugin = pluginOf(instance);
    if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
    instance->pdata = nullptr;
    guardedVoid([&] { plugin->destroy(); });
    guardedVoid([&] { delete plugin; });
    guardedVoid([] { Module::get().drainReleases(); });
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
    NpapiPlugin* plugin = pluginOf(instance);
    if (!plugin) return NPERR_INVALID_INSTANCE_ERROR;
    return guardedNPError([&]() -> NPError {
        Module::get().drainReleases();
        return plugin->setWindow(window);
    });
}

// The module's name and description, each made once and kept for the process: the browser may
// hold either pointer for as long as it likes.
const char* moduleText(NPPVariable variable) {
    static const std::string name = sharedPluginFactory()->getPluginName("");
    static const std::string description = sharedPluginFactory()->getPluginDescription("");
    return variable == NPPVpluginNameString ? name.c_str() : description.c_str();
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    NpapiPlugin* plugin = pluginOf(instance);
    return guardedNPError([&]() -> NPError {
        if (plugin) return plugin->getValue(variable, value);
        if (variable != NPPVpluginNameString && variable != NPPVpluginDescriptionString)
            return NPERR_INVALID_INSTANCE_ERROR;
        *static_cast<const char**>(value) = moduleText(variable);
        return NPERR_NO_ERROR;
    });
}

NPError NPP_SetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

int16_t NPP_HandleEvent(NPP instance, void* event) {
    NpapiPlugin* plugin = pluginOf(instance);
    if (!plugin) return 0;
    return guardedValue<int16_t>(0, [&] {
        Module::get().drainReleases();
        return plugin->handleEvent(event);
    });
}

// Streams: the kit asks for none and takes none.
NPError NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t* stype) {
    if (stype) *stype = NP_NORMAL;
    return NPERR_GENERIC_ERROR;
}
NPError NPP_DestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
int32_t NPP_WriteReady(NPP, NPStream*) { return 0x0FFFFFFF; }
int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }
void NPP_Print(NPP, NPPrint*) {}
void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

// The size and version fields: a table shorter than that has room for nothing.
const size_t kPluginFuncsHeader = offsetof(NPPluginFuncs, newp);

NPError fillPluginFuncs(NPPluginFuncs* funcs) {
    NPPluginFuncs ours;
    std::memset(&ours, 0, sizeof ours);
    ours.size = sizeof ours;
    ours.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    ours.newp = &NPP_New;
    ours.destroy = &NPP_Destroy;
    ours.setwindow = &NPP_SetWindow;
    ours.newstream = &NPP_NewStream;
    ours.destroystream = &NPP_DestroyStream;
    ours.asfile = &NPP_StreamAsFile;
    ours.writeready = &NPP_WriteReady;
    ours.write = &NPP_Write;
    ours.print = &NPP_Print;
    ours.event = &NPP_HandleEvent;
    ours.urlnotify = &NPP_URLNotify;
    ours.getvalue = &NPP_GetValue;
    ours.setvalue = &NPP_SetValue;
    // The browser says how much room it has; fill no more than that (0: a table of our size).
    size_t room = funcs->size ? std::min<size_t>(funcs->size, sizeof ours) : sizeof ours;
    if (room < kPluginFuncsHeader) return NPERR_INVALID_FUNCTABLE_ERROR;
    std::memcpy(reinterpret_cast<char*>(funcs) + sizeof(uint16_t), reinterpret_cast<char*>(&ours) + sizeof(uint16_t),
                room - sizeof(uint16_t));
    funcs->size = static_cast<uint16_t>(room);
    return NPERR_NO_ERROR;
}

NPError initializeModule(NPNetscapeFuncs* browserFuncs) {
    if (!browserFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    if ((browserFuncs->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    NPError rc = guardedNPError([&]() -> NPError {
        if (Module::get().setUp(browserFuncs)) {
            FactoryBasePtr factory = sharedPluginFactory();
            factory->setupLogging();
            try {
                factory->processSetup();
            } catch (...) {
                Module::get().tearDown();
                throw;
            }
        }
        return NPERR_NO_ERROR;
    });
    return rc == NPERR_NO_ERROR ? rc : static_cast<NPError>(NPERR_MODULE_LOAD_FAILED_ERROR);
}

}  // namespace
}  // namespace Npapi
}  // namespace FB

using namespace FB::Npapi;

#if defined(_WIN32)
FB_EXPORT NPError NP_ENTRY NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    if (!pluginFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    return fillPluginFuncs(pluginFuncs);
}

FB_EXPORT NPError NP_ENTRY NP_Initialize(NPNetscapeFuncs* browserFuncs) { return initializeModule(browserFuncs); }
#else
FB_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs) {
    if (!pluginFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    NPError rc = fillPluginFuncs(pluginFuncs);
    if (rc != NPERR_NO_ERROR) return rc;
    return initializeModule(browserFuncs);
}

FB_EXPORT const char* NP_GetMIMEDescription(void) {
    return FB::Npapi::guardedValue<const char*>("", [] { return pluginMimeDescription(); });
}

FB_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    return FB::Npapi::NPP_GetValue(nullptr, variable, value);
}
#endif

FB_EXPORT NPError NP_ENTRY NP_Shutdown(void) {
    FB::Npapi::guardedVoid([] {
        Module::get().drainReleases();
        if (Module::get().tearDown()) sharedPluginFactory()->processTeardown();
    });
    return NPERR_NO_ERROR;
}
