#include "TovuAPI.h"

#include "FB/BinaryString.h"
#include "FB/exceptions.h"

#include "HexCodec.h"
#include "PluginLog.h"
#include "Tovu.h"
#include "orvex.h"
#include "version.h"

namespace {

// Hexadecimal text that does not decode reaches the page as a script exception.
std::string decode(const std::string& hex) {
    try {
        return hexToBytes(hex);
    } catch (const HexDecodeError& e) {
        throw FB::script_error(e.what());
    }
}

[[noreturn]] void notAvailable(const char* member) {
    throw FB::script_error(std::string(member) + " is not available yet");
}

}  // namespace

TovuAPI::TovuAPI(const boost::shared_ptr<Tovu>& plugin, const FB::BrowserHostPtr& host)
    : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), status(0), plugin(plugin), host(host) {
    addScriptMethod("enumReaders", FB::make_method(this, &TovuAPI::enumReaders));
    addScriptMethod("enumContainers", FB::make_method(this, &TovuAPI::enumContainers));
    addScriptMethod("getContainerFromReader", FB::make_method(this, &TovuAPI::getContainerFromReader));
    addScriptMethod("getCertificate", FB::make_method(this, &TovuAPI::getCertificate));
    addScriptMethod("signData", FB::make_method(this, &TovuAPI::signData));
    addScriptMethod("AddSignature", FB::make_method(this, &TovuAPI::AddSignature));
    addScriptMethod("verifySignature", FB::make_method(this, &TovuAPI::verifySignature));
    addScriptMethod("verifyCosigned", FB::make_method(this, &TovuAPI::verifyCosigned));
    addScriptMethod("getStatus", FB::make_method(this, &TovuAPI::getStatus));
    addScriptMethod("enumContainersAsync", FB::make_method(this, &TovuAPI::enumContainersAsync));
    addScriptMethod("getContainerFromReaderAsync", FB::make_method(this, &TovuAPI::getContainerFromReaderAsync));
    addScriptMethod("signDataAsync", FB::make_method(this, &TovuAPI::signDataAsync));
    addScriptProperty("version", FB::make_property(this, &TovuAPI::version), [](const FB::variant&) {});
}

TovuAPI::~TovuAPI() {
    host.reset();
    plugin.reset();
}

std::vector<FB::variant> TovuAPI::enumReaders() { notAvailable("enumReaders"); }

std::map<std::string, FB::variant> TovuAPI::enumContainers() { notAvailable("enumContainers"); }

std::string TovuAPI::getContainerFromReader(const std::string&) { notAvailable("getContainerFromReader"); }

std::string TovuAPI::getCertificate(const std::string&) { notAvailable("getCertificate"); }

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

FB::variant TovuAPI::enumContainersAsync(boost::shared_ptr<FB::JSObject>) { notAvailable("enumContainersAsync"); }

FB::variant TovuAPI::getContainerFromReaderAsync(boost::shared_ptr<FB::JSObject>, const std::string&) {
    notAvailable("getContainerFromReaderAsync");
}

FB::variant TovuAPI::signDataAsync(boost::shared_ptr<FB::JSObject>, std::string, std::string, std::string, int) {
    notAvailable("signDataAsync");
}

std::string TovuAPI::version() { return TOVU_VERSION_TEXT; }
