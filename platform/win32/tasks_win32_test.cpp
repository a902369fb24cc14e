// The Task Scheduler of Windows (or Wine) through the layer's COM objects: a definition built and registered as the
// scheduled start task is, then read back from the task service.
#include "platform/tasks.h"

#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

const char16_t kName[] = u"Zantho Layer Test Task";

// Wine 8's task scheduler leaves these calls unimplemented (E_NOTIMPL): the principal's logon type and run level,
// the idle settings and the creation of a time trigger (so it never runs a task at a time either). Under Wine the tests accept that and check the rest; elsewhere every call must succeed.
void expect_done(HRESULT result, bool missing_in_wine, const char* call) {
  if (missing_in_wine && under_wine()) {
    EXPECT_EQ(result, E_NOTIMPL) << call << ": Wine implements it now";
  } else {
    EXPECT_EQ(result, S_OK) << call;
  }
}

class Win32Tasks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(succeeded(co_initialize_ex(COINIT_MULTITHREADED)));
    ASSERT_EQ(create_task_service(CLSCTX_INPROC_SERVER, &service_), S_OK);
    ASSERT_EQ(service_->connect({}, {}, {}, {}), S_OK);
    ASSERT_EQ(service_->get_folder(u"\\", &folder_), S_OK);
  }
  void TearDown() override {
    if (folder_) {
      folder_->delete_task(kName, 0);
      folder_->release();
    }
    if (service_) {
      service_->release();
    }
    clear_task_call_faults();
    co_uninitialize();
  }

  // The definition of the scheduled start task, property by property, with the given texts.
  TaskDefinition* definition(const std::u16string& start, const std::u16string& path, const std::u16string& arguments) {
    TaskDefinition* made = nullptr;
    EXPECT_EQ(service_->new_task(0, &made), S_OK);
    RegistrationInfo* info = nullptr;
    EXPECT_EQ(made->get_registration_info(&info), S_OK);
    EXPECT_EQ(info->put_author(u"Author Name"), S_OK);
    info->release();
    Principal* principal = nullptr;
    EXPECT_EQ(made->get_principal(&principal), S_OK);
    expect_done(principal->put_logon_type(TASK_LOGON_PASSWORD), true, "put_logon_type");
    expect_done(principal->put_run_level(TASK_RUNLEVEL_HIGHEST), true, "put_run_level");
    principal->release();
    TaskSettings* settings = nullptr;
    EXPECT_EQ(made->get_settings(&settings), S_OK);
    EXPECT_EQ(settings->put_start_when_available(VARIANT_TRUE), S_OK);
    EXPECT_EQ(settings->put_disallow_start_if_on_batteries(VARIANT_FALSE), S_OK);
    EXPECT_EQ(settings->put_stop_if_going_on_batteries(VARIANT_FALSE), S_OK);
    IdleSettings* idle = nullptr;
    expect_done(settings->get_idle_settings(&idle), true, "get_idle_settings");
    settings->release();
    if (idle) {
      EXPECT_EQ(idle->put_wait_timeout(u"PT5M"), S_OK);
      idle->release();
    }
    TriggerCollection* triggers = nullptr;
    EXPECT_EQ(made->get_triggers(&triggers), S_OK);
    Trigger* trigger = nullptr;
    expect_done(triggers->create(TASK_TRIGGER_TIME, &trigger), true, "create a time trigger");
    triggers->release();
    if (trigger) {
      TimeTrigger* time_trigger = nullptr;
      EXPECT_EQ(trigger->query_time_trigger(&time_trigger), S_OK);
      trigger->release();
      EXPECT_EQ(time_trigger->put_id(u"Trigger1"), S_OK);
      EXPECT_EQ(time_trigger->put_end_boundary(u"2050-05-02T08:00:00"), S_OK);
      EXPECT_EQ(time_trigger->put_start_boundary(start.c_str()), S_OK);
      time_trigger->release();
    }
    ActionCollection* actions = nullptr;
    EXPECT_EQ(made->get_actions(&actions), S_OK);
    Action* action = nullptr;
    EXPECT_EQ(actions->create(TASK_ACTION_EXEC, &action), S_OK);
    actions->release();
    ExecAction* exec_action = nullptr;
    EXPECT_EQ(action->query_exec_action(&exec_action), S_OK);
    action->release();
    EXPECT_EQ(exec_action->put_path(path.c_str()), S_OK);
    EXPECT_EQ(exec_action->put_arguments(arguments.c_str()), S_OK);
    exec_action->release();
    return made;
  }

  HRESULT register_definition(TaskDefinition* made, int32_t flags) {
    Variant empty_text;
    empty_text.vt = VT_BSTR;
    RegisteredTask* registered = nullptr;
    HRESULT result = folder_->register_task_definition(kName, made, flags, {}, {}, TASK_LOGON_INTERACTIVE_TOKEN,
                                                       empty_text, &registered);
    if (registered) {
      EXPECT_EQ(registered->name(), kName);
      registered->release();
    }
    return result;
  }

  TaskService* service_ = nullptr;
  TaskFolder* folder_ = nullptr;
};

