/*
 * Tests register_open_task against the platform's task store. Each test runs it with stdout
 * captured, then reads the stored task back through read_task_record and registered_task_names,
 * and some wait for the probe program to run. Faults are injected per named call with
 * set_task_call_fault and the wall clock is pinned with pin_wall_clock; TearDown clears both. COM
 * security is reset before each registration that must behave as a fresh process, because
 * register_open_task sets it process-wide and a second setting fails. com_initialization_count
 * checks that each run leaves the thread's COM as it found it.
 */
#include "system/scheduled_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/tasks.h"
#include "platform/wall_clock.h"
#include "tests/support/platform_dir.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/task_probe_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Must match the name register_open_task uses, or every read_task_record below finds nothing.
const std::u16string kTaskName = u"Time Trigger Open Zantho Task";
const std::string kSuccess = "\n Success! Task successfully registered. ";

// The return code and everything the call printed, compared byte for byte.
struct Outcome {
  int32_t result;
  std::string output;
};

// Narrows each unit, so it is only meant for ASCII texts such as time stamps in failure messages.
std::string ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// "%Y-%m-%dT%H:%M:%S" of local time.
std::u16string local_text(int64_t seconds) {
  std::tm local{};
  platform::local_time64(seconds, &local);
  // Room for the 19 characters of the form plus a terminator.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

// Each test starts and ends with COM security reset, no faults and the real wall clock; runs
// within one test need their own resets between them.
class ScheduledTask : public ::testing::Test {
 protected:
  void SetUp() override { platform::reset_com_security_for_testing(); }
  void TearDown() override {
    platform::clear_task_call_faults();
    platform::unpin_wall_clock();
    platform::reset_com_security_for_testing();
  }

  // The last error is given after the capture has opened its file: on Windows that sets it too.
  static Outcome run(const char* path, const std::u16string& arguments, std::optional<uint32_t> last_error = {}) {
    ::testing::internal::CaptureStdout();
    if (last_error) platform::set_last_error(*last_error);
    // Only this call's output is captured, so lines from earlier runs never mix in.
    int32_t result = register_open_task(path, arguments);
    return {result, ::testing::internal::GetCapturedStdout()};
  }

  // A registration from a process of its own, as far as COM security goes.
  static Outcome run_anew(const char* path, const std::u16string& arguments) {
    platform::reset_com_security_for_testing();
    return run(path, arguments);
  }

  // Never created in the scratch directory; registration still succeeds with it, as the tests
  // expect result 0.
  std::string absent_program() const { return (scratch_ / "absent.exe").string(); }

  ScratchDir scratch_;
  ScopedPlatformDir platform_dir_{scratch_ / "platform"};
};

TEST_F(ScheduledTask, StoresEveryPropertyAndRunsTheProgramOnceAtTheStartBoundary) {
  fs::path probe = install_task_probe(scratch_.path());
  // before and after bracket the call, so the boundary must be one of the two times plus two
  // seconds.
  const int64_t before = platform::time64();
  Outcome outcome = run(probe.string().c_str(), u"-path=/opt/zantho \"two words\" say\\\"hi\\\"");
  const int64_t after = platform::time64();
  ASSERT_EQ(outcome.output, kSuccess);
  ASSERT_EQ(outcome.result, 0);
  // Zero after the call: the COM it opened is closed again.
  EXPECT_EQ(platform::com_initialization_count(), 0u);

  platform::TaskRecord stored;
  ASSERT_TRUE(platform::read_task_record(kTaskName, &stored));
  ASSERT_EQ(stored.triggers.size(), 1u);
  const std::u16string boundary = stored.triggers[0].start_boundary;
  ASSERT_TRUE(boundary == local_text(before + 2) || boundary == local_text(after + 2)) << ascii(boundary);
  const int64_t boundary_seconds = boundary == local_text(before + 2) ? before + 2 : after + 2;
  // 19 characters: YYYY-MM-DDTHH:MM:SS, with no fraction or zone.
  EXPECT_EQ(boundary.size(), 19u);
  platform::TaskRecord expected;
  expected.author = u"Author Name";
  expected.principal_logon_type = platform::TASK_LOGON_PASSWORD;
  expected.run_level = platform::TASK_RUNLEVEL_HIGHEST;
  expected.start_when_available = true;
  expected.disallow_start_if_on_batteries = false;
  expected.stop_if_going_on_batteries = false;
  expected.idle_wait_timeout = u"PT5M";
  // Only the start boundary is taken from the store; every other field is what register_open_task
  // sets.
  expected.triggers = {{u"Trigger1", boundary, u"2050-05-02T08:00:00"}};
  expected.actions = {{probe.u16string(), u"-path=/opt/zantho \"two words\" say\\\"hi\\\""}};
  expected.logon_type = platform::TASK_LOGON_INTERACTIVE_TOKEN;
  expected.sddl = u"";
  // The principal keeps the password logon type while the record's logon_type is the
  // registration's interactive token.
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(platform::registered_task_names(), std::vector<std::u16string>{kTaskName});

  // Not before the boundary, then once with the arguments split as the program's runtime splits them.
  EXPECT_EQ(probe_marker(probe), "");
  // Waits up to six seconds; the probe writes its arguments tab-separated, so the text splits into
  // -path=/opt/zantho, two words and say"hi".
  EXPECT_EQ(wait_for_probe_run(probe, 6s), "-path=/opt/zantho\ttwo words\tsay\"hi\"\n");
  // The waiter fires by the precise clock; time() reads a coarse one that may still show the second before.
  EXPECT_GE(std::chrono::system_clock::now(), std::chrono::system_clock::from_time_t(boundary_seconds));
  // Half a second more with no further line shows a single run.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(probe_marker(probe), "-path=/opt/zantho\ttwo words\tsay\"hi\"\n");
}

TEST_F(ScheduledTask, RegisteringAgainReplacesTheEarlierTaskAndItsRun) {
  fs::path probe = install_task_probe(scratch_.path());
  const int64_t now = platform::time64();
  // The first registration's run would come a second after the second one's.
  platform::pin_wall_clock(now + 1);
  // run_anew each time, as a second run in one process would fail at COM security.
  ASSERT_EQ(run_anew(probe.string().c_str(), u"first").result, 0);
  platform::unpin_wall_clock();
  ASSERT_EQ(run_anew(probe.string().c_str(), u"second").output, kSuccess);

  EXPECT_EQ(platform::registered_task_names(), std::vector<std::u16string>{kTaskName});
  platform::TaskRecord stored;
  ASSERT_TRUE(platform::read_task_record(kTaskName, &stored));
  // Two texts are allowed because the second registration may fall in the next second.
  EXPECT_TRUE(stored.triggers[0].start_boundary == local_text(now + 2) ||
              stored.triggers[0].start_boundary == local_text(now + 3))
      << ascii(stored.triggers[0].start_boundary);
  EXPECT_EQ(stored.actions[0].arguments, u"second");

  EXPECT_EQ(wait_for_probe_run(probe, 6s), "second\n");
  // Past the first registration's boundary: it never runs.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(probe_marker(probe), "second\n");
}

TEST_F(ScheduledTask, ASecondRegistrationInTheSameProcessFailsAtTheProcessSecurity) {
  // This run sets COM security for the process; the next, with no reset, stops there before
  // touching the task.
  ASSERT_EQ(run(absent_program().c_str(), u"").result, 0);
  Outcome second = run(absent_program().c_str(), u"other");
  EXPECT_EQ(second.result, 1);
  EXPECT_EQ(second.output, "\nCoInitializeSecurity failed: 80010119");
  EXPECT_EQ(platform::com_initialization_count(), 0u);
  platform::TaskRecord stored;
  ASSERT_TRUE(platform::read_task_record(kTaskName, &stored));
  // Still the first run's empty arguments, because the second never reached the deletion.
  EXPECT_EQ(stored.actions[0].arguments, u"");
}

TEST_F(ScheduledTask, EveryFailurePrintsItsLineClosesComOnceAndLeavesNoNewTask) {
  struct Case {
    const char* call;
    platform::HRESULT fault;
    std::string line;
    bool earlier_task_kept;  // failures before the deletion keep the earlier task
  };
  using namespace platform;
  const Case cases[] = {
      {"CoInitializeSecurity", E_ACCESSDENIED, "\nCoInitializeSecurity failed: 80070005", true},
      {"CoCreateInstance", REGDB_E_CLASSNOTREG, "Failed to create an instance of ITaskService: 80040154", true},
      {"TaskService.connect", E_ACCESSDENIED, "ITaskService::Connect failed: 80070005", true},
      {"TaskService.get_folder", HRESULT_FILE_NOT_FOUND, "Cannot get Root folder pointer: 80070002", true},
      {"TaskService.new_task", E_OUTOFMEMORY, "Cannot create the task definition: 8007000e", false},
      {"TaskDefinition.get_registration_info", E_FAIL, "\nCannot get identification pointer: 80004005", false},
      {"RegistrationInfo.put_author", E_FAIL, "\nCannot put identification info: 80004005", false},
      {"TaskDefinition.get_principal", E_FAIL, "\nCannot get principal pointer: 80004005", false},
      {"Principal.put_logon_type", E_INVALIDARG, "\nCannot put principal info: 80070057", false},
      {"Principal.put_run_level", E_ACCESSDENIED, "\nCannot put principal info runlevel: 80070005", false},
      {"TaskDefinition.get_settings", E_FAIL, "\nCannot get settings pointer: 80004005", false},
      {"TaskSettings.put_start_when_available", E_FAIL, "\nCannot put setting information: 80004005", false},
      {"TaskSettings.put_disallow_start_if_on_batteries", E_FAIL, "\nCannot put setting information: 80004005",
       false},
      {"TaskSettings.put_stop_if_going_on_batteries", E_FAIL, "\nCannot put setting information: 80004005", false},
      {"TaskSettings.get_idle_settings", E_FAIL, "\nCannot get idle setting information: 80004005", false},
      {"IdleSettings.put_wait_timeout", E_FAIL, "\nCannot put idle setting information: 80004005", false},
      {"TaskDefinition.get_triggers", E_FAIL, "\nCannot get trigger collection: 80004005", false},
      {"TriggerCollection.create", E_OUTOFMEMORY, "\nCannot create trigger: 8007000e", false},
      {"Trigger.query_time_trigger", E_NOINTERFACE, "\nQueryInterface call failed for ITimeTrigger: 80004002", false},
      {"TimeTrigger.put_start_boundary", E_FAIL, "\nCannot add start boundary to trigger: 80004005", false},
      {"TaskDefinition.get_actions", E_FAIL, "\nCannot get Task collection pointer: 80004005", false},
      {"ActionCollection.create", E_FAIL, "\nCannot create the action: 80004005", false},
      {"Action.query_exec_action", E_NOINTERFACE, "\nQueryInterface call failed for IExecAction: 80004002", false},
      {"ExecAction.put_path", E_FAIL, "\nCannot put action path: 80004005", false},
      {"TaskFolder.register_task_definition", SCHED_E_INVALIDVALUE, "\nError saving the Task : 80041318", false},
  };
  // Each case registers an earlier task as a fresh process, then resets security again so the
  // faulted run gets past CoInitializeSecurity. Faults up to get_folder come before the deletion
  // and keep the earlier task; from new_task on, that task is already deleted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(run_anew(absent_program().c_str(), u"earlier").result, 0);
    platform::reset_com_security_for_testing();
    platform::set_task_call_fault(c.call, c.fault);
    Outcome outcome = run(absent_program().c_str(), u"later");
    platform::clear_task_call_faults();
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.output, c.line);
    // Back to zero in every case: each exit path closes the COM the run opened.
    EXPECT_EQ(platform::com_initialization_count(), 0u);
    platform::TaskRecord stored;
    bool found = platform::read_task_record(kTaskName, &stored);
    EXPECT_EQ(found, c.earlier_task_kept);
    if (found) {
      EXPECT_EQ(stored.actions[0].arguments, u"earlier");
    }
  }
}

