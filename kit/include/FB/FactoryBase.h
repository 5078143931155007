// FB::FactoryBase: the one object per process through which the kit makes plug-in objects and
// runs the module's set-up and tear-down. The plug-in module defines the hooks at the end.
#pragma once

#include <map>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "FB/PluginCore.h"

#if defined(_WIN32)
struct IDispatch;
#endif

namespace FB {

#if defined(_WIN32)
namespace ActiveX {
class ActiveXBrowserHost;
}
#endif

class FactoryBase : public boost::enable_shared_from_this<FactoryBase>, private boost::noncopyable {
public:
    FactoryBase() = default;
    virtual ~FactoryBase() = default;

    virtual PluginCorePtr makePluginObject(const std::string& mimetype) = 0;
    virtual void processSetup() {}
    virtual void processTeardown() {}

    // The kit's own hooks, which a plug-in may leave as they are.
    virtual void setupLogging() {}
    // A window object for a new instance; nullptr lets the kit make its own.
    virtual PluginWindow* createPluginWindow() { return nullptr; }
    virtual std::string getPluginName(const std::string& mimetype);
    virtual std::string getPluginDescription(const std::string& mimetype);

    // On X11: true (the kit's default) asks the browser for windowless drawing for every
    // instance, whatever the plug-in object's usesWindowlessMode says, since browsers that embed
    // no X windows (QtWebKit 5) refuse windowed instances; the instance's window object then
    // reports itself windowless. false lets usesWindowlessMode decide on X11 as elsewhere.
    virtual bool windowlessOnX11() { return true; }
#if defined(_WIN32)
    // Internet Explorer's COM object for one of the plug-in's script objects, with one reference
    // for the caller. By default the module's COMJavascriptObject class.
    virtual IDispatch* createCOMJSObject(const boost::shared_ptr<ActiveX::ActiveXBrowserHost>& host,
                                         const JSAPIPtr& api);
    // Updates the registry when a registration step failed (an HRESULT): by default the
    // registration function of each class of the module's class table.
    virtual long applyRegistryScript(bool install);
#endif
};
typedef boost::shared_ptr<FactoryBase> FactoryBasePtr;

// The MIME description "type:extensions:description;..." read as a map from type to description:
// entries split at ";", fields at ":", and every entry with more than two fields counted.
std::map<std::string, std::string> parseMimeDescription(const std::string& description);

}  // namespace FB

// Hooks of the plug-in module.
// The process's factory: made on the first call, the same pointer on every later one.
FB::FactoryBasePtr sharedPluginFactory();
// The plug-in's name, as browsers show it.
std::string pluginProductName();
// The module's MIME description, e.g. "application/x-example::Example plug-in;".
const char* pluginMimeDescription();
