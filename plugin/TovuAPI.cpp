#include "TovuAPI.h"

#include <windows.h>
#include <winscard.h>

#include <stdio.h>

#include <boost/bind/bind.hpp>

#include "FB/BinaryString.h"
#include "FB/exceptions.h"

#include "HexCodec.h"
#include "PluginLog.h"
#include "Tovu.h"
#include "orvex.h"
#include "version.h"
#include "WideText.h"
#include "Workers.h"

namespace {

// Hexadecimal text that does not decode reaches the page as a script exception.
std::string decode(const std::string& hex) {
    try {
        return hexToBytes(hex);
    } catch (const HexDecodeError& e) {
        throw FB::script_error(e.what());
    }
}

// Makes the launch copy, starts the worker on a thread of its own with it and lets it go.
template <typename MakeCall>
void launch(const MakeCall& makeCall) {
    try {
        startWorker(makeCall());
    } catch (const std::exception&) {
        throw FB::script_error("The worker thread could not be started");
    }
}

}  // namespace

TovuAPI::TovuAPI(const boost::shared_ptr<Tovu>& owner, const FB::BrowserHostPtr& browserHost)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), status(0), plugin(owner), host(browserHost) {
    addScriptMethod("enumReaders", forListedSite(FB::make_method(this, &TovuAPI::enumReaders)));
    addScriptMethod("enumContainers", forListedSite(FB::make_method(this, &TovuAPI::enumContainers)));
    addScriptMethod("getContainerFromReader", forListedSite(FB::make_method(this, &TovuAPI::getContainerFromReader)));
    addScriptMethod("getCertificate", forListedSite(FB::make_method(this, &TovuAPI::getCertificate)));
    addScriptMethod("signData", forListedSite(FB::make_method(this, &TovuAPI::signData)));
    addScriptMethod("AddSignature", forListedSite(FB::make_method(this, &TovuAPI::AddSignature)));
    addScriptMethod("verifySignature", forListedSite(FB::make_method(this, &TovuAPI::verifySignature)));
    addScriptMethod("verifyCosigned", forListedSite(FB::make_method(this, &TovuAPI::verifyCosigned)));
    addScriptMethod("getStatus", forListedSite(FB::make_method(this, &TovuAPI::getStatus)));
    addScriptMethod("enumContainersAsync", forListedSite(FB::make_method(this, &TovuAPI::enumContainersAsync)));
    addScriptMethod("getContainerFromReaderAsync",
                    forListedSite(FB::make_method(this, &TovuAPI::getContainerFromReaderAsync)));
    addScriptMethod("signDataAsync", forListedSite(FB::make_method(this, &TovuAPI::signDataAsync)));
    addScriptProperty(
        "version",
        [this]() {
            requireListedSite();
            return FB::variant(version());
        },
        [this](const FB::variant&) { requireListedSite(); });
}

// A page of a site that the installation does not list reaches nothing of the plug-in: no
// library or smart-card call, no thread, no status change. The kit's own members still answer.
void TovuAPI::requireListedSite() {
    boost::shared_ptr<Tovu> owner = plugin.lock();
    if (!owner || !owner->siteAllowed()) throw FB::script_error("This site is not allowed to use the plug-in");
}

FB::CallMethodFunctor TovuAPI::forListedSite(const FB::CallMethodFunctor& member) {
    return [this, member](const FB::VariantList& args) {
        requireListedSite();
        return member(args);
    };
}

TovuAPI::~TovuAPI() {
    host.reset();
    plugin.reset();
}

