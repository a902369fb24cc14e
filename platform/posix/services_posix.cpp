/*
 * Implements a service control manager over a database of service records. open_sc_manager and
 * open_service hand out opaque handles from a process-wide table. Most later calls resolve their
 * handle, check the access bits it was opened with, then load, change and save the service record
 * under ServiceDatabaseLock. Starting spawns the service program detached and polls the record
 * until the program reports itself connected. A control is posted by raising a sequence number in
 * the record, then polling until the answered sequence catches up. Queries that return texts pack
 * them behind a fixed structure with PackedBuffer, and report the full size needed when the buffer
 * is short.
 */
#include "platform/services.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/errno_map_posix.h"
#include "platform/posix/security_posix.h"
#include "platform/posix/service_records_posix.h"
#include "platform/posix/spawn_posix.h"
#include "platform/posix/state_dir_posix.h"

namespace platform {
namespace {

using posix::ServiceDatabaseLock;
using posix::ServiceRecord;

// What a new service allows before anyone sets its descriptor.
const char kDefaultSddl[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)"
    "(A;;CCLCSWLOCRRC;;;SU)";
const char kLocalSystem[] = "LocalSystem";

// The manager's own waits (a program connecting, a handler answering) run on the real clock, whatever clock
// the caller's waits use.
constexpr auto kAnswerLimit = std::chrono::seconds(30);
// With a 30 second limit, a wait polls the database up to about 15000 times, taking and releasing
// the lock each time.
constexpr auto kPoll = std::chrono::milliseconds(2);

// What a handle stands for: manager marks a manager handle rather than a service handle, access
// holds the bits requested at open, and key names the service record (empty for a manager).
struct ScObject {
  bool manager;
  uint32_t access;
  std::string key;
};

// Guards g_handles and g_next_handle; it is held only for the map operation, never while the
// service database lock is taken.
std::mutex g_handles_mutex;
// Manager and service handles share one map; shared_ptr values keep an object usable by a call
// already in progress even if the handle is closed meanwhile.
std::map<uintptr_t, std::shared_ptr<ScObject>> g_handles;
uintptr_t g_next_handle = 0x5C000;

// The counter moves by 4 before each use, so the first handle is 0x5C004 and a handle value is
// never reused within the process.
ScHandle add_handle(bool manager, uint32_t access, const std::string& key) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  g_next_handle += 4;
  g_handles[g_next_handle] = std::make_shared<ScObject>(ScObject{manager, access, key});
  return reinterpret_cast<ScHandle>(g_next_handle);
}

// A handle of the wrong kind counts as missing, so passing a manager handle where a service handle
// is expected yields ERROR_INVALID_HANDLE.
std::shared_ptr<ScObject> find_handle(ScHandle handle, bool manager) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  auto found = g_handles.find(reinterpret_cast<uintptr_t>(handle));
  if (found == g_handles.end() || found->second->manager != manager) {
    return nullptr;
  }
  return found->second;
}

// Returning false lets callers write "return save || fail(code)", which sets the error only when
// the save fails.
bool fail(uint32_t error) {
  set_last_error(error);
  return false;
}

template <typename T>
T* fail_null(uint32_t error) {
  set_last_error(error);
  return nullptr;
}

