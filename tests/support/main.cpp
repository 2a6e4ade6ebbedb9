// The test programs' main: a program whose tests were skipped ends with
// SKIPPED_STATUS, so that CTest shows it as skipped, not passed; failures win.
#include <gtest/gtest.h>

#include "support/sandbox.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0)
        return 1;
    return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? sandbox::SKIPPED_STATUS : 0;
}
