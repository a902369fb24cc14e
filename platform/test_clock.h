// The test clock's reading, for the layer's clocks on every platform (use_test_clock in process.h sets it).
#pragma once

#include <cstdint>

namespace platform::test_clock {

// Milliseconds on the test clock; what the clocks read while test_clock_on().
uint64_t now_ms();

}  // namespace platform::test_clock
