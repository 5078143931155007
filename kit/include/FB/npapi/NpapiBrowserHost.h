// The browser host of one NPAPI instance, the page objects it hands the plug-in, and the
// NPObject through which the page reaches the plug-in's script objects.
#pragma once

#include <map>
#include <string>

#include "FB/BrowserHost.h"
#include "FB/npapi/Module.h"
#include "FB/npapi/npapi_abi.h"

namespace FB {
namespace Npapi {

class NpapiBrowserHost;
typedef boost::shared_ptr<NpapiBrowserHost> NpapiBrowserHostPtr;

// A page object (function, array, window...), retained while the plug-in holds it.
class NPObjectAPI : public JSObject {
public:
    NPObjectAPI(NPObject* object, const NpapiBrowserHostPtr& host);
    ~NPObjectAPI() override;

    NPObject* getNPObject() const { return m_object; }

    void getMemberNames(std::vector<std::string>& names) const override;
    size_t getMemberCount() const override;
    bool HasMethod(const std::string& name) const override;
    bool HasProperty(const std::string& name) const override;
    bool HasProperty(int index) const override;
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    variant GetProperty(int index) override;
    void SetProperty(int index, const variant& value) override;
    void RemoveProperty(const std::string& name) override;
    variant Invoke(const std::string& name, const VariantList& args) override;

private:
    NpapiBrowserHostPtr usableHost() const;
    variant getByIdentifier(NPIdentifier id);
    void setByIdentifier(NPIdentifier id, const variant& value);
    NPObject* m_object;
};

struct NPJavascriptObject;

class NpapiBrowserHost : public BrowserHost {
public:
    explicit NpapiBrowserHost(NPP npp);
    ~NpapiBrowserHost() override;

    NPP getInstance() const { return m_npp; }
    JSObjectPtr getWindowObject() override;
    std::string getUserAgent() override;
    void shutdown() override;

    // Script value of an NPVariant (strings UTF-8, page objects as NPObjectAPI, our own objects as
    // the script object they wrap).
    variant getVariant(const NPVariant* value);
    // NPVariant of a script value; the caller owns it (NPN_ReleaseVariantValue). Lists and maps
    // become script arrays and objects, an unsigned int its decimal text.
    void getNPVariant(NPVariant* out, const variant& value);

    // The page's NPObject for one of our script objects, with one reference for the caller; the
    // host keeps the script object alive until releaseRetainedObjects.
    NPObject* getWrapper(const JSAPIPtr& api);
    void forgetWrapper(NPJavascriptObject* wrapper);

    NPIdentifier identifier(const std::string& name) const;
    static std::string identifierName(NPIdentifier id);

protected:
    bool postToMainThread(uint64_t id) override;

private:
    NPObject* makeArray(const VariantList& list);
    NPObject* makeObject(const VariantMap& map);
    NPObject* construct(const char* constructor);

    NPP m_npp;
    std::map<const JSAPI*, NPJavascriptObject*> m_wrappers;
};

struct NPJavascriptObject : NPObject {
    JSAPIWeakPtr api;
    boost::weak_ptr<NpapiBrowserHost> host;
    static NPClass npClass;
};

}  // namespace Npapi
}  // namespace FB
