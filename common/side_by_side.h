// Runs one job on the calling thread and on helper threads at once, for work split through a shared counter.
#pragma once

#include <cstddef>
#include <cstdint>

// Calls work(argument) on up to most_helpers helper threads and on the caller, and returns when every call has
// returned. A helper that cannot be started leaves its share to the others, so the work must not depend on their
// number.
void run_side_by_side(uint32_t (*work)(void*), void* argument, size_t most_helpers);