TEST_F(ScheduledTask, AFailedCoInitializeExPrintsTheLastErrorAndClosesNothing) {
  // COM never opens, so nothing is closed; the last error is set after the capture starts, so 1234
  // is the value printed.
  platform::set_task_call_fault("CoInitializeEx", platform::E_OUTOFMEMORY);
  Outcome outcome = run(absent_program().c_str(), u"", 1234);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.output, "GetLastError = 1234\nCoInitializeEx failed: 8007000e");
  // A fresh platform directory and a run that ended first: nothing is registered.
  EXPECT_TRUE(platform::registered_task_names().empty());
}

TEST_F(ScheduledTask, FailuresThatDoNotEndTheRegistrationLeaveTheServiceDefault) {
  struct Case {
    const char* call;
    std::string output;
    std::u16string id;
    std::u16string end_boundary;
    std::u16string arguments;
  };
  const Case cases[] = {
      {"TimeTrigger.put_id", "\nCannot put trigger ID: 80004005" + kSuccess, u"", u"2050-05-02T08:00:00", u"-x"},
      {"TimeTrigger.put_end_boundary", "\nCannot put end boundary on trigger: 80004005" + kSuccess, u"Trigger1",
       u"", u"-x"},
      {"ExecAction.put_arguments", kSuccess, u"Trigger1", u"2050-05-02T08:00:00", u""},
      {"TaskFolder.delete_task", kSuccess, u"Trigger1", u"2050-05-02T08:00:00", u"-x"},
  };
  // Each fault hits a call whose failure is printed or ignored but does not end the registration.
  // The stored task keeps the service's default, empty text, for the faulted property and the set
  // values for the others. A failing delete_task prints nothing, as its result is never checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    platform::set_task_call_fault(c.call, platform::E_FAIL);
    Outcome outcome = run_anew(absent_program().c_str(), u"-x");
    platform::clear_task_call_faults();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, c.output);
    platform::TaskRecord stored;
    ASSERT_TRUE(platform::read_task_record(kTaskName, &stored));
    EXPECT_EQ(stored.triggers[0].id, c.id);
    EXPECT_EQ(stored.triggers[0].end_boundary, c.end_boundary);
    EXPECT_EQ(stored.actions[0].arguments, c.arguments);
  }
}