std::vector<FB::variant> TovuAPI::enumReaders() {
    std::vector<FB::variant> readers;
    writeLog(LogInfo, "", -1, "Enumerating readers");
    SCARDCONTEXT context = 0;
    LONG code = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    status = code;
    if (code != 0) {
        writeLog(LogInfo, "", -1, "Failed to establish scard context: " + std::to_string(code));
        return readers;
    }
    writeLog(LogInfo, "", -1, "Establised scard context");
    LPWSTR list = nullptr;
    DWORD length = SCARD_AUTOALLOCATE;
    code = SCardListReadersW(context, nullptr, reinterpret_cast<LPWSTR>(&list), &length);
    status = code;
    if (code == 0) {
        writeLog(LogInfo, "", -1, "Got reader list");
        try {
            for (const WCHAR* name = list; name && *name;) {
                size_t n = 0;
                while (name[n]) ++n;
                readers.push_back(FB::variant(wideFromUtf16(reinterpret_cast<const char16_t*>(name), n)));
                name += n + 1;
            }
        } catch (...) {
            SCardFreeMemory(context, list);
            SCardReleaseContext(context);
            throw;
        }
        if (SCardFreeMemory(context, list) != 0) {
            fputs("Failed SCardFreeMemory\n", stdout);
            fflush(stdout);
        }
    } else {
        if (code == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) writeLog(LogInfo, "", -1, "No readers available");
        writeLog(LogError, "", -1, "Failed to get readers list: " + std::to_string(code));
    }
    writeLog(LogInfo, "", -1, "Enum readers result: " + std::to_string(code));
    SCardReleaseContext(context);
    return readers;
}

std::map<std::string, FB::variant> TovuAPI::enumContainers() {
    status = 0;
    writeLog(LogInfo, "", -1, "Enumerating containers");
    container_list containers;
    get_containers(containers);
    std::map<std::string, FB::variant> result;
    for (const container_entry& entry : containers) {
        writeLog(LogInfo, "", -1, entry.first + " " + entry.second);
        // A later entry of the same name replaces the earlier one.
        result[entry.first] = FB::variant(cp1251ToWide(entry.second));
    }
    return result;
}

std::string TovuAPI::getContainerFromReader(const std::string& reader) {
    status = 0;
    writeLog(LogInfo, "", -1, "Getting container from reader " + reader);
    std::string container;
    get_container_from_reader(reader, container);
    if (!container.empty()) writeLog(LogInfo, "", -1, "Got a container: " + container);
    else writeLog(LogInfo, "", -1, "Failed to get a container.");
    return container;
}

std::string TovuAPI::getCertificate(const std::string& container) {
    writeLog(LogInfo, "", -1, "Getting cert");
    std::string certificateHex;
    int rc = get_certificate(container, certificateHex);
    status = rc;
    writeLog(LogInfo, "", -1, "Get cert result: " + std::to_string(rc));
    return certificateHex;
}

std::string TovuAPI::signData(std::string container, std::string pin, std::string dataHex, int detached) {
    status = 0;
    writeLog(LogInfo, "", -1, "Signing data, container: " + container);
    std::string data = decode(dataHex);
    std::string signature;
    int rc = sign(container, pin, data.data(), static_cast<int>(data.size()), detached, signature);
    status = rc;
    writeLog(LogInfo, "", -1, "Sign data result: " + std::to_string(rc));
    return bytesToHex(signature);
}

// The message comes and goes as a script string of raw bytes, one character U+0000..U+00FF per
// byte, so that every byte value survives the kit's UTF-8 text conversion.
std::string TovuAPI::AddSignature(std::string container, std::string pin, std::string signature) {
    writeLog(LogInfo, "", -1, "Adding signature");
    std::string message = FB::bytesFromScriptString(signature);
    std::string cosigned;
    int rc = add_signature(container, pin, message.data(), static_cast<int>(message.size()), cosigned);
    status = rc;
    writeLog(LogInfo, "", -1, "Add sign result: " + std::to_string(rc));
    return FB::scriptStringFromBytes(cosigned);
}

