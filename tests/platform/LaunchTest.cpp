/*
 * Checks that ProgramOnPath finds only bare program names through the search path, refusing full
 * paths and empty names. It also checks that LaunchProgram starts an existing program and reports
 * one that cannot be started.
 */
#include "platform/Launch.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel {
namespace {

TEST(Launch, FindsProgramsOnThePathOnly) {
    EXPECT_TRUE(ProgramOnPath("sh"));
    EXPECT_FALSE(ProgramOnPath("kestrel-no-such-program"));
    EXPECT_FALSE(ProgramOnPath("/bin/sh"));  // a path is not a program name
    EXPECT_FALSE(ProgramOnPath(""));
}

TEST(Launch, StartsAProgramWithoutAShell) {
    std::string error;
    EXPECT_TRUE(LaunchProgram("true", {}, error)) << error;
    EXPECT_FALSE(LaunchProgram("kestrel-no-such-program", {}, error));
    // The error text names the program, followed by "cannot be started".
    EXPECT_NE(error.find("kestrel-no-such-program cannot be started"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrel
