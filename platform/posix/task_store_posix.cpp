/*
 * Keeps scheduled-task records as text files in the tasks folder of the state directory, one file
 * per name. write serialises a TaskRecord as key=value lines into a dot-prefixed temporary file
 * and renames it over the record, so a reader sees the old or the new file whole. read parses the
 * lines in order: each trigger= or action= line starts a new entry that the following dotted keys
 * fill. names lists records by decoding their file names, and to_utf8 and from_utf8 convert
 * between UTF-16 names and the UTF-8 used on disk.
 */
#include "platform/posix/task_store_posix.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/encoding.h"
#include "platform/posix/record_line_posix.h"
#include "platform/posix/state_dir_posix.h"

namespace fs = std::filesystem;

namespace platform::task_store {
namespace {

constexpr const char* kExtension = ".task";

// Permission and read-only errors give E_ACCESSDENIED; everything else gives E_FAIL.
HRESULT from_error_code(const std::error_code& error) {
  if (error == std::errc::permission_denied || error == std::errc::read_only_file_system) {
    return E_ACCESSDENIED;
  }
  return E_FAIL;
}

// The name back from the layer's file name, which writes every byte but letters, digits and ".-_" as %XX.
std::string decode_file_name(const std::string& file) {
  // For example, "a%20b" becomes "a b". A "%" not followed by two hex digits is kept as is.
  std::string out;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '%' && i + 2 < file.size() && std::isxdigit(static_cast<unsigned char>(file[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(file[i + 2]))) {
      out += static_cast<char>(std::stoi(file.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += file[i];
    }
  }
  return out;
}

// Text fields are stored as UTF-8 through the record-line escaping; unescape reverses both steps.
std::string escape(const std::u16string& value) { return posix::escape_record_value(to_utf8(value)); }

std::u16string unescape(const std::string& text) { return from_utf8(posix::unescape_record_value(text)); }

std::string serialise(const TaskRecord& record, const std::string& instance) {
  std::ostringstream out;
  // The instance line comes first; read skips it.
  out << instance_line(instance);
  out << "author=" << escape(record.author) << '\n';
  // Numbers are decimal, and booleans print as 1 or 0 by stream default.
  out << "principal_logon_type=" << record.principal_logon_type << '\n';
  out << "run_level=" << record.run_level << '\n';
  out << "start_when_available=" << record.start_when_available << '\n';
  out << "disallow_start_if_on_batteries=" << record.disallow_start_if_on_batteries << '\n';
  out << "stop_if_going_on_batteries=" << record.stop_if_going_on_batteries << '\n';
  out << "idle_wait_timeout=" << escape(record.idle_wait_timeout) << '\n';
  out << "logon_type=" << record.logon_type << '\n';
  out << "sddl=" << escape(record.sddl) << '\n';
  out << "enabled=" << record.enabled << '\n';
  // Each entry is its marker line followed by its fields, so line order carries the grouping.
  for (const TimeTriggerRecord& trigger : record.triggers) {
    out << "trigger=time\n";
    out << "trigger.id=" << escape(trigger.id) << '\n';
    out << "trigger.start_boundary=" << escape(trigger.start_boundary) << '\n';
    out << "trigger.end_boundary=" << escape(trigger.end_boundary) << '\n';
  }
  for (const ExecActionRecord& action : record.actions) {
    out << "action=exec\n";
    out << "action.path=" << escape(action.path) << '\n';
    out << "action.arguments=" << escape(action.arguments) << '\n';
  }
  return out.str();
}

bool parse_line(const std::string& key, const std::string& value, TaskRecord* record) {
  auto number = [&](int32_t* out) {
    *out = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
    return true;
  };
  auto flag = [&](bool* out) {
    *out = value == "1";
    return true;
  };
  if (key == "instance") return true;
  if (key == "author") return record->author = unescape(value), true;
  if (key == "principal_logon_type") return number(&record->principal_logon_type);
  if (key == "run_level") return number(&record->run_level);
  if (key == "start_when_available") return flag(&record->start_when_available);
  if (key == "disallow_start_if_on_batteries") return flag(&record->disallow_start_if_on_batteries);
  if (key == "stop_if_going_on_batteries") return flag(&record->stop_if_going_on_batteries);
  if (key == "idle_wait_timeout") return record->idle_wait_timeout = unescape(value), true;
  if (key == "logon_type") return number(&record->logon_type);
  if (key == "sddl") return record->sddl = unescape(value), true;
  if (key == "enabled") return flag(&record->enabled);
  // The value after trigger= or action= is not checked.
  if (key == "trigger") return record->triggers.emplace_back(), true;
  if (key == "action") return record->actions.emplace_back(), true;
  // A field line before any trigger= or action= line falls through to failure.
  if (key.rfind("trigger.", 0) == 0 && !record->triggers.empty()) {
    TimeTriggerRecord& trigger = record->triggers.back();
    if (key == "trigger.id") return trigger.id = unescape(value), true;
    if (key == "trigger.start_boundary") return trigger.start_boundary = unescape(value), true;
    if (key == "trigger.end_boundary") return trigger.end_boundary = unescape(value), true;
  }
  if (key.rfind("action.", 0) == 0 && !record->actions.empty()) {
    ExecActionRecord& action = record->actions.back();
    if (key == "action.path") return action.path = unescape(value), true;
    if (key == "action.arguments") return action.arguments = unescape(value), true;
  }
  // An unknown key makes read fail.
  return false;
}

}  // namespace

// Not created here; names returns nothing while it is missing.
fs::path tasks_dir() {
  std::string dir = state_dir();
  return dir.empty() ? fs::path() : fs::path(dir) / "tasks";
}

// Rejects empty, "." and "..", and names containing "/", "\" or NUL.
bool valid_name(const std::u16string& name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\") == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

fs::path record_path(const std::u16string& name) {
  // For example, u"a b" maps to state_dir/tasks/a%20b.task. Empty when the state directory cannot
  // be made.
  std::string path = state_path("tasks", to_utf8(name));
  return path.empty() ? fs::path() : fs::path(path + kExtension);
}

std::string instance_line(const std::string& instance) { return "instance=" + instance + "\n"; }

HRESULT write(const std::u16string& name, const TaskRecord& record, const std::string& instance) {
  fs::path target = record_path(name);
  if (target.empty()) {
    return E_ACCESSDENIED;
  }
  // The temporary name starts with a dot so names skips it, and it sits in the same directory so
  // rename replaces the record in one step.
  fs::path temporary = target.parent_path() / ("." + instance + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      // errno from the failed open.
      return from_error_code(std::error_code(errno, std::generic_category()));
    }
    out << serialise(record, instance);
    out.flush();
    // The stream closes at the end of this block, before the rename.
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return E_FAIL;
    }
  }
  std::error_code error;
  // rename replaces an existing record.
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return from_error_code(error);
  }
  return S_OK;
}

bool read(const std::u16string& name, TaskRecord* record) {
  if (!valid_name(name)) {
    return false;
  }
  std::ifstream in(record_path(name), std::ios::binary);
  if (!in) {
    return false;
  }
  *record = TaskRecord();
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    // A line without "=" or with an unknown key gives false, leaving the record partly filled.
    if (equals == std::string::npos || !parse_line(line.substr(0, equals), line.substr(equals + 1), record)) {
      return false;
    }
  }
  // An empty file reads as a default record.
  return true;
}

