#include <gtest/gtest.h>

#include "FB/JSAPIAuto.h"

TEST(Placeholder, Builds) { EXPECT_TRUE(FB::variant(1).is_of_type<int>()); }
