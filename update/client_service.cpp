/*
 * Reinstalls and restarts the client service from the current directory as one update step.
 * check_zantho_service stops the service, creates a named event and checks that
 * ZanthoClientService.exe is in the current directory. It then runs that program through the shell
 * with "install" and waits up to five seconds for the program to set the event. Finally it starts
 * the service with "-path=" followed by the directory in UTF-8.
 */
#include "update/client_service.h"

#include <string>

#include "common/log.h"
#include "platform/encoding.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/shell.h"
#include "platform/sync.h"
#include "system/service_control.h"
#include "update/update_error.h"

namespace {

const char kServiceName[] = "Zantho Client Service";
const char16_t kProgramName[] = u"ZanthoClientService.exe";
constexpr uint32_t kEventWaitMs = 5000;

std::u16string current_directory() {
  uint32_t size = platform::get_current_directory_w(nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::u16string directory(size, u'\0');
  uint32_t length = platform::get_current_directory_w(directory.data(), size);
  // A length that is not below the first call's size is treated as failure and leaves the result
  // empty; for example, a size of 12 and a length of 11 keep 11 characters.
  directory.resize(length < size ? length : 0);
  return directory;
}

std::string utf8(const std::u16string& text) {
  int size = platform::wide_char_to_multi_byte(platform::CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) {
    return {};
  }
  std::string result(static_cast<size_t>(size), '\0');
  platform::wide_char_to_multi_byte(platform::CP_UTF8, 0, text.c_str(), -1, result.data(), size);
  // The -1 length makes the count include the terminating null, which this resize drops: "ab"
  // gives a size of 3 and a 2-byte result.
  result.resize(static_cast<size_t>(size - 1));
  return result;
}

// Only "not found" counts as missing; any other trouble with the path is left to the shell to report.
bool program_missing(const std::u16string& program) {
  if (platform::get_file_attributes(utf8(program).c_str()) != platform::INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  uint32_t error = platform::last_error();
  return error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_PATH_NOT_FOUND;
}

}  // namespace

int check_zantho_service() {
  // Stopped first, so the install runs while the service is not running, and every early return
  // below leaves it stopped.
  stop_service(kServiceName);
  // Kept open for the rest of the process, so the event outlives a service program that sets it and ends.
  platform::Handle event = platform::create_event(kServiceName, true, false);
  std::u16string directory = current_directory();
  std::u16string program = directory + u"\\" + kProgramName;
  // A missing program ends the step before the shell is called.
  if (program_missing(program)) {
    return kFileOperationError;
  }
  platform::ShellExecuteInfo info{};
  info.size = sizeof info;
  info.mask = platform::SEE_MASK_NOCLOSEPROCESS;
  info.file = program.c_str();
  info.parameters = u"install";
  info.directory = directory.c_str();
  info.show = platform::SW_SHOWNORMAL;
  if (!platform::shell_execute_ex(&info)) {
    uint32_t error = platform::last_error();
    if (error == platform::ERROR_CANCELLED) {
      log_to("update", spdlog::level::err, "提升权限被用户拒绝\\n");
    } else if (error == platform::ERROR_FILE_NOT_FOUND) {
      log_to("update", spdlog::level::err, "所要执行的文件没有找到\n");
    } else {
      log_to("update", spdlog::level::err, "ShellExecuteEx dwStatus: {}\n", error);
    }
    return kInternalError;
  }
  if (info.process) {
    // Only the handle is closed; the program's end is not waited for, and the event below marks
    // when the install has finished.
    platform::close_handle(info.process);
  }
  platform::wait_for_single_object(event, kEventWaitMs);
  std::string argument = "-path=" + utf8(directory);
  const char* arguments[] = {argument.c_str()};
  // The start's result is not checked; the step reports kUpdateOk whatever it gives.
  start_service(kServiceName, 1, arguments);
  return kUpdateOk;
}
