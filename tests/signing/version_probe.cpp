#include "log.h"

extern "C" __attribute__((visibility("default"))) bool PROBE_ENTRY(std::string& version) {
    return module_version(version);
}