// The service behind a handle with the access it must have been opened with; 0 or the error.
uint32_t service_for(ScHandle handle, uint32_t access, std::shared_ptr<ScObject>* object) {
  *object = find_handle(handle, false);
  if (!*object) {
    return ERROR_INVALID_HANDLE;
  }
  // Every requested bit must be present; an access of 0 passes for any open service handle.
  if (((*object)->access & access) != access) {
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

// Under the lock: the record behind an open service handle.
uint32_t load_open_service(const ScObject& object, ServiceRecord* record) {
  // The record can vanish after open_service succeeded, for example when a delete removes it, so
  // each call checks again.
  if (!posix::load_service(object.key, record)) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  return 0;
}

// Accepts 1 to 256 characters with no slash or backslash, because the name becomes a record key;
// "a/b" and "" are both refused.
bool valid_service_name(const char* name) {
  if (!name || !*name || std::strlen(name) > 256) {
    return false;
  }
  return std::strpbrk(name, "/\\") == nullptr;
}

// Reads a list of texts, each ended by a null and the whole list ended by an empty text, so
// "A\0B\0\0" gives {"A", "B"}; a null pointer gives an empty list.
std::vector<std::string> name_list(const char* list) {
  std::vector<std::string> names;
  for (const char* at = list; at && *at; at += std::strlen(at) + 1) {
    names.push_back(at);
  }
  return names;
}

bool valid_start_type(uint32_t start_type) {
  return start_type == SERVICE_AUTO_START || start_type == SERVICE_DEMAND_START || start_type == SERVICE_DISABLED;
}

bool valid_service_type(uint32_t type) {
  uint32_t base = type & ~0x100u;  // the interactive flag rides along
  return base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
}

// Entries starting with '+' name groups, which start_instance skips rather than starting.
bool is_group(const std::string& dependency) { return !dependency.empty() && dependency[0] == '+'; }

uint32_t start_instance(const std::string& key, uint32_t argc, const char** argv, int depth);

// A dependency must run before its dependant starts; one that is stopped is started and awaited.
uint32_t ensure_running(const std::string& name, int depth) {
  std::string key = posix::service_key(name);
  // A chain of dependencies more than 16 deep fails, which also ends any cycle such as A depending
  // on B and B on A.
  if (depth > 16) {
    return ERROR_SERVICE_DEPENDENCY_FAIL;
  }
  {
    ServiceDatabaseLock lock;
    ServiceRecord record;
    if (!posix::load_service(key, &record)) {
      return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    // The lock is released before starting, because start_instance and its waits take the lock
    // themselves.
    if (record.status.current_state == SERVICE_RUNNING) {
      return 0;
    }
  }
  uint32_t error = start_instance(key, 0, nullptr, depth + 1);
  // ERROR_SERVICE_ALREADY_RUNNING is accepted, since another caller may have started the
  // dependency after the check above; the loop below then waits for it like any other.
  if (error != 0 && error != ERROR_SERVICE_ALREADY_RUNNING) {
    return ERROR_SERVICE_DEPENDENCY_FAIL;
  }
  auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      ServiceDatabaseLock lock;
      ServiceRecord record;
      // A dependency that falls back to stopped, or whose record disappears, has failed to start,
      // so waiting on is pointless.
      if (!posix::load_service(key, &record) || record.status.current_state == SERVICE_STOPPED) {
        return ERROR_SERVICE_DEPENDENCY_FAIL;
      }
      if (record.status.current_state == SERVICE_RUNNING) {
        return 0;
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  return ERROR_SERVICE_DEPENDENCY_FAIL;
}

uint32_t check_startable(const ServiceRecord& record) {
  if (record.marked_for_delete) {
    return ERROR_SERVICE_MARKED_FOR_DELETE;
  }
  if (record.start_type == SERVICE_DISABLED) {
    return ERROR_SERVICE_DISABLED;
  }
  if (record.status.current_state != SERVICE_STOPPED) {
    return ERROR_SERVICE_ALREADY_RUNNING;
  }
  return 0;
}

// Runs the program and waits until it has connected its dispatcher.
uint32_t start_instance(const std::string& key, uint32_t argc, const char** argv, int depth) {
  // Dependencies are copied out so the lock can be dropped while they are started and awaited.
  std::vector<std::string> dependencies;
  {
    ServiceDatabaseLock lock;
    ServiceRecord record;
    if (!posix::load_service(key, &record)) {
      return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    if (uint32_t error = check_startable(record)) {
      return error;
    }
    dependencies = record.dependencies;
  }
  for (const std::string& dependency : dependencies) {
    if (!is_group(dependency)) {
      if (uint32_t error = ensure_running(dependency, depth)) {
        return error;
      }
    }
  }
  {
    ServiceDatabaseLock lock;
    ServiceRecord record;
    if (!posix::load_service(key, &record)) {
      return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    if (uint32_t error = check_startable(record)) {
      return error;
    }
    // The first word of the command line is the program, and the remaining words become its
    // arguments.
    std::vector<std::string> command = posix::split_command_line(record.binary_path, true);
    posix::SpawnRequest request;
    request.program = posix::posix_path(command.empty() ? std::string() : command[0]);
    request.arguments.assign(command.empty() ? command.end() : command.begin() + 1, command.end());
    request.directory = "/";
    // The spawned program is told, through environment variables, its service name and the state
    // directory, which it needs to find its record.
    request.environment_overrides = {"ZANTHO_SERVICE_NAME=" + record.name, "ZANTHO_PLATFORM_DIR=" + state_dir()};
    request.exit_file = posix::new_exit_file(key);
    request.null_stdio = true;
    pid_t pid = 0;
    if (int error = posix::spawn_detached(request, &pid)) {
      return posix::windows_error(error);
    }
    // The pid, exit file, and start-pending status are saved together, so pollers see a consistent
    // starting state.
    record.pid = static_cast<uint32_t>(pid);
    record.exit_file = request.exit_file;
    record.status = ServiceStatus{record.service_type, SERVICE_START_PENDING, 0, 0, 0, 0, 2000};
    record.connected = false;
    record.control_sequence = 0;
    record.answered_sequence = 0;
    // The start arguments begin with the service name, followed by argv; a null argv or a null
    // entry adds an empty string in that place.
    record.start_arguments = {record.name};
    for (uint32_t i = 0; i < argc; ++i) {
      record.start_arguments.push_back(argv && argv[i] ? argv[i] : "");
    }
    if (!posix::save_service(record)) {
      return ERROR_ACCESS_DENIED;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      ServiceDatabaseLock lock;
      ServiceRecord record;
      // A missing record or a pid of 0 means the program is gone before it connected, so this is
      // reported as a timeout.
      if (!posix::load_service(key, &record) || record.pid == 0) {
        return ERROR_SERVICE_REQUEST_TIMEOUT;
      }
      if (record.connected) {
        return 0;
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  return ERROR_SERVICE_REQUEST_TIMEOUT;
}

// Gives the access right a control needs; controls 128 to 255 are user-defined, and any other
// unknown code maps to 0, which control_service rejects as invalid.
uint32_t control_access(uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
    default:
      return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// Only stop, pause and continue are screened against the service's accepted controls; interrogate
// and user-defined controls always pass.
bool control_accepted(uint32_t control, uint32_t accepted) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return accepted & SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return accepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
    default:
      return true;
  }
}

// Status output is optional; a null target is skipped.
void copy_status(const ServiceStatus& from, ServiceStatus* to) {
  if (to) {
    *to = from;
  }
}

// The services that depend on key, further dependants before the ones they depend on; each once.
void collect_dependants(const std::vector<ServiceRecord>& all, const std::string& name, int depth,
                        std::vector<const ServiceRecord*>* out) {
  if (depth > 16) {
    return;
  }
  for (const ServiceRecord& candidate : all) {
    bool depends = std::any_of(candidate.dependencies.begin(), candidate.dependencies.end(),
                               [&](const std::string& d) { return posix::same_service_name(d, name); });
    bool listed = std::find(out->begin(), out->end(), &candidate) != out->end();
    if (depends && !listed) {
      // Recursing before the push puts further dependants first: when C depends on B and B on A,
      // collecting for A yields [C, B].
      collect_dependants(all, candidate.name, depth + 1, out);
      // Checked again because the recursion may already have listed this candidate through another
      // path.
      if (std::find(out->begin(), out->end(), &candidate) == out->end()) {
        out->push_back(&candidate);
      }
    }
  }
}

// Texts packed after a fixed part in the caller's buffer, as the manager's queries return them.
class PackedBuffer {
 public:
  // The fixed part counts as used from the start; a null buffer or one smaller than the fixed part
  // never fits, but sizes are still summed.
  PackedBuffer(void* buffer, uint32_t size, size_t fixed) : buffer_(static_cast<char*>(buffer)), size_(size) {
    used_ = fixed;
    fits_ = buffer_ && size_ >= fixed;
  }
  // The place of the text in the buffer, or null while only the size is being measured.
  char* add(const std::string& text, size_t extra_terminators = 0) {
    size_t length = text.size() + 1 + extra_terminators;
    char* at = nullptr;
    // Once a text does not fit, later texts are not written either, yet used_ keeps growing; with
    // fixed 16 and size 20, "abc" takes 4 bytes, making used 20, then "d" needs 2, so 22 is
    // reported and fits is false.
    if (fits_ && used_ + length <= size_) {
      at = buffer_ + used_;
      std::memcpy(at, text.c_str(), text.size() + 1);
      // Extra terminators let a list of texts end in more than one null.
      std::memset(at + text.size() + 1, 0, extra_terminators);
    } else {
      fits_ = false;
    }
    used_ += length;
    return at;
  }
  bool fits() const { return fits_; }
  uint32_t used() const { return static_cast<uint32_t>(used_); }

 private:
  char* buffer_;
  uint32_t size_;
  size_t used_;
  bool fits_;
};

}  // namespace

ScHandle open_sc_manager(const char* machine, const char* database, uint32_t access) {
  // Only this machine's active database exists here.
  if ((machine && *machine) || (database && std::strcmp(database, "ServicesActive") != 0)) {
    // Only a null or empty machine name is accepted, with a null database or "ServicesActive".
    return fail_null<void>(ERROR_INVALID_PARAMETER);
  }
  // Without a state directory there is no database to open.
  if (state_dir().empty()) {
    return fail_null<void>(ERROR_ACCESS_DENIED);
  }
  set_last_error(ERROR_SUCCESS);
  // The manager's access bits are stored without checking; they are tested only when the handle is
  // used.
  return add_handle(true, access, "");
}

// The caller counts as an administrator: a service's descriptor is kept and reported, not enforced.
ScHandle open_service(ScHandle manager, const char* service_name, uint32_t access) {
  std::shared_ptr<ScObject> owner = find_handle(manager, true);
  if (!owner) {
    return fail_null<void>(ERROR_INVALID_HANDLE);
  }
  // Opening a service needs SC_MANAGER_CONNECT on the manager handle; the service's own descriptor
  // is not consulted.
  if (!(owner->access & SC_MANAGER_CONNECT)) {
    return fail_null<void>(ERROR_ACCESS_DENIED);
  }
  if (!valid_service_name(service_name)) {
    return fail_null<void>(ERROR_INVALID_NAME);
  }
  std::string key = posix::service_key(service_name);
  // The record must exist now, but it can still be removed later; calls on the handle then fail
  // with ERROR_SERVICE_DOES_NOT_EXIST.
  ServiceDatabaseLock lock;
  ServiceRecord record;
  if (!posix::load_service(key, &record)) {
    return fail_null<void>(ERROR_SERVICE_DOES_NOT_EXIST);
  }
  set_last_error(ERROR_SUCCESS);
  return add_handle(false, access, key);
}

bool close_service_handle(ScHandle handle) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  // Closes either kind of handle; a second close of the same value fails.
  if (g_handles.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    return fail(ERROR_INVALID_HANDLE);
  }
  return true;
}

bool query_service_status_ex(ScHandle service, uint32_t level, void* buffer, uint32_t size, uint32_t* bytes_needed) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, SERVICE_QUERY_STATUS, &object)) {
    return fail(error);
  }
  if (level != SC_STATUS_PROCESS_INFO || !bytes_needed) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  *bytes_needed = sizeof(ServiceStatusProcess);
  if (!buffer || size < sizeof(ServiceStatusProcess)) {
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  ServiceDatabaseLock lock;
  ServiceRecord record;
  if (uint32_t error = load_open_service(*object, &record)) {
    return fail(error);
  }
  const ServiceStatus& s = record.status;
  // A stopped service reports process id 0, even if the record still holds an old pid.
  uint32_t pid = s.current_state == SERVICE_STOPPED ? 0 : record.pid;
  ServiceStatusProcess status{s.service_type, s.current_state, s.controls_accepted, s.win32_exit_code,
                              s.service_specific_exit_code, s.check_point, s.wait_hint, pid, 0};
  std::memcpy(buffer, &status, sizeof status);
  return true;
}

bool start_service(ScHandle service, uint32_t argc, const char** argv) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, SERVICE_START, &object)) {
    return fail(error);
  }
  // Depth 0 starts the count that ensure_running limits to 16 for the dependency chain.
  if (uint32_t error = start_instance(object->key, argc, argv, 0)) {
    return fail(error);
  }
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool control_service(ScHandle service, uint32_t control, ServiceStatus* status) {
  std::shared_ptr<ScObject> object;
  uint32_t needed = control_access(control);
  if (needed == 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (uint32_t error = service_for(service, needed, &object)) {
    return fail(error);
  }
  uint64_t sequence = 0;
  {
    ServiceDatabaseLock lock;
    ServiceRecord record;
    if (uint32_t error = load_open_service(*object, &record)) {
      return fail(error);
    }
    copy_status(record.status, status);
    uint32_t state = record.status.current_state;
    if (state == SERVICE_STOPPED) {
      return fail(ERROR_SERVICE_NOT_ACTIVE);
    }
    // A service is controllable only once its program has connected, and not while starting or
    // stopping.
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || !record.connected) {
      return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    if (!control_accepted(control, record.status.controls_accepted)) {
      return fail(ERROR_INVALID_SERVICE_CONTROL);
    }
    if (control == SERVICE_CONTROL_INTERROGATE) {
      // Interrogate only reports the stored status, which copy_status already gave the caller;
      // nothing is posted.
      return true;
    }
    // The new sequence number is what the service's answer must reach; after a stop following two
    // earlier controls, sequence is 3, and the wait ends once answered_sequence is 3 or more.
    sequence = ++record.control_sequence;
    record.control_code = control;
    if (!posix::save_service(record)) {
      return fail(ERROR_ACCESS_DENIED);
    }
  }
  auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      ServiceDatabaseLock lock;
      ServiceRecord record;
      // A service marked for deletion goes as it stops, answer and all.
      if (!posix::load_service(object->key, &record)) {
        // The record is gone, so a stopped status is built rather than read.
        copy_status(ServiceStatus{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0}, status);
        set_last_error(ERROR_SUCCESS);
        return true;
      }
      // A pid of 0 means the process has ended, so its last saved status is returned instead of
      // waiting for an answer that cannot come.
      if (record.answered_sequence >= sequence || record.pid == 0) {
        copy_status(record.status, status);
        set_last_error(ERROR_SUCCESS);
        return true;
      }
    }
    std::this_thread::sleep_for(kPoll);
  }
  return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
}

bool enum_dependent_services(ScHandle service, uint32_t state, EnumServiceStatus* services, uint32_t size,
                             uint32_t* bytes_needed, uint32_t* count) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, SERVICE_ENUMERATE_DEPENDENTS, &object)) {
    return fail(error);
  }
  // The state filter must contain at least one of the active and inactive bits, and no bits beyond
  // SERVICE_STATE_ALL.
  if (!bytes_needed || !count || state == 0 || state > SERVICE_STATE_ALL) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  ServiceDatabaseLock lock;
  ServiceRecord self;
  if (uint32_t error = load_open_service(*object, &self)) {
    return fail(error);
  }
  std::vector<ServiceRecord> all = posix::load_all_services();
  std::vector<const ServiceRecord*> dependants;
  // The pointers refer into all, which stays alive until the function returns.
  collect_dependants(all, self.name, 0, &dependants);
  // Keeps only dependants whose state matches the filter: stopped ones count as inactive, and
  // every other state counts as active.
  std::erase_if(dependants, [&](const ServiceRecord* r) {
    bool active = r->status.current_state != SERVICE_STOPPED;
    return !((active && (state & SERVICE_ACTIVE)) || (!active && (state & SERVICE_INACTIVE)));
  });
  // The fixed part is one EnumServiceStatus for each dependant, followed by their name and display
  // texts.
  PackedBuffer packed(services, size, dependants.size() * sizeof(EnumServiceStatus));
  for (size_t i = 0; i < dependants.size(); ++i) {
    char* name = packed.add(dependants[i]->name);
    char* display = packed.add(dependants[i]->display_name);
    if (packed.fits()) {
      // The entry is written only while everything so far has fit, so a short buffer gets no
      // partial entries.
      services[i] = EnumServiceStatus{name, display, dependants[i]->status};
    }
  }
  *count = 0;
  *bytes_needed = packed.used();
  // With no dependants, the call succeeds even with a null or empty buffer.
  if (!dependants.empty() && !packed.fits()) {
    return fail(ERROR_MORE_DATA);
  }
  *bytes_needed = 0;
  *count = static_cast<uint32_t>(dependants.size());
  return true;
}

