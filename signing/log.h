// The library's daily log, printf-style formatting and the module's own version.
#ifndef ORVEX_LOG_H
#define ORVEX_LOG_H

#include <string>

enum log_level { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3 };

#if defined(__GNUC__)
#define ORVEX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ORVEX_PRINTF(fmt, args)
#endif

// Appends one line to the day's file "liborvex_DD_MM_YYYY.log" and echoes it to standard
// output. The message is cut to 1023 characters; control characters that the arguments bring
// are written as escapes (log_text.h). Never fails towards the caller; changes the thread's
// last-error value.
void log_write(int level, const char* format, ...) ORVEX_PRINTF(2, 3);

// The log folder ending with the path separator, created when missing; empty when it can
// neither be created nor exists (the file then goes to the current directory).
std::string log_directory();

// printf-style formatting, cut to 1023 characters.
std::string format_string(const char* format, ...) ORVEX_PRINTF(1, 2);

// The product version of this library's own file, as "a.b.c.d". False leaves the argument
// unchanged and logs the step that failed.
bool module_version(std::string& version);

#endif
