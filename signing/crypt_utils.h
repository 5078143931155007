// The library's operations on the cryptographic provider. Each is one straight sequence of
// provider calls ending in one clean-up block; nothing is kept between calls.
#ifndef ORVEX_CRYPT_UTILS_H
#define ORVEX_CRYPT_UTILS_H

#include "orvex.h"

#include <string>

class crypt_utils {
public:
    static int login(const std::string& container, const std::string& pin, std::string& certificate);
    static int sign(const std::string& container, const std::string& pin, const char* data, int data_length,
                    bool is_detached, std::string& signature);
    static int add_signature(const std::string& container, const std::string& pin, const char* message,
                             int message_length, std::string& cosigned);
    static int verify(const char* data, int data_length, const char* signature, int signature_length, bool is_detached);
    static int verify_cosigned(const char* data, int data_length, const char* signature, int signature_length,
                               bool is_detached);
    static int get_subject_name(const std::string& container, std::string& subject);
    static int get_certificate(const std::string& container, std::string& certificate_hex);
    static void enum_containers(container_list& containers);
    static void get_container_from_reader(const std::string& reader, std::string& container);
};

#endif
