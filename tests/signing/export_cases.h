// How the exports normalise a caller's container name, shared by the POSIX and the Windows
// build's tests: the name as the caller passes it, as the worker's first line shows it, and
// whether the conversion line is logged. The conversions assume the ANSI code page 1251.
#ifndef TESTS_SIGNING_EXPORT_CASES_H
#define TESTS_SIGNING_EXPORT_CASES_H

#include <string>

namespace export_cases {

struct Normalisation {
    std::string given, worker;
    bool converted;
};

const Normalisation kNormalisations[] = {
    {"REGISTRY\\\\abc", "\\\\.\\REGISTRY\\abc", true},
    {"HDIMAGE\\\\\\\\x", "\\\\.\\HDIMAGE\\\\x", true},
    {"HDIMAGE\\\\\\x", "\\\\.\\HDIMAGE\\\\x", true},
    {"registry\\\\abc", "registry\\\\abc", false},
    {"\\\\.\\Reader One\\key", "\\\\.\\Reader One\\key", false},
    {"\\\\.\\HDIMAGE\\x", "\\\\.\\\\.\\HDIMAGE\\x", true},
    {"REGISTRY\\\\\xC0z", "\\\\.\\REGISTRY\\\xC0z", false},
    {"REGISTRY\\\\\xD0\x9F\xD1\x80", "\\\\.\\REGISTRY\\\xCF\xF0", true},
};

}  // namespace export_cases

#endif
