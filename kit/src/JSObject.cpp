#include "FB/JSObject.h"

#include <boost/bind/bind.hpp>

#include "FB/BrowserHost.h"

namespace FB {

namespace {
void invokeNow(const JSObjectPtr& object, const std::string& name, const VariantList& args) {
    try {
        object->Invoke(name, args);
    } catch (const std::exception&) {
        // What the page's function does with the call is the page's business.
    }
}
}  // namespace

JSObject::JSObject(const BrowserHostPtr& host) : m_host(host) {}
JSObject::~JSObject() = default;

void JSObject::invokeOnMainThread(const std::string& name, const VariantList& args) {
    BrowserHostPtr host = m_host.lock();
    if (!host) throw script_error("Cannot invoke asynchronously");
    JSObjectPtr self = boost::static_pointer_cast<JSObject>(shared_from_this());
    host->scheduleMainThreadCall(boost::bind(&invokeNow, self, name, args));
}

}  // namespace FB
