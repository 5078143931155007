// A program that links failing_new.cpp replaces the global operator new: every allocation
// through it, in the program and in the libraries it loads, fails once allocations_left
// reaches 0 (-1: never fails).
#ifndef TESTS_SUPPORT_FAILING_NEW_H
#define TESTS_SUPPORT_FAILING_NEW_H

#include <atomic>

namespace testing_support {
extern std::atomic<long> allocations_left;
}

#endif
