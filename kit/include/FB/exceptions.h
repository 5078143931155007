// Errors of the kit. A script_error reaches the page as a script exception carrying its text;
// anything else ends a script call as failed without a message of ours.
#pragma once

#include <stdexcept>
#include <string>
#include <typeinfo>

namespace FB {

struct script_error : std::runtime_error {
    explicit script_error(const std::string& message) : std::runtime_error(message) {}
};

struct invalid_arguments : script_error {
    invalid_arguments() : script_error("Invalid Arguments") {}
    explicit invalid_arguments(const std::string& message) : script_error(message) {}
};

struct invalid_member : script_error {
    explicit invalid_member(const std::string& name) : script_error("Invalid member: " + name) {}
};

struct object_invalidated : script_error {
    object_invalidated() : script_error("This object is no longer valid") {}
};

// A stored value that does not convert to the asked type.
struct bad_variant_cast : std::bad_cast {
    bad_variant_cast(const std::type_info& from, const std::type_info& to) : from(from.name()), to(to.name()) {}
    const char* what() const noexcept override { return "bad variant cast"; }
    std::string from;
    std::string to;
};

}  // namespace FB