TEST_F(ScheduledTask, AnEmptyOrInvalidPathIsHandedOnEmptyAndTheRegistrationRefused) {
  // Null, empty and a byte sequence that is not valid UTF-8; the test expects each to reach the
  // service as empty text.
  const char* paths[] = {nullptr, "", "/opt/zantho/\xC3(.exe"};
  for (const char* path : paths) {
    SCOPED_TRACE(path ? path : "(null)");
    Outcome outcome = run_anew(path, u"-x");
    EXPECT_EQ(outcome.result, 1);
    // The empty path is refused only at registration, after every other property was set.
    EXPECT_EQ(outcome.output, "\nError saving the Task : 80041319");
    EXPECT_TRUE(platform::registered_task_names().empty());
  }
}

TEST_F(ScheduledTask, TheStartBoundaryIsTwoSecondsAheadInLocalTime) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::u16string expected;
  };
  // The year end rolls into the next year, 2024's February 28 into its leap day, and an ordinary
  // time just gains two seconds.
  const Case cases[] = {
      {2024, 12, 31, 23, 59, 59, u"2025-01-01T00:00:01"},
      {2024, 2, 28, 23, 59, 58, u"2024-02-29T00:00:00"},
      {2023, 6, 15, 8, 30, 0, u"2023-06-15T08:30:02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ascii(c.expected));
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    // -1 lets mktime decide daylight saving, so the pinned seconds are the given local time.
    local.tm_isdst = -1;
    // time64 now returns these seconds and start_boundary_text adds two to them.
    platform::pin_wall_clock(static_cast<int64_t>(std::mktime(&local)));
    ASSERT_EQ(run_anew(absent_program().c_str(), u"").result, 0);
    platform::TaskRecord stored;
    ASSERT_TRUE(platform::read_task_record(kTaskName, &stored));
    EXPECT_EQ(stored.triggers[0].start_boundary, c.expected);
  }
}

