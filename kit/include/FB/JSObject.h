// FB::JSObject: an object of the page (a function, an array, the window...) held by the plug-in.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "FB/JSAPI.h"

namespace FB {

class BrowserHost;
typedef boost::shared_ptr<BrowserHost> BrowserHostPtr;
typedef boost::weak_ptr<BrowserHost> BrowserHostWeakPtr;

class JSObject : public JSAPIImpl {
public:
    explicit JSObject(const BrowserHostPtr& host);
    ~JSObject() override;

    BrowserHostPtr getHost() const { return m_host.lock(); }

    // Calls the member (the object itself for an empty name) later on the browser's main thread
    // and returns at once; any thread may call it. Raises "Cannot invoke asynchronously" when the
    // object's browser host no longer exists; a host that has shut down drops the call silently.
    void invokeOnMainThread(const std::string& name, const VariantList& args);

protected:
    BrowserHostWeakPtr m_host;
};

}  // namespace FB
