/*
 * Implements named and unnamed mutexes and events across processes, and waits on event, thread and
 * process handles. A named object is a file in the state directory whose existence is tied to
 * shared flocks, taken through open_named. An event's signaled and manual_reset words live in one
 * shared page, of that file or anonymous, so every handle in every process sees one state.
 * set_event stores and wakes through a futex on the signaled word, and wait_event retakes the
 * signal after each wake. Objects go into the handle table by kind and are found again with
 * find_handle_as.
 */
#include "platform/sync.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/posix/errno_map_posix.h"
#include "platform/posix/handle_table_posix.h"
#include "platform/posix/state_dir_posix.h"
#include "platform/posix/waitable_posix.h"
#include "platform/process.h"

namespace platform {
namespace {

// A named object is a file in the state directory; every handle holds a shared flock on it, so the object
// exists exactly while some process holds one, and a killed holder lets go with its descriptors.
struct NamedFile {
  int fd = -1;
  // Closing the descriptor also drops this handle's flock.
  ~NamedFile() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

// Holds only the named file's hold; for an unnamed mutex fd stays -1.
struct MutexObject {
  NamedFile file;
};

// The state an event's handles share, in a mapped page of its file (or anonymous memory when unnamed).
struct EventState {
  // signaled is 0 or 1. With manual_reset 1 a signal stays until reset_event; with 0 one wait
  // consumes it.
  std::atomic<uint32_t> signaled;
  std::atomic<uint32_t> manual_reset;
};
// The words are shared across processes through the mapping, so they must not depend on a
// process-local lock.
static_assert(std::atomic<uint32_t>::is_always_lock_free);
// One page, mapped and also the size the file is truncated to, so the mapping is backed.
constexpr size_t kEventFileSize = 4096;

struct EventObject {
  NamedFile file;
  EventState* state = nullptr;
  ~EventObject() {
    if (state != nullptr) {
      munmap(state, kEventFileSize);
    }
  }
};

int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

enum class Opened { failed, created, existed, absent };

// Opens the object's file and takes a shared hold on it. Under one gate lock for the directory, so that telling
// "no holder yet" (an exclusive lock can be had) from "held" is not raced by another opener; the first holder
// may set the object up (first_holder) before the others can see it.
template <typename Setup>
Opened open_named(const char* kind, const char* name, bool create, NamedFile* file, Setup first_holder) {
  // Both paths are under the kind directory; ".gate" is encoded like any name.
  std::string path = state_path(kind, name);
  std::string gate_path = state_path(kind, ".gate");
  if (path.empty() || gate_path.empty()) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return Opened::failed;
  }
  NamedFile gate;
  // The gate is created on demand. Its exclusive lock is held until return, when gate's destructor
  // closes the descriptor.
  gate.fd = open(gate_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  file->fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  // Without create, a missing file means no object.
  if (file->fd < 0 && !create && errno == ENOENT) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return Opened::absent;
  }
  if (gate.fd < 0 || file->fd < 0 || flock_retrying(gate.fd, LOCK_EX) != 0) {
    posix::fail_from_errno();
    return Opened::failed;
  }
  // If an exclusive lock can be had, no handle anywhere holds the object, even when a file from
  // earlier holders is still there.
  if (flock_retrying(file->fd, LOCK_EX | LOCK_NB) == 0) {
    if (!create) {
      // A leftover file with no holder counts as absent for an open.
      flock_retrying(file->fd, LOCK_UN);
      set_last_error(ERROR_FILE_NOT_FOUND);
      return Opened::absent;
    }
    // first_holder runs under the exclusive lock, so other openers see the object only after
    // setup. The lock is then turned shared, and the gate keeps other openers out during that
    // change.
    if (!first_holder(file->fd) || flock_retrying(file->fd, LOCK_SH) != 0) {
      posix::fail_from_errno();
      return Opened::failed;
    }
    return Opened::created;
  }
  // Any failure other than "held by another" is an error.
  if (errno != EWOULDBLOCK || flock_retrying(file->fd, LOCK_SH) != 0) {
    posix::fail_from_errno();
    return Opened::failed;
  }
  return Opened::existed;
}

// Raw futex system call on the word's address; the last two arguments are unused by FUTEX_WAIT and
// FUTEX_WAKE.
long futex(std::atomic<uint32_t>* word, int operation, uint32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation, value, timeout, nullptr, 0);
}

bool take_signal(EventState* state) {
  // Manual reset: the signal is seen without clearing.
  if (state->manual_reset.load()) {
    return state->signaled.load() != 0;
  }
  uint32_t expected = 1;
  // Auto reset: exchanging 1 for 0 lets only one waiter, in any process, take each set_event.
  return state->signaled.compare_exchange_strong(expected, 0);
}

uint32_t wait_event(const std::shared_ptr<EventObject>& event, uint32_t timeout_ms) {
  EventState* state = event->state;
  if (take_signal(state)) {
    return WAIT_OBJECT_0;
  }
  uint32_t result;
  // When wait_ends_at_once decides the wait needs no sleep, its result is returned as is.
  if (posix::wait_ends_at_once(timeout_ms, &result)) {
    return result;
  }
  uint64_t deadline = posix::real_clock_ms() + timeout_ms;
  for (;;) {
    // With INFINITE, each sleep is at most one second before a re-check. Otherwise the slice is
    // the time left: 2500 ms left gives 2 s and 500000000 ns.
    struct timespec slice = {1, 0};
    if (timeout_ms != INFINITE) {
      uint64_t now = posix::real_clock_ms();
      if (now >= deadline) {
        return WAIT_TIMEOUT;
      }
      uint64_t left = deadline - now;
      slice.tv_sec = static_cast<time_t>(left / 1000);
      slice.tv_nsec = static_cast<long>(left % 1000) * 1000000;
    }
    // The word is shared between processes, so no private futex.
    futex(&state->signaled, FUTEX_WAIT, 0, &slice);
    if (take_signal(state)) {
      return WAIT_OBJECT_0;
    }
  }
}

}  // namespace