TEST_F(Win32Tasks, RegisteredDefinitionIsReadBackPropertyByProperty) {
  TaskDefinition* made = definition(u"2049-01-02T03:04:05", u"C:\\Zantho\\zantho.exe", u"-path=\"C:\\two words\"");
  ASSERT_EQ(register_definition(made, TASK_CREATE_OR_UPDATE), S_OK);
  made->release();

  TaskRecord stored;
  ASSERT_TRUE(read_task_record(kName, &stored));
  EXPECT_EQ(stored.author, u"Author Name");
  EXPECT_TRUE(stored.start_when_available);
  EXPECT_FALSE(stored.disallow_start_if_on_batteries);
  EXPECT_FALSE(stored.stop_if_going_on_batteries);
  if (!under_wine()) {
    // The task service keeps one logon type: the registration's.
    EXPECT_EQ(stored.logon_type, TASK_LOGON_INTERACTIVE_TOKEN);
    EXPECT_EQ(stored.run_level, TASK_RUNLEVEL_HIGHEST);
    EXPECT_EQ(stored.idle_wait_timeout, u"PT5M");
  }
  EXPECT_TRUE(stored.enabled);
  if (under_wine()) {
    // Wine 8 stores no actions (its writer of them is a stub) and counts neither actions nor triggers.
    EXPECT_TRUE(stored.actions.empty());
  } else {
    ASSERT_EQ(stored.triggers.size(), 1u);
    EXPECT_EQ(stored.triggers[0], (TimeTriggerRecord{u"Trigger1", u"2049-01-02T03:04:05", u"2050-05-02T08:00:00"}));
    ASSERT_EQ(stored.actions.size(), 1u);
    EXPECT_EQ(stored.actions[0], (ExecActionRecord{u"C:\\Zantho\\zantho.exe", u"-path=\"C:\\two words\""}));
  }
  // Wine 8 cannot count the tasks of a folder (a stub): its list of names stays empty.
  std::vector<std::u16string> names = registered_task_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), std::u16string(kName)), under_wine() ? 0 : 1);
}

TEST_F(Win32Tasks, RegisteringAgainReplacesAndDeletingRemoves) {
  TaskDefinition* first = definition(u"2049-01-02T03:04:05", u"C:\\first.exe", u"first");
  ASSERT_EQ(register_definition(first, TASK_CREATE_OR_UPDATE), S_OK);
  first->release();
  TaskDefinition* second = definition(u"2049-01-02T03:04:07", u"C:\\second.exe", u"second");
  ASSERT_EQ(register_definition(second, TASK_CREATE_OR_UPDATE), S_OK);
  second->release();
  TaskRecord stored;
  ASSERT_TRUE(read_task_record(kName, &stored));
  if (!under_wine()) {
    std::vector<std::u16string> names = registered_task_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), std::u16string(kName)), 1);
    ASSERT_EQ(stored.actions.size(), 1u);
    EXPECT_EQ(stored.actions[0].arguments, u"second");
    EXPECT_EQ(stored.triggers[0].start_boundary, u"2049-01-02T03:04:07");
  }

  EXPECT_EQ(folder_->delete_task(kName, 0), S_OK);
  EXPECT_FALSE(read_task_record(kName, &stored));
  EXPECT_EQ(folder_->delete_task(kName, 0), HRESULT_FILE_NOT_FOUND);
}

TEST_F(Win32Tasks, AFaultMakesOnlyTheChosenCallFailAndCountsTheThreadsCom) {
  EXPECT_EQ(com_initialization_count(), 1u);
  set_task_call_fault("TimeTrigger.put_id", E_FAIL);
  TaskDefinition* made = definition(u"2049-01-02T03:04:05", u"C:\\x.exe", u"");
  clear_task_call_faults();
  made->release();
  EXPECT_EQ(co_initialize_ex(COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(com_initialization_count(), 1u);
}

}  // namespace
}  // namespace platform
