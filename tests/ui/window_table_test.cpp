// Every row of the main window's click, link, notification and message
// tables, driven through the real window on a headless host: real clicks
// where the shipped skin shows the control, the window's own handlers, the
// real log, a real opener process, the reports as the window made them and
// as they reached a fake analytics service. Each row is a test of its own,
// in any order: nothing a row leaves behind in the process (the reporting
// declined by an unticked improvement box) reaches another.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "Common/install_flow/install_stage.h"
#include "CConfigure/display_languages.h"
#include "Common/install_ui_mainwnd/window_messages.h"
#include "FuntionImpl/reporter_facts/reporter_facts.h"
#include "fake_services.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "toolkit/control.h"
#include "toolkit/folder_dialog.h"
#include "toolkit/layout_parser.h"
#include "toolkit/system_message_box.h"
#include "toolkit/ui_loop.h"
#include "ui/MessageBoxWnd.h"
#include "ui/language_table.h"
#include "ui_test_support.h"

namespace {

// One report as the window made it.
struct Report {
  int op = 0;  // the user operation's id; 0 for a plain event
  std::string category;
  std::string action;
  std::string label;
  bool at_once = false;
  // Compares all five fields, so a row must also get the operation id and the at-once flag right.
  bool operator==(const Report&) const = default;
};

// GoogleTest prints reports through this when a comparison fails; the at-once flag appears only
// when it is set.
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "{" << r.op << ", " << r.category << ", " << r.action << ", \"" << r.label << "\""
             << (r.at_once ? ", at once" : "") << "}";
}

// Op is for user operations, which the table expects with an empty label and never at once. Ev is
// for plain events: id 0, with a label and, on request, the at-once flag.
Report Op(int id, const char* category, const char* action) { return {id, category, action, "", false}; }
Report Ev(const char* category, const char* action, std::string label, bool at_once = false) {
  return {0, category, action, std::move(label), at_once};
}

// A row of the table.
struct Row {
  // The key by which the test finds its row again, so it must be unique. It must also stay unique
  // after RowTestName, because GoogleTest refuses two tests of the same name in a suite.
  const char* name;
  std::function<void()> arrange;  // the window's situation before the row
  std::function<void()> act;      // the user's action or the message
  std::vector<Report> reports;    // made, in order
  // In the order the boxes ran: 2 is the cancel box, and 3 is what the rows with a refused first
  // check expect. An empty list asserts that no box came up.
  std::vector<int> boxes;         // message boxes shown, by kind
  // Whether the row itself ends the message loop, as RunInMessageLoop answers it.
  bool quits = false;
  std::vector<std::string> log_lines;
  std::function<void()> check;  // the visible state after the row
  // Texts that must not appear in the part of the log written by the row. The default lets the
  // other rows leave it out.
  std::vector<std::string> absent_log_lines = {};
  // How many of the reports leave the machine (the first ones); -1: all.
  int sent = -1;
};