ScHandle create_service(ScHandle manager, const char* service_name, const char* display_name, uint32_t access,
                        uint32_t service_type, uint32_t start_type, uint32_t error_control,
                        const char* binary_path_name, const char* load_order_group, uint32_t* tag_id,
                        const char* dependencies, const char* /*service_start_name*/, const char* /*password*/) {
  std::shared_ptr<ScObject> owner = find_handle(manager, true);
  if (!owner) {
    return fail_null<void>(ERROR_INVALID_HANDLE);
  }
  if (!(owner->access & SC_MANAGER_CREATE_SERVICE)) {
    return fail_null<void>(ERROR_ACCESS_DENIED);
  }
  if (!valid_service_name(service_name)) {
    return fail_null<void>(ERROR_INVALID_NAME);
  }
  // A tag may be requested only together with a non-empty load order group.
  if (!binary_path_name || !*binary_path_name || !valid_service_type(service_type) ||
      !valid_start_type(start_type) || error_control > SERVICE_ERROR_CRITICAL ||
      (tag_id && (!load_order_group || !*load_order_group))) {
    return fail_null<void>(ERROR_INVALID_PARAMETER);
  }
  std::string key = posix::service_key(service_name);
  ServiceDatabaseLock lock;
  ServiceRecord existing;
  // A name already in use fails, and a service still waiting for deletion reports that state
  // instead.
  if (posix::load_service(key, &existing)) {
    return fail_null<void>(existing.marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
  }
  ServiceRecord record;
  record.name = service_name;
  // A missing or empty display name falls back to the service name.
  record.display_name = display_name && *display_name ? display_name : service_name;
  record.service_type = service_type;
  record.start_type = start_type;
  record.error_control = error_control;
  record.binary_path = binary_path_name;
  record.load_order_group = load_order_group ? load_order_group : "";
  // Tags are never assigned, so the tag reported to the caller is always 0.
  record.tag_id = 0;
  record.dependencies = name_list(dependencies);
  // Every created service runs as LocalSystem with the default descriptor, whatever account and
  // password are passed.
  record.account = kLocalSystem;
  record.sddl = kDefaultSddl;
  record.status.service_type = service_type;
  if (!posix::save_service(record)) {
    return fail_null<void>(ERROR_ACCESS_DENIED);
  }
  if (tag_id) {
    *tag_id = 0;
  }
  set_last_error(ERROR_SUCCESS);
  return add_handle(false, access, key);
}

bool delete_service(ScHandle service) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, DELETE, &object)) {
    return fail(error);
  }
  ServiceDatabaseLock lock;
  ServiceRecord record;
  if (uint32_t error = load_open_service(*object, &record)) {
    return fail(error);
  }
  if (record.marked_for_delete) {
    return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  // A stopped service is removed at once; a running one is only marked, and check_startable then
  // refuses to start it again.
  if (record.status.current_state == SERVICE_STOPPED) {
    posix::remove_service(object->key);
    return true;
  }
  record.marked_for_delete = true;
  return posix::save_service(record) || fail(ERROR_ACCESS_DENIED);
}

