/*
 * Runs work on the caller and on each helper thread that starts, up to most_helpers, then waits
 * for and closes every helper, so the work runs even if none starts.
 */
#include "common/side_by_side.h"

#include <vector>

#include "platform/handle.h"
#include "platform/process.h"
#include "platform/sync.h"

void run_side_by_side(uint32_t (*work)(void*), void* argument, size_t most_helpers) {
  std::vector<platform::Handle> helpers;
  helpers.reserve(most_helpers);
  for (size_t i = 0; i < most_helpers; ++i) {
    if (platform::Handle helper = platform::create_thread(work, argument)) {
      helpers.push_back(helper);
    }
  }
  work(argument);
  for (platform::Handle helper : helpers) {
    platform::wait_for_single_object(helper, platform::INFINITE);
    platform::close_handle(helper);
  }
}