unsigned int TovuAPI::verifySignature(std::string dataHex, std::string signatureHex, int detached) {
    writeLog(LogInfo, "", -1, "Veifying signature");
    std::string signatureBytes = decode(signatureHex);
    std::string data = decode(dataHex);
    int rc = verify(data.data(), static_cast<int>(data.size()), signatureBytes.data(),
                    static_cast<int>(signatureBytes.size()), detached);
    status = rc;
    writeLog(LogInfo, "", -1, "Verify signature result: " + std::to_string(rc));
    return static_cast<unsigned int>(rc);
}

unsigned int TovuAPI::verifyCosigned(std::string dataHex, std::string signatureHex, int detached) {
    writeLog(LogInfo, "", -1, "Veifying cosign");
    std::string signatureBytes = decode(signatureHex);
    std::string data = decode(dataHex);
    int rc = verify_cosigned(data.data(), static_cast<int>(data.size()), signatureBytes.data(),
                             static_cast<int>(signatureBytes.size()), detached > 0);
    status = rc;
    writeLog(LogInfo, "", -1, "Verify cosigned result: " + std::to_string(rc));
    return static_cast<unsigned int>(rc);
}

FB::variant TovuAPI::getStatus() { return FB::variant(status.load()); }

boost::shared_ptr<TovuAPI> TovuAPI::self() { return boost::static_pointer_cast<TovuAPI>(shared_from_this()); }

// The launchers return at once: the provider, the card and a PIN prompt are waited for on the
// worker's thread. A null callback is accepted; its worker then calls nobody.
FB::variant TovuAPI::enumContainersAsync(boost::shared_ptr<FB::JSObject> callback) {
    status = 0;
    writeLog(LogInfo, "", -1, "Enumerating containers asynchronously");
    launch([&]() { return boost::bind(&TovuAPI::enumContainersWorker, self(), callback); });
    return FB::variant(true);
}

FB::variant TovuAPI::getContainerFromReaderAsync(boost::shared_ptr<FB::JSObject> callback, const std::string& reader) {
    status = 0;
    writeLog(LogInfo, "", -1, "Getting container from reader " + reader + " asynchronously");
    launch(
        [&]() { return boost::bind(&TovuAPI::getContainerFromReaderWorker, self(), callback, std::string(reader)); });
    return FB::variant(true);
}

FB::variant TovuAPI::signDataAsync(boost::shared_ptr<FB::JSObject> callback, std::string container, std::string pin,
                                   std::string dataHex, int detached) {
    status = 0;
    writeLog(LogInfo, "", -1, "Signing data asynchronously");
    launch(
        [&]() { return boost::bind(&TovuAPI::signDataWorker, self(), callback, container, pin, dataHex, detached); });
    return FB::variant(true);
}

// Every error inside a worker ends that worker only.

void TovuAPI::enumContainersWorker(boost::shared_ptr<FB::JSObject> callback) {
    try {
        std::map<std::string, FB::variant> containers = enumContainers();
        if (callback) callback->invokeOnMainThread("", FB::VariantList{FB::variant(containers)});
    } catch (...) {}
}

void TovuAPI::getContainerFromReaderWorker(boost::shared_ptr<FB::JSObject> callback, const std::string& reader) {
    try {
        std::string container = getContainerFromReader(reader);
        if (callback) callback->invokeOnMainThread("", FB::VariantList{FB::variant(container)});
    } catch (...) {}
}

void TovuAPI::signDataWorker(boost::shared_ptr<FB::JSObject> callback, std::string container, std::string pin,
                             std::string dataHex, int detached) {
    try {
        std::string data = hexToBytes(dataHex);
        std::string signature;
        int rc = sign(container, pin, data.data(), static_cast<int>(data.size()), detached, signature);
        writeLog(LogInfo, "", -1, "Sign data async result: " + std::to_string(rc));
        if (callback)
            callback->invokeOnMainThread("", FB::VariantList{FB::variant(bytesToHex(signature)), FB::variant(rc)});
    } catch (...) {}
}

std::string TovuAPI::version() { return TOVU_VERSION_TEXT; }
