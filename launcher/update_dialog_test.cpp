/*
 * Runs the dialog procedure with a scenario function installed as the worker entry, so each test
 * drives the slot table from the worker thread and checks the phase line, the bar, the dialog's
 * result and the launcher files left in the current directory. run_dialog and scenario_worker
 * share g_scenario and the done flag under g_worker_mutex: the flag is reset before each dialog
 * and set only after the scenario has returned and the table is deleted. Tests whose dialog must
 * end the process, or that need another locale, rerun this binary as a child filtered to one
 * UpdateDialogChild test. The parent then judges the child by its exit code, log and files.
 */
#include "launcher/update_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "common/module_path.h"
#include "launcher/ui_texts.h"
#include "launcher/update_worker.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "resources/resource.h"
#include "resources/zantho_resources.h"
#include "tests/support/child_process.h"
#include "tests/support/deep_json.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::Hwnd;

// The stand-in for the update run: it plays the test's scenario on the worker thread and, like the run,
// owns the table it was given.
std::function<void(UiCallbacks*, Hwnd)> g_scenario;
// Written by scenario_worker on the worker thread and read by run_dialog on the test thread, so
// each access holds the mutex.
std::mutex g_worker_mutex;
std::condition_variable g_worker_finished;
bool g_worker_done = false;

// Deletes the table after the scenario, so no slot may be called once run_dialog has returned.
int scenario_worker(UiCallbacks* callbacks, Hwnd dialog) {
  // With no scenario the worker returns at once without a last report, and the dialog's watcher
  // ends the dialog as a failed run.
  if (g_scenario) g_scenario(callbacks, dialog);
  delete callbacks;
  // The flag is set only after the scenario returns, which can be well after the dialog ended: the
  // send from update_done returns once end_dialog has run, and the scenario continues.
  std::lock_guard<std::mutex> lock(g_worker_mutex);
  g_worker_done = true;
  g_worker_finished.notify_all();
  return 0;
}

}  // namespace

// Defined here, the worker entry of launcher/update_worker.cpp is not linked in, and with it not the real run.
int (*g_update_worker)(UiCallbacks* callbacks, platform::Hwnd window) = scenario_worker;

namespace {

// The phase line and the bar are the two controls that set_text and set_bar in the dialog write
// to.
Hwnd phase_line(Hwnd dialog) { return platform::get_dlg_item(dialog, IDC_UPDATE_PHASE); }
Hwnd progress_bar(Hwnd dialog) { return platform::get_dlg_item(dialog, IDC_UPDATE_PROGRESS); }

// Opens the update dialog with the launcher's own resources and the test's scenario as the run.
class DialogFixture : public testing::Test {
 protected:
  void SetUp() override {
    // g_hinstance must point at the launcher's resources, or load_text and the IDD_UPDATE template
    // would not be found.
    if (!have_display()) GTEST_SKIP() << "no display: run under xvfb-run";
    g_hinstance = &zantho_resources;
  }
  void TearDown() override {
    // Cleared so a later test cannot replay this one's scenario, and the test clock is turned off
    // in case a restore case turned it on.
    g_scenario = nullptr;
    platform::use_test_clock(false);
  }
  // The run outlives the dialog by a little: the result is given once the scenario has finished too.
  intptr_t run_dialog(std::function<void(UiCallbacks*, Hwnd)> scenario) {
    g_scenario = std::move(scenario);
    g_worker_done = false;
    // Returns only when end_dialog runs; the worker is started from WM_INITDIALOG inside this
    // call.
    intptr_t result = platform::dialog_box_param(g_hinstance, IDD_UPDATE, nullptr, update_dialog_proc, 0);
    std::unique_lock<std::mutex> lock(g_worker_mutex);
    // The predicate covers a notify that came before the wait; on timeout the test fails but the
    // dialog's result is still returned.
    EXPECT_TRUE(g_worker_finished.wait_for(lock, std::chrono::seconds(20), [] { return g_worker_done; }));
    return result;
  }
  bool english() const { return platform::ui_language() == platform::LANG_ENGLISH_US; }
};

class UpdateDialogTest : public DialogFixture {
 protected:
  // Each test gets an empty current directory, where restore_launcher looks for the launcher
  // files.
  void SetUp() override {
    DialogFixture::SetUp();
    dir_.enter();
  }

