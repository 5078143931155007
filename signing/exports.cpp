// The eight exports: the call frame around each operation of crypt_utils.
#include "orvex.h"

#include "crypt_utils.h"
#include "encoding.h"
#include "log.h"

#include <windows.h>

#include <boost/algorithm/string/replace.hpp>

namespace {

const char kMutexName[] = "vesk_crypto_pro_mutex";

bool names_file_store(const std::string& name) {
    return name.find("REGISTRY") != std::string::npos || name.find("HDIMAGE") != std::string::npos;
}

// Registry and hard-disk-image names arrive in UTF-8: they go to the provider in the ANSI
// code page, with doubled backslashes collapsed and "\\.\" in front.
void normalize_container_name(std::string& name) {
    if (!names_file_store(name)) return;
    if (is_utf8(name.c_str())) {
        name = utf8_to_ansi(name);
        log_write(LOG_DEBUG, "container name converted to ANSI: %s", name.c_str());
    }
    boost::algorithm::replace_all(name, "\\\\", "\\");
    name.insert(0, "\\\\.\\");
}

// Names of those stores leave the library in UTF-8.
void convert_to_utf8(std::string& name) {
    if (!names_file_store(name) || is_utf8(name.c_str())) return;
    name = ansi_to_utf8(name);
    log_write(LOG_DEBUG, "container name converted to UTF-8: %s", name.c_str());
}

// Logs the module version and holds the named mutex for the length of the call; the mutex
// only marks that a call is under way and is never waited on.
class call_frame {
public:
    call_frame() {
        std::string version;
        if (module_version(version)) log_write(LOG_INFO, "module version: %s", version.c_str());
        m_mutex = CreateMutexA(NULL, FALSE, kMutexName);
    }
    ~call_frame() {
        if (m_mutex) CloseHandle(m_mutex);
    }
    call_frame(const call_frame&) = delete;
    call_frame& operator=(const call_frame&) = delete;

private:
    HANDLE m_mutex = NULL;
};

}  // namespace

extern "C" {

int login(const std::string& container, const std::string& pin, std::string& certificate) {
    try {
        log_write(LOG_DEBUG, "[API CALL]: login(container=%s)", container.c_str());
        call_frame frame;
        std::string name(container);
        normalize_container_name(name);
        return crypt_utils::login(name, pin, certificate);
    } catch (...) {
        return RC_ALLOC_ERROR;
    }
}

int sign(const std::string& container, const std::string& pin, const char* data, int data_length, int is_detached,
         std::string& signature) {
    try {
        log_write(LOG_DEBUG, "[API CALL]: sign(container=%s)", container.c_str());
        call_frame frame;
        std::string name(container);
        normalize_container_name(name);
        return crypt_utils::sign(name, pin, data, data_length, is_detached != 0, signature);
    } catch (...) {
        return RC_ALLOC_ERROR;
    }
}

int verify(const char* data, int data_length, const char* signature, int signature_length, int is_detached) {
    try {
        log_write(LOG_DEBUG, "[API CALL]: verify()");
        call_frame frame;
        return crypt_utils::verify(data, data_length, signature, signature_length, is_detached != 0);
    } catch (...) {
        return RC_ALLOC_ERROR;
    }
}

int add_signature(const std::string& container, const std::string& pin, const char* message, int message_length,
                  std::string& cosigned) {
    try {
        log_write(LOG_DEBUG, "[API CALL]: add_signature(container=%s)", container.c_str());
        call_frame frame;
        std::string name(container);
        normalize_container_name(name);
        return crypt_utils::add_signature(name, pin, message, message_length, cosigned);
    } catch (...) {
        return RC_ALLOC_ERROR;
    }
}

int verify_cosigned(const char* data, int data_length, const char* signature, int signature_length, bool is_detached) {
    try {
        log_write(LOG_DEBUG, "[API CALL]: verify_cosigned()");
        call_frame frame;
        return crypt_utils::verify_cosigned(data, data_length, signature, signature_length, is_detached);
    } catch (...) {
        return RC_ALLOC_ERROR;
    }
}

int get_certificate(const std::string& container, std::string& certificate_hex) {
    try {
        log_write(LOG_DEBUG, "[API CALL]: get_certificate(container=%s)", container.c_str());
        call_frame frame;
        std::string name(container);
        normalize_container_name(name);
        return crypt_utils::get_certificate(name, certificate_hex);
    } catch (...) {
        return RC_ALLOC_ERROR;
    }
}

void get_containers(container_list& containers) {
    try {
        log_write(LOG_DEBUG, "[API CALL]: get_containers()");
        call_frame frame;
        crypt_utils::enum_containers(containers);
        // Entries the caller put in the list before the call are converted too.
        for (container_entry& entry : containers) convert_to_utf8(entry.first);
    } catch (...) {
        // The list keeps what was filled in before memory ran out.
    }
}

void get_container_from_reader(const std::string& reader, std::string& container) {
    try {
        log_write(LOG_DEBUG, "[API CALL]: get_container_from_reader(reader=%s)", reader.c_str());
        call_frame frame;
        crypt_utils::get_container_from_reader(reader, container);
        convert_to_utf8(container);
        if (!container.empty()) log_write(LOG_DEBUG, "container found: %s", container.c_str());
    } catch (...) {
        // The container name stays as far as it was filled.
    }
}

}  // extern "C"
