// A module with its own copy of module_version and a version block of its own.
#include "log.h"

extern "C" __attribute__((visibility("default"))) bool version_probe_module_version(std::string& version) {
    return module_version(version);
}
