// The service control manager of Windows (or Wine) with the stand-in service program. Wine's Advapi32 leaves some
// calls as stubs; the tests say where they check less because of it.
#include "platform/services.h"

#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/shell.h"
#include "platform/sync.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/service_sandbox.h"

namespace platform {
namespace {

// The descriptor text must survive a round trip through the conversion calls unchanged, outside
// Wine.
const char kSddl[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;AU)"
    "(A;;CCLCSWRPWPDTLOCRRC;;;PU)(A;;RP;;;IU)(A;;RPWP;;;IU)";

class Win32Services : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test needs the manager; ASSERT stops the test here if it cannot be opened.
    manager_ = open_sc_manager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr) << last_error();
    sandbox_.add_program();
  }
  void TearDown() override {
    // Both names are removed after every test, whether or not it created them, so a failed test
    // leaves no service behind for the next.
    for (const char* name : {kClientHelperName, kClientServiceName}) {
      EXPECT_TRUE(sandbox_.remove(name)) << name;
    }
    close_service_handle(manager_);
  }

  // Runs the program with "install" the way the client-service step does, and waits for its event.
  void install(const std::string& options = "") {
    sandbox_.set_options(options);
    // The program signals this named event once its install step has run.
    Handle event = create_event(kClientServiceName, true, false);
    // Reset first so a signal left from an earlier test cannot end the wait at once.
    reset_event(event);
    std::u16string file = sandbox_.program().u16string();
    std::u16string directory = sandbox_.program_dir().u16string();
    ShellExecuteInfo info{};
    info.size = sizeof info;
    info.mask = SEE_MASK_NOCLOSEPROCESS;
    info.file = file.c_str();
    info.parameters = u"install";
    info.directory = directory.c_str();
    info.show = SW_SHOWNORMAL;
    ASSERT_TRUE(shell_execute_ex(&info)) << last_error();
    ASSERT_NE(info.process, nullptr);
    // The wait is on the event and the log, not the process, so its handle is closed at once.
    close_handle(info.process);
    EXPECT_EQ(wait_for_single_object(event, 20000), WAIT_OBJECT_0);
    close_handle(event);
    // The log line confirms the install returned 0, which the event alone does not say.
    ASSERT_TRUE(sandbox_.wait_for_log("installed 0"));
  }

  ScHandle open(const char* name, uint32_t access) {
    ScHandle service = open_service(manager_, name, access);
    // EXPECT rather than ASSERT, as ASSERT cannot be used in a function returning a value; a null
    // comes back to the test.
    EXPECT_NE(service, nullptr) << name << ": " << last_error();
    return service;
  }

  ScHandle manager_ = nullptr;
  ServiceSandbox sandbox_;
};

TEST_F(Win32Services, InstalledProgramStartsWithItsArgumentsAndStops) {
  install();
  ScHandle service = open(kClientServiceName, SERVICE_ALL_ACCESS);

  std::vector<char> buffer(4096);
  auto* config = reinterpret_cast<QueryServiceConfig*>(buffer.data());
  uint32_t needed = 0;
  ASSERT_TRUE(query_service_config(service, config, static_cast<uint32_t>(buffer.size()), &needed));
  EXPECT_EQ(config->service_type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config->start_type, SERVICE_DEMAND_START);
  // The registered command is the program's path in quotes, with no arguments.
  EXPECT_EQ(std::string(config->binary_path_name), "\"" + sandbox_.program().string() + "\"");
  EXPECT_EQ(std::string(config->display_name), kClientServiceName);

  const std::string path_argument = "-path=" + sandbox_.program_dir().string();
  const char* arguments[] = {path_argument.c_str()};
  // The argument given to start_service must reach the program, as the log line below checks.
  ASSERT_TRUE(start_service(service, 1, arguments)) << last_error();
  ASSERT_TRUE(sandbox_.wait_for_state(kClientServiceName, SERVICE_RUNNING));
  EXPECT_TRUE(sandbox_.wait_for_log("start|Zantho Client Service|" + path_argument + "\n")) << sandbox_.log();
  ServiceStatusProcess status{};
  ASSERT_TRUE(query_service_status_ex(service, SC_STATUS_PROCESS_INFO, &status, sizeof status, &needed));
  EXPECT_EQ(status.current_state, SERVICE_RUNNING);
  EXPECT_NE(status.process_id, 0u);
  EXPECT_EQ(status.controls_accepted, SERVICE_ACCEPT_STOP);

  // A second start on a running service fails with ERROR_SERVICE_ALREADY_RUNNING rather than
  // succeeding.
  EXPECT_FALSE(start_service(service, 0, nullptr));
  EXPECT_EQ(last_error(), ERROR_SERVICE_ALREADY_RUNNING);

  ServiceStatus stopped{};
  ASSERT_TRUE(control_service(service, SERVICE_CONTROL_STOP, &stopped)) << last_error();
  // The control call may return before the program has finished stopping, so either state is
  // accepted here.
  EXPECT_TRUE(stopped.current_state == SERVICE_STOP_PENDING || stopped.current_state == SERVICE_STOPPED);
  EXPECT_TRUE(sandbox_.wait_for_state(kClientServiceName, SERVICE_STOPPED));
  EXPECT_TRUE(sandbox_.wait_for_log("control Zantho Client Service 1\nstopped Zantho Client Service\n"));
  // Once stopped, a further stop is refused with ERROR_SERVICE_NOT_ACTIVE.
  EXPECT_FALSE(control_service(service, SERVICE_CONTROL_STOP, &stopped));
  EXPECT_EQ(last_error(), ERROR_SERVICE_NOT_ACTIVE);
  close_service_handle(service);
}

