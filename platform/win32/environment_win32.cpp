#include "platform/environment.h"

#include <cstdlib>
#include <string>

#include "platform/win32/utf16_win32.h"
#include "platform/win32/windows_api.h"

namespace platform {

// SetEnvironmentVariableW alone leaves the C runtime's copies, which getenv and _wgetenv read, as they were;
// _wputenv changes both of those.
bool set_environment_variable(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!SetEnvironmentVariableW(win32::Utf16(name).get(), win32::Utf16(value).get())) {
    return false;
  }
  std::wstring assignment = win32::to_utf16(std::string(name) + "=" + (value != nullptr ? value : ""));
  if (_wputenv(assignment.c_str()) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

}  // namespace platform
