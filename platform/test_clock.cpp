#include "platform/test_clock.h"

#include <atomic>

#include "platform/process.h"

namespace platform {
namespace {

// Constant-initialized and never destroyed: threads may read the clock while the process ends.
std::atomic<bool> g_on{false};
std::atomic<uint64_t> g_now_ms{0};

}  // namespace

void use_test_clock(bool on, uint64_t start_ms) {
  g_now_ms = start_ms;
  g_on = on;
}

void advance_test_clock(uint64_t milliseconds) { g_now_ms += milliseconds; }

bool test_clock_on() { return g_on; }

namespace test_clock {

uint64_t now_ms() { return g_now_ms; }

}  // namespace test_clock
}  // namespace platform
