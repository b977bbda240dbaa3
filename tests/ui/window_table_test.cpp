// Every row of the main window's click, link, notification and message
// tables, driven through the real window on a headless host: real clicks
// where the shipped skin shows the control, the window's own handlers, the
// real log, a real opener process, and the reports as the reporter sees them.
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
#include <vector>

#include "Common/install_ui_mainwnd/window_messages.h"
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
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "{" << r.op << ", " << r.category << ", " << r.action << ", \"" << r.label << "\""
             << (r.at_once ? ", at once" : "") << "}";
}

Report Op(int id, const char* category, const char* action) { return {id, category, action, "", false}; }
Report Ev(const char* category, const char* action, std::string label, bool at_once = false) {
  return {0, category, action, std::move(label), at_once};
}

// How long a row's action is given to end the message loop itself (a quit)
// after it returned.
constexpr int kQuitWindowMs = 300;

class WindowTableTest : public ui_test::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    GetReporter()->SetObserver([this](const UserLogEvent& e, bool at_once) {
      std::lock_guard lock(seen_mutex_);
      reports_.push_back({e.operation_id, e.category, e.action, e.label, at_once});
    });
    GetReporter()->SetAtOnceWait(std::chrono::milliseconds(200));
    // A real opener process in place of the desktop's: it writes what it
    // was asked to open.
    const std::string bin = dir_.File("bin");
    std::filesystem::create_directories(bin);
    std::ofstream script(bin + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << dir_.File("opened.txt") << "'\n";
    script.close();
    chmod((bin + "/xdg-open").c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    path_.emplace("PATH", bin + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    // No file manager on a session bus: the package's folder is opened.
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.File("no-bus"));
    toolkit::SetFolderDialogHook([this](const std::string&, const std::string&) -> std::optional<std::string> {
      std::lock_guard lock(seen_mutex_);
      reports_at_dialog_ = reports_.size();
      return chosen_folder_;
    });
    toolkit::SetSystemMessageHook(
        [this](const std::string& text, const std::string&) { system_messages_.push_back(text); });
  }

  void TearDown() override {
    toolkit::SetFolderDialogHook({});
    toolkit::SetSystemMessageHook({});
    GetReporter()->SetAtOnceWait(UserLogReporter::kAtOnceWait);
    MainWindowTest::TearDown();
  }

  // A fresh window as the program shows it; its boxes are closed with their
  // close button as soon as they run (for the cancel box: the user declines).
  void NewWindow() {
    CreateWindow();
    wnd_->host()->Show(true);
    wnd_->message_box_observer = [this](MessageBoxWnd& box) {
      boxes_.push_back(box.kind());
      toolkit::WindowHost* host = box.host();
      toolkit::PostToUiThread([host] {
        if (!host->closed()) host->Click(host->FindControl("closebtn")->rect().Centre());
      });
    };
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
    const toolkit::Rect link = wnd_->host()->LinkRect(*c, 0);
    ASSERT_FALSE(link.empty()) << name << " shows no link";
    wnd_->host()->Click(link.Centre());
  }

  // An optional control the shipped skin leaves out, as a skin that has it
  // would carry it.
  toolkit::Control* AddOptionalButton(const char* name) {
    auto button = toolkit::ParseFragment(std::string("<Button name=\"") + name + "\" width=\"10\" height=\"10\" />",
                                         "row");
    return wnd_->window()->root()->AddChild(std::move(button));
  }

  // The pages of a situation of the window.
  void ShowFailurePage() {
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
    wnd_->config->Process_name = std::filesystem::path(platform::ExecutablePath()).filename().string();
  }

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
  // row itself ended the loop (the quit message).
  bool RunInMessageLoop(const std::function<void()>& act) {
    bool sentinel = false;
    toolkit::Timer quit_window;
    toolkit::PostToUiThread([&] {
      act();
      quit_window.Start(kQuitWindowMs, [&] {
        sentinel = true;
        quit_window.Stop();
        toolkit::QuitMessageLoop();
      });
    });
    toolkit::RunMessageLoop();
    quit_window.Stop();
    return !sentinel;
  }

  std::optional<std::string> chosen_folder_;
  std::vector<int> boxes_;
  std::vector<std::string> system_messages_;
  std::optional<size_t> reports_at_dialog_;
  std::mutex seen_mutex_;
  std::vector<Report> reports_;
  std::optional<testing_support::ScopedEnv> path_;
  std::optional<testing_support::ScopedEnv> bus_;
};