bool exists(const std::u16string& name) {
  std::error_code error;
  // The error_code overloads never throw; an I/O error reads as false.
  return valid_name(name) && fs::is_regular_file(record_path(name), error);
}

HRESULT remove(const std::u16string& name) {
  std::error_code error;
  // fs::remove gives false without error when there is no file. That case and an invalid name both
  // give HRESULT_FILE_NOT_FOUND.
  if (!valid_name(name) || !fs::remove(record_path(name), error)) {
    return error ? from_error_code(error) : HRESULT_FILE_NOT_FOUND;
  }
  return S_OK;
}

std::vector<std::u16string> names() {
  std::vector<std::u16string> result;
  std::error_code error;
  // A missing folder sets error, so the loop never runs and the result is empty.
  for (auto it = fs::directory_iterator(tasks_dir(), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    // Temporary files begin with a dot, which a record's file name never does.
    std::string file = it->path().filename().string();
    if (file[0] != '.' && it->path().extension() == kExtension) {
      // stem drops ".task" before decoding.
      result.push_back(from_utf8(decode_file_name(it->path().stem().string())));
    }
  }
  return result;
}

std::string to_utf8(const std::u16string& text) {
  if (text.empty()) {
    return {};
  }
  int size = static_cast<int>(text.size());
  // The first call only sizes the output; the second fills it.
  int count = wide_char_to_multi_byte(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::string out(static_cast<size_t>(count), '\0');
  wide_char_to_multi_byte(CP_UTF8, 0, text.data(), size, out.data(), count);
  return out;
}

std::u16string from_utf8(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  // Sized and filled the same way as to_utf8.
  int size = static_cast<int>(text.size());
  int count = multi_byte_to_wide_char(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::u16string out(static_cast<size_t>(count), u'\0');
  multi_byte_to_wide_char(CP_UTF8, 0, text.data(), size, out.data(), count);
  return out;
}

}  // namespace platform::task_store