bool change_service_config(ScHandle service, uint32_t service_type, uint32_t start_type, uint32_t error_control,
                           const char* binary_path_name, const char* load_order_group, uint32_t* tag_id,
                           const char* dependencies, const char* /*service_start_name*/, const char* /*password*/,
                           const char* display_name) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, SERVICE_CHANGE_CONFIG, &object)) {
    return fail(error);
  }
  // SERVICE_NO_CHANGE leaves a number as it is, and a null pointer leaves a text as it is; an
  // empty binary path is refused, but an empty group or display name is stored.
  if ((service_type != SERVICE_NO_CHANGE && !valid_service_type(service_type)) ||
      (start_type != SERVICE_NO_CHANGE && !valid_start_type(start_type)) ||
      (error_control != SERVICE_NO_CHANGE && error_control > SERVICE_ERROR_CRITICAL) ||
      (binary_path_name && !*binary_path_name)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  ServiceDatabaseLock lock;
  ServiceRecord record;
  if (uint32_t error = load_open_service(*object, &record)) {
    return fail(error);
  }
  if (record.marked_for_delete) {
    return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  if (service_type != SERVICE_NO_CHANGE) {
    record.service_type = service_type;
  }
  if (start_type != SERVICE_NO_CHANGE) {
    record.start_type = start_type;
  }
  if (error_control != SERVICE_NO_CHANGE) {
    record.error_control = error_control;
  }
  if (binary_path_name) {
    record.binary_path = binary_path_name;
  }
  if (load_order_group) {
    record.load_order_group = load_order_group;
  }
  // The tag cannot be changed, so the stored one is only reported.
  if (tag_id) {
    *tag_id = record.tag_id;
  }
  if (dependencies) {
    record.dependencies = name_list(dependencies);
  }
  if (display_name) {
    record.display_name = display_name;
  }
  return posix::save_service(record) || fail(ERROR_ACCESS_DENIED);
}

bool change_service_config2(ScHandle service, uint32_t level, const void* info) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, SERVICE_CHANGE_CONFIG, &object)) {
    return fail(error);
  }
  // Only the description level is supported.
  if (level != SERVICE_CONFIG_DESCRIPTION) {
    return fail(ERROR_INVALID_LEVEL);
  }
  if (!info) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const ServiceDescription* description = static_cast<const ServiceDescription*>(info);
  ServiceDatabaseLock lock;
  ServiceRecord record;
  if (uint32_t error = load_open_service(*object, &record)) {
    return fail(error);
  }
  // A null text leaves the description as it is; an empty one removes it.
  if (!description->description) {
    return true;
  }
  record.description = description->description;
  return posix::save_service(record) || fail(ERROR_ACCESS_DENIED);
}

