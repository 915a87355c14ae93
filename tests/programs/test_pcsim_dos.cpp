// pcsim: loading a program, the DOS and BIOS services and their errors.
#include <gtest/gtest.h>

#include "test_pcsim_support.h"

using pcsim::run;

TEST(PcsimDos, OutputStreamsScreenAndExitCode) {
    auto r = run(fixture_config("hello"));
    EXPECT_EQ(r.end, "exit");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_text, "out\r\n");
    EXPECT_EQ(r.stderr_text, "err");
    EXPECT_EQ(r.screen, "screen") << r.to_json();
}
