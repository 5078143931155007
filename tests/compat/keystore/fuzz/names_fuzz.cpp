// Container names from callers: any bytes give a code or a name whose file name stays one
// plain entry of its store folder and maps back to the same name.
#include "names.h"

#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string utf8;
    if (gostcsp::ansi_to_utf8(text, utf8)) {
        gostcsp::Location loc;
        if (gostcsp::parse_container_name(utf8, loc) == 0 && !loc.name.empty()) {
            std::string file = gostcsp::encode_file_name(loc.name);
            std::string back;
            if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos || file[0] == '.' ||
                !gostcsp::decode_file_name(file, back) || back != loc.name)
                abort();
        }
    }
    std::string decoded;
    if (gostcsp::decode_file_name(text, decoded) && gostcsp::encode_file_name(decoded) != text) abort();
    return 0;
}