bool query_service_config(ScHandle service, QueryServiceConfig* config, uint32_t size, uint32_t* bytes_needed) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, SERVICE_QUERY_CONFIG, &object)) {
    return fail(error);
  }
  if (!bytes_needed) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  ServiceDatabaseLock lock;
  ServiceRecord record;
  if (uint32_t error = load_open_service(*object, &record)) {
    return fail(error);
  }
  // The texts follow the fixed QueryServiceConfig in the caller's buffer, and result's pointers
  // point at those copies.
  PackedBuffer packed(config, size, sizeof(QueryServiceConfig));
  QueryServiceConfig result{record.service_type, record.start_type, record.error_control, nullptr, nullptr,
                            record.tag_id,       nullptr,           nullptr,              nullptr};
  result.binary_path_name = packed.add(record.binary_path);
  result.load_order_group = packed.add(record.load_order_group);
  std::string list;
  for (const std::string& dependency : record.dependencies) {
    // Each dependency is followed by a null, and the extra terminator added below ends the list;
    // {"A", "B"} becomes "A\0B\0\0\0", and an empty list becomes two nulls.
    list += dependency + '\0';
  }
  result.dependencies = packed.add(list, 1);
  result.service_start_name = packed.add(record.account);
  result.display_name = packed.add(record.display_name);
  *bytes_needed = packed.used();
  if (!packed.fits()) {
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  *config = result;
  return true;
}

