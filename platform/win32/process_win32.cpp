/*
 * Windows side of the process calls: snapshots walked through the wide Toolhelp records, process
 * and thread handles straight from Kernel32, and clocks read from the performance counter.
 * sleep_ms and the clocks first ask test_clock_on() and, while the test clock runs, advance or
 * read it instead of real time.
 */
#include "platform/process.h"

#include <new>

#include "platform/encoding.h"
#include "platform/test_clock.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// The wide records, so the file name reaches the layer's UTF-8 whatever the ANSI code page.
bool walk(Handle snapshot, ProcessEntry* entry, bool first) {
  PROCESSENTRY32W record = {};
  // Toolhelp requires dwSize set before the first call.
  record.dwSize = sizeof record;
  if (!(first ? Process32FirstW(snapshot, &record) : Process32NextW(snapshot, &record))) {
    return false;
  }
  // Three UTF-8 bytes per UTF-16 unit covers any MAX_PATH name, surrogate pairs included.
  char name[MAX_PATH * 3];
  if (WideCharToMultiByte(CP_UTF8, 0, record.szExeFile, -1, name, sizeof name, nullptr, nullptr) == 0) {
    // A failed conversion gives an empty name but still reports the entry.
    name[0] = 0;
  }
  entry->process_id = record.th32ProcessID;
  entry->parent_process_id = record.th32ParentProcessID;
  entry->exe_file = name;
  return true;
}

struct ThreadStart {
  uint32_t (*function)(void*);
  void* argument;
};

DWORD WINAPI thread_start(void* parameter) {
  // The start block is copied and freed before the function runs, so it is never leaked even by a
  // thread that does not return.
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  return start.function(start.argument);
}

uint64_t real_ns() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<uint64_t>(value.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  // Splitting whole seconds from the remainder keeps ticks * 10^9 from overflowing: frequency
  // 10000000 and ticks 25000000 give 2 * 10^9 + 5000000 * 10^9 / 10^7 = 2500000000 ns.
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

}  // namespace

// Windows before Vista, and Wine, leave a cut path without its terminator; the callers read up to one.
uint32_t get_module_file_name(char16_t* buffer, uint32_t size) {
  uint32_t length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), size);
  // A length equal to size means the path was cut; the last character is replaced by a terminator.
  if (size > 0 && length == size) {
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  return length;
}

uint32_t get_current_process_id() { return GetCurrentProcessId(); }

Handle create_process_snapshot() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  return snapshot == INVALID_HANDLE_VALUE ? nullptr : snapshot;
}

bool process_first(Handle snapshot, ProcessEntry* entry) { return walk(snapshot, entry, true); }

bool process_next(Handle snapshot, ProcessEntry* entry) { return walk(snapshot, entry, false); }

Handle open_process(uint32_t process_id) { return OpenProcess(PROCESS_ALL_ACCESS, FALSE, process_id); }

bool terminate_process(Handle process, uint32_t exit_code) { return TerminateProcess(process, exit_code) != FALSE; }

uint32_t get_process_id(Handle process) { return GetProcessId(process); }

bool get_named_pipe_client_process_id(Handle pipe, uint32_t* process_id) {
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(pipe, &client)) {
    return false;
  }
  *process_id = client;
  return true;
}

Handle create_thread(uint32_t (*function)(void*), void* argument) {
  if (function == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The thread owns this block once CreateThread succeeds and frees it in thread_start.
  auto* start = new (std::nothrow) ThreadStart{function, argument};
  if (start == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE thread = CreateThread(nullptr, 0, thread_start, start, 0, nullptr);
  if (thread == nullptr) {
    // No thread was started, so nothing else would free the block.
    delete start;
  }
  return thread;
}

void sleep_ms(uint32_t milliseconds) {
  if (test_clock_on()) {
    advance_test_clock(milliseconds);
    return;
  }
  Sleep(milliseconds);
}

// From the performance counter rather than GetTickCount64, whose steps of 10 to 16 ms would make a wait measured
// in ticks end early.
uint64_t tick_count64() { return test_clock_on() ? test_clock::now_ms() : real_ns() / 1000000; }

// Truncated to 32 bits, so it wraps after 2^32 ms, about 49.7 days.
uint32_t tick_count() { return static_cast<uint32_t>(tick_count64()); }

// The test clock has millisecond steps only, scaled here to nanoseconds.
uint64_t monotonic_ns() { return test_clock_on() ? test_clock::now_ms() * 1000000 : real_ns(); }

}  // namespace platform