// The test's name of a row: its letters and digits, the rest as '_'.
std::string RowTestName(const std::string& name) {
  // A run of other characters becomes one '_', with none at either end. "minbtn: minimise
  // (ClickHide)" gives "minbtn_minimise_ClickHide": the colon writes '_', the space after it adds
  // nothing, and the '_' from the closing bracket is removed at the end.
  std::string out;
  for (char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// The analytics service the process's reporter sends to, for every test of
// this program: made before any test, so that the reporter (made once, on
// first use, with the settings of that moment) reports here.
class AnalyticsService : public ::testing::Environment {
 public:
  static fakes::FakeServices* fake() { return fake_.get(); }

  void SetUp() override {
    fake_ = std::make_unique<fakes::FakeServices>();
    // The settings are replaced only until SetUp returns, so the GetReporter() call below has to
    // stay inside this scope: the reporter takes its address and property id from the settings of
    // its first use.
    platform::Settings settings = fake_->SettingsPointingHere();
    settings.analytics_property_id = "UA-100-1";
    testing_support::ScopedSettings scoped(settings);
    // A hit names the program's version, as the program's own facts give it.
    SetReporterFacts(GatherReporterFacts());
    GetReporter();
    // The sender's first report, the launch, is out of the rows' way.
    ASSERT_TRUE(fake_->WaitForCount(fakes::FakeServices::kCollectPath, 1)) << "the reporter sends nothing";
  }

 private:
  // Static, so that HitsSince and the row test can reach the service without the environment
  // object.
  static inline std::unique_ptr<fakes::FakeServices> fake_;
};
// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] const auto* const g_analytics = ::testing::AddGlobalTestEnvironment(new AnalyticsService);

// One hit as it reached the analytics service: category, action, label.
std::vector<std::string> HitsSince(size_t from) {
  // `from` is the number of hits received before the row, so only later ones are returned, in the
  // order they arrived. Each becomes "category/action/label", the same form the row test builds
  // from its expected reports.
  std::vector<std::string> out;
  const auto hits = AnalyticsService::fake()->Requests(fakes::FakeServices::kCollectPath);
  auto field = [](const std::string& body, const std::string& name) {
    // The leading '&' keeps "ec" from matching the tail of a longer field name. A field that is
    // not found gives "?", which shows up in the comparison and cannot be taken for an empty
    // label.
    const std::string key = "&" + name + "=";
    const size_t at = body.find(key);
    if (at == std::string::npos) return std::string("?");
    const size_t start = at + key.size();
    // For the last field, find() gives npos and the length becomes huge; substr cuts it to the
    // rest of the body. In "v=1&ec=Other&ea=SetPath" the first field read is "Other" and the
    // second "SetPath".
    return body.substr(start, body.find('&', start) - start);
  };
  for (size_t i = from; i < hits.size(); ++i) {
    out.push_back(field(hits[i].body, "ec") + "/" + field(hits[i].body, "ea") + "/" + field(hits[i].body, "el"));
  }
  return out;
}

// Runs one row on its own window. It keeps a reports_ of its own, apart from the private one of
// the base, because the rows also compare the operation id and the at-once flag. The base's
// Reports() and ReportsOf() do not read this list.
class WindowTableTest : public ui_test::MainWindowTest, public ::testing::WithParamInterface<std::string> {
 public:
  // Every row of the table (the fixture's own members are used only when a
  // row runs).
  std::vector<Row> Rows();

 protected:
  void SetUp() override {
    // The base comes first: it sets its own observer, which would otherwise replace the one set
    // below, and it prepares the environment and settings the window starts from.
    MainWindowTest::SetUp();
    // Each row starts with reporting on, whatever ran before it.
    GetReporter()->SetReportingDeclined(false);
    GetReporter()->SetObserver([this](const UserLogEvent& e, bool at_once) {
      std::lock_guard lock(seen_mutex_);
      reports_.push_back({e.operation_id, e.category, e.action, e.label, at_once});
    });
    // The reporter is shared by the whole process, so TearDown has to put the normal wait back for
    // the tests that follow.
    GetReporter()->SetAtOnceWait(std::chrono::milliseconds(200));
    // A real opener process in place of the desktop's: it writes what it
    // was asked to open.
    const std::string bin = dir_.File("bin");
    std::filesystem::create_directories(bin);
    std::ofstream script(bin + "/xdg-open");
    // Appends one line for each call, so a second opening would show as a second line. The rows
    // therefore compare with a text that ends in "\n".
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << dir_.File("opened.txt") << "'\n";
    script.close();
    chmod((bin + "/xdg-open").c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    // The script's folder goes in front, so this xdg-open is found before an installed one. The
    // old path stays behind it because the script and the window may need other programs.
    path_.emplace("PATH", bin + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    // No file manager on a session bus: the package's folder is opened.
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.File("no-bus"));
    // Answers in place of the real dialog, and notes how many reports existed when the dialog was
    // asked for. That number proves an order which the finished list of reports alone could not
    // show.
    toolkit::SetFolderDialogHook([this](const std::string&, const std::string&) -> std::optional<std::string> {
      std::lock_guard lock(seen_mutex_);
      reports_at_dialog_ = reports_.size();
      return chosen_folder_;
    });
    toolkit::SetSystemMessageHook(
        [this](const std::string& text, const std::string&) { system_messages_.push_back(text); });
  }

  // The hooks capture this fixture, so they are removed while it still exists. The wait and the
  // declined flag belong to the process-wide reporter and would otherwise reach the next test. The
  // base then destroys the window and detaches the observer.
  void TearDown() override {
    toolkit::SetFolderDialogHook({});
    toolkit::SetSystemMessageHook({});
    GetReporter()->SetAtOnceWait(UserLogReporter::kAtOnceWait);
    GetReporter()->SetReportingDeclined(false);
    MainWindowTest::TearDown();
  }

  // A fresh window as the program shows it; its boxes are closed with their
  // close button as soon as they run (for the cancel box: the user declines).
  void NewWindow() {
    WindowSeams seams;
    seams.message_box_observer = [this](MessageBoxWnd& box) {
      boxes_.push_back(box.kind());
      toolkit::WindowHost* host = box.host();
      // Posted, not clicked directly: the observer runs before the box has its loop, and the click
      // has to arrive inside it. The closed() test covers a box that something else closed first.
      toolkit::PostToUiThread([host] {
        if (!host->closed()) host->Click(host->FindControl("closebtn")->rect().Centre());
      });
    };
    CreateWindow(std::move(seams));
    wnd_->host()->Show(true);
    // Creating and showing the window may leave traces, so the records are cleared only
    // afterwards. From here on they hold what the row's arrange and act steps cause.
    boxes_.clear();
    system_messages_.clear();
    std::filesystem::remove(dir_.File("opened.txt"));
    std::lock_guard lock(seen_mutex_);
    reports_.clear();
    reports_at_dialog_.reset();
  }

  // The user's click on a control the window shows.
  void Press(const char* name) {
    toolkit::Control* c = Find(name);
    ASSERT_TRUE(c) << name;
    // Positions are valid only after the layout has run, and a row may just have changed a page or
    // the window's size. The ControlAt check then makes sure that the click reaches this control
    // and not one lying over it.
    wnd_->host()->EnsureLayout();
    ASSERT_TRUE(c->IsShown() && !c->rect().empty()) << name << " is not on the screen";
    ASSERT_EQ(wnd_->host()->ControlAt(c->rect().Centre()), c) << name << " is covered";
    wnd_->host()->Click(c->rect().Centre());
  }

  // The user's click on the first link of a markup text.
  void PressLink(const char* name) {
    toolkit::Control* c = Find(name);
    ASSERT_TRUE(c) << name;
    wnd_->host()->EnsureLayout();
    ASSERT_TRUE(c->IsShown()) << name << " is not on the screen";
    // Link 0 is the first one. An empty rectangle means that the text shows no link, for which a
    // click at its centre would prove nothing.
    const toolkit::Rect link = wnd_->host()->LinkRect(*c, 0);
    ASSERT_FALSE(link.empty()) << name << " shows no link";
    wnd_->host()->Click(link.Centre());
  }

  // An optional control the shipped skin leaves out, as a skin that has it
  // would carry it.
  toolkit::Control* AddOptionalButton(const char* name) {
    // The button joins the root directly and may have no visible place in the layout. Its rows
    // therefore use Activate and not Press, which insists on a visible, uncovered control.
    auto button = toolkit::ParseFragment(std::string("<Button name=\"") + name + "\" width=\"10\" height=\"10\" />",
                                         "row");
    return wnd_->window()->root()->AddChild(std::move(button));
  }

  // The pages of a situation of the window.
  void ShowFailurePage() {
    // The failure page and the finish page are the same page 1. What sets them apart here is which
    // controls are visible: the failure texts and the warning image belong to the failure alone,
    // start_app to both.
    Find("main_tablayout")->SelectItem(0);
    Find("page_layout")->SelectItem(1);
    for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning", "start_app"}) {
      Find(name)->SetVisible(true);
    }
  }
  void ShowFinishPage() {
    Find("main_tablayout")->SelectItem(0);
    Find("page_layout")->SelectItem(1);
    Find("start_app")->SetVisible(true);
  }
  // The first check refuses: the product's process "runs" (this one).
  void ProductSeemsRunning() {
    // Naming the test's own executable as the product's process makes the check find a running
    // one. The install stops there with box 3, so these rows see the reports of the press without
    // starting a real install.
    wnd_->session().config()->Process_name = std::filesystem::path(platform::ExecutablePath()).filename().string();
  }

  // A missing file gives an empty text, meaning that nothing was opened yet. NewWindow deletes the
  // file, so a row does not read the address of an earlier one.
  std::string Opened() {
    return std::filesystem::exists(dir_.File("opened.txt")) ? testing_support::ReadFile(dir_.File("opened.txt"))
                                                            : std::string();
  }
  // Waits for the opener to write (it runs as a process of its own).
  std::string OpenedAfterWait() {
    testing_support::WaitFor([&] { return !Opened().empty(); }, std::chrono::seconds(5));
    return Opened();
  }
  std::vector<Report> Seen() {
    std::lock_guard lock(seen_mutex_);
    return reports_;
  }

  // Runs `act` inside the message loop, as the program does; true when the
  // row itself ended the loop (the quit). Once `act` returned, everything it
  // left to do (posted messages, and what they post) runs before the loop is
  // idle; the loop idle at its own level with no quit asked for is the
  // answer "no quit".
  bool RunInMessageLoop(const std::function<void()>& act) {
    // Lives on this stack frame and is written by the idle callback, so the source must be
    // destroyed before the function returns.
    struct Settled {
      bool no_quit = false;
    } settled;
    GSource* idle = nullptr;
    // Posting the act makes it run inside the loop. The idle source is made only after act()
    // returned, so a box that the act runs to its end cannot be mistaken for an idle loop.
    toolkit::PostToUiThread([&] {
      act();
      idle = g_idle_source_new();
      // Low priority lets the work already posted, and whatever that posts in turn, go first. At a
      // higher priority the loop could stop before a posted message such as MSG_DELETE_PACKAGE was
      // handled.
      g_source_set_priority(idle, G_PRIORITY_LOW);
      g_source_set_callback(
          idle,
          [](gpointer data) -> gboolean {
            // A quit that was already asked for is the row's own. Leaving no_quit false keeps it
            // apart from the quit this callback requests itself.
            if (toolkit::QuitRequested()) return G_SOURCE_REMOVE;
            // Idle inside a box's own loop: not yet the row's end.
            if (g_main_depth() > 1) return G_SOURCE_CONTINUE;
            // Set before the quit, so that the two ways out of the loop can be told apart: through
            // here the function returns false, after the row's own quit true.
            static_cast<Settled*>(data)->no_quit = true;
            toolkit::QuitMessageLoop();
            return G_SOURCE_REMOVE;
          },
          &settled, nullptr);
      g_source_attach(idle, toolkit::UiContext());
    });
    toolkit::RunMessageLoop();
    // Null when the loop ended before the posted act ran. Otherwise destroy takes the source out
    // of the context, which is harmless if the callback already removed it, and unref drops the
    // reference held since its creation.
    if (idle) {
      g_source_destroy(idle);
      g_source_unref(idle);
    }
    return !settled.no_quit;
  }

  toolkit::WindowHost* host() { return wnd_->host(); }

  // What the folder dialog answers; empty stands for no choice. The row test resets it before
  // arrange, so a row that wants a folder sets it there.
  std::optional<std::string> chosen_folder_;
  std::vector<int> boxes_;
  std::vector<std::string> system_messages_;
  // The number of reports at the moment the dialog was opened; empty when it was not opened at
  // all.
  std::optional<size_t> reports_at_dialog_;
  // Guards reports_ and reports_at_dialog_, which the observer and the dialog hook write. It is
  // not recursive, so it must not be held while a click or message can make a report.
  std::mutex seen_mutex_;
  std::vector<Report> reports_;
  std::optional<testing_support::ScopedEnv> path_;
  std::optional<testing_support::ScopedEnv> bus_;
  std::string package_;  // the package file of the MSG_DELETE_PACKAGE rows
  std::string chosen_dir_;  // the folder the folder dialog answers
};

std::vector<Row> WindowTableTest::Rows() {
  auto nothing = [] {};
  // The lambdas run after this function has returned. They reach members through `this`, but a
  // captured local would be gone by then. Values shared between the steps of a row, such as this
  // folder and package_, are therefore members.
  chosen_dir_ = dir_.File("chosen");

  return {
      // --- Click table ---
      {"closebtn, work may be cancelled: the cancel box, declined", nothing, [&] { Press("closebtn"); },
       {Op(11508, "DownloaderInfo", "CloseDownloadWindow")}, {2}, false, {},
       [&] {
         EXPECT_TRUE(host()->visible());
         // State 2 is the one in which work may be cancelled. Declining the box leaves it
         // unchanged and the window on screen.
         EXPECT_EQ(wnd_->work_state(), 2);
       }},
      {"closebtn, work state 1: hide, release the guard, quit",
       [&] {
         // The run's hand-back as the flow makes it.
         wnd_->OnEnding(InstallEnding::kDownloadFailed);
         // Runs what OnEnding posted, so that the state is 1 before the click. In state 2 the same
         // button would bring up the cancel box.
         toolkit::RunPending();
         ASSERT_EQ(wnd_->work_state(), 1);
         // Claims the guard for this process, so that the check below can see the close let go of
         // it.
         ASSERT_TRUE(wnd_->session().instance().Claim(getpid()));
       },
       [&] { Press("closebtn"); },
       {Ev("CrashRate", "Close", "", true), Op(11522, "DownloaderInfo", "CloseInstallCompleteWindow")}, {}, true, {},
       [&] {
         EXPECT_FALSE(host()->visible());
         EXPECT_FALSE(wnd_->session().instance().held());
       }},
      {"minbtn: minimise (ClickHide)", nothing, [&] { Press("minbtn"); },
       {Op(11520, "DownloaderInfo", "ClickHide")}, {}, false, {}, [&] { EXPECT_TRUE(host()->minimised()); }},
      {"install_minbtn: minimise, no report", [&] { Find("main_tablayout")->SelectItem(1); },
       [&] { Press("install_minbtn"); }, {}, {}, false, {}, [&] { EXPECT_TRUE(host()->minimised()); }},
      {"install_closebtn (optional): the close behaviour", [&] { AddOptionalButton("install_closebtn"); },
       [&] { wnd_->window()->Activate(*Find("install_closebtn")); },
       {Op(11508, "DownloaderInfo", "CloseDownloadWindow")}, {2}, false, {},
       [&] { EXPECT_TRUE(host()->visible()); }},
      {"step_last (optional): stop timer 2000, page 0",
       [&] {
         AddOptionalButton("step_last");
         Find("main_tablayout")->SelectItem(1);
         // The page change alone starts no timer the row could count on, so one is set by hand;
         // otherwise its absence at the end would prove nothing.
         host()->SetTimer(InstallUIMainWnd::kCarouselTimerId, 7000);
       },
       [&] { wnd_->window()->Activate(*Find("step_last")); }, {}, {}, false, {},
       [&] {
         EXPECT_FALSE(host()->HasTimer(InstallUIMainWnd::kCarouselTimerId));
         EXPECT_EQ(Find("main_tablayout")->CurrentSelection(), 0);
       }},
      {"install_btn, path as the install root: the reports, then the checks", [&] { ProductSeemsRunning(); },
       [&] { Press("install_btn"); },
       {Op(11501, "DownloaderInfo00", "ClickInstall001"), Ev("Download", "2.DownStart", ""),
        Ev("Other", "ImprovementPlan", "Enable"), Ev("Other", "SetLanguage", "Chinese")},
       {3}, false, {},
       [&] {
         EXPECT_EQ(Find("main_tablayout")->CurrentSelection(), 0) << "a failed check leaves the window as it is";
         EXPECT_EQ(Find("page_layout")->CurrentSelection(), 0);
         EXPECT_FALSE(wnd_->InstallRunning());
       }},
      {"install_btn, path differing only in letter case: SetPath",
       [&] {
         ProductSeemsRunning();
         std::string path = wnd_->session().install_root();
         // Rewrites the last six characters, the folder's name, in capitals. The path then differs
         // from the install root only in letter case, and the window must still report it as
         // changed.
         path.replace(path.size() - 6, 6, "VELTRA");
         // Index 10 is the one reported as ChineseTrad; the rows that leave the language alone
         // report Chinese.
         wnd_->SelectLanguage(10);
         wnd_->controls().install_file_path_edit->SetText(path);
         // The row makes five reports but expects three to leave. "Disabled" is the third and
         // still goes out; SetLanguage and SetPath follow it and stay on the machine.
         Find("agree_improvement_checkbox")->SetSelected(false, false);
       },
       [&] { Press("install_btn"); },
       {Op(11501, "DownloaderInfo00", "ClickInstall001"), Ev("Download", "2.DownStart", ""),
        Ev("Other", "ImprovementPlan", "Disabled"), Ev("Other", "SetLanguage", "ChineseTrad"),
        Ev("Other", "SetPath", "")},
       {3}, false, {}, nothing, {}, 3},
      {"install_btn, language index outside 0 to 19: English",
       [&] {
         ProductSeemsRunning();
         // 20 is the first index past the end of the range, the nearest value that has to fall
         // back to English.
         wnd_->SelectLanguage(20);
       },
       [&] { Press("install_btn"); },
       {Op(11501, "DownloaderInfo00", "ClickInstall001"), Ev("Download", "2.DownStart", ""),
        Ev("Other", "ImprovementPlan", "Enable"), Ev("Other", "SetLanguage", "English")},
       {3}, false, {}, nothing},
      {"install_btn again after a refused check, the improvement box ticked again: this press's reports leave, "
       "Enable among them",
       [&] {
         ProductSeemsRunning();
         Find("agree_improvement_checkbox")->SetSelected(false, false);
         // The first press gets a whole loop of its own, so its box is closed and the reporting
         // declined before the second press is looked at.
         RunInMessageLoop([&] { Press("install_btn"); });
         ASSERT_TRUE(GetReporter()->ReportingDeclined()) << "the first press declined";
         // The row test clears the reports after arrange but not the boxes, so the box of the
         // first press has to go here. Otherwise the list would be {3, 3}.
         boxes_.clear();
         Find("agree_improvement_checkbox")->SetSelected(true, false);
       },
       [&] { Press("install_btn"); },
       {Op(11501, "DownloaderInfo00", "ClickInstall001"), Ev("Download", "2.DownStart", ""),
        Ev("Other", "ImprovementPlan", "Enable"), Ev("Other", "SetLanguage", "Chinese")},
       {3}, false, {}, [&] { EXPECT_FALSE(GetReporter()->ReportingDeclined()); }},
      {"install_btn again after a refused check, the improvement box still unticked: nothing leaves",
       [&] {
         ProductSeemsRunning();
         // Here the reporting is declined before the press under test begins. All four reports are
         // still made and observed, but none is sent, not even the first three that leave on a
         // first unticked press.
         Find("agree_improvement_checkbox")->SetSelected(false, false);
         RunInMessageLoop([&] { Press("install_btn"); });
         ASSERT_TRUE(GetReporter()->ReportingDeclined()) << "the first press declined";
         boxes_.clear();
       },
       [&] { Press("install_btn"); },
       {Op(11501, "DownloaderInfo00", "ClickInstall001"), Ev("Download", "2.DownStart", ""),
        Ev("Other", "ImprovementPlan", "Disabled"), Ev("Other", "SetLanguage", "Chinese")},
       {3}, false, {}, [&] { EXPECT_TRUE(GetReporter()->ReportingDeclined()); }, {}, 0},
      {"finish_btn (optional): report the close at once, quit", [&] { AddOptionalButton("finish_btn"); },
       [&] { wnd_->window()->Activate(*Find("finish_btn")); }, {Ev("CrashRate", "Close", "", true)}, {}, true, {},
       nothing},
      {"browser_btn: ClickBrowse before the dialog, then the chosen folder",
       [&] {
         std::filesystem::create_directories(chosen_dir_);
         // Becomes the answer of the dialog hook. The folder was created just before, so the
         // window is given one that exists.
         chosen_folder_ = chosen_dir_;
         Press("install_setting");  // the settings panel shows the button
         std::lock_guard lock(seen_mutex_);
         reports_.clear();
       },
       [&] { Press("browser_btn"); },
       {Op(11518, "DownloaderInfo", "ClickBrowse"), Op(11505, "DownloaderInfo00", "DownloadPath")}, {}, false,
       {" Browse install folder: " + chosen_dir_},
       [&] {
         // One report at that moment can only be ClickBrowse; DownloadPath comes after the answer.
         EXPECT_EQ(reports_at_dialog_, std::optional<size_t>(1)) << "ClickBrowse is reported before the dialog";
         // The window adds the product's folder to the choice: ".../chosen" becomes
         // ".../chosen/Veltra".
         EXPECT_EQ(wnd_->controls().install_file_path_edit->Text(), chosen_dir_ + "/Veltra");
       }},
      {"cancel_btn (optional): the close behaviour", [&] { AddOptionalButton("cancel_btn"); },
       [&] { wnd_->window()->Activate(*Find("cancel_btn")); },
       {Op(11508, "DownloaderInfo", "CloseDownloadWindow")}, {2}, false, {}, nothing},
      {"license_checkbox, ticked: Install disabled (DisagreeTermsService)", nothing,
       [&] { Press("license_checkbox"); }, {Op(11510, "DownloaderInfo00", "DisagreeTermsService")}, {}, false, {},
       [&] {
         EXPECT_FALSE(Find("license_checkbox")->IsSelected());
         EXPECT_FALSE(Find("install_btn")->IsEnabled());
       }},
      {"license_checkbox, unticked: Install enabled (AgreeProxy)",
       [&] {
         // The first click unticks the box, so the click under test ticks it again. Its own report
         // is dropped.
         Press("license_checkbox");
         std::lock_guard lock(seen_mutex_);
         reports_.clear();
       },
       [&] { Press("license_checkbox"); }, {Op(11510, "DownloaderInfo", "AgreeProxy")}, {}, false, {},
       [&] {
         EXPECT_TRUE(Find("license_checkbox")->IsSelected());
         EXPECT_TRUE(Find("install_btn")->IsEnabled());
       }},
      {"start_app on the failure page: Try again (First), retry flag, progress 0",
       [&] {
         ShowFailurePage();
         ProductSeemsRunning();
         // Any value other than 0 will do; it lets the check see that the retry put the progress
         // back.
         Find("install_progress")->SetValue(55);
       },
       [&] { Press("start_app"); }, {Ev("Download", "8-1.ClickTryAgain", "First")}, {3}, false, {},
       [&] {
         EXPECT_TRUE(wnd_->retry());
         EXPECT_EQ(Find("install_progress")->Value(), 0);
       }},
      {"start_app on the failure page, second Try again: Retry",
       [&] {
         ShowFailurePage();
         ProductSeemsRunning();
         // This first press sets the retry flag, although its check refuses the install. That flag
         // turns the label of the next report from First into Retry.
         RunInMessageLoop([&] { Press("start_app"); });  // the first Try again, refused by its check
         ASSERT_TRUE(wnd_->retry());
         boxes_.clear();
       },
       [&] { Press("start_app"); }, {Ev("Download", "8-1.ClickTryAgain", "Retry")}, {3}, false, {}, nothing},
      {"start_app on the finish page: Start, LaunchProduct answers -1: the hint, then quit",
       [&] {
         ShowFinishPage();
         // A duration of 0 leaves out the waiting time of the start window, so the row reaches its
         // end at once.
         wnd_->session().SetLabel("Gif_duration", std::to_string(0));
         // No product in the folder the window names.
         wnd_->controls().install_file_path_edit->SetText(dir_.File("nothing-installed"));
       },
       [&] { Press("start_app"); },
       {Op(11521, "DownloaderInfo00", "Start001"), Ev("Download", "7.ProgramLaunch", "", true),
        Ev("Download", "9.StartWindow", "0", true), Ev("Other", "StartWindowError", "2"),
        Ev("CrashRate", "Close", "", true)},
       {}, true, {},
       [&] {
         EXPECT_EQ(system_messages_, std::vector<std::string>{ui::GetLanguageText(
                                         "message_page", "ClickShortcutToLaunchText", wnd_->language_index())});
       }},
      {"start_app on the finish page, package not an executable: its folder is shown, the window stays",
       [&] {
         ShowFinishPage();
         // The ending decides this case: .apk is not something to start here, so the window opens
         // the folder that holds the package and makes no report.
         wnd_->session().config()->Extra_download_url = "https://127.0.0.1/MorvenneClipforge_Setup.apk";
       },
       [&] { Press("start_app"); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ(OpenedAfterWait(), wnd_->session().package_folder() + "/\n");
         EXPECT_TRUE(host()->visible());
       }},
      {"install_setting, collapsed: settings panel (DownloadSetting)", nothing, [&] { Press("install_setting"); },
       {Op(11511, "DownloaderInfo00", "DownloadSetting")}, {}, false, {},
       [&] {
         // The window is 360 high when collapsed and 560 with a panel open. Both panels share that
         // height, so the selected tab tells them apart: 0 is the licence, 1 the settings.
         EXPECT_EQ(host()->size().height, 560);
         EXPECT_EQ(Find("set_layout")->CurrentSelection(), 1);
       }},
      {"install_setting, settings panel shown: collapse, no report",
       [&] {
         Press("install_setting");
         std::lock_guard lock(seen_mutex_);
         reports_.clear();
       },
       [&] { Press("install_setting"); }, {}, {}, false, {},
       [&] { EXPECT_EQ(host()->size().height, 360); }},
      {"install_setting, licence panel shown: the settings panel (its own flag)",
       [&] { PressLink("license_link"); }, [&] { Press("install_setting"); },
       {Op(11511, "DownloaderInfo00", "DownloadSetting")}, {}, false, {},
       [&] {
         // The height was already 560 because of the licence panel. The settings click has a flag
         // of its own, so it changes the tab and does not collapse the window.
         EXPECT_EQ(host()->size().height, 560);
         EXPECT_EQ(Find("set_layout")->CurrentSelection(), 1);
       }},

      // --- Link table ---
      {"link license_link, flag clear: licence panel", nothing, [&] { PressLink("license_link"); }, {}, {}, false,
       {},
       [&] {
         EXPECT_EQ(host()->size().height, 560);
         EXPECT_EQ(Find("set_layout")->CurrentSelection(), 0);
         EXPECT_TRUE(wnd_->licence_toggled());
       }},
      {"link license_link, licence panel shown: collapse", [&] { PressLink("license_link"); },
       [&] { PressLink("license_link"); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ(host()->size().height, 360);
         EXPECT_FALSE(wnd_->licence_toggled());
       }},
      {"link install_setting, licence panel shown: tab 1 with the licence flag, no report",
       [&] { PressLink("license_link"); },
       [&] { wnd_->window()->SendNotify(*wnd_->controls().install_setting, "link"); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ(host()->size().height, 560);
         EXPECT_EQ(Find("set_layout")->CurrentSelection(), 1);
         // The link notification goes through the licence flag even for this control. It therefore
         // opens tab 1 but makes no DownloadSetting report and leaves the settings flag clear.
         EXPECT_TRUE(wnd_->licence_toggled());
         EXPECT_FALSE(wnd_->settings_toggled()) << "a link is no click";
       }},
      {"link text_fail_advice, product page configured: open it, not the setup's address (First)",
       [&] {
         ShowFailurePage();
         wnd_->OnSourceChosen("http://127.0.0.1:9/chosen.exe");  // as the run reports it
         toolkit::RunPending();
         // The product page and the setup's address differ, so the opened text shows which of the
         // two was used.
         wnd_->session().SetLabel("Product_page", "http://127.0.0.1:9/product-page");
       },
       [&] { PressLink("text_fail_advice"); }, {Ev("Download", "8-2.ClickInstallLink", "First")}, {}, false,
       {" Open Advice Url: http://127.0.0.1:9/product-page"},
       [&] { EXPECT_EQ(OpenedAfterWait(), "http://127.0.0.1:9/product-page\n"); }},
      {"link text_fail_advice, only the language's product page: open it (Retry)",
       [&] {
         ShowFailurePage();
         ProductSeemsRunning();
         RunInMessageLoop([&] { Press("start_app"); });  // a Try again, refused by its check
         ASSERT_TRUE(wnd_->retry());
         boxes_.clear();
         wnd_->OnSourceChosen("http://127.0.0.1:9/chosen.exe");
         toolkit::RunPending();
         // Only the label of the current language is set, not Product_page. The page is then found
         // through the language table, and the earlier refused press makes the label Retry.
         wnd_->session().SetLabel(DisplayLanguageAt(wnd_->language_index()).product_url_label,
                                  "http://127.0.0.1:9/language-page");
       },
       [&] { PressLink("text_fail_advice"); }, {Ev("Download", "8-2.ClickInstallLink", "Retry")}, {}, false,
       {" Open Advice Url: http://127.0.0.1:9/language-page"},
       [&] { EXPECT_EQ(OpenedAfterWait(), "http://127.0.0.1:9/language-page\n"); }},
      {"link text_fail_advice, no product page, only the setup's address: only the event",
       [&] {
         ShowFailurePage();
         wnd_->OnSourceChosen("http://127.0.0.1:9/chosen.exe");
         toolkit::RunPending();
       },
       [&] { PressLink("text_fail_advice"); }, {Ev("Download", "8-2.ClickInstallLink", "First")}, {}, false, {},
       [&] { EXPECT_EQ(Opened(), ""); }, {" Open Advice Url"}},

      // --- Notifications ---
      {"selectchanged from carousel option 2: restart timer 2000, slide, current image 2",
       [&] {
         Find("main_tablayout")->SelectItem(1);
         wnd_->StartCarousel();
         // The timer is stopped so that finding it running afterwards proves a restart by the
         // click and not the one from StartCarousel.
         host()->KillTimer(InstallUIMainWnd::kCarouselTimerId);
       },
       [&] { Press("image_play_option2"); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ(wnd_->carousel_current(), 2);
         EXPECT_TRUE(host()->HasTimer(InstallUIMainWnd::kCarouselTimerId));
       }},
      {"itemselect from language_combox: the language is applied", nothing,
       [&] { wnd_->controls().language_combox->SelectItem(0); },
       {{0, "DownloaderInfo00", "LanguageSetting", "ChangeLanguageToEnglish", false}}, {}, false, {},
       [&] {
         EXPECT_EQ(wnd_->language_index(), 0);
         EXPECT_EQ(Find("install_btn")->Text(), "Install Now");
         EXPECT_TRUE(Find("license_link")->IsVisible());
         EXPECT_TRUE(Find("install_setting")->IsVisible());
       }},
      {"headerclick: nothing", nothing, [&] { wnd_->window()->SendNotify(*Find("install_btn"), "headerclick"); },
       {}, {}, false, {},
       [&] {
         EXPECT_EQ(host()->size().height, 360);
         EXPECT_EQ(Find("main_tablayout")->CurrentSelection(), 0);
       }},

      // --- Messages ---
      {"MSG_REFRESH_LINKS: show install_setting and license_link",
       [&] {
         // Both are hidden first, otherwise the check would pass without the message doing
         // anything.
         Find("install_setting")->SetVisible(false);
         Find("license_link")->SetVisible(false);
       },
       [&] { host()->PostMessage(MSG_REFRESH_LINKS); }, {}, {}, false, {},
       [&] {
         EXPECT_TRUE(Find("install_setting")->IsVisible());
         EXPECT_TRUE(Find("license_link")->IsVisible());
       }},
      {"MSG_WORKER_DONE: restored, shown with focus, 650 x 360, centred",
       [&] {
         // Height, place and minimised state are all set wrong, so each check depends on the
         // message putting it right.
         host()->Resize(650, 560);
         host()->Move(10, 20);
         host()->Minimise();
       },
       [&] { host()->PostMessage(MSG_WORKER_DONE); }, {}, {}, false, {},
       [&] {
         EXPECT_FALSE(host()->minimised());
         EXPECT_TRUE(host()->visible());
         EXPECT_TRUE(host()->focused());
         EXPECT_EQ(host()->size().width, 650);
         EXPECT_EQ(host()->size().height, 360);
         const toolkit::Size screen = host()->ScreenSize();
         // Centred with whole-number division. On a screen of 1920 x 1080 this would be x = 1270 /
         // 2 = 635 and y = 720 / 2 = 360.
         EXPECT_EQ(host()->position().x, (screen.width - 650) / 2);
         EXPECT_EQ(host()->position().y, (screen.height - 360) / 2);
       }},
      {"MSG_QUIT_AFTER_FAILURE: report the close at once, quit", nothing,
       [&] { host()->PostMessage(MSG_QUIT_AFTER_FAILURE); }, {Ev("CrashRate", "Close", "", true)}, {}, true, {},
       nothing},
      {"MSG_DELETE_PACKAGE: the package and its task file go",
       [&] {
         std::string folder;
         ASSERT_TRUE(wnd_->PrepareDownloadFolder(folder));
         package_ = folder + wnd_->GetPackageFileName();
         // Three files share the package's name. The .db file is there to survive, which shows
         // that the deletion goes by exact names and not by everything that starts with this one.
         for (const char* suffix : {"", ".xml", ".db"}) testing_support::WriteFile(package_ + suffix, "x");
       },
       [&] { host()->PostMessage(MSG_DELETE_PACKAGE); }, {}, {}, false, {},
       [&] {
         EXPECT_FALSE(std::filesystem::exists(package_));
         EXPECT_FALSE(std::filesystem::exists(package_ + ".xml"));
         EXPECT_TRUE(std::filesystem::exists(package_ + ".db")) << "only the package and its task file go";
       }},
      {"MSG_DELETE_PACKAGE, no usable package file name: nothing is deleted",
       [&] {
         std::string folder;
         ASSERT_TRUE(wnd_->PrepareDownloadFolder(folder));
         package_ = folder;
         // With an empty file name the package path shrinks to the folder itself, and its task
         // file to the folder's path plus ".xml". Creating just that file shows whether the
         // handler stops at the empty name.
         testing_support::WriteFile(folder + ".xml", "x");
         wnd_->session().config()->Software_version = "/..";  // the name is refused
         ASSERT_EQ(wnd_->GetPackageFileName(), "");
       },
       [&] { host()->PostMessage(MSG_DELETE_PACKAGE); }, {}, {}, false, {},
       [&] {
         EXPECT_TRUE(std::filesystem::is_directory(package_));
         EXPECT_TRUE(std::filesystem::exists(package_ + ".xml")) << "the folder is no package";
       }},
      {"WM_TIMER 2000: the next carousel image",
       [&] {
         Find("main_tablayout")->SelectItem(1);
         wnd_->StartCarousel();
       },
       [&] { wnd_->OnTimer(InstallUIMainWnd::kCarouselTimerId); }, {}, {}, false, {},
       [&] {
         // StartCarousel begins at image 1, so one tick leads to 2.
         EXPECT_EQ(wnd_->carousel_current(), 2);
         EXPECT_TRUE(Find("image_play_option2")->IsSelected());
       }},
      {"WM_TIMER, another timer: nothing",
       [&] {
         Find("main_tablayout")->SelectItem(1);
         wnd_->StartCarousel();
       },
       [&] { wnd_->OnTimer(1000); }, {}, {}, false, {}, [&] { EXPECT_EQ(wnd_->carousel_current(), 1); }},
      {"system close command, while work may be cancelled: report the close at once, quit, handled", nothing,
       [&] { EXPECT_EQ(host()->SendMessage(toolkit::kMsgClose), 1); }, {Ev("CrashRate", "Close", "", true)}, {},
       true, {}, nothing},
      {"Escape: swallowed", nothing, [&] { EXPECT_TRUE(host()->KeyPress(toolkit::Key::Escape)); }, {}, {}, false,
       {}, [&] { EXPECT_TRUE(host()->visible()); }},
  };

}

// A test of its own for every row, named after it.
class RowNames : public WindowTableTest {
 public:
  // testing::Test leaves TestBody pure virtual, so this empty one is needed to create an object
  // outside a running test.
  void TestBody() override {}
};
std::vector<std::string> AllRowNames() {
  std::vector<std::string> names;
  // Runs while the tests are being registered, before any SetUp, so Rows() may build its lambdas
  // but must not touch the window. The temporary fixture is gone before the loop body runs; only
  // the names, which are string literals, are used.
  for (const Row& row : RowNames().Rows()) names.push_back(row.name);
  return names;
}

TEST_P(WindowTableTest, Row) {
  // The table is built again here so that its lambdas point to this running fixture and not to the
  // one that gave the names.
  std::vector<Row> rows = Rows();
  const auto found = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.name == GetParam(); });
  ASSERT_NE(found, rows.end()) << GetParam();
  const Row& row = *found;
  SCOPED_TRACE(row.name);
  NewWindow();
  // An ASSERT in a helper leaves only that helper. Without this check the row would go on with a
  // null window.
  ASSERT_FALSE(HasFatalFailure());
  chosen_folder_.reset();
  row.arrange();
  ASSERT_FALSE(HasFatalFailure());
  // What the arranging sent is out of the way.
  ASSERT_TRUE(GetReporter()->WaitUntilQueueSent(std::chrono::seconds(10)));
  // Taken after the queue is empty; a late hit from the arranging would otherwise count as one of
  // the row's.
  const size_t hits_before = AnalyticsService::fake()->Count(fakes::FakeServices::kCollectPath);
  {
    std::lock_guard lock(seen_mutex_);
    reports_.clear();
  }
  // The log also holds lines from creating and arranging. Its length in bytes marks where the
  // row's own part begins.
  const size_t log_before = testing_support::ReadFile(wnd_->session().log_file_path()).size();
  const bool quit = RunInMessageLoop(row.act);
  // Compared as a list, so order and number count. Seen() includes reports the reporter was not
  // allowed to send.
  EXPECT_EQ(Seen(), row.reports) << "the reports made";
  // What left the machine: the reports made, or the first of them when the
  // row declines the improvement plan; at-once reports may overtake queued
  // ones.
  ASSERT_TRUE(GetReporter()->WaitUntilQueueSent(std::chrono::seconds(10)));
  std::vector<std::string> expected_hits;
  // -1 takes all of them. With sent = 3 and five reports, the first three are expected to have
  // arrived and the last two must be missing.
  const size_t sent = row.sent < 0 ? row.reports.size() : static_cast<size_t>(row.sent);
  for (size_t i = 0; i < sent; ++i) {
    expected_hits.push_back(row.reports[i].category + "/" + row.reports[i].action + "/" + row.reports[i].label);
  }
  std::vector<std::string> hits = HitsSince(hits_before);
  // Both lists are sorted because the order of arrival is not fixed. A doubled or missing hit
  // still makes them differ.
  std::sort(hits.begin(), hits.end());
  std::sort(expected_hits.begin(), expected_hits.end());
  EXPECT_EQ(hits, expected_hits) << "the reports sent";
  EXPECT_EQ(boxes_, row.boxes);
  EXPECT_EQ(quit, row.quits);
  const std::string log = testing_support::ReadFile(wnd_->session().log_file_path()).substr(log_before);
  for (const std::string& line : row.log_lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (const std::string& line : row.absent_log_lines) {
    EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Runs last and on the live window, after the loop has settled, so it sees the final state. The
  // RunPending() after it lets work left by the check finish before TearDown destroys the window.
  row.check();
  toolkit::RunPending();
}

// Makes one test for each name, so a row can be run alone by filter. The parameter is the full
// name that the lookup needs; the cleaned name is only for display and filtering.
INSTANTIATE_TEST_SUITE_P(EveryRowOfTheClickLinkNotificationAndMessageTables, WindowTableTest,
                         ::testing::ValuesIn(AllRowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return RowTestName(info.param); });

}  // namespace