bool query_service_config2(ScHandle service, uint32_t level, void* buffer, uint32_t size, uint32_t* bytes_needed) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, SERVICE_QUERY_CONFIG, &object)) {
    return fail(error);
  }
  if (level != SERVICE_CONFIG_DESCRIPTION) {
    return fail(ERROR_INVALID_LEVEL);
  }
  if (!bytes_needed) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  ServiceDatabaseLock lock;
  ServiceRecord record;
  if (uint32_t error = load_open_service(*object, &record)) {
    return fail(error);
  }
  PackedBuffer packed(buffer, size, sizeof(ServiceDescription));
  ServiceDescription result{nullptr};
  // An empty description leaves the pointer null, so only the fixed part is needed.
  if (!record.description.empty()) {
    result.description = packed.add(record.description);
  }
  *bytes_needed = packed.used();
  if (!packed.fits()) {
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &result, sizeof result);
  return true;
}

bool query_service_object_security(ScHandle service, uint32_t information, void* descriptor, uint32_t size,
                                   uint32_t* bytes_needed) {
  std::shared_ptr<ScObject> object;
  if (uint32_t error = service_for(service, READ_CONTROL, &object)) {
    return fail(error);
  }
  if (!bytes_needed) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<uint8_t> block;
  {
    ServiceDatabaseLock lock;
    ServiceRecord record;
    if (uint32_t error = load_open_service(*object, &record)) {
      return fail(error);
    }
    // The stored DACL is included only when DACL information is asked for; otherwise an empty text
    // is converted.
    std::string sddl = information & DACL_SECURITY_INFORMATION ? record.sddl : std::string();
    if (!posix::sddl_descriptor_block(sddl, &block)) {
      return fail(ERROR_INVALID_SECURITY_DESCR);
    }
  }
  *bytes_needed = static_cast<uint32_t>(block.size());
  if (!descriptor || size < block.size()) {
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(descriptor, block.data(), block.size());
  return true;
}

bool set_service_object_security(ScHandle service, uint32_t information, const void* descriptor) {
  std::shared_ptr<ScObject> object;
  // Access is checked against WRITE_DAC only when the DACL is being set; otherwise any open
  // service handle passes.
  if (uint32_t error = service_for(service, information & DACL_SECURITY_INFORMATION ? WRITE_DAC : 0, &object)) {
    return fail(error);
  }
  std::string sddl;
  if (!posix::descriptor_dacl_sddl(descriptor, &sddl)) {
    return fail(ERROR_INVALID_SECURITY_DESCR);
  }
  // The descriptor is parsed even when nothing from it will be stored, so a malformed one fails in
  // either case.
  if (!(information & DACL_SECURITY_INFORMATION)) {
    return true;
  }
  // A descriptor without a DACL leaves the service open to everyone, as a null DACL does.
  if (sddl.empty()) {
    sddl = "D:NO_ACCESS_CONTROL";
  }
  ServiceDatabaseLock lock;
  ServiceRecord record;
  if (uint32_t error = load_open_service(*object, &record)) {
    return fail(error);
  }
  record.sddl = sddl;
  return posix::save_service(record) || fail(ERROR_ACCESS_DENIED);
}

}  // namespace platform
