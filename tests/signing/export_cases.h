// How the exports normalise a caller's container name, shared by the POSIX and the Windows
// build's tests: the name as the caller passes it, as the worker's first line shows it, and
// whether the conversion line is logged. The conversions assume the ANSI code page 1251.
#ifndef TESTS_SIGNING_EXPORT_CASES_H
#define TESTS_SIGNING_EXPORT_CASES_H

#include <gtest/gtest.h>

#include "orvex.h"

#include <string>
#include <vector>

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

// get_certificate with each name: the caller's string stays as it was, and the frame logs the
// name as given, the conversion when there is one, and the normalised name handed to the worker.
// take_log gives the library's lines since the last call, debug makes a LOG_DEBUG line.
template <class TakeLog, class Debug>
void expectNormalisations(TakeLog take_log, Debug debug) {
    for (const auto& c : kNormalisations) {
        std::string given = c.given, out;
        get_certificate(given, out);
        EXPECT_EQ(c.given, given);
        std::vector<std::string> log = take_log();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(debug("[API CALL]: get_certificate(container=" + c.given + ")"), log[0]);
        size_t worker = c.converted ? 3 : 2;
        if (c.converted) {
            EXPECT_EQ(0u, log[2].find(debug("container name converted to ANSI: "))) << c.given;
        }
        EXPECT_EQ(debug("---> calling get_certificate(container=" + c.worker + ")"), log[worker]) << c.given;
    }
}

}  // namespace export_cases

#endif
