// The ports as the bus answers them: what no device answers, and the
// interrupt controller's mask register.
#include <gtest/gtest.h>

#include "tests/programs/test_pcsim_support.h"

// A port no device answers reads FFh; a masked IRQ0 waits, and is taken
// once the mask is cleared.
TEST(PcsimPorts, UnansweredPortReadsFFAndTheMaskHoldsIrq0) {
    pcsim::Result r = pcsim::run(fixture_config("ports"));
    ASSERT_EQ(r.end, "exit") << r.fault;
    EXPECT_EQ(*r.exit_code, 0) << "1: port 61h, 2: mask read back, 3: IRQ0 taken while masked, 4: never taken";
    EXPECT_GT(r.interrupts.int8, 0u);
}
