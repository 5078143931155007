// Fuzz target: an ATR as a card in a reader reports it. What it decodes must be a serial whose
// own ATR gives the same bytes back.
#include "store.h"

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string serial;
    if (gostcsp::serial_from_atr(data, size, serial)) {
        if (!gostcsp::valid_card_serial(serial)) abort();
        gostcsp::Bytes again = gostcsp::card_atr(serial);
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) abort();
    }
    return 0;
}
