// The short form of the stress run that CI runs on every build (bench/stress_outputs.cpp runs it for as long
// and in as many copies as asked): a few minutes of an operator's and a remote's changes against the
// installed application, with frame sharing and NDI on. OMBRY_STRESS_SECONDS lengthens it; what a failure left is kept in stress/ of the
// test's build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "StressShow.hpp"

namespace ombry {
namespace {

TEST(StressShow, TheApplicationOutlivesAnOperatorsChangesAndEndsCleanly) {
    test::StressOptions options;
    options.seconds = 150;
    if (const char* s = std::getenv("OMBRY_STRESS_SECONDS")) options.seconds = std::atof(s);
    options.runSeconds = 70;
    options.keep = OMBRY_STRESS_DIR;
    options.ndiRuntime = FAKE_NDI_DIR;
    const test::StressFigures f = test::runStress(options);
    std::printf("stress figures: %s\n", f.json().c_str());
    for (const auto& r : f.reports) ADD_FAILURE() << r;
    EXPECT_EQ(f.crashes, 0);
    EXPECT_EQ(f.exitFailures, 0);
    EXPECT_EQ(f.unexpectedExits, 0);
    EXPECT_EQ(f.sanitizerReports, 0) << "see the logs in " << OMBRY_STRESS_DIR;
    EXPECT_EQ(f.startFailures, 0);
    // The run did what it is for.
    EXPECT_GE(f.runs, 2);
    EXPECT_GT(f.takes, 0);
    EXPECT_GT(f.resizes, 0);
    EXPECT_GT(f.displaysOpened, 0);
    EXPECT_GT(f.settingsOpened, 0);
    EXPECT_GT(f.propertiesOpened, 0);
    EXPECT_GT(f.sharedFrames, 0) << "frame sharing sent nothing";
}

}  // namespace
}  // namespace ombry