TEST_F(WindowTableTest, EveryRowOfTheClickLinkNotificationAndMessageTables) {
  struct Row {
    const char* name;
    std::function<void()> arrange;  // the window's situation before the row
    std::function<void()> act;      // the user's action or the message
    std::vector<Report> reports;    // in order
    std::vector<int> boxes;         // message boxes shown, by kind
    bool quits = false;
    std::vector<std::string> log_lines;
    std::function<void()> check;  // the visible state after the row
  };
  auto* w = &wnd_;  // the window of the row (made anew for every row)
  auto host = [w] { return (*w)->host(); };
  auto nothing = [] {};
  const std::string own_program = std::filesystem::path(platform::ExecutablePath()).filename().string();
  const std::string chosen = dir_.File("chosen");
  std::filesystem::create_directories(chosen);
  std::string package;  // the package file of the MSG_DELETE_PACKAGE rows

  const Row rows[] = {
      // --- Click table ---
      {"closebtn, work may be cancelled: the cancel box, declined", nothing, [&] { Press("closebtn"); },
       {Op(11508, "DownloaderInfo", "CloseDownloadWindow")}, {2}, false, {},
       [&] {
         EXPECT_TRUE(host()->visible());
         EXPECT_EQ((*w)->work_state, 2);
       }},
      {"closebtn, work state 1: hide, release the guard, quit",
       [&] {
         (*w)->work_state = 1;
         ASSERT_EQ(InstallUIMainWnd::InstanceMutex().Create("test_table_" + std::to_string(getpid())),
                   platform::NamedMutex::Result::kCreated);
       },
       [&] { Press("closebtn"); },
       {Ev("CrashRate", "Close", "", true), Op(11522, "DownloaderInfo", "CloseInstallCompleteWindow")}, {}, true, {},
       [&] {
         EXPECT_FALSE(host()->visible());
         EXPECT_FALSE(InstallUIMainWnd::InstanceMutex().held());
       }},
      {"minbtn: minimise (ClickHide)", nothing, [&] { Press("minbtn"); },
       {Op(11520, "DownloaderInfo", "ClickHide")}, {}, false, {}, [&] { EXPECT_TRUE(host()->minimised()); }},
      {"install_minbtn: minimise, no report", [&] { Find("main_tablayout")->SelectItem(1); },
       [&] { Press("install_minbtn"); }, {}, {}, false, {}, [&] { EXPECT_TRUE(host()->minimised()); }},
      {"install_closebtn (optional): the close behaviour", [&] { AddOptionalButton("install_closebtn"); },
       [&] { (*w)->window()->Activate(*Find("install_closebtn")); },
       {Op(11508, "DownloaderInfo", "CloseDownloadWindow")}, {2}, false, {},
       [&] { EXPECT_TRUE(host()->visible()); }},
      {"step_last (optional): stop timer 2000, page 0",
       [&] {
         AddOptionalButton("step_last");
         Find("main_tablayout")->SelectItem(1);
         host()->SetTimer(InstallUIMainWnd::kCarouselTimerId, 7000);
       },
       [&] { (*w)->window()->Activate(*Find("step_last")); }, {}, {}, false, {},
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
         EXPECT_FALSE((*w)->InstallRunning());
       }},
      {"install_btn, path differing only in letter case: SetPath",
       [&] {
         ProductSeemsRunning();
         std::string path = (*w)->install_root;
         path.replace(path.size() - 6, 6, "VELTRA");
         (*w)->controls.install_file_path_edit->SetText(path);
         Find("agree_improvement_checkbox")->SetSelected(false, false);
         (*w)->language_index = 10;
       },
       [&] { Press("install_btn"); },
       {Op(11501, "DownloaderInfo00", "ClickInstall001"), Ev("Download", "2.DownStart", ""),
        Ev("Other", "ImprovementPlan", "Disabled"), Ev("Other", "SetLanguage", "ChineseTrad"),
        Ev("Other", "SetPath", "")},
       {3}, false, {}, nothing},
      {"install_btn, language index outside 0 to 19: English",
       [&] {
         ProductSeemsRunning();
         (*w)->language_index = 20;
       },
       [&] { Press("install_btn"); },
       {Op(11501, "DownloaderInfo00", "ClickInstall001"), Ev("Download", "2.DownStart", ""),
        Ev("Other", "ImprovementPlan", "Enable"), Ev("Other", "SetLanguage", "English")},
       {3}, false, {}, nothing},
      {"finish_btn (optional): report the close at once, quit", [&] { AddOptionalButton("finish_btn"); },
       [&] { (*w)->window()->Activate(*Find("finish_btn")); }, {Ev("CrashRate", "Close", "", true)}, {}, true, {},
       nothing},
      {"browser_btn: ClickBrowse before the dialog, then the chosen folder",
       [&] {
         chosen_folder_ = chosen;
         Press("install_setting");  // the settings panel shows the button
         std::lock_guard lock(seen_mutex_);
         reports_.clear();
       },
       [&] { Press("browser_btn"); },
       {Op(11518, "DownloaderInfo", "ClickBrowse"), Op(11505, "DownloaderInfo00", "DownloadPath")}, {}, false,
       {" Browse install folder: " + chosen},
       [&] {
         EXPECT_EQ(reports_at_dialog_, std::optional<size_t>(1)) << "ClickBrowse is reported before the dialog";
         EXPECT_EQ((*w)->controls.install_file_path_edit->Text(), chosen + "/Veltra");
       }},
      {"cancel_btn (optional): the close behaviour", [&] { AddOptionalButton("cancel_btn"); },
       [&] { (*w)->window()->Activate(*Find("cancel_btn")); },
       {Op(11508, "DownloaderInfo", "CloseDownloadWindow")}, {2}, false, {}, nothing},
      {"license_checkbox, ticked: Install disabled (DisagreeTermsService)", nothing,
       [&] { Press("license_checkbox"); }, {Op(11510, "DownloaderInfo00", "DisagreeTermsService")}, {}, false, {},
       [&] {
         EXPECT_FALSE(Find("license_checkbox")->IsSelected());
         EXPECT_FALSE(Find("install_btn")->IsEnabled());
       }},
      {"license_checkbox, unticked: Install enabled (AgreeProxy)",
       [&] {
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
         Find("install_progress")->SetValue(55);
       },
       [&] { Press("start_app"); }, {Ev("Download", "8-1.ClickTryAgain", "First")}, {3}, false, {},
       [&] {
         EXPECT_TRUE((*w)->retry);
         EXPECT_EQ(Find("install_progress")->Value(), 0);
       }},
      {"start_app on the failure page, second Try again: Retry",
       [&] {
         ShowFailurePage();
         ProductSeemsRunning();
         (*w)->retry = true;
       },
       [&] { Press("start_app"); }, {Ev("Download", "8-1.ClickTryAgain", "Retry")}, {3}, false, {}, nothing},
      {"start_app on the finish page: Start, LaunchProduct answers -1: the hint, then quit",
       [&] {
         ShowFinishPage();
         (*w)->gif_duration = 0;
         (*w)->install_folder = dir_.File("nothing-installed");
       },
       [&] { Press("start_app"); },
       {Op(11521, "DownloaderInfo00", "Start001"), Ev("Download", "7.ProgramLaunch", "", true),
        Ev("Download", "9.StartWindow", "0", true), Ev("Other", "StartWindowError", "2"),
        Ev("CrashRate", "Close", "", true)},
       {}, true, {},
       [&] {
         EXPECT_EQ(system_messages_, std::vector<std::string>{ui::GetLanguageText(
                                         "message_page", "ClickShortcutToLaunchText", (*w)->language_index)});
       }},
      {"start_app on the finish page, package not an executable: its folder is shown, the window stays",
       [&] {
         ShowFinishPage();
         (*w)->config->Extra_download_url = "https://127.0.0.1/MorvenneClipforge_Setup.apk";
       },
       [&] { Press("start_app"); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ(OpenedAfterWait(), (*w)->package_folder + "/\n");
         EXPECT_TRUE(host()->visible());
       }},
      {"install_setting, collapsed: settings panel (DownloadSetting)", nothing, [&] { Press("install_setting"); },
       {Op(11511, "DownloaderInfo00", "DownloadSetting")}, {}, false, {},
       [&] {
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
         EXPECT_EQ(host()->size().height, 560);
         EXPECT_EQ(Find("set_layout")->CurrentSelection(), 1);
       }},

      // --- Link table ---
      {"link license_link, flag clear: licence panel", nothing, [&] { PressLink("license_link"); }, {}, {}, false,
       {},
       [&] {
         EXPECT_EQ(host()->size().height, 560);
         EXPECT_EQ(Find("set_layout")->CurrentSelection(), 0);
         EXPECT_TRUE((*w)->licence_toggle_flag);
       }},
      {"link license_link, licence panel shown: collapse", [&] { PressLink("license_link"); },
       [&] { PressLink("license_link"); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ(host()->size().height, 360);
         EXPECT_FALSE((*w)->licence_toggle_flag);
       }},
      {"link install_setting, licence panel shown: tab 1 with the licence flag, no report",
       [&] { PressLink("license_link"); },
       [&] { (*w)->window()->SendNotify(*(*w)->controls.install_setting, "link"); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ(host()->size().height, 560);
         EXPECT_EQ(Find("set_layout")->CurrentSelection(), 1);
         EXPECT_TRUE((*w)->licence_toggle_flag);
         EXPECT_FALSE((*w)->settings_toggle_flag) << "a link is no click";
       }},
      {"link text_fail_advice, chosen address: open it (First)",
       [&] {
         ShowFailurePage();
         (*w)->chosen_download_url = "http://127.0.0.1:9/chosen.exe";
       },
       [&] { PressLink("text_fail_advice"); }, {Ev("Download", "8-2.ClickInstallLink", "First")}, {}, false,
       {" Open Advice Url: http://127.0.0.1:9/chosen.exe"},
       [&] { EXPECT_EQ(OpenedAfterWait(), "http://127.0.0.1:9/chosen.exe\n"); }},
      {"link text_fail_advice, site 118, program name with '_': the first suitable address with ?package= (Retry)",
       [&] {
         ShowFailurePage();
         (*w)->retry = true;
         (*w)->config->Site_id = 118;
         (*w)->config->Downloader_type = 1;
         (*w)->config->download_urls = {"http://cdn.example/a.exe", "http://127.0.0.1:9/plain.exe"};
       },
       [&] { PressLink("text_fail_advice"); }, {Ev("Download", "8-2.ClickInstallLink", "Retry")}, {}, false,
       {" Open Advice Url: http://127.0.0.1:9/plain.exe?package=" + own_program},
       [&] {
         ASSERT_NE(own_program.find('_'), std::string::npos);
         EXPECT_EQ(OpenedAfterWait(), "http://127.0.0.1:9/plain.exe?package=" + own_program + "\n");
       }},
      {"link text_fail_advice, no suitable address: only the event",
       [&] {
         ShowFailurePage();
         (*w)->config->Downloader_type = 2;  // CDN addresses only; the skin's are not
       },
       [&] { PressLink("text_fail_advice"); }, {Ev("Download", "8-2.ClickInstallLink", "First")}, {}, false, {},
       [&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         EXPECT_EQ(Opened(), "");
       }},

      // --- Notifications ---
      {"selectchanged from carousel option 2: restart timer 2000, slide, current image 2",
       [&] {
         Find("main_tablayout")->SelectItem(1);
         (*w)->StartCarousel();
         host()->KillTimer(InstallUIMainWnd::kCarouselTimerId);
       },
       [&] { Press("image_play_option2"); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ((*w)->carousel_current, 2);
         EXPECT_TRUE(host()->HasTimer(InstallUIMainWnd::kCarouselTimerId));
       }},
      {"itemselect from language_combox: the language is applied", nothing,
       [&] { (*w)->controls.language_combox->SelectItem(0); },
       {{0, "DownloaderInfo00", "LanguageSetting", "ChangeLanguageToEnglish", false}}, {}, false, {},
       [&] {
         EXPECT_EQ((*w)->language_index, 0);
         EXPECT_EQ(Find("install_btn")->Text(), "Install Now");
         EXPECT_TRUE(Find("license_link")->IsVisible());
         EXPECT_TRUE(Find("install_setting")->IsVisible());
       }},
      {"headerclick: nothing", nothing, [&] { (*w)->window()->SendNotify(*Find("install_btn"), "headerclick"); },
       {}, {}, false, {},
       [&] {
         EXPECT_EQ(host()->size().height, 360);
         EXPECT_EQ(Find("main_tablayout")->CurrentSelection(), 0);
       }},

      // --- Messages ---
      {"MSG_REFRESH_LINKS: show install_setting and license_link",
       [&] {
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
         EXPECT_EQ(host()->position().x, (screen.width - 650) / 2);
         EXPECT_EQ(host()->position().y, (screen.height - 360) / 2);
       }},
      {"MSG_QUIT_AFTER_FAILURE: report the close at once, quit", nothing,
       [&] { host()->PostMessage(MSG_QUIT_AFTER_FAILURE); }, {Ev("CrashRate", "Close", "", true)}, {}, true, {},
       nothing},
      {"MSG_DELETE_PACKAGE: the package and its task file go",
       [&] {
         std::string folder;
         ASSERT_TRUE((*w)->PrepareDownloadFolder(folder));
         package = folder + (*w)->GetPackageFileName();
         for (const char* suffix : {"", ".xml", ".db"}) testing_support::WriteFile(package + suffix, "x");
       },
       [&] { host()->PostMessage(MSG_DELETE_PACKAGE); }, {}, {}, false, {},
       [&] {
         EXPECT_FALSE(std::filesystem::exists(package));
         EXPECT_FALSE(std::filesystem::exists(package + ".xml"));
         EXPECT_TRUE(std::filesystem::exists(package + ".db")) << "only the package and its task file go";
       }},
      {"MSG_DELETE_PACKAGE, no usable package file name: nothing is deleted",
       [&] {
         std::string folder;
         ASSERT_TRUE((*w)->PrepareDownloadFolder(folder));
         package = folder;
         testing_support::WriteFile(folder + ".xml", "x");
         (*w)->config->Software_version = "/..";  // the name is refused
         ASSERT_EQ((*w)->GetPackageFileName(), "");
       },
       [&] { host()->PostMessage(MSG_DELETE_PACKAGE); }, {}, {}, false, {},
       [&] {
         EXPECT_TRUE(std::filesystem::is_directory(package));
         EXPECT_TRUE(std::filesystem::exists(package + ".xml")) << "the folder is no package";
       }},
      {"WM_TIMER 2000: the next carousel image",
       [&] {
         Find("main_tablayout")->SelectItem(1);
         (*w)->StartCarousel();
       },
       [&] { (*w)->OnTimer(InstallUIMainWnd::kCarouselTimerId); }, {}, {}, false, {},
       [&] {
         EXPECT_EQ((*w)->carousel_current, 2);
         EXPECT_TRUE(Find("image_play_option2")->IsSelected());
       }},
      {"WM_TIMER, another timer: nothing",
       [&] {
         Find("main_tablayout")->SelectItem(1);
         (*w)->StartCarousel();
       },
       [&] { (*w)->OnTimer(1000); }, {}, {}, false, {}, [&] { EXPECT_EQ((*w)->carousel_current, 1); }},
      {"system close command, while work may be cancelled: report the close at once, quit, handled", nothing,
       [&] { EXPECT_EQ(host()->SendMessage(toolkit::kMsgClose), 1); }, {Ev("CrashRate", "Close", "", true)}, {},
       true, {}, nothing},
      {"Escape: swallowed", nothing, [&] { EXPECT_TRUE(host()->KeyPress(toolkit::Key::Escape)); }, {}, {}, false,
       {}, [&] { EXPECT_TRUE(host()->visible()); }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewWindow();
    if (HasFatalFailure()) return;
    chosen_folder_.reset();
    row.arrange();
    {
      std::lock_guard lock(seen_mutex_);
      reports_.clear();
    }
    const size_t log_before = testing_support::ReadFile(wnd_->log_file_path).size();
    const bool quit = RunInMessageLoop(row.act);
    EXPECT_EQ(Seen(), row.reports);
    EXPECT_EQ(boxes_, row.boxes);
    EXPECT_EQ(quit, row.quits);
    const std::string log = testing_support::ReadFile(wnd_->log_file_path).substr(log_before);
    for (const std::string& line : row.log_lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    row.check();
    toolkit::RunPending();
  }
}

}  // namespace
