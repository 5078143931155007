// The one rule by which both logs (the library's and the plug-in's) write a caller's text into a
// line: every control character (below 0x20, and 0x7F) becomes a visible escape ("\n", "\r",
// "\t", else "\xHH"), so that a value such as a container name with a line break can neither end
// its line nor forge the next one. The logs' own texts hold no control characters; other bytes,
// UTF-8 and ANSI text included, pass unchanged.
#ifndef ORVEX_LOG_TEXT_H
#define ORVEX_LOG_TEXT_H

#include <stddef.h>
#include <string.h>

// Writes the escaped form of text[0, length) into out, at most room characters and no
// terminating zero, and returns how many it wrote. The text is cut where the next character's
// form would not fit whole, so no escape is ever cut in two.
inline size_t escape_log_text(const char* text, size_t length, char* out, size_t room) {
    static const char digits[] = "0123456789ABCDEF";
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char form[4] = {static_cast<char>(c), 0, 0, 0};
        size_t size = 1;
        if (c < 0x20 || c == 0x7F) {
            form[0] = '\\';
            size = 2;
            if (c == '\n') form[1] = 'n';
            else if (c == '\r') form[1] = 'r';
            else if (c == '\t') form[1] = 't';
            else {
                form[1] = 'x';
                form[2] = digits[c >> 4];
                form[3] = digits[c & 0x0F];
                size = 4;
            }
        }
        if (written + size > room) break;
        memcpy(out + written, form, size);
        written += size;
    }
    return written;
}

#endif
