// The exported interface of libOrvexNoGui. Strings and vectors cross between the library and
// its caller as objects, so both must be built against one standard library and one heap.
#ifndef ORVEX_H
#define ORVEX_H

#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#if defined(ORVEX_BUILDING_LIBRARY)
#define ORVEX_API __declspec(dllexport)
#else
#define ORVEX_API __declspec(dllimport)
#endif
#else
#define ORVEX_API __attribute__((visibility("default")))
#endif

// Container name and the simple display name of its certificate's subject (ANSI code page).
typedef std::pair<std::string, std::string> container_entry;
typedef std::vector<container_entry> container_list;

enum {
    RC_OK = 0,
    RC_ALLOC_ERROR = 100,
    RC_BAD_ARGUMENTS = 202,
};

extern "C" {
ORVEX_API int login(const std::string& container, const std::string& pin, std::string& certificate);
ORVEX_API int sign(const std::string& container, const std::string& pin, const char* data, int data_length,
                   int is_detached, std::string& signature);
ORVEX_API int verify(const char* data, int data_length, const char* signature, int signature_length, int is_detached);
ORVEX_API int add_signature(const std::string& container, const std::string& pin, const char* message,
                            int message_length, std::string& cosigned);
ORVEX_API int verify_cosigned(const char* data, int data_length, const char* signature, int signature_length,
                              bool is_detached);
ORVEX_API int get_certificate(const std::string& container, std::string& certificate_hex);
ORVEX_API void get_containers(container_list& containers);
ORVEX_API void get_container_from_reader(const std::string& reader, std::string& container);
}

#endif
