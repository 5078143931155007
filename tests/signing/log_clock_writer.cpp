// Usage: log_clock_writer TIME MESSAGE [TIME MESSAGE...]
// For each pair, sets the clock of libfaketime (the file named by FAKETIME_TIMESTAMP_FILE,
// read again on every call with FAKETIME_NO_CACHE=1) to TIME and writes MESSAGE at LOG_INFO.
#include "log.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    const char* clock = getenv("FAKETIME_TIMESTAMP_FILE");
    if (!clock || argc % 2 != 1) {
        fprintf(stderr, "usage: FAKETIME_TIMESTAMP_FILE=... log_clock_writer TIME MESSAGE...\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        FILE* f = fopen(clock, "w");
        if (!f) return 1;
        fprintf(f, "%s\n", argv[i]);
        fclose(f);
        log_write(LOG_INFO, "%s", argv[i + 1]);
    }
    return 0;
}
