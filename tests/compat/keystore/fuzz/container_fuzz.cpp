// Container files as read from disk: damaged or hostile text gives "not a container", and a
// file that parses writes back to the same text.
#include "store.h"

#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    gostcsp::ContainerData parsed;
    if (!gostcsp::parse_container_file(text, parsed)) return 0;
    std::string again = gostcsp::container_file_text(parsed);
    gostcsp::ContainerData reparsed;
    if (!gostcsp::parse_container_file(again, reparsed) || gostcsp::container_file_text(reparsed) != again) abort();
    return 0;
}
