#include <gtest/gtest.h>

#include "utils/Errors.h"

namespace zarn {

TEST(Errors, AssertionCarriesMessageSourceAndLine) {
    try {
        ZK_ASSERT(1 + 1 == 3, "arithmetic is broken");
        FAIL() << "no assertion raised";
    } catch (const EKAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "arithmetic is broken");
        EXPECT_EQ(e.SourceName(), "ErrorsTest.cpp");
        EXPECT_GT(e.Line(), 0);
        EXPECT_NE(std::string(e.what()).find("arithmetic is broken"), std::string::npos);
    }
}

}  // namespace zarn
