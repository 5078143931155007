#include "cms.h"

#include "key_source_testing.h"

#include <atomic>

namespace gostcsp {

namespace {

std::atomic<KeySource*> chosen{nullptr};

}  // namespace

void use_key_source(KeySource* source) { chosen.store(source); }

namespace msg {

KeySource& key_source() {
    KeySource* source = chosen.load();
    return source ? *source : provider_keys();
}

}  // namespace msg

}  // namespace gostcsp