Handle create_mutex(const char* name, bool /*initial_owner*/) {
  auto mutex = std::make_shared<MutexObject>();
  Opened opened = Opened::created;
  if (name != nullptr) {
    // A named mutex needs no setup.
    opened = open_named("mutex", name, true, &mutex->file, [](int) { return true; });
    if (opened == Opened::failed) {
      return nullptr;
    }
  }
  Handle handle = posix::insert_handle(posix::HandleKind::mutex, mutex);
  // ERROR_ALREADY_EXISTS when another holder had it already; the handle is returned either way.
  set_last_error(opened == Opened::existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

Handle create_event(const char* name, bool manual_reset, bool initial_state) {
  auto event = std::make_shared<EventObject>();
  Opened opened = Opened::created;
  void* memory = MAP_FAILED;
  if (name == nullptr) {
    // Unnamed: an anonymous shared mapping, zero-filled and not reachable by name.
    memory = mmap(nullptr, kEventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  } else {
    auto set_up = [&](int fd) {
      // Truncating to 0 first drops any contents left by earlier holders, so the page starts
      // zeroed.
      if (ftruncate(fd, 0) != 0 || ftruncate(fd, kEventFileSize) != 0) {
        return false;
      }
      memory = mmap(nullptr, kEventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      return memory != MAP_FAILED;
    };
    opened = open_named("event", name, true, &event->file, set_up);
    if (opened == Opened::failed) {
      // set_up may already have mapped before the later lock change failed.
      if (memory != MAP_FAILED) {
        munmap(memory, kEventFileSize);
      }
      return nullptr;
    }
    // An existing event is mapped here, already set up by its creator.
    if (opened == Opened::existed) {
      memory = mmap(nullptr, kEventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, event->file.fd, 0);
    }
  }
  if (memory == MAP_FAILED) {
    posix::fail_from_errno();
    return nullptr;
  }
  event->state = static_cast<EventState*>(memory);
  // Only the creator writes the initial state. An existing event keeps its own manual_reset and
  // signaled whatever these arguments say.
  if (opened == Opened::created) {
    event->state->manual_reset = manual_reset ? 1 : 0;
    event->state->signaled = initial_state ? 1 : 0;
  }
  Handle handle = posix::insert_handle(posix::HandleKind::event, event);
  set_last_error(opened == Opened::existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

Handle open_event(const char* name) {
  if (name == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = std::make_shared<EventObject>();
  // Only an event some process holds opens; open_named has already set the last error otherwise.
  if (open_named("event", name, false, &event->file, [](int) { return true; }) != Opened::existed) {
    return nullptr;
  }
  void* memory = mmap(nullptr, kEventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, event->file.fd, 0);
  if (memory == MAP_FAILED) {
    posix::fail_from_errno();
    return nullptr;
  }
  event->state = static_cast<EventState*>(memory);
  return posix::insert_handle(posix::HandleKind::event, event);
}

bool set_event(Handle handle) {
  auto event = posix::find_handle_as<EventObject>(handle, posix::HandleKind::event);
  if (!event) {
    return false;
  }
  event->state->signaled = 1;
  // Wakes every waiter. For auto reset they race in take_signal, and the losers sleep again.
  futex(&event->state->signaled, FUTEX_WAKE, INT_MAX, nullptr);
  return true;
}

bool reset_event(Handle handle) {
  auto event = posix::find_handle_as<EventObject>(handle, posix::HandleKind::event);
  if (!event) {
    return false;
  }
  // No wake is needed; sleeping waiters keep sleeping.
  event->state->signaled = 0;
  return true;
}

uint32_t wait_for_single_object(Handle handle, uint32_t timeout_ms) {
  posix::HandleKind kind;
  if (!posix::handle_kind(handle, &kind)) {
    set_last_error(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // Kinds other than event, thread and process, mutex included, give WAIT_FAILED with
  // ERROR_INVALID_HANDLE, as does a handle closed between the two lookups.
  switch (kind) {
    case posix::HandleKind::event:
      if (auto event = posix::find_handle_as<EventObject>(handle, kind)) {
        return wait_event(event, timeout_ms);
      }
      break;
    case posix::HandleKind::thread:
    case posix::HandleKind::process:
      if (auto object = posix::find_handle(handle, kind)) {
        return kind == posix::HandleKind::thread ? posix::wait_thread_object(object, timeout_ms)
                                                 : posix::wait_process_object(object, timeout_ms);
      }
      break;
    default:
      break;
  }
  set_last_error(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

}  // namespace platform
