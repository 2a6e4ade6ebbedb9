// Test support: the world the launcher's screens run in, made once per test
// program before its first test.
#ifndef LAUNCHER_TEST_ENVIRONMENT_H
#define LAUNCHER_TEST_ENVIRONMENT_H

#include <gtest/gtest.h>

namespace sandbox {

// The register file, a battery reading of 800, /usr/gp2x, the display with
// `screen` and menuFont, and the launcher's own pictures, loaded quietly.
// NOTE: the register window is mapped once per process, so the files must
// exist before the first device operation. A program that needs more derives
// its own environment and calls this SetUp first.
class LauncherEnvironment : public testing::Environment {
  public:
    void SetUp() override;
};

} // namespace sandbox

#endif