TEST_F(Win32Services, CreatingAnExistingNameAndOpeningAMissingOneFail) {
  install();
  // Same name as the installed service; the path and other settings do not matter because the name
  // alone makes it fail.
  ScHandle again = create_service(manager_, kClientServiceName, kClientServiceName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x.exe",
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(last_error(), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(open_service(manager_, "Zantho No Such Service", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(last_error(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Win32Services, ActiveDependantsAreEnumerated) {
  // The option makes the installed program register the helper as depending on the client service.
  install(std::string("dependant=") + kClientHelperName + "\n");
  ASSERT_TRUE(sandbox_.start(kClientServiceName));
  ASSERT_TRUE(sandbox_.start(kClientHelperName));
  ASSERT_TRUE(sandbox_.wait_for_state(kClientHelperName, SERVICE_RUNNING));
  ScHandle service = open(kClientServiceName, SERVICE_ENUMERATE_DEPENDENTS);
  uint32_t needed = 0;
  uint32_t count = 0;
  // Asked with no buffer first, to learn the size the entries need.
  bool none = enum_dependent_services(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count);
  if (under_wine()) {
    // Wine 8's EnumDependentServicesA is a stub that always reports no dependants.
    EXPECT_TRUE(none);
    EXPECT_EQ(count, 0u);
  } else {
    ASSERT_FALSE(none);
    // Outside Wine one running dependant makes the empty-buffer call fail with ERROR_MORE_DATA and
    // set needed.
    ASSERT_EQ(last_error(), ERROR_MORE_DATA);
    std::vector<char> buffer(needed);
    auto* entries = reinterpret_cast<EnumServiceStatus*>(buffer.data());
    ASSERT_TRUE(enum_dependent_services(service, SERVICE_ACTIVE, entries, needed, &needed, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(entries[0].service_name, kClientHelperName);
    EXPECT_EQ(entries[0].status.current_state, SERVICE_RUNNING);
  }
  close_service_handle(service);
}

TEST_F(Win32Services, DescriptionAndStartTypeChangesAreReadBack) {
  install();
  ScHandle service = open(kClientServiceName, SERVICE_ALL_ACCESS);
  char text[] = "This is a test description";
  ServiceDescription description{text};
  ASSERT_TRUE(change_service_config2(service, SERVICE_CONFIG_DESCRIPTION, &description)) << last_error();
  uint32_t needed = 0;
  // The size query with no buffer fails with ERROR_INSUFFICIENT_BUFFER and fills needed.
  EXPECT_FALSE(query_service_config2(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed));
  EXPECT_EQ(last_error(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<char> buffer(needed);
  ASSERT_TRUE(query_service_config2(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed, &needed));
  EXPECT_STREQ(reinterpret_cast<ServiceDescription*>(buffer.data())->description, text);

  // Only the start type changes; SERVICE_NO_CHANGE and null leave the rest as installed.
  ASSERT_TRUE(change_service_config(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(start_service(service, 0, nullptr));
  EXPECT_EQ(last_error(), ERROR_SERVICE_DISABLED);
  close_service_handle(service);
}

TEST_F(Win32Services, AccessDescriptorFromSddlIsSetOnTheService) {
  install();
  // Widened character by character, without the array's terminator.
  std::u16string sddl(kSddl, kSddl + sizeof kSddl - 1);
  void* descriptor = nullptr;
  uint32_t size = 0;
  // The descriptor is allocated by the conversion and released with local_free after it is set on
  // the service.
  ASSERT_TRUE(convert_string_security_descriptor_to_security_descriptor(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                        &size));
  char16_t* text = nullptr;
  ASSERT_TRUE(convert_security_descriptor_to_string_security_descriptor(descriptor, SDDL_REVISION_1,
                                                                        DACL_SECURITY_INFORMATION, &text, nullptr));
  EXPECT_EQ(std::u16string(text), sddl);
  local_free(text);

  ScHandle service = open(kClientServiceName, SERVICE_ALL_ACCESS);
  EXPECT_TRUE(set_service_object_security(service, DACL_SECURITY_INFORMATION, descriptor)) << last_error();
  local_free(descriptor);

  uint32_t needed = 0;
  // Sized in two calls, as for the description above.
  EXPECT_FALSE(query_service_object_security(service, DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
  EXPECT_EQ(last_error(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> read(needed);
  ASSERT_TRUE(query_service_object_security(service, DACL_SECURITY_INFORMATION, read.data(), needed, &needed));
  bool present = false;
  bool defaulted = false;
  Acl* dacl = nullptr;
  // The DACL is fetched on every platform; its text is compared only outside Wine.
  ASSERT_TRUE(get_security_descriptor_dacl(read.data(), &present, &dacl, &defaulted));
  if (!under_wine()) {
    ASSERT_TRUE(convert_security_descriptor_to_string_security_descriptor(read.data(), SDDL_REVISION_1,
                                                                          DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(std::u16string(text), sddl);
    local_free(text);
  }
  // Wine 8's QueryServiceObjectSecurity is a semi-stub that gives a fixed descriptor, whatever was set.
  close_service_handle(service);
}

// The layer's own absolute descriptor, as the GUEST grant builds it, reaches the service as a real one.
TEST_F(Win32Services, AbsoluteDescriptorWithANewAclIsAccepted) {
  install();
  ExplicitAccess entry{};
  // A single explicit entry for the named group, built into a new ACL with no existing one to
  // merge.
  build_explicit_access_with_name(&entry, "Administrators", SERVICE_START | SERVICE_STOP | READ_CONTROL | DELETE,
                                  SET_ACCESS, NO_INHERITANCE);
  Acl* acl = nullptr;
  ASSERT_EQ(set_entries_in_acl(1, &entry, nullptr, &acl), 0u);
  SecurityDescriptor descriptor{};
  ASSERT_TRUE(initialize_security_descriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // An unknown revision is refused with ERROR_UNKNOWN_REVISION and does not change the earlier
  // success.
  EXPECT_FALSE(initialize_security_descriptor(&descriptor, 7));
  EXPECT_EQ(last_error(), ERROR_UNKNOWN_REVISION);
  ASSERT_TRUE(set_security_descriptor_dacl(&descriptor, true, acl, false));
  bool present = false;
  bool defaulted = true;
  Acl* read = nullptr;
  ASSERT_TRUE(get_security_descriptor_dacl(&descriptor, &present, &read, &defaulted));
  EXPECT_TRUE(present);
  // The absolute descriptor points at the caller's ACL, so the same pointer comes back.
  EXPECT_EQ(read, acl);
  EXPECT_FALSE(defaulted);
  char16_t* text = nullptr;
  ASSERT_TRUE(convert_security_descriptor_to_string_security_descriptor(&descriptor, SDDL_REVISION_1,
                                                                        DACL_SECURITY_INFORMATION, &text, nullptr));
  // The rights come back as SDDL letters for the group the name resolves to.
  EXPECT_EQ(std::u16string(text), u"D:(A;;RPWPSDRC;;;BA)");
  local_free(text);
  ScHandle service = open(kClientServiceName, READ_CONTROL | WRITE_DAC);
  EXPECT_TRUE(set_service_object_security(service, DACL_SECURITY_INFORMATION, &descriptor)) << last_error();
  close_service_handle(service);
  // The ACL is freed only after set_service_object_security, because the descriptor points at it.
  local_free(acl);
}

TEST(Win32Security, GuestGrantNamesTheGuestAccount) {
  ExplicitAccess entry{};
  // The same mask the GUEST grant uses, checked here only for the name lookup.
  build_explicit_access_with_name(&entry, "GUEST", 0x30030, SET_ACCESS, NO_INHERITANCE);
  Acl* acl = nullptr;
  uint32_t result = set_entries_in_acl(1, &entry, nullptr, &acl);
  if (under_wine()) {
    // Wine 8 knows no Guest account: its lookup of the name fails with 87.
    EXPECT_EQ(result, ERROR_INVALID_PARAMETER);
  } else {
    EXPECT_EQ(result, 0u);
  }
  local_free(acl);
  build_explicit_access_with_name(&entry, "Zantho No Such Account", 0x30030, SET_ACCESS, NO_INHERITANCE);
  // An account that does not exist must make the build fail with a nonzero error.
  EXPECT_NE(set_entries_in_acl(1, &entry, nullptr, &acl), 0u);
}

}  // namespace
}  // namespace platform