TEST_F(ScheduledTask, LeavesTheCallersComAsItFoundIt) {
  // The caller's multithreaded COM is counted once more and closed once; another apartment is not touched.
  for (uint32_t apartment : {platform::COINIT_MULTITHREADED, platform::COINIT_APARTMENTTHREADED}) {
    SCOPED_TRACE(apartment);
    // In the multithreaded mode the run's own initialisation succeeds and it closes that one; in
    // the apartment mode it gets RPC_E_CHANGED_MODE and closes nothing. Either way the count is
    // back to the caller's 1.
    ASSERT_EQ(platform::co_initialize_ex(apartment), platform::S_OK);
    EXPECT_EQ(run_anew(absent_program().c_str(), u"").output, kSuccess);
    EXPECT_EQ(platform::com_initialization_count(), 1u);
    // Balances the caller's own initialisation before the next mode.
    platform::co_uninitialize();
  }
}

// Wine 8's task scheduler has no logon type for a principal (E_NOTIMPL): a registration there goes as far as that
// call, deleting the earlier task on its way, and ends with its line.
TEST_F(ScheduledTask, UnderWineEndsAtThePrincipalsLogonType) {
  if (!under_wine()) GTEST_SKIP() << "runs under Wine only";
  using namespace platform;
  // Builds an empty earlier task directly, so its removal shows that the deletion ran before the
  // failing call.
  ASSERT_TRUE(succeeded(co_initialize_ex(COINIT_MULTITHREADED)));
  TaskService* service = nullptr;
  ASSERT_EQ(create_task_service(CLSCTX_INPROC_SERVER, &service), S_OK);
  ASSERT_EQ(service->connect({}, {}, {}, {}), S_OK);
  TaskFolder* folder = nullptr;
  ASSERT_EQ(service->get_folder(u"\\", &folder), S_OK);
  TaskDefinition* earlier = nullptr;
  ASSERT_EQ(service->new_task(0, &earlier), S_OK);
  RegisteredTask* registered = nullptr;
  Variant empty_text;
  empty_text.vt = VT_BSTR;
  EXPECT_EQ(folder->register_task_definition(kTaskName.c_str(), earlier, TASK_CREATE_OR_UPDATE, {}, {},
                                             TASK_LOGON_INTERACTIVE_TOKEN, empty_text, &registered),
            S_OK);
  if (registered) registered->release();
  earlier->release();
  folder->release();
  service->release();
  co_uninitialize();
  TaskRecord stored;
  ASSERT_TRUE(read_task_record(kTaskName, &stored));

  Outcome outcome = run(absent_program().c_str(), u"-x");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.output, "\nCannot put principal info: 80004001");
  EXPECT_EQ(com_initialization_count(), 0u);
  // Gone: register_open_task deleted it before reaching the logon type.
  EXPECT_FALSE(read_task_record(kTaskName, &stored));
}

}  // namespace
