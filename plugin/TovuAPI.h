// TovuAPI: the script object of one plug-in instance. Its members sign, co-sign and verify
// through the signing library and keep the last result code for "getStatus".
#ifndef TOVU_TOVUAPI_H
#define TOVU_TOVUAPI_H

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "FB/BrowserHost.h"
#include "FB/JSAPIAuto.h"
#include "FB/JSObject.h"
#include "FB/variant.h"

class Tovu;

class TovuAPI : public FB::JSAPIAuto {
public:
    TovuAPI(const boost::shared_ptr<Tovu>& owner, const FB::BrowserHostPtr& browserHost);
    ~TovuAPI() override;

    std::vector<FB::variant> enumReaders();
    std::map<std::string, FB::variant> enumContainers();
    std::string getContainerFromReader(const std::string& reader);
    std::string getCertificate(const std::string& container);
    std::string signData(std::string container, std::string pin, std::string dataHex, int detached);
    std::string AddSignature(std::string container, std::string pin, std::string signature);
    unsigned int verifySignature(std::string dataHex, std::string signatureHex, int detached);
    unsigned int verifyCosigned(std::string dataHex, std::string signatureHex, int detached);
    FB::variant getStatus();
    FB::variant enumContainersAsync(boost::shared_ptr<FB::JSObject> callback);
    FB::variant getContainerFromReaderAsync(boost::shared_ptr<FB::JSObject> callback, const std::string& reader);
    FB::variant signDataAsync(boost::shared_ptr<FB::JSObject> callback, std::string container, std::string pin,
                              std::string dataHex, int detached);
    std::string version();

    // Run on the threads that the asynchronous members start; not registered with the kit.
    void enumContainersWorker(boost::shared_ptr<FB::JSObject> callback);
    void getContainerFromReaderWorker(boost::shared_ptr<FB::JSObject> callback, const std::string& reader);
    void signDataWorker(boost::shared_ptr<FB::JSObject> callback, std::string container, std::string pin,
                        std::string dataHex, int detached);

private:
    // A shared pointer to this object, for the workers: it stays alive while one still runs.
    boost::shared_ptr<TovuAPI> self();
    // The member behind a check of the page's site, made before the kit converts any argument.
    FB::CallMethodFunctor forListedSite(const FB::CallMethodFunctor& member);
    void requireListedSite();

    // Written on the main thread and by worker threads.
    std::atomic<int> status;
    // Weak: the plug-in object holds this script object strongly through the kit's cache.
    boost::weak_ptr<Tovu> plugin;
    FB::BrowserHostPtr host;
};

#endif