  ScratchDir dir_;
};

// One slot call and the bar position and phase text it must leave.
struct SlotCall {
  const char* name;
  std::function<void(UiCallbacks*, Hwnd)> call;
  int bar;
  const wchar_t* text;
};

TEST_F(UpdateDialogTest, SlotsSetTheBarAndThePhaseText) {
  if (!english()) GTEST_SKIP() << "the texts below are the English ones";
  // Order matters: each entry starts from what the one before it showed, and index_end keeps the
  // text of index_begin. 256/1024 gives 25; 1023/1024 truncates 99.9 to 99; 2/3 gives 66. A total
  // of 0 gives 0%. 7/-1 gives -700%, and the bar, whose range init_dialog set to 0–100, reads 0.
  // INT32_MAX/-1 is about -2.1e11, held at the int minimum.
  const SlotCall calls[] = {
      {"index_begin", [](UiCallbacks* c, Hwnd d) { c->index_begin(d); }, 0, L"Synchronize index data..."},
      {"index_end", [](UiCallbacks* c, Hwnd d) { c->index_end(d); }, 100, L"Synchronize index data..."},
      {"meta_begin", [](UiCallbacks* c, Hwnd d) { c->meta_begin(d); }, 0, L"Synchronize metadata..."},
      {"meta_progress 1/1", [](UiCallbacks* c, Hwnd d) { c->meta_progress(d, 1, 1); }, 100,
       L"Synchronize metadata..."},
      {"sync_begin", [](UiCallbacks* c, Hwnd d) { c->sync_begin(d); }, 0, L"Sync file package..."},
      {"sync_progress 256/1024", [](UiCallbacks* c, Hwnd d) { c->sync_progress(d, 256, 1024); }, 25,
       L"Sync file package...(25%)"},
      {"sync_progress 0/0", [](UiCallbacks* c, Hwnd d) { c->sync_progress(d, 0, 0); }, 0,
       L"Sync file package...(0%)"},
      {"sync_progress 7/-1", [](UiCallbacks* c, Hwnd d) { c->sync_progress(d, 7, -1); }, 0,
       L"Sync file package...(-700%)"},
      {"sync_progress 1023/1024", [](UiCallbacks* c, Hwnd d) { c->sync_progress(d, 1023, 1024); }, 99,
       L"Sync file package...(99%)"},
      {"sync_progress beyond int", [](UiCallbacks* c, Hwnd d) { c->sync_progress(d, INT32_MAX, -1); }, 0,
       L"Sync file package...(-2147483648%)"},
      {"unzip_begin", [](UiCallbacks* c, Hwnd d) { c->unzip_begin(d); }, 0, L"Expand file..."},
      {"unzip_progress 1/3", [](UiCallbacks* c, Hwnd d) { c->unzip_progress(d, 1, 3); }, 33, L"Expand file..."},
      {"unzip_progress 2/3", [](UiCallbacks* c, Hwnd d) { c->unzip_progress(d, 2, 3); }, 66, L"Expand file..."},
      {"copy_begin", [](UiCallbacks* c, Hwnd d) { c->copy_begin(d); }, 0, L"Copy file..."},
      {"copy_progress 1/1", [](UiCallbacks* c, Hwnd d) { c->copy_progress(d, 1, 1); }, 100, L"Copy file..."},
  };
  intptr_t result = run_dialog([&](UiCallbacks* callbacks, Hwnd dialog) {
    // The table must leave its three unused entries null.
    EXPECT_EQ(callbacks->unused_11, nullptr);
    EXPECT_EQ(callbacks->unused_14, nullptr);
    EXPECT_EQ(callbacks->unused_15, nullptr);
    // Before any slot the phase line is empty.
    EXPECT_EQ(platform::window_text(phase_line(dialog)), L"");
    for (const SlotCall& c : calls) {
      c.call(callbacks, dialog);
      EXPECT_EQ(platform::progress_position(progress_bar(dialog)), c.bar) << c.name;
      EXPECT_EQ(platform::window_text(phase_line(dialog)), c.text) << c.name;
    }
    // update_done with code 0 ends the dialog with result 0, the low word of that code.
    callbacks->update_done(dialog, 0);
  });
  EXPECT_EQ(result, 0);
}

// What reached the phase line and the bar, in order, as the window's thread received it.
struct Arrival {
  // Only one of text and position carries a value; the other stays empty or 0, and the defaulted
  // comparison checks all three.
  Hwnd control;
  std::wstring text;  // WM_SETTEXT
  int position;       // PBM_SETPOS
  bool operator==(const Arrival&) const = default;
};

std::mutex g_arrivals_mutex;
std::vector<Arrival> g_arrivals;

// Runs on the window's thread for each message received; the text is copied into the Arrival while
// the sender still holds the pointer.
void record_arrival(Hwnd window, uint32_t message, platform::Wparam wparam, platform::Lparam lparam) {
  std::lock_guard<std::mutex> lock(g_arrivals_mutex);
  if (message == platform::WM_SETTEXT) g_arrivals.push_back({window, reinterpret_cast<const wchar_t*>(lparam), 0});
  if (message == platform::PBM_SETPOS) g_arrivals.push_back({window, L"", static_cast<int>(wparam)});
}

// Returns a copy, so the worker can search it while the window's thread keeps appending.
std::vector<Arrival> arrivals() {
  std::lock_guard<std::mutex> lock(g_arrivals_mutex);
  return g_arrivals;
}

// A download reports every block; the window must get each percentage once, in order, and hold it before the
// slot returns, as when every report was sent.
TEST_F(UpdateDialogTest, RepeatedProgressReachesTheWindowOnlyWhenItChangesSomething) {
  wchar_t sync_text[1024];
  platform::load_string(g_hinstance, 205, sync_text, 1024);
  auto percent_text = [&](int p) { return std::wstring(sync_text) + L"(" + std::to_wstring(p) + L"%)"; };
  // 997 does not divide the total, so the reports fall at 0, 997, …, 999991: 1004 of them, about
  // ten per percent, then one at the total.
  constexpr int32_t kTotal = 1000000;
  constexpr int32_t kBlock = 997;
  g_arrivals.clear();
  // Installed before the dialog opens and removed after it, so every send of the run is recorded.
  platform::observe_messages(record_arrival);
  Hwnd line = nullptr;
  Hwnd bar = nullptr;
  int calls = 0;
  intptr_t result = run_dialog([&](UiCallbacks* callbacks, Hwnd dialog) {
    line = phase_line(dialog);
    bar = progress_bar(dialog);
    callbacks->sync_begin(dialog);
    auto report = [&](int32_t done) {
      callbacks->sync_progress(dialog, done, kTotal);
      ++calls;
      // Integer division truncates like percent() does for these non-negative values.
      int p = static_cast<int>(int64_t{done} * 100 / kTotal);
      // The slot has waited for the window: what it changed is there already.
      std::vector<Arrival> seen = arrivals();
      auto last_on = [&](Hwnd control) {
        auto it = std::find_if(seen.rbegin(), seen.rend(), [&](const Arrival& a) { return a.control == control; });
        return it == seen.rend() ? Arrival{} : *it;
      };
      // The last arrival on each control must already match the report, whether this call sent it
      // or an earlier one did.
      EXPECT_EQ(last_on(line), (Arrival{line, percent_text(p), 0})) << done;
      EXPECT_EQ(last_on(bar), (Arrival{bar, L"", p})) << done;
    };
    for (int32_t done = 0; done < kTotal; done += kBlock) report(done);
    report(kTotal);
    // A phase in between, then the same percentage again: shown again.
    callbacks->unzip_begin(dialog);
    callbacks->sync_begin(dialog);
    report(kTotal);
    callbacks->update_done(dialog, 0);
  });
  platform::observe_messages(nullptr);
  EXPECT_EQ(result, 0);

  wchar_t unzip_text[1024];
  platform::load_string(g_hinstance, 206, unzip_text, 1024);
  // Trace: sync_begin sends its text and bar 0. report(0) changes only the text, since the bar
  // already shows 0. Each percent from 1 to 100 then sends text then bar. unzip_begin sends both.
  // The next sync_begin sends only its text, and the final report sends text and bar 100.
  std::vector<Arrival> expected = {{line, sync_text, 0}, {bar, L"", 0}, {line, percent_text(0), 0}};
  for (int p = 1; p <= 100; ++p) {
    expected.push_back({line, percent_text(p), 0});
    expected.push_back({bar, L"", p});
  }
  expected.insert(expected.end(), {{line, unzip_text, 0}, {bar, L"", 0}, {line, sync_text, 0},
                                   {line, percent_text(100), 0}, {bar, L"", 100}});
  EXPECT_EQ(arrivals(), expected);
  // More than a thousand reports collapse into about two hundred sends.
  EXPECT_GT(calls, 1000);
}

TEST_F(UpdateDialogTest, DoneEndsTheDialogAtOnceWithoutRestore) {
  // Only the old launcher is present, so the restore rule would rename it if it ran.
  dir_.write("zantho.old.exe", "old launcher");
  std::chrono::steady_clock::time_point done_sent;
  intptr_t result = run_dialog([&](UiCallbacks* callbacks, Hwnd dialog) {
    done_sent = std::chrono::steady_clock::now();
    callbacks->update_done(dialog, 0);
  });
  EXPECT_EQ(result, 0);
  // A done run has no error pause; 1500 ms lies well below the 2000 ms that update_error waits.
  EXPECT_LT(std::chrono::steady_clock::now() - done_sent, std::chrono::milliseconds(1500));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zantho.exe"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "zantho.old.exe"));
}

TEST_F(UpdateDialogTest, ErrorShowsItsTextForTwoSecondsThenEndsWith65535AndRestores) {
  if (!english()) GTEST_SKIP() << "the texts below are the English ones";
  dir_.write("zantho.old.exe", "old launcher");
  std::chrono::steady_clock::duration pause{};
  intptr_t result = run_dialog([&](UiCallbacks* callbacks, Hwnd dialog) {
    // Sets the bar to 50 first, so reading 0 later shows that show_error reset it.
    callbacks->sync_progress(dialog, 512, 1024);
    std::thread observer([dialog] {
      // Reads the controls at about 1000 ms, in the middle of update_error's 2000 ms sleep.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_EQ(platform::progress_position(progress_bar(dialog)), 0);
      EXPECT_EQ(platform::window_text(phase_line(dialog)), L"Try to start...(Unable to connect to update server)");
    });
    auto start = std::chrono::steady_clock::now();
    callbacks->update_error(dialog, 224);
    // Covers the sleep and the send that ends the dialog.
    pause = std::chrono::steady_clock::now() - start;
    observer.join();
    // The restore has run before the send returned.
    EXPECT_EQ(dir_.read("zantho.exe"), "old launcher");
  });
  // 65535 is the low word of the -1 sent with kErrorCommand.
  EXPECT_EQ(result, 65535);
  // Slack on both sides of the 2000 ms sleep for clock granularity and scheduling.
  EXPECT_GE(pause, std::chrono::milliseconds(1950));
  EXPECT_LT(pause, std::chrono::milliseconds(4000));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zantho.old.exe"));
}

TEST_F(UpdateDialogTest, ARunThatReturnsWithoutItsLastReportEndsTheDialogAsAFailedRun) {
  dir_.write("zantho.old.exe", "old launcher");
  // copy_begin and no last report: the watcher sees the worker end with the end flag unset and
  // sends the failed run's command.
  intptr_t result = run_dialog([](UiCallbacks* callbacks, Hwnd dialog) { callbacks->copy_begin(dialog); });
  EXPECT_EQ(result, 65535);
  EXPECT_EQ(dir_.read("zantho.exe"), "old launcher");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zantho.old.exe"));
}

// Which launcher files exist before the failed run and what must stand after it.
struct RestoreCase {
  const char* name;
  bool exe_before;
  bool old_before;
  const char* exe_after;  // null: absent
  bool old_after;
};

// Names each case by its name in gtest's output.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class UpdateDialogRestoreTest : public UpdateDialogTest, public testing::WithParamInterface<RestoreCase> {};

TEST_P(UpdateDialogRestoreTest, FailedRunPutsTheOldLauncherBackOnlyWhenNoneStands) {
  const RestoreCase& c = GetParam();
  if (c.exe_before) dir_.write("zantho.exe", "new launcher");
  if (c.old_before) dir_.write("zantho.old.exe", "old launcher");
  // The tick count must advance by exactly the 2000 ms of on_update_error's pause, which the test
  // clock makes exact.
  platform::use_test_clock(true, 1000);
  uint64_t before = platform::tick_count64();
  // The rename happens only in OnlyOldLauncher: a standing launcher blocks it, and with no old one
  // there is nothing to rename.
  intptr_t result = run_dialog([](UiCallbacks* callbacks, Hwnd dialog) { callbacks->update_error(dialog, 223); });
  EXPECT_EQ(result, 65535);
  EXPECT_EQ(platform::tick_count64() - before, 2000u) << "the error pause";
  if (c.exe_after) {
    EXPECT_EQ(dir_.read("zantho.exe"), c.exe_after);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir_ / "zantho.exe"));
  }
  EXPECT_EQ(std::filesystem::exists(dir_ / "zantho.old.exe"), c.old_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateDialogRestoreTest,
    testing::Values(RestoreCase{"OnlyOldLauncher", false, true, "old launcher", false},
                    RestoreCase{"BothLaunchers", true, true, "new launcher", true},
                    RestoreCase{"OnlyNewLauncher", true, false, "new launcher", false},
                    RestoreCase{"NoLauncher", false, false, nullptr, false}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

// Child processes: each opens the dialog in the directory and environment its parent test gave it.

struct ChildRun {
  int64_t exit_code = -1;  // its low eight bits, as a shell reports it; -1 when it did not run to its end
  std::string log;
};

// The marker lets the UpdateDialogChild tests run instead of skipping; the child runs in the given
// directory and writes its output to child.log.
ChildRun run_child(const ScratchDir& dir, std::vector<std::pair<std::string, std::string>> environment,
                   const std::string& test) {
  environment.emplace_back("ZANTHO_DIALOG_CHILD", "1");
  ChildProcess child({get_module_path_whole(), "--gtest_filter=UpdateDialogChild." + test},
                     {environment, dir.path(), dir / "child.log"});
  ChildRun run;
  // Without an end within 60 s the code stays -1; masking makes _Exit(-1) read as 255.
  if (child.wait(60000)) run.exit_code = child.exit_code() & 0xFF;
  // A child that never started leaves no log, so its launch error is reported instead.
  run.log = child.started() ? dir.read("child.log") : child.error();
  return run;
}

// Works in the current directory, which its parent made for it.
class UpdateDialogChild : public DialogFixture {
 protected:
  // Outside a child these tests skip, since Cancel and the fault end the whole process.
  void SetUp() override {
    if (!std::getenv("ZANTHO_DIALOG_CHILD")) GTEST_SKIP() << "runs only as the child of another test";
    DialogFixture::SetUp();
  }
};

TEST_F(UpdateDialogChild, CancelWhileRunning) {
  run_dialog([](UiCallbacks* callbacks, Hwnd dialog) {
    callbacks->copy_begin(dialog);
    // Cancel ends the dialog, restores the launcher and ends the process with -1, so run_dialog
    // never returns here.
    platform::click_button(platform::get_dlg_item(dialog, platform::IDCANCEL));
  });
  ADD_FAILURE() << "the dialog returned after Cancel";
}

TEST_F(UpdateDialogChild, CancelDuringErrorPause) {
  run_dialog([](UiCallbacks* callbacks, Hwnd dialog) {
    // The close box is clicked 300 ms into update_error's 2000 ms sleep; the dialog receives it as
    // IDCANCEL. The thread is detached because the process ends under it.
    std::thread user([dialog] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      platform::click_close_box(dialog);
    });
    user.detach();
    callbacks->update_error(dialog, 224);
  });
  ADD_FAILURE() << "the dialog returned after its close box";
}

// The fault seen in the field: a recursive parse of a deeply nested reply overflows the worker's stack. The child
// ends with 3 when the dialog ended as a failed run, 4 when it ended otherwise, 5 when the worker survived.
TEST_F(UpdateDialogChild, WorkerOverflowsItsStack) {
  // The scenario is set directly and the dialog opened without run_dialog, whose wait would block
  // on a worker that never finishes.
  g_scenario = [](UiCallbacks* callbacks, Hwnd dialog) {
    callbacks->copy_begin(dialog);
    const std::string deep = nested_arrays(kDeepArrays);
    rapidjson::Document document;
    document.Parse(deep.c_str());
    // Reached only if the parse returned, meaning the stack held.
    std::_Exit(5);
  };
  intptr_t result = platform::dialog_box_param(g_hinstance, IDD_UPDATE, nullptr, update_dialog_proc, 0);
  // 65535 means the watcher ended the dialog as a failed run.
  std::_Exit(result == 65535 ? 3 : 4);
}

struct LanguageTexts {
  const char* locale;
  const wchar_t* caption;
  const wchar_t* label;
  const wchar_t* cancel;
  const wchar_t* sync_text;
};

// Expected caption, label, Cancel text and phase line after 256/1024 for each locale.
const LanguageTexts kLanguages[] = {
    {"en_US.UTF-8", L"Zantho", L"Zantho is Updating", L"Cancel", L"Sync file package...(25%)"},
    {"zh_CN.UTF-8", L"\u699B\u79BE\u6E38\u620F", L"\u6B63\u5728\u66F4\u65B0\u699B\u79BE\u6E38\u620F ...", L"\u53D6\u6D88",
     L"\u540C\u6B65\u6587\u4EF6\u5305...(25%)"},
    {"zh_TW.UTF-8", L"\u699B\u79BE\u904A\u6232", L"\u6B63\u5728\u66F4\u65B0\u699B\u79BE\u904A\u6232...", L"\u53D6\u6D88",
     L"\u540C\u6B65\u6A94\u5305...(25%)"},
};

TEST_F(UpdateDialogChild, ShowsTheLocalesLanguage) {
  const char* locale = std::getenv("LC_ALL");
  // Both come from the parent through the environment.
  const char* shot = std::getenv("ZANTHO_DIALOG_SHOT");
  ASSERT_NE(locale, nullptr);
  ASSERT_NE(shot, nullptr);
  const LanguageTexts* texts = nullptr;
  for (const LanguageTexts& t : kLanguages) {
    if (std::string(t.locale) == locale) texts = &t;
  }
  ASSERT_NE(texts, nullptr) << locale;
  intptr_t result = run_dialog([&](UiCallbacks* callbacks, Hwnd dialog) {
    callbacks->sync_progress(dialog, 256, 1024);
    EXPECT_EQ(platform::window_text(dialog), texts->caption);
    EXPECT_EQ(platform::window_text(platform::get_dlg_item(dialog, platform::IDC_STATIC)), texts->label);
    EXPECT_EQ(platform::window_text(platform::get_dlg_item(dialog, platform::IDCANCEL)), texts->cancel);
    EXPECT_EQ(platform::window_text(phase_line(dialog)), texts->sync_text);
    bool saved = false;
    // Retries for up to about 2 s, 100 tries at 20 ms, until save_window_image reports success.
    for (int i = 0; i < 100 && !saved; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      saved = platform::save_window_image(dialog, shot);
    }
    EXPECT_TRUE(saved);
    callbacks->update_done(dialog, 0);
  });
  EXPECT_EQ(result, 0);
}

TEST_F(UpdateDialogTest, CancelEndsTheProcessWithMinusOneAfterTheRestore) {
  // Each child gets a fresh directory holding only the old launcher, which the restore must put
  // back before the process ends.
  for (const char* test : {"CancelWhileRunning", "CancelDuringErrorPause"}) {
    ScratchDir child_dir;
    child_dir.write("zantho.old.exe", "old launcher");
    ChildRun run = run_child(child_dir, {}, test);
    // 255 is the low eight bits of the -1 passed to _Exit.
    EXPECT_EQ(run.exit_code, 255) << test << "\n" << run.log;
    EXPECT_EQ(child_dir.read("zantho.exe"), "old launcher") << test;
    EXPECT_FALSE(std::filesystem::exists(child_dir / "zantho.old.exe")) << test;
  }
}

// Where the fault ends the process (Linux, Windows) the window goes with it; where it ends only the worker's
// thread (Wine), the dialog ends as a failed run and restores the launcher. Either way the process ends.
TEST_F(UpdateDialogTest, AWorkerEndedByAFaultNeverLeavesTheDialogOpen) {
  ScratchDir child_dir;
  child_dir.write("zantho.old.exe", "old launcher");
  ChildRun run = run_child(child_dir, {}, "WorkerOverflowsItsStack");
  // -1 means the child was still running after 60 s.
  ASSERT_NE(run.exit_code, -1) << "the dialog outlived its worker\n" << run.log;
  EXPECT_NE(run.exit_code, 0) << run.log;
  EXPECT_NE(run.exit_code, 4) << "the dialog ended with another result\n" << run.log;
  EXPECT_NE(run.exit_code, 5) << "the worker's stack held\n" << run.log;
  // Only the failed-run path (3) is known to restore; a fault that ends the whole process may
  // leave the file untouched.
  if (run.exit_code == 3) {
    EXPECT_EQ(child_dir.read("zantho.exe"), "old launcher");
  }
  // Prints the code so the log shows which way this platform ended the fault.
  std::cout << "[ worker fault ] child exit code " << run.exit_code << "\n";
}

TEST_F(UpdateDialogTest, TheLocaleChoosesTheLanguageOfDialogAndTexts) {
  std::filesystem::path artifacts = build_dir() / "artifacts";
  std::filesystem::create_directories(artifacts);
  for (const LanguageTexts& t : kLanguages) {
    ScratchDir child_dir;
    // The image is named by the locale's first five characters, such as "en_US".
    std::string shot = (artifacts / ("update_dialog_" + std::string(t.locale, 5) + ".png")).string();
    // Removed first, so the existence check below shows that this run saved it.
    std::filesystem::remove(shot);
    ChildRun run = run_child(child_dir, {{"LC_ALL", t.locale}, {"ZANTHO_DIALOG_SHOT", shot}}, "ShowsTheLocalesLanguage");
    EXPECT_EQ(run.exit_code, 0) << t.locale << "\n" << run.log;
    // Exit code 0 alone would also follow a skipped or unmatched test; the log must show that one
    // test passed.
    EXPECT_NE(run.log.find("[  PASSED  ] 1 test."), std::string::npos) << run.log;
    EXPECT_TRUE(std::filesystem::exists(shot)) << shot;
  }
}

}  // namespace
