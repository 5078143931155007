// The library log's level tags, shared by the POSIX and the Windows build's tests.
#ifndef TESTS_SIGNING_LOG_CASES_H
#define TESTS_SIGNING_LOG_CASES_H

#include "log.h"

namespace log_cases {

struct LevelTag {
    int level;
    const char* tag;
};

const LevelTag kLevelTags[] = {
    {LOG_DEBUG, "[  DEBUG  ]: "}, {LOG_INFO, "[  INFO   ]: "}, {LOG_WARNING, "[ WARNING ]: "},
    {LOG_ERROR, "[  ERROR  ]: "}, {-1, "[ DEFAULT ]: "},       {4, "[ DEFAULT ]: "},
    {100, "[ DEFAULT ]: "},
};

// Each line is "HH:MM:SS > ", the tag, the message.
const char kLinePattern[] = "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] > .*";

}  // namespace log_cases

#endif
