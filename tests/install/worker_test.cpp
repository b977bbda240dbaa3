// Whole installation runs on the headless host: the signed demo package
// served by the fake package server or nginx, downloaded, verified and run;
// and every way a run can fail, with the reports and log lines in order.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stop_token>
#include <vector>

#include "Common/install_flow/console_observer.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "Common/install_ui_mainwnd/window_messages.h"
#include "install_fixture.h"
#include "nginx_server.h"
#include "package_server.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "toolkit/control.h"
#include "telemetry/UserLogReporter.h"
#include "toolkit/ui_loop.h"

namespace {

using install_test::InstallWindowTest;
using package_server::FileFaults;
using package_server::PackageServer;
using testing_support::ReadFile;

// Drives whole installations by setting the configuration, pressing Install and pumping the UI
// loop until the count of finished runs grows, then compares message boxes, controls, files, log
// lines and reports with what that run should leave. One signed package is shared by the whole
// program, while the server, the recorded messages and the opened addresses belong to a single
// test. Tests that need no window build an InstallFlow from the window's request and watch it
// through an observer of their own or the console one. Failures are provoked through server
// faults, environment variables that the demo package obeys, and the replaceable functions and
// limits in InstallSeams.
constexpr const char* kPackagePath = "/downloads/extra/MorvenneClipforge_Setup.exe";
// The name the package is saved under: the address's file name with the version put before the
// extension. It must stay in step with Software_version in Configure().
constexpr const char* kPackageFile = "MorvenneClipforge_Setup1.0.0.0.exe";

// The reports this flow makes, told apart from the engine's own.
bool FlowReport(const UserLogEvent& e) {
  // The spellings are compared letter for letter with what the flow sends, so they have to match
  // it exactly, odd ones included.
  static const std::set<std::string> kActions = {
      "BeginDownload001", "DownloaderFailed", "3.Downloading...", "4.DownFinsh", "DownErrorCode",
      "DownloadSuccess001", "BeginInstall001", "5.ProgramInstall", "InstallFailed", "InstallFinish001",
      "6.ProgramFinsh", "InstalllProgramTime", "8.DownFail", "SPTrackingGetID", "SPTrackingWriteID"};
  // DownloadTime is matched by its category because its action varies: it is "Server" or "CDN",
  // after the kind of address used.
  return e.category == "DownloadTime" || kActions.count(e.action) != 0;
}

struct Report {
  // 0 for plain events, which carry no operation number.
  int id;
  std::string category;
  std::string action;
  std::string label;  // "*" takes any duration bucket: "0s", "[1~10s]", "[11~20s]", ...
  std::string detail;
};

// The flow's reports of a run that installed the product, in order.
const std::vector<Report> kFullSuccessReports = {
    {11529, "DownloaderInfo", "BeginDownload001", "", ""},
    {0, "Download", "3.Downloading...", "First", ""},
    {0, "DownloadTime", "Server", "*", ""},
    {11525, "DownloaderInfo00", "DownloadSuccess001", "", ""},
    {11526, "DownloaderInfo", "BeginInstall001", "", ""},
    {0, "Download", "4.DownFinsh", "First", ""},
    {0, "Download", "5.ProgramInstall", "First", ""},
    {11527, "DownloaderInfo00", "InstallFinish001", "", ""},
    {0, "Download", "6.ProgramFinsh", "First", ""},
    {11506, "DownloaderInfo00", "InstalllProgramTime", "0.0", ""},
};

// "0s", or "[A~Bs]" with A = 10k + 1 and B = A + 9.
bool IsDurationBucket(const std::string& label) {
  if (label == "0s") return true;
  std::smatch m;
  static const std::regex kBucket(R"(\[([0-9]+)~([0-9]+)s\])");
  if (!std::regex_match(label, m, kBucket)) return false;
  // The pattern lets only digits through to stol. "[11~20s]" gives 11 and 20 and passes, while
  // "[11~30s]" matches the pattern but fails here because 30 is not 11 + 9.
  const long from = std::stol(m[1]);
  const long to = std::stol(m[2]);
  return from % 10 == 1 && to == from + 9;
}

// Puts all five compared fields into one string, such as "0 Download/8.DownFail [First] {}", so
// that a failed comparison of two lists prints readable lines.
std::string Describe(int id, const std::string& category, const std::string& action, const std::string& label,
                     const std::string& detail) {
  return std::to_string(id) + " " + category + "/" + action + " [" + label + "] {" + detail + "}";
}

// Filters the recorded events down to the flow's own and compares the whole lists, so a missing,
// extra or misplaced report fails, while the engine's reports in between do not matter.
void ExpectReports(const std::vector<UserLogEvent>& events, const std::vector<Report>& expected) {
  std::vector<UserLogEvent> flow;
  std::copy_if(events.begin(), events.end(), std::back_inserter(flow), FlowReport);
  std::vector<std::string> got, want;
  for (const auto& e : flow) got.push_back(Describe(e.operation_id, e.category, e.action, e.label, e.detail));
  for (size_t i = 0; i < expected.size(); ++i) {
    const Report& r = expected[i];
    // A "*" is replaced by the label really seen, but only when that label is a well-formed
    // bucket. Otherwise the "*" stays in the expected text and the comparison fails. The index
    // check covers a run that made fewer reports than expected.
    const std::string label = r.label == "*" && i < flow.size() && IsDurationBucket(flow[i].label) ? flow[i].label
                                                                                                   : r.label;
    want.push_back(Describe(r.id, r.category, r.action, label, r.detail));
  }
  EXPECT_EQ(got, want);
}

// The lines of the log that this flow writes, in order, compared by prefix.
void ExpectLogLines(const std::string& log, const std::vector<std::string>& prefixes) {
  size_t at = 0;
  for (const std::string& p : prefixes) {
    // Each search starts where the last match ended, which checks the order while allowing other
    // lines in between. The assertion leaves only this helper, so the calling test goes on with
    // its next check.
    const size_t found = log.find(p, at);
    ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": \"" << p << "\"\n" << log;
    at = found + p.size();
  }
}

// The signed demo package, made once for the whole suite.
struct SignedPackage {
  // Holds the package, the certificate authority's file, the signer's key pair under pki and the
  // output of the making script.
  testing_support::TempDir dir;
  std::string path;
  std::string ca;
  std::string md5;
  // Stays empty when making the package failed; SetUp() takes that as the sign to stop.
  std::string content;
};
// Lives until the test program ends, which removes its folder.
std::unique_ptr<SignedPackage> g_signed;

// The fixture of these tests: a window whose configuration points at the signed package on a
// server of its own, with waits short enough for a test.
class WorkerTest : public InstallWindowTest {
 protected:
  static void SetUpTestSuite() {
    // The package outlives the suite, so a second set-up in the same process, as with repeated
    // test runs, reuses it.
    if (g_signed) return;
    g_signed = std::make_unique<SignedPackage>();
    // The paths are quoted for the shell, and both output streams go to make.out, which SetUp()
    // prints when there is no package.
    const std::string command = std::string("'") + MAKE_SIGNED_PACKAGE + "' '" + DEMO_PACKAGE_EXE + "' '" +
                                SIGN_PACKAGE_EXE + "' '" + g_signed->dir.path() + "' > '" +
                                g_signed->dir.File("make.out") + "' 2>&1";
    if (std::system(command.c_str()) != 0) return;
    g_signed->path = g_signed->dir.File("MorvenneClipforge_Setup.exe");
    g_signed->ca = g_signed->dir.File("ca.crt");
    g_signed->content = ReadFile(g_signed->path);
    g_signed->md5 = engine_test::Md5Of(g_signed->content);
  }

  void SetUp() override {
    // Fails each test with the script's output instead of letting it run with an empty package.
    ASSERT_FALSE(g_signed->content.empty()) << ReadFile(g_signed->dir.File("make.out"));
    settings_.trusted_publishers = g_signed->ca;
    settings_.alert_service = server_.Url("");
    // The service's base address is kept without a slash at its end.
    if (!settings_.alert_service.empty() && settings_.alert_service.back() == '/') settings_.alert_service.pop_back();
    ApplySettings();
    server_.AddFile(kPackagePath, g_signed->content);
    Configure(server_.Url(kPackagePath));
    // InstallFolder() expects the product's own folder below this one, so the two must change
    // together.
    SetEditText(dir_.File("opt/Veltra"));
    ChangeInstallSeams([this](InstallSeams& seams) {
      // Short, but not so short that a loaded machine's scheduling alone
      // looks like a stall: the engine counts received bytes once a 128 KiB
      // block of them is written.
      seams.download_limits.no_speed_ms = 200;
      seams.download_limits.give_up_ms = 2500;
      seams.verify_step = std::chrono::milliseconds(5);
      seams.installer_wait = std::chrono::milliseconds(50);
      seams.installer_sleep = std::chrono::milliseconds(5);
      // Keeps the product page from opening in a browser and lets the tests see which addresses
      // would have been opened.
      seams.open_url = [this](const std::string& url) { opened_.push_back(url); };
    });
    // Recorded, then handled by the window itself.
    wnd_.host()->SetMessageHandler([this](uint32_t msg, int64_t wparam, int64_t lparam) -> int64_t {
      // Kept so that tests can count MSG_WORKER_DONE and see that a run handed back exactly once.
      messages_.push_back(msg);
      return wnd_.HandleMessage(msg, wparam, lparam);
    });
  }

  // Forgets the package of an earlier run (its task file names its address).
  void ForgetPackage() {
    // Removes the package, its task file and its stamp. A file that does not exist is no error
    // here, since remove's result is ignored.
    for (const char* suffix : {"", ".xml", ".db"}) std::remove((Package() + suffix).c_str());
  }

  // Points the window at one address and locates the package for it. An empty `extra` takes the
  // same address. The digest is that of the signed package, so a test that serves other content
  // must set Md5 after this call, not before.
  void Configure(const std::string& url, const std::string& extra = "") {
    CConfigure& c = *wnd_.session().config();
    c.Download_url = url;
    c.Extra_download_url = extra.empty() ? url : extra;
    c.download_urls = {url};
    c.Md5 = g_signed->md5;
    c.Md5_extra = "";
    c.Software_version = "1.0.0.0";
    c.config_source = CConfigure::kSourceDownloaderInfo;
    std::string download_url;
    // Comes last because the package's place is worked out from the fields set above.
    ASSERT_EQ(wnd_.session().LocatePackage(), true);
  }

  // The folder is named after the file in the address, without extension or version; the version
  // appears only in the file's name.
  std::string PackageFolder() const { return PrivateTemp() + "/MorvenneClipforge_Setup"; }
  std::string Package() const { return PackageFolder() + "/" + kPackageFile; }
  std::string InstallFolder() const { return dir_.File("opt/Veltra/MorvenneClipforge"); }

  // Presses Install (or Try again) and runs the window until the run ended.
  void Run(bool retry = false) {
    // Read before the start, so the wait below looks for a run that ends after this point and is
    // not satisfied by an earlier one.
    const int runs = wnd_.FinishedRuns();
    // Try again as its button does it: the retry flag, the progress at 0.
    ASSERT_EQ(retry ? wnd_.TryAgain() : wnd_.StartInstall(), 0);
    EXPECT_EQ(wnd_.controls().main_tablayout->CurrentSelection(), 1) << "the install page shows during the run";
    // Bounded at 90 seconds, so a run that never hands back fails the test instead of hanging it.
    // The assertion returns from this helper only.
    ASSERT_TRUE(toolkit::RunUntil([&] { return wnd_.FinishedRuns() > runs; }, 90000));
    // Handles what is still queued after the count went up, so the checks that follow see the
    // controls in their final state.
    toolkit::RunPending();
  }

  // `content` with the demo publisher's signature appended.
  static std::string Signed(const std::string& content) {
    // The work folder goes when this function returns, so the signed file is read back as a string
    // first. The tool signs the file in place, with the key and certificate made together with the
    // shared package.
    testing_support::TempDir work;
    testing_support::WriteFile(work.File("pkg"), content);
    const std::string command = std::string(SIGN_PACKAGE_EXE) + " '" + g_signed->dir.File("pki/signer.key") + "' '" +
                                g_signed->dir.File("pki/signer.crt") + "' '" + work.File("pkg") + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return ReadFile(work.File("pkg"));
  }

  // Runs the window's request as the unattended mode does (checks, then the
  // run, watched by the console); its ending and the console's lines.
  struct ConsoleRun {
    // Stays as it is when RunChecks() says no, since the flow is then never started and there is
    // no ending to wait for.
    InstallEnding ending = InstallEnding::kChecksRefused;
    std::vector<std::string> lines;
    std::string Text() const {
      std::string text;
      for (const std::string& line : lines) text += line + "\n";
      return text;
    }
  };
  ConsoleRun RunOnConsole() {
    char* text = nullptr;
    size_t size = 0;
    // The stream grows a buffer in memory. `text` and `size` can be relied on only after a flush
    // or fclose, and the buffer is the caller's to free.
    std::FILE* out = open_memstream(&text, &size);
    ConsoleRun run;
    if (out == nullptr) return run;
    {
      // The inner block ends the flow first and the console after it, both before the stream is
      // closed, so neither can write to a closed stream.
      ConsoleInstallObserver console(out);
      InstallFlow flow(wnd_.MakeInstallRequest(), console);
      if (flow.RunChecks()) {
        flow.Start();
        run.ending = console.WaitForEnd();
      }
    }
    std::fclose(out);
    // The size is passed along because the text is taken as a run of bytes, and the copy lets the
    // buffer be freed right away.
    std::istringstream stream(std::string(text, size));
    std::free(text);
    for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
    return run;
  }

  // The failure page uses the same button as the finish page, so its text tells them apart: "Try
  // Again" here and "Start Now" after a success.
  bool FailurePageShown() const {
    return wnd_.controls().text_fail_retry->IsVisible() && wnd_.controls().text_fail_advice->IsVisible() &&
           wnd_.controls().img_warning->IsVisible() && wnd_.controls().start_app->IsVisible() &&
           wnd_.controls().start_app->Text() == "Try Again" && !wnd_.controls().text_startshortcut->IsVisible();
  }

  PackageServer server_;
  // Addresses passed to the open_url replacement, in order; several runs in one test add up.
  std::vector<std::string> opened_;
  // Message numbers in the order the window got them. A test with several runs clears the list
  // between them to count for one run.
  std::vector<uint32_t> messages_;
};

TEST_F(WorkerTest, FullSuccessInstallsTheProductAndShowsTheFinishPage) {
  // Both recorders are set up before Run(), since they can only hold what happens while they
  // exist.
  LogCapture log;
  ReportRecorder reports;
  // With 1 the finish page offers the start button. The values 0 and 2 are covered by the test of
  // the start flag.
  wnd_.session().SetLabel("NeedStart_flag", std::to_string(1));
  Run();

  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(wnd_.work_state(), 1);
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), MSG_WORKER_DONE), 1);
  // The outer tab goes back from the install page, which is 1 during the run, to 0; the inner
  // layout then tells the finish page from the first one.
  EXPECT_EQ(wnd_.controls().main_tablayout->CurrentSelection(), 0);
  EXPECT_EQ(wnd_.controls().page_layout->CurrentSelection(), 1) << "the finish page";
  EXPECT_TRUE(wnd_.controls().start_app->IsVisible());
  EXPECT_FALSE(wnd_.controls().text_startshortcut->IsVisible());
  EXPECT_FALSE(wnd_.controls().text_fail_retry->IsVisible());
  EXPECT_EQ(wnd_.controls().install_progress->Value(), 100);
  EXPECT_EQ(wnd_.controls().install_label->Text(), "Installing, please wait... 100% completed");
  EXPECT_EQ(wnd_.ChosenDownloadUrl(), server_.Url(kPackagePath));

  // The product is in its folder; the package stays, verified, with its stamp.
  EXPECT_TRUE(install_test::IsExecutable(InstallFolder() + "/VeltraVideoConverter.exe"));
  EXPECT_EQ(wnd_.GetInstalledExePath(), InstallFolder() + "/VeltraVideoConverter.exe");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary contents on a failure.
  EXPECT_TRUE(ReadFile(Package()) == g_signed->content);
  EXPECT_TRUE(install_test::IsExecutable(Package()));
  // The stamp is the version, "###" and the digest. A later run reads it to decide whether the
  // package may be kept.
  EXPECT_EQ(ReadFile(Package() + ".db"), "1.0.0.0###" + g_signed->md5);
  const auto key = platform::RegistryKey::Open(
      platform::RegistryHive::LocalMachine,
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{MorvenneClipforge}_is1");
  ASSERT_TRUE(key);
  // The language arrives through the /LANG=en switch in the command line checked below, so this
  // shows that the setup program received its switches.
  EXPECT_EQ(key->ReadString("Inno Setup: Language").value_or(""), "en");
  EXPECT_TRUE(opened_.empty()) << "the shipped product page is empty";

  ExpectReports(reports.Events(), kFullSuccessReports);
  // The order shows the stages: download, digests, signature, and only then the start of the setup
  // program. The digests line also shows that the file was not read a second time for them.
  ExpectLogLines(log.Text(), {
                                 " Speed-Test Totally Take ",
                                 " Download Totally Takes about ",
                                 " And Send To Server",
                                 " Package digests: computed during the download",
                                 " VerifyEmbeddedSignature result is 0, ",
                                 " [Download File Path]: " + Package(),
                                 " [Start Install CmdLine]:  /VERYSILENT /SP- /NORESTART /DIR=\"" + InstallFolder() +
                                     "\" /LANG=en /LOG=\"",
                                 " Cmd Finished, nWaitSeconds: ",
                                 " Install Totally Take 0.0 minutes And Send To Server",
                             });
  EXPECT_FALSE(log.Contains(" Send error report: "));
}

// The unattended mode's exit status of each ending of a run, as the README
// documents them.
TEST(UnattendedExitStatus, EachEndingHasItsDocumentedStatus) {
  // Several endings share a status: installed and only downloaded both give 0, and a folder
  // failure gives the same 11 as a failed download.
  const struct {
    InstallEnding ending;
    int status;
  } cases[] = {
      {InstallEnding::kInstalled, 0},           {InstallEnding::kDownloaded, 0},
      {InstallEnding::kChecksRefused, 10},      {InstallEnding::kFolderFailed, 11},
      {InstallEnding::kDownloadFailed, 11},     {InstallEnding::kVerificationFailed, 12},
      {InstallEnding::kInstallerFailed, 13},    {InstallEnding::kInstallerTimedOut, 14},
      {InstallEnding::kPackageRefused, 15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExitStatusOf(c.ending), c.status) << InstallEndingName(c.ending);
  }
}

// A download's time as its DownloadTime report labels it: whole seconds,
// in buckets of ten ending at each tenth second.
TEST(DownloadTimeBucket, EdgesOfTheBuckets) {
  // The time is cut to whole seconds before the bucket is chosen: 10900 ms is 10 s and stays in
  // "[1~10s]", while 11000 ms is 11 s and starts the next one. Below one second there is no range,
  // just "0s". For s seconds from 1 up, the bucket starts at (s - 1) / 10 * 10 + 1, so 100 s gives
  // 91.
  const struct {
    int ms;
    const char* bucket;
  } cases[] = {{0, "0s"},           {400, "0s"},           {999, "0s"},           {1000, "[1~10s]"},
               {10000, "[1~10s]"},  {10900, "[1~10s]"},    {11000, "[11~20s]"},   {20000, "[11~20s]"},
               {20999, "[11~20s]"}, {21000, "[21~30s]"},   {100000, "[91~100s]"}, {100001, "[91~100s]"}};
  for (const auto& c : cases) {
    EXPECT_EQ(InstallFlow::DurationBucket(std::chrono::milliseconds(c.ms)), c.bucket) << c.ms << " ms";
    EXPECT_TRUE(IsDurationBucket(c.bucket)) << c.bucket;
  }
  // Checks the checker: were IsDurationBucket() too lenient, the "*" in the expected reports would
  // hide wrong labels.
  for (const char* not_a_bucket : {"", "0", "[0~10s]", "[1~9s]", "[11~30s]", "1s", "[1~10]"}) {
    EXPECT_FALSE(IsDurationBucket(not_a_bucket)) << not_a_bucket;
  }
}

// Pressing Install: the window takes its compact size in the middle of the
// screen, the label says the download is at 0 %, the failure page's controls go, the
// background turns and the carousel turns; when the run hands back the
// carousel stops.
TEST_F(WorkerTest, StartingARunSetsUpTheInstallPageAndTheEndStopsTheCarousel) {
  toolkit::WindowHost* host = wnd_.host();
  // A size and place that the run has to change, so the checks below cannot pass on values that
  // were there already.
  host->Resize(650, 560);
  host->Move(10, 20);
  wnd_.controls().install_label->SetText("from before");
  const InstallUIMainWnd::Controls& controls = wnd_.controls();
  // Shown by hand as a failed run would leave them, so that their hiding can be seen.
  for (toolkit::Control* c : {controls.text_fail_retry, controls.text_fail_advice, controls.img_warning}) {
    c->SetVisible(true);
  }
  ASSERT_NE(wnd_.controls().backgroudlayout->BkImage(), "skin/backgroud_complete.png");
  ASSERT_FALSE(host->HasTimer(InstallUIMainWnd::kCarouselTimerId));
  const int runs = wnd_.FinishedRuns();
  // Started directly and not through Run(), because the checks that follow must come before the UI
  // loop turns and the run's messages change the controls.
  ASSERT_EQ(wnd_.StartInstall(), 0);
  // What pressing Install did before the run's first report comes back.
  EXPECT_EQ(host->size().width, 650);
  EXPECT_EQ(host->size().height, 360);
  const toolkit::Size screen = host->ScreenSize();
  // On a screen 1920 wide, for example, the left edge would be at (1920 - 650) / 2 = 635.
  EXPECT_EQ(host->position().x, (screen.width - 650) / 2);
  EXPECT_EQ(host->position().y, (screen.height - 360) / 2);
  EXPECT_EQ(wnd_.controls().install_label->Text(), "Downloading, please wait... 0% completed");
  EXPECT_FALSE(wnd_.controls().text_fail_retry->IsVisible());
  EXPECT_FALSE(wnd_.controls().text_fail_advice->IsVisible());
  EXPECT_FALSE(wnd_.controls().img_warning->IsVisible());
  EXPECT_EQ(wnd_.controls().backgroudlayout->BkImage(), "skin/backgroud_complete.png");
  EXPECT_EQ(wnd_.controls().main_tablayout->CurrentSelection(), 1);
  EXPECT_TRUE(host->HasTimer(InstallUIMainWnd::kCarouselTimerId)) << "the carousel turns";
  ASSERT_TRUE(toolkit::RunUntil([&] { return wnd_.FinishedRuns() > runs; }, 90000));
  toolkit::RunPending();
  EXPECT_EQ(wnd_.controls().main_tablayout->CurrentSelection(), 0);
  EXPECT_FALSE(host->HasTimer(InstallUIMainWnd::kCarouselTimerId)) << "the carousel stopped at the hand-back";
}

TEST_F(WorkerTest, EngineProgressReachesTheWindowAtMostAbout30TimesASecond) {
  // The flow stays reachable after its run has ended, so the test can push figures into it without
  // a real download competing with them.
  Run();  // the run's flow hears the engine's progress and tells the window
  InstallFlow* target = wnd_.CurrentFlow();
  ASSERT_NE(target, nullptr);
  // Divides evenly by 80, so each step of total / 80 is exactly 1000000 bytes.
  const int64_t total = 80000000;
  using Clock = std::chrono::steady_clock;
  // The engine pushes far more often than anyone can see, each push a new
  // figure (1 to 78 % over and over). Each change the window shows is held
  // between the clock read before and after the push that made it, so two
  // changes are at least the time between the first push's start and the
  // second push's end apart: how fast the machine pushes does not matter.
  struct Change {
    Clock::time_point before;
    Clock::time_point after;
  };
  std::vector<Change> changes;
  // A change is a figure the window did not show before (the bar cannot be
  // set below its minimum to mark a start: it would show 0 already).
  int last = wnd_.controls().install_progress->Value();
  int64_t pushes = 0;
  // Ends the loop when the window never changes; the count check after it then fails and says how
  // many pushes were made.
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
  while (changes.size() < 6 && Clock::now() < give_up) {
    // The download fills the first 80 figures of the bar, so one step of total / 80 moves it by
    // one. Push 0 gives 1, push 77 gives 78, and push 78 starts at 1 again, which keeps clear of
    // the complete figure that is treated differently.
    const int64_t done = ((pushes % 78) + 1) * (total / 80);
    const Clock::time_point before = Clock::now();
    target->ReportDownloadProgress(done, total);
    toolkit::RunPending();
    const Clock::time_point after = Clock::now();
    ++pushes;
    const int value = wnd_.controls().install_progress->Value();
    if (value != last) {
      changes.push_back({before, after});
      last = value;
    }
  }
  ASSERT_EQ(changes.size(), 6u) << pushes << " pushes";
  for (size_t i = 1; i < changes.size(); ++i) {
    // Thirty changes a second are one every 33.3 ms. The span measured here can only be longer
    // than the real gap, so a correct window never fails on a slow machine.
    EXPECT_GE(changes[i].after - changes[i - 1].before, std::chrono::milliseconds(33)) << "change " << i;
  }
  // Six changes must have taken more than twelve pushes; otherwise the pushes were simply slow and
  // the limit was never put to the test.
  EXPECT_GT(pushes, static_cast<int64_t>(2 * changes.size())) << "no push was held back";
  // The complete figure always reaches the window.
  target->ReportDownloadProgress(total, total);
  toolkit::RunPending();
  EXPECT_EQ(wnd_.controls().install_progress->Value(), 80);
  EXPECT_EQ(wnd_.controls().install_label->Text(), "Installing, please wait... 80% completed");
}

TEST_F(WorkerTest, StartButtonOrShortcutTextByTheStartFlagAndTheProductPage) {
  const struct {
    int flag;
    bool start_shown;
    // The text about the shortcut appears for 0 only; with 2 neither the button nor the text is
    // shown.
    bool shortcut_shown;
  } cases[] = {{0, false, true}, {2, false, false}};
  // Set once for both runs, and each run opens the page once, which is why the same address is
  // expected twice below.
  wnd_.session().SetLabel("product_url_english", "https://product.example/welcome");
  LogCapture log;
  for (const auto& c : cases) {
    wnd_.session().SetLabel("NeedStart_flag", std::to_string(c.flag));
    Run();
    EXPECT_EQ(wnd_.controls().start_app->IsVisible(), c.start_shown) << c.flag;
    EXPECT_EQ(wnd_.controls().text_startshortcut->IsVisible(), c.shortcut_shown) << c.flag;
  }
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the given words.
  EXPECT_EQ(wnd_.controls().text_startshortcut->Text().rfind("{f 18}MorvenneClipforge has been installed.", 0), 0u);
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://product.example/welcome", "https://product.example/welcome"}));
  EXPECT_TRUE(log.Contains(" Open Url: https://product.example/welcome"));
}

TEST_F(WorkerTest, EachDownloadResultEndsWithItsBoxAndTheFailurePage) {
  FileFaults stall;
  // The server knows the file but sends none of it, which makes a time-out (-3), unlike an address
  // that is missing (-1).
  stall.drop_after = 0;  // every answer breaks off before its first byte: nothing ever arrives
  FileFaults breaking;
  breaking.drop_after = 20000;  // a CDN answer breaking off this early needs too many requests
  server_.AddFile("/stall/MorvenneClipforge_Setup.exe", g_signed->content, stall);
  server_.AddFile("/x/dl.MorvenneClipforge_Setup.exe", g_signed->content, breaking);
  const struct {
    std::string url;
    bool network;
    int result;
    int box;
  } cases[] = {
      {server_.Url("/missing/MorvenneClipforge_Setup.exe"), true, -1, 8},
      {server_.Url(kPackagePath), false, -2, 9},
      {server_.Url("/stall/MorvenneClipforge_Setup.exe"), true, -3, 10},
      {server_.Url("/x/dl.MorvenneClipforge_Setup.exe"), true, -4, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // A package, task file or stamp from the row before could be resumed or kept, and this row
    // would then not fail in its own way.
    ForgetPackage();
    Configure(c.url);
    wnd_.session().config()->download_urls = {c.url};
    // The replaced functions stay in place until they are reset after the run. The selector is
    // needed for -4 alone, since the usual choice would pass over the CDN address.
    ChangeInstallSeams([&c](InstallSeams& seams) {
      if (!c.network) seams.network_probe = [] { return false; };
      // Only a CDN address can need too many requests; the list's own choice
      // never picks one.
      if (c.result == -4) seams.select_source = [](std::vector<std::string> urls) { return urls[0]; };
    });
    boxes_.clear();
    messages_.clear();
    LogCapture log;
    ReportRecorder reports;
    Run();
    // Reset before the checks, so that the next row starts with the usual probe and choice of
    // address.
    ChangeInstallSeams([](InstallSeams& seams) {
      seams.network_probe = {};
      seams.select_source = {};
    });
    // Results -3 and -4 share box 10; the error number in the reports tells them apart.
    EXPECT_EQ(boxes_, (std::vector<int>{c.box}));
    EXPECT_EQ(wnd_.work_state(), 1);
    EXPECT_EQ(std::count(messages_.begin(), messages_.end(), MSG_WORKER_DONE), 1) << "this run handed back";
    EXPECT_TRUE(FailurePageShown());
    EXPECT_EQ(wnd_.controls().main_tablayout->CurrentSelection(), 0);
    const std::string r = std::to_string(c.result);
    // One first attempt and three automatic retries make four "3.Downloading..." reports,
    // whichever result the attempts give. The DownloadTime report comes once, after the last
    // attempt, and the result appears both in the error code and in the operation's label and
    // detail.
    ExpectReports(reports.Events(), {
                                        {11529, "DownloaderInfo", "BeginDownload001", "", ""},
                                        {0, "Download", "3.Downloading...", "First", ""},
                                        {0, "Download", "3.Downloading...", "AutoRetry", ""},
                                        {0, "Download", "3.Downloading...", "AutoRetry", ""},
                                        {0, "Download", "3.Downloading...", "AutoRetry", ""},
                                        {0, "DownloadTime", c.result == -4 ? "CDN" : "Server", "*", ""},
                                        {0, "Other", "DownErrorCode", "error" + r, ""},
                                        {11524, "DownloaderInfo00", "DownloaderFailed", r, r},
                                        {0, "Download", "8.DownFail", "First", ""},
                                    });
    ExpectLogLines(log.Text(), {" The Retry Frequency is: 0", " The Retry Frequency is: 1",
                                " The Retry Frequency is: 2", " The Retry Frequency is: 3",
                                " Download Totally Takes about "});
    EXPECT_FALSE(install_test::IsFolder(InstallFolder() + "/bin"));
  }
  // -4 was counted against the CDN address.
  std::string count;
  // Only the last row adds to this value, so 1 also shows that the other three results were not
  // counted.
  EXPECT_TRUE(NewFlow().ReadUninstallValue("RequestTooMuchTimes", count));
  EXPECT_EQ(count, "1");
}

// The first attempt fails, the second one fetches the package: the log says
// how many retries it took, and the success after a retry is reported once.
TEST_F(WorkerTest, ASecondAttemptThatSucceedsIsReportedOnceAsAnAutomaticRetry) {
  // Every length probe of the first attempt (five) fails.
  FileFaults first_fails;
  // Just enough to use up the first attempt: the second one's probe is answered and the file
  // arrives.
  first_fails.failing_probes = 5;
  server_.AddFile("/flaky/MorvenneClipforge_Setup.exe", g_signed->content, first_fails);
  const std::string url = server_.Url("/flaky/MorvenneClipforge_Setup.exe");
  Configure(url);
  wnd_.session().config()->download_urls = {url};
  LogCapture log;
  ReportRecorder reports;
  Run();
  EXPECT_TRUE(boxes_.empty()) << "the run went on";
  EXPECT_TRUE(ReadFile(Package()) == g_signed->content);
  // Logged by the attempt that succeeded, with the number of retries it took.
  EXPECT_TRUE(log.Contains("Success，The Retry Frequency is: 1")) << log.Text();
  // The leading space matters. The success line has a full-width comma before the same words, so
  // this search finds only the line of a failed retry.
  EXPECT_FALSE(log.Contains(" The Retry Frequency is: 1")) << "one retry only\n" << log.Text();
  ExpectLogLines(log.Text(), {" The Retry Frequency is: 0", "Success，The Retry Frequency is: 1",
                              " Download Totally Takes about "});
  // This action is reported twice for different reasons: as "AutoRetry" when a retried download
  // succeeds, and as "First" when the run goes on to install.
  const auto finished = reports.WithAction("4.DownFinsh");
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].label, "AutoRetry");
  EXPECT_EQ(finished[1].label, "First");
  ExpectReports(reports.Events(), {
                                      {11529, "DownloaderInfo", "BeginDownload001", "", ""},
                                      {0, "Download", "3.Downloading...", "First", ""},
                                      {0, "Download", "3.Downloading...", "AutoRetry", ""},
                                      {0, "Download", "4.DownFinsh", "AutoRetry", ""},
                                      {0, "DownloadTime", "Server", "*", ""},
                                      {11525, "DownloaderInfo00", "DownloadSuccess001", "", ""},
                                      {11526, "DownloaderInfo", "BeginInstall001", "", ""},
                                      {0, "Download", "4.DownFinsh", "First", ""},
                                      {0, "Download", "5.ProgramInstall", "First", ""},
                                      {11527, "DownloaderInfo00", "InstallFinish001", "", ""},
                                      {0, "Download", "6.ProgramFinsh", "First", ""},
                                      {11506, "DownloaderInfo00", "InstalllProgramTime", "0.0", ""},
                                  });
}

// Answers No to every question and records, in one sequence with the
// reports (and whether each was sent at once), when the run asked to quit.
class AnswersNo : public InstallObserver {
 public:
  // Listens to the process-wide reporter, which lets reports and the quit request share one list
  // and so be compared in order. Just one such observer should exist at a time, since the
  // destructor clears it without restoring an earlier one.
  AnswersNo() {
    GetReporter()->SetObserver([this](const UserLogEvent& e, bool at_once) {
      // The flow calls from its own threads while the test reads, so each access to the shared
      // lists takes this lock.
      std::lock_guard lock(mutex_);
      sequence_.emplace_back(e.category + "/" + e.action + "/" + e.label, at_once);
    });
  }
  // The callback holds `this`, so it must be gone before the members are.
  ~AnswersNo() override { GetReporter()->SetObserver(nullptr); }
  void OnStage(InstallStage) override {}
  void OnProgress(const InstallProgress&) override {}
  void OnSourceAdded(const std::string&) override {}
  void OnSourceChosen(const std::string&) override {}
  // The question is kept so that the test can check that exactly one was asked, and which.
  InstallAnswer Ask(InstallQuestion question) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(question);
    return InstallAnswer::kNo;
  }
  void OnQuitAsked() override {
    std::lock_guard lock(mutex_);
    sequence_.emplace_back("quit asked", false);
  }
  void OnEnding(InstallEnding) override {}
  void OnRunEnded() override {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Wakes WaitForEnd(). The flag is set under the lock first, so an end that comes before the
    // wait is not missed.
    ended_cv_.notify_all();
  }
  bool WaitForEnd() {
    std::unique_lock lock(mutex_);
    // Gives false after 90 seconds without an end. Once the run has ended, later calls return at
    // once.
    return ended_cv_.wait_for(lock, std::chrono::seconds(90), [this] { return ended_; });
  }
  // Returns a copy made under the lock, so the caller can go through it while reports still
  // arrive.
  std::vector<InstallQuestion> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<std::pair<std::string, bool>> sequence() {
    std::lock_guard lock(mutex_);
    return sequence_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::vector<InstallQuestion> asked_;
  // The report as category/action/label, with whether it was sent at once; the quit request is
  // entered with false.
  std::vector<std::pair<std::string, bool>> sequence_;
};

// No to a failed download's question (boxes 8 to 10 in the window; the
// shipped boxes hide their No button, a skin may show it): the close is reported at once, then the
// run asks to quit, and only then comes the failure's own report. The
// window's answer to that ask ends its message loop.
TEST_F(WorkerTest, NoOnADownloadFailureBoxReportsTheCloseAtOnceThenQuits) {
  FileFaults stall;
  stall.drop_after = 0;
  server_.AddFile("/stall/MorvenneClipforge_Setup.exe", g_signed->content, stall);
  const struct {
    std::string url;
    bool network;
    InstallQuestion question;
  } cases[] = {
      {server_.Url("/missing/MorvenneClipforge_Setup.exe"), true, InstallQuestion::kDownloadFailed},
      {server_.Url(kPackagePath), false, InstallQuestion::kNetworkDown},
      {server_.Url("/stall/MorvenneClipforge_Setup.exe"), true, InstallQuestion::kNetworkTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(InstallQuestionName(c.question));
    ForgetPackage();
    Configure(c.url);
    wnd_.session().config()->download_urls = {c.url};
    // Made after the configuration was changed, since the request is taken from the window as it
    // stands now.
    InstallRequest request = wnd_.MakeInstallRequest();
    // Changed in this row's request only, so nothing has to be put back for the next one.
    if (!c.network) request.seams.network_probe = [] { return false; };
    // Declared before the flow, so it still exists when the flow is destroyed.
    AnswersNo no;
    InstallFlow flow(request, no);
    ASSERT_TRUE(flow.RunChecks());
    flow.Start();
    ASSERT_TRUE(no.WaitForEnd());
    EXPECT_EQ(no.asked(), (std::vector<InstallQuestion>{c.question}));
    std::vector<std::string> order;
    for (const auto& [what, at_once] : no.sequence()) {
      if (what == "CrashRate/Close/") {
        EXPECT_TRUE(at_once) << "the close is sent at once";
      }
      // Other reports of the run may come between; only the three whose order matters are kept.
      if (what == "CrashRate/Close/" || what == "quit asked" || what == "Download/8.DownFail/First") {
        order.push_back(what);
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"CrashRate/Close/", "quit asked", "Download/8.DownFail/First"}));
  }

  // The window, told that the run asked to quit, ends its message loop.
  bool ended_by_the_ask = true;
  toolkit::Timer bound;
  // Posted, so that it runs once the loop below is turning; the request to quit thus meets a
  // running loop.
  toolkit::PostToUiThread([&] {
    wnd_.OnQuitAsked();
    // A fallback: if the request does not end the loop, this timer does so after 30 seconds and
    // clears the flag, and the test fails instead of hanging.
    bound.Start(30000, [&] {
      ended_by_the_ask = false;
      bound.Stop();
      toolkit::QuitMessageLoop();
    });
  });
  toolkit::RunMessageLoop();
  bound.Stop();
  EXPECT_TRUE(ended_by_the_ask);
}

TEST_F(WorkerTest, TooManyRequestsSwitchesToTheNextAddressOnce) {
  FileFaults breaking;
  breaking.drop_after = 20000;
  server_.AddFile("/x/dl.MorvenneClipforge_Setup.exe", g_signed->content, breaking);
  const std::string cdn = server_.Url("/x/dl.MorvenneClipforge_Setup.exe");
  const std::string plain = server_.Url("/missing/MorvenneClipforge_Setup.exe");
  Configure(cdn);
  wnd_.session().config()->download_urls = {cdn, plain};
  // Takes the first address in the list, so the run starts with the CDN one, which the usual
  // choice would pass over.
  ChangeInstallSeams([](InstallSeams& seams) {
    seams.select_source = [](std::vector<std::string> urls) { return urls[0]; };
  });
  LogCapture log;
  ReportRecorder reports;
  Run();
  // Just one box: the switch to the second address asks nothing.
  EXPECT_EQ(boxes_, (std::vector<int>{8})) << "the second address failed with -1";
  EXPECT_TRUE(log.Contains(" Use New Url: " + plain));
  EXPECT_EQ(wnd_.ChosenDownloadUrl(), plain);
  // Four attempts belong to a failing address when it is the only one. Five in all, not eight,
  // shows that the two addresses do not each get a full round.
  EXPECT_EQ(reports.WithAction("3.Downloading...").size(), 5u);
  // "DownloadTime" is a category and never an action, so the report has to be looked up by its
  // category, as in the next line.
  ASSERT_EQ(reports.WithAction("DownloadTime").size(), 0u);
  ASSERT_EQ(reports.WithCategory("DownloadTime").size(), 1u);
  EXPECT_EQ(reports.WithCategory("DownloadTime")[0].action, "Server") << "the last address used decides";
}

// The download page's address joins the window's address list on the UI
// thread, which reads that list for the advice link while the worker runs.
TEST_F(WorkerTest, PageAddressJoinsTheWindowsListOnTheUiThreadWhileItIsRead) {
  const std::string page_address = server_.Url("/page/MorvenneClipforge_Setup.exe");
  server_.AddFile("/page/MorvenneClipforge_Setup.exe", g_signed->content);
  // The page answers late: the window reads the list meanwhile.
  FileFaults late;
  // Holds the page back for 300 ms, during which the 1 ms timer below reads the list many times
  // while the worker waits for the answer.
  late.request_delay_ms = 300;
  server_.AddFile("/download/page.html", "<a data-dl-url='" + page_address + "'>get</a>", late);
  // Set after SetUp() configured the run, so the page's address comes on top of the usual one.
  wnd_.session().config()->Cnet_download_url = server_.Url("/download/page.html");
  int reads = 0;
  toolkit::Timer reader;
  // Runs on the UI thread. Were the worker to change the list directly, these reads would overlap
  // with that change.
  reader.Start(1, [&] {
    wnd_.KnownSources();
    ++reads;
  });
  Run();
  reader.Stop();
  // The page's address is added behind the configured one and does not take its place as the
  // chosen address.
  EXPECT_EQ(wnd_.KnownSources(), (std::vector<std::string>{server_.Url(kPackagePath), page_address}));
  EXPECT_EQ(wnd_.ChosenDownloadUrl(), server_.Url(kPackagePath));
  // Without a single read during the run, the test would have shown nothing.
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(WorkerTest, TryAgainResumesThePartialPackageAndCarriesRetry) {
  // First run: answers break off, and the network goes away once the first
  // segment made progress.
  FileFaults breaking;
  // Long enough for each answer to bring something, too short for the whole package; with the
  // delay per request, the probe gets time to see a part on disk.
  breaking.drop_after = 200000;
  breaking.request_delay_ms = 20;
  server_.SetFaults(kPackagePath, breaking);
  // Matches the segment that starts at byte 0 once its downloaded count begins with a digit from 1
  // to 9, so a count of 0 does not match.
  const std::regex first_segment_started(R"(<StartPos>0</StartPos>\s*<EndPos>\d+</EndPos>\s*<DownloadedPos>[1-9])");
  ChangeInstallSeams([this, &first_segment_started](InstallSeams& seams) {
    // Reads the task file at each probe and reports the network as gone once that segment has
    // grown. This ties the break to the progress made, not to time.
    seams.network_probe = [this, &first_segment_started] {
      return !std::regex_search(ReadFile(Package() + ".xml"), first_segment_started);
    };
  });
  Run();
  ASSERT_EQ(boxes_, (std::vector<int>{9}));
  ASSERT_TRUE(FailurePageShown());
  ASSERT_TRUE(install_test::IsFile(Package() + ".xml")) << "the task file stays for resuming";
  // Marks where the second run's requests begin, since the server's list goes on growing.
  const size_t first_run = server_.Requests().size();

  // Try again: the segments already there are not fetched again.
  ChangeInstallSeams([](InstallSeams& seams) { seams.network_probe = {}; });
  server_.SetFaults(kPackagePath, FileFaults{});
  ReportRecorder reports;
  Run(true);
  // Still the one box of the first run, so the second asked nothing.
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  EXPECT_TRUE(ReadFile(Package()) == g_signed->content);
  int64_t fetched_from_zero = 0;
  const auto requests = server_.Requests();
  for (size_t i = first_run; i < requests.size(); ++i) {
    // Adds 1 for each GET whose range starts at byte 0. The true or false result counts as 1 or 0.
    fetched_from_zero += requests[i].method == "GET" && requests[i].range.rfind("bytes=0-", 0) == 0;
  }
  EXPECT_EQ(fetched_from_zero, 0) << "the first segment arrived in the first run";
  for (const auto& e : reports.Events()) {
    if (e.action == "3.Downloading..." || e.action == "4.DownFinsh" || e.action == "5.ProgramInstall" ||
        e.action == "6.ProgramFinsh") {
      // A run started by Try again labels its steps "Retry"; "AutoRetry" is kept for the attempts
      // a run repeats by itself.
      EXPECT_EQ(e.label, "Retry") << e.action;
    }
  }
  EXPECT_FALSE(wnd_.controls().text_fail_retry->IsVisible());
  EXPECT_EQ(wnd_.controls().start_app->Text(), "Start Now");
}

TEST_F(WorkerTest, SignatureFailureEndsBAndTheBoxDeletesThePackage) {
  const std::string unsigned_content = ReadFile(DEMO_PACKAGE_EXE);
  server_.AddFile(kPackagePath, unsigned_content);
  // The digest is made to fit the unsigned file, so the signature is the only thing that can fail.
  wnd_.session().config()->Md5 = engine_test::Md5Of(unsigned_content);
  LogCapture log;
  ReportRecorder reports;
  Run();
  EXPECT_EQ(boxes_, (std::vector<int>{7}));
  EXPECT_TRUE(FailurePageShown());
  // The task file goes with the package, so Try again starts afresh instead of resuming a refused
  // file.
  EXPECT_FALSE(install_test::IsFile(Package())) << "deleted when the box closed";
  EXPECT_FALSE(install_test::IsFile(Package() + ".xml"));
  EXPECT_FALSE(install_test::IsFolder(InstallFolder() + "/bin"));
  EXPECT_FALSE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  const auto alerts = server_.Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  // The code names the failed check and where the configuration came from: Cfg1 for the source set
  // in Configure(), Cfg2 for the skin's layout.
  EXPECT_EQ(alerts[0].body, "pid=192&type=2&exception_code=Hash_Check_Fail_Cfg1");
  EXPECT_TRUE(log.Contains(" Send error report: pid=192&type=2&exception_code=Hash_Check_Fail_Cfg1, response is "));
  ExpectLogLines(log.Text(), {" VerifyEmbeddedSignature result is -2146762496, The file \"",
                              " VerifyEmbeddedSignature reason: the file carries no signature: sign it with "
                              "sign-package"});
  // No success is reported even though the file arrived. The refusal appears as result -5 in the
  // download's failure report, and neither retries nor an error code report come before it.
  ExpectReports(reports.Events(), {
                                      {11529, "DownloaderInfo", "BeginDownload001", "", ""},
                                      {0, "Download", "3.Downloading...", "First", ""},
                                      {0, "DownloadTime", "Server", "*", ""},
                                      {11524, "DownloaderInfo00", "DownloaderFailed", "-5", "-5"},
                                      {0, "Download", "8.DownFail", "First", ""},
                                  });
}

// The digests computed during the download speak only for the file they
// were finished for: a package changed on disk before its verification is
// read again, and refused as before.
TEST_F(WorkerTest, PackageChangedBetweenDownloadAndVerificationIsReadAgainAndRefused) {
  ChangeInstallSeams([](InstallSeams& seams) {
    seams.after_download = [](const std::string& package) {
      std::string content = ReadFile(package);
      ASSERT_GT(content.size(), 1000u);
      // Flips a single bit in the middle. The size stays the same, so a check of the length alone
      // would not notice.
      content[content.size() / 2] ^= 0x20;
      // "r+b" writes into the existing file. A mode that truncates would change the size as well
      // and make the change easier to notice.
      std::FILE* file = std::fopen(package.c_str(), "r+b");
      ASSERT_NE(file, nullptr);
      std::fseek(file, static_cast<long>(content.size() / 2), SEEK_SET);
      std::fputc(static_cast<unsigned char>(content[content.size() / 2]), file);
      std::fclose(file);
    };
  });
  LogCapture log;
  Run();
  EXPECT_EQ(boxes_, (std::vector<int>{7}));
  EXPECT_TRUE(FailurePageShown());
  EXPECT_FALSE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  // This line replaces "computed during the download" from the normal run, which shows that the
  // earlier digests were dropped and not trusted.
  ExpectLogLines(log.Text(), {" Package digests: read from the package",
                              " VerifyEmbeddedSignature result is -2146869232, "});
}

TEST_F(WorkerTest, DeclinedImprovementPlanSendsNoErrorReport) {
  // Does not fit the served package, so the run has an error to report, yet the installation goes
  // on.
  wnd_.session().config()->Md5 = "00000000000000000000000000000000";
  GetReporter()->SetReportingDeclined(true);
  LogCapture log;
  Run();
  // The reporter is shared by the whole process. It is reset before the first check, so the
  // setting does not reach other tests.
  GetReporter()->SetReportingDeclined(false);
  EXPECT_TRUE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  EXPECT_TRUE(server_.Alerts().empty());
  // The report's text is still logged, which tells an error that was kept back from one that was
  // never noticed.
  EXPECT_TRUE(log.Contains(" Error report not sent: pid=192&type=2&exception_code=MD5_Check_Fail_Cfg1"));
}

// The digest and the signature weigh differently: a wrong digest is reported to the alert service,
// but the signature decides whether the package runs.
TEST_F(WorkerTest, Md5MismatchWithAValidSignatureStillInstalls) {
  wnd_.session().config()->Md5 = "00000000000000000000000000000000";
  Run();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  const auto alerts = server_.Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].body, "pid=192&type=2&exception_code=MD5_Check_Fail_Cfg1");
}

// A configuration read from the skin's layout (source 2) has no digest to
// trust: the MD5 is not checked and the signature alone decides, and a
// failure's error report names only the signature.
TEST_F(WorkerTest, ConfigurationFromTheLayoutSkipsTheDigestAndTheSignatureAloneDecides) {
  // Carries a valid program without a signature, so with the digest check off only the signature
  // can refuse it.
  const std::string unsigned_content = ReadFile(DEMO_PACKAGE_EXE);
  const struct {
    const char* name;
    bool signed_package;
    std::vector<int> boxes;
    std::string alert;  // empty: none
  } cases[] = {
      {"signed, digest wrong: installs, no report", true, {}, ""},
      {"unsigned, digest wrong: refused for the signature alone", false, {7},
       "pid=192&type=2&exception_code=Hash_Check_Fail_Cfg2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetPackage();
    server_.AddFile(kPackagePath, c.signed_package ? g_signed->content : unsigned_content);
    Configure(server_.Url(kPackagePath));
    wnd_.session().config()->Md5 = "00000000000000000000000000000000";
    // Changed after Configure(), which sets the other source each time.
    wnd_.session().config()->config_source = CConfigure::kSourceLayout;
    boxes_.clear();
    // The server keeps the alerts of all rows, so each row counts only those added since this
    // point.
    const size_t alerts_before = server_.Alerts().size();
    LogCapture log;
    Run();
    EXPECT_EQ(boxes_, c.boxes);
    EXPECT_EQ(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"), c.signed_package) << log.Text();
    const auto alerts = server_.Alerts();
    ASSERT_EQ(alerts.size() - alerts_before, c.alert.empty() ? 0u : 1u);
    if (!c.alert.empty()) {
      EXPECT_EQ(alerts.back().body, c.alert);
    }
    EXPECT_FALSE(log.Contains("MD5_")) << "the digest was checked\n" << log.Text();
    // The next row expects no product; one left by this row would make its check fail.
    std::filesystem::remove_all(InstallFolder());
  }
}

// The progress values a flow gives, and a stop asked for at one of them.
class ProgressRecorder : public InstallObserver {
 public:
  void OnStage(InstallStage) override {}
  void OnProgress(const InstallProgress& progress) override {
    values.push_back(progress);
    // The stop is asked for from inside the callback, on the thread that gives the progress, so
    // the outcome does not depend on timing.
    if (progress.done == stop_at) stop.request_stop();
  }
  void OnSourceAdded(const std::string&) override {}
  void OnSourceChosen(const std::string&) override {}
  InstallAnswer Ask(InstallQuestion) override { return InstallAnswer::kClosed; }
  void OnQuitAsked() override {}
  void OnEnding(InstallEnding) override {}

  std::vector<InstallProgress> values;
  // The figures given are 1 to 10, so -1 never stops anything.
  int64_t stop_at = -1;
  std::stop_source stop;
};

// While the package is verified its progress moves one step of ten at a
// time (the window's 81 to 90), stays at the tenth when the verification
// takes longer, and stops moving as soon as the verification ends.
TEST_F(WorkerTest, VerificationProgressMovesInTenStepsAndStops) {
  InstallRequest request = wnd_.MakeInstallRequest();
  request.seams.verify_step = std::chrono::milliseconds(1);
  // Builds the expected list: each figure is out of ten and belongs to the verifying stage.
  auto steps = [](std::vector<int64_t> done) {
    std::vector<InstallProgress> figures;
    for (const int64_t d : done) figures.push_back({InstallStage::kVerifying, d, 10});
    return figures;
  };
  {
    ProgressRecorder progress;
    InstallFlow flow(request, progress);
    // Called directly, so it runs on the test's thread and `values` needs no lock.
    EXPECT_EQ(flow.VerifyProgressThread(progress.stop.get_token()), 0);
    // Nobody asks for a stop here, so the function ends by itself. The second 10 is the figure
    // held at the last step.
    EXPECT_EQ(progress.values, steps({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
  }
  {
    // The verification ends at the fourth step: nothing moves after it.
    ProgressRecorder progress;
    // Set before the call; the stop is noticed before a fifth value is given.
    progress.stop_at = 4;
    InstallFlow flow(request, progress);
    EXPECT_EQ(flow.VerifyProgressThread(progress.stop.get_token()), 0);
    EXPECT_EQ(progress.values, steps({1, 2, 3, 4}));
  }
}

TEST_F(WorkerTest, InstallerTimeOutEndsCAndLeavesTheInstallerRunning) {
  testing_support::ScopedEnv hang("DEMO_PACKAGE_HANG", "1");
  // With the limit at 2, the third cycle is the first beyond it, and so the log line below says 3.
  ChangeInstallSeams([](InstallSeams& seams) { seams.installer_cycle_limit = 2; });
  LogCapture log;
  ReportRecorder reports;
  Run();
  EXPECT_EQ(boxes_, (std::vector<int>{6}));
  EXPECT_TRUE(FailurePageShown());
  EXPECT_TRUE(log.Contains(" Cmd nWaitSeconds timed out: 3"));
  // The download's success stands, since the package was fine. Only the installation fails, with
  // InstallFailed in place of InstallFinish001.
  ExpectReports(reports.Events(), {
                                      {11529, "DownloaderInfo", "BeginDownload001", "", ""},
                                      {0, "Download", "3.Downloading...", "First", ""},
                                      {0, "DownloadTime", "Server", "*", ""},
                                      {11525, "DownloaderInfo00", "DownloadSuccess001", "", ""},
                                      {11526, "DownloaderInfo", "BeginInstall001", "", ""},
                                      {0, "Download", "4.DownFinsh", "First", ""},
                                      {0, "Download", "5.ProgramInstall", "First", ""},
                                      {11528, "DownloaderInfo", "InstallFailed", "", ""},
                                      {0, "Download", "8.DownFail", "First", ""},
                                  });
  // After a time-out the package goes, unlike after an error status, where it is kept for Try
  // again.
  EXPECT_FALSE(install_test::IsFile(Package())) << "deleted when the box closed";
  EXPECT_TRUE(install_test::EndInstallerNamedInLog(log.Text())) << "the installer was left running";
}

TEST_F(WorkerTest, InstallerThatEndsWithAnErrorStatusEndsOnTheFailurePage) {
  // Makes the package end with status 5 as soon as it runs, so the flow sees an end and not a
  // time-out.
  testing_support::ScopedEnv fail("DEMO_PACKAGE_EXIT", "5");
  wnd_.session().SetLabel("NeedStart_flag", std::to_string(1));
  LogCapture log;
  ReportRecorder reports;
  Run();
  EXPECT_TRUE(boxes_.empty()) << "the time-out box would say something untrue";
  EXPECT_TRUE(FailurePageShown());
  EXPECT_EQ(wnd_.work_state(), 1);
  // The bar must not reach 100, which would tell the user that the product is there.
  EXPECT_NE(wnd_.controls().install_progress->Value(), 100);
  EXPECT_FALSE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  EXPECT_TRUE(opened_.empty());
  ExpectLogLines(log.Text(), {" Cmd Finished, nWaitSeconds: ", " [Error]: the installer failed with exit status 5"});
  EXPECT_FALSE(log.Contains(" Install Totally Take "));
  ExpectReports(reports.Events(), {
                                      {11529, "DownloaderInfo", "BeginDownload001", "", ""},
                                      {0, "Download", "3.Downloading...", "First", ""},
                                      {0, "DownloadTime", "Server", "*", ""},
                                      {11525, "DownloaderInfo00", "DownloadSuccess001", "", ""},
                                      {11526, "DownloaderInfo", "BeginInstall001", "", ""},
                                      {0, "Download", "4.DownFinsh", "First", ""},
                                      {0, "Download", "5.ProgramInstall", "First", ""},
                                      {11528, "DownloaderInfo", "InstallFailed", "", ""},
                                      {0, "Download", "8.DownFail", "First", ""},
                                  });
  // The verified package stays: Try again runs it again without a download.
  EXPECT_TRUE(ReadFile(Package()) == g_signed->content);
  // Counted after the failed run, so any further request for the package shows up as a difference.
  const int gets = server_.CountRequests("GET", kPackagePath);
  {
    // Overrides the outer value for this block only; the failing status comes back when the block
    // ends.
    testing_support::ScopedEnv succeed("DEMO_PACKAGE_EXIT", "0");
    Run(true);
  }
  EXPECT_FALSE(wnd_.controls().text_fail_retry->IsVisible());
  EXPECT_TRUE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  EXPECT_EQ(server_.CountRequests("GET", kPackagePath), gets) << "the kept package was not fetched again";
}

TEST_F(WorkerTest, SignedPackageThatIsNoProgramFailsWithoutWaiting) {
  // A signed and matching file that the system cannot run.
  const std::string content = Signed("#!/nonexistent/interpreter\n");
  server_.AddFile(kPackagePath, content);
  wnd_.session().config()->Md5 = engine_test::Md5Of(content);
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  Run();
  // Shows that a failed start ends the run at once, without waiting for a process that never
  // existed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(boxes_, (std::vector<int>{6}));
  EXPECT_TRUE(FailurePageShown());
  EXPECT_TRUE(log.Contains(" [Error]: CreateProcess failed ("));
  // The start error and the end of a process exclude each other: nothing ran, so nothing finished.
  EXPECT_FALSE(log.Contains(" Cmd Finished"));
  EXPECT_FALSE(install_test::IsFolder(InstallFolder() + "/bin"));
}

// A setup that fails installs nothing: the folders the run made for it go
// again, while a folder that was there before stays, and so does every
// parent that holds anything.
TEST_F(WorkerTest, AFailedRunRemovesTheEmptyFoldersItMadeAndNoOther) {
  testing_support::ScopedEnv fail("DEMO_PACKAGE_EXIT", "5");
  const struct {
    const char* name;
    const char* root;            // the folder typed, below the test's folder
    // An empty text means that nothing is made in advance, so all folders below the test's own
    // come from the run.
    const char* existing;        // made before the run ("" none)
    std::vector<std::string> gone, kept;
  } cases[] = {
      {"all made by the run", "made/Veltra", "", {"made/Veltra/MorvenneClipforge", "made/Veltra", "made"}, {}},
      {"the folder was there", "there/Veltra", "there/Veltra/MorvenneClipforge", {},
       {"there/Veltra/MorvenneClipforge"}},
      {"its parent was there", "parent/Veltra", "parent/Veltra", {"parent/Veltra/MorvenneClipforge"},
       {"parent/Veltra"}},
  };
  for (const auto& c : cases) {
    if (*c.existing != '\0') install_test::MakeFolder(dir_.File(c.existing));
    // Each row installs below a root of its own, so folders left by one row cannot stand in for
    // those of another.
    SetEditText(dir_.File(c.root));
    LogCapture log;
    Run();
    EXPECT_TRUE(FailurePageShown()) << c.name;
    ExpectLogLines(log.Text(), {" [Error]: the installer failed with exit status 5"});
    // In the first row the run made three levels, and all three have to go. In the third row the
    // removal must stop at "parent/Veltra", which is empty but was there first.
    for (const std::string& folder : c.gone) EXPECT_FALSE(install_test::IsFolder(dir_.File(folder))) << c.name << ": " << folder;
    for (const std::string& folder : c.kept) EXPECT_TRUE(install_test::IsFolder(dir_.File(folder))) << c.name << ": " << folder;
  }
  // The package folder holds the verified package for Try again: it stays.
  EXPECT_TRUE(ReadFile(Package()) == g_signed->content);
}

// An AppImage is the product itself: verified, made executable and placed
// in the installation folder under the product's process name, never run
// with the installer's switches.
TEST_F(WorkerTest, AnAppImageIsPlacedExecutableAndNeverRun) {
  const std::string marker = dir_.File("appimage-ran");
  // If it were run, the script would write its arguments to the marker file, so the marker's
  // absence shows that it never ran, and its content would show with which switches it did.
  const std::string content = Signed("#!/bin/sh\necho \"$@\" > '" + marker + "'\nexit 0\n");
  constexpr const char* kAppImagePath = "/downloads/Journal-1.0.0.0.AppImage";
  server_.AddFile(kAppImagePath, content);
  Configure(server_.Url(kAppImagePath));
  // Set after Configure(), which puts in the digest of the shared package.
  wnd_.session().config()->Md5 = engine_test::Md5Of(content);
  // Decides the name in the installation folder; the download keeps the name from its address.
  wnd_.session().config()->Process_name = "Journal.AppImage";
  LogCapture log;
  Run();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(FailurePageShown());
  EXPECT_EQ(wnd_.controls().install_progress->Value(), 100);
  const std::string placed = InstallFolder() + "/Journal.AppImage";
  EXPECT_TRUE(ReadFile(placed) == content);
  EXPECT_TRUE(install_test::IsExecutable(placed));
  // Start looks for the product under the same name, so placing it under any other would leave the
  // button without a program.
  EXPECT_EQ(wnd_.GetInstalledExePath(), placed) << "Start finds it";
  EXPECT_FALSE(install_test::IsFile(marker)) << "the AppImage was run: " << ReadFile(marker);
  EXPECT_FALSE(log.Contains("[Start Install CmdLine]")) << log.Text();
  ExpectLogLines(log.Text(), {" VerifyEmbeddedSignature result is 0, ", " Placing the AppImage at " + placed});
  // The verified download stays under its own name, once.
  EXPECT_TRUE(install_test::IsFile(PrivateTemp() + "/Journal-1.0.0.0/Journal-1.0.0.0.AppImage"));
}

// A system package is verified like any package and then refused with a
// reason: never renamed, never kept unverified on the desktop, and no empty
// folder is left behind.
TEST_F(WorkerTest, ASystemPackageIsVerifiedThenRefused) {
  constexpr const char* kDebPath = "/downloads/journal_1.0.0.0_all.deb";
  // Named after the file without its last extension only, so the dots of the version stay.
  const std::string folder = PrivateTemp() + "/journal_1.0.0.0_all";
  const struct {
    const char* name;
    std::string content;
    InstallEnding ending;
    // Whole lines, not prefixes. The signed package must pass its verification before the reason
    // for its refusal is given, and the unsigned one ends earlier with status 12 and never reaches
    // that reason.
    std::vector<std::string> lines;  // in this order among the console's lines
    const char* log_line;
  } cases[] = {
      {"signed by the publisher",
       Signed("!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n"),
       InstallEnding::kPackageRefused,
       {"downloader: stage: verifying",
        "downloader: why: the package journal_1.0.0.0_all.deb is a system package (.deb): it passed its "
        "verification, but the downloader installs only setup programs (.run, .bin, .sh) and AppImages, never "
        "system packages; the publisher ships a setup program or an AppImage instead, or the user installs the "
        "package with the system's package tool",
        "downloader: stage: failed", "downloader: ended: package refused (exit status 15)"},
       " [Error]: the package journal_1.0.0.0_all.deb is a system package (.deb)"},
      {"not signed",
       "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n",
       InstallEnding::kVerificationFailed,
       {"downloader: stage: verifying", "downloader: ended: verification failed (exit status 12)"},
       " VerifyEmbeddedSignature reason: the file carries no signature"},
  };
  for (const auto& c : cases) {
    server_.AddFile(kDebPath, c.content);
    Configure(server_.Url(kDebPath));
    wnd_.session().config()->Md5 = engine_test::Md5Of(c.content);
    LogCapture log;
    const ConsoleRun run = RunOnConsole();
    EXPECT_EQ(run.ending, c.ending) << c.name << "\n" << run.Text();
    size_t at = 0;
    for (const std::string& line : c.lines) {
      // Looks on from just behind the last line found, which checks the order and lets a repeated
      // line be matched only once.
      const auto found = std::find(run.lines.begin() + static_cast<std::ptrdiff_t>(at), run.lines.end(), line);
      ASSERT_NE(found, run.lines.end()) << c.name << ": missing \"" << line << "\"\n" << run.Text();
      at = static_cast<size_t>(found - run.lines.begin()) + 1;
    }
    EXPECT_TRUE(log.Contains(c.log_line)) << c.name << "\n" << log.Text();
    EXPECT_FALSE(install_test::IsFile(folder + "/journal_1.0.0.0_all.deb")) << c.name << ": removed";
    EXPECT_FALSE(install_test::IsFolder(dir_.File("home/Desktop/journal_1.0.0.0_all"))) << c.name;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path(), ec)) {
      // Covers the whole test folder, so a package renamed to .apk is found wherever it was put.
      EXPECT_FALSE(entry.path().string().ends_with(".apk")) << c.name << ": " << entry.path();
    }
    // SetUp() typed opt/Veltra, and none of it existed before, so a refused package must leave not
    // even the topmost folder.
    EXPECT_FALSE(install_test::IsFolder(dir_.File("opt"))) << c.name << ": the empty installation folder stays";
  }
}

// An HTTPS address whose certificate is not trusted: every attempt keeps its
// own log line, and one line, in the log and in the unattended output, names
// the address and the setting that would trust it.
TEST_F(WorkerTest, AnUntrustedCertificateIsExplainedOnceWithTheSettingToChange) {
  if (engine_test::NginxBinary().empty()) GTEST_SKIP() << "nginx is not installed";
  ::chmod(dir_.path().c_str(), 0755);
  const std::string root = dir_.File("www");
  install_test::MakeFolder(root + "/downloads/extra");
  // Each folder on the way must be open to others: started as root, nginx serves files from worker
  // processes of another user.
  for (const std::string& f : {root, root + "/downloads", root + "/downloads/extra"}) ::chmod(f.c_str(), 0755);
  testing_support::WriteFile(root + kPackagePath, g_signed->content);
  ::chmod((root + kPackagePath).c_str(), 0644);
  const std::string certs = dir_.File("certs");
  install_test::MakeFolder(certs);
  ASSERT_TRUE(engine_test::MakeTestCertificates(certs));
  // The certificate and key make this server answer over HTTPS. They are made for the test, so the
  // system's CA store does not know their issuer.
  engine_test::NginxServer nginx(dir_.File("nginx"), root, certs + "/server.crt", certs + "/server.key");
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
  const std::string url = nginx.Url(kPackagePath);
  ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
  Configure(url);
  LogCapture log;
  const ConsoleRun run = RunOnConsole();
  EXPECT_EQ(run.ending, InstallEnding::kDownloadFailed) << run.Text();
  const std::string advice = "the HTTPS certificate of " + url +
                             " is not trusted (checked against the system's CA store): it chains to no trusted "
                             "root CA, or names another host; set ca_bundle in the settings file to the PEM file "
                             "of the root CA that issued it";
  // Counts the lines that begin with the advice. The attempts are repeated, so an explanation
  // given with each of them would be counted more than once.
  const auto explained = std::count_if(run.lines.begin(), run.lines.end(), [&](const std::string& line) {
    return line.rfind("downloader: why: " + advice, 0) == 0;
  });
  EXPECT_EQ(explained, 1) << run.Text();
  EXPECT_EQ(log.Count(" [Error]: " + advice), 1) << log.Text();
  // The short error line is the opposite case: it must appear for more than one attempt, so
  // limiting the advice has not swallowed it.
  EXPECT_GT(log.Count(" Curl Else Error: 60"), 1) << "each attempt keeps its own line";
  // The question's line follows the explanation.
  const auto why = std::find_if(run.lines.begin(), run.lines.end(),
                                [](const std::string& line) { return line.rfind("downloader: why: ", 0) == 0; });
  ASSERT_NE(why, run.lines.end());
  // Checked before the next line looks at the entry after `why`, which would otherwise lie beyond
  // the end.
  ASSERT_NE(why + 1, run.lines.end());
  EXPECT_EQ((why + 1)->rfind("downloader: question: download failed: ", 0), 0u) << run.Text();
}

TEST_F(WorkerTest, PackageThatIsNoExecutableIsOnlyDownloaded) {
  // The second address only lends its extension here; the bytes still come from the test server's
  // first address.
  Configure(server_.Url(kPackagePath), "https://download.example/extra/MorvenneClipforge.apk");
  LogCapture log;
  ReportRecorder reports;
  Run();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(wnd_.work_state(), 1);
  EXPECT_EQ(wnd_.controls().install_progress->Value(), 100);
  const std::string apk = wnd_.session().package_folder() + "/MorvenneClipforge_Setup1.0.0.0.apk";
  // The content is the signed program, but the .apk name decides: it is neither verified, nor made
  // executable, nor run.
  EXPECT_TRUE(ReadFile(apk) == g_signed->content);
  EXPECT_FALSE(install_test::IsExecutable(apk));
  EXPECT_FALSE(install_test::IsFile(apk + ".db")) << "nothing was verified";
  EXPECT_TRUE(log.Contains("APP DownloaderSucceed"));
  EXPECT_TRUE(reports.WithAction("5.ProgramInstall").empty());
  EXPECT_FALSE(install_test::IsFolder(InstallFolder() + "/bin"));
}

TEST_F(WorkerTest, VersionThatWouldLeaveTheDownloadFolderEndsTheRunVisibly) {
  // The version becomes part of the file name, so this one would lead out of the package folder.
  // Set after Configure(), it is met by the run itself.
  wnd_.session().config()->Software_version = "1/../../../escaped";
  LogCapture log;
  ReportRecorder reports;
  Run();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(FailurePageShown()) << "Try again is offered instead of an install page that never moves";
  EXPECT_EQ(wnd_.work_state(), 1);
  // The refusal comes before the first request, so nothing is fetched for a name that cannot be
  // used.
  EXPECT_EQ(server_.CountRequests("GET", kPackagePath), 0);
  EXPECT_TRUE(log.Contains(" [Error]: refused package file name as a path piece: "));
  // There is no download result to name, so the failure carries "Unknown", and no
  // "3.Downloading..." appears because no attempt was made.
  ExpectReports(reports.Events(), {
                                      {11529, "DownloaderInfo", "BeginDownload001", "", ""},
                                      {11524, "DownloaderInfo00", "DownloaderFailed", "Unknown", "Unknown"},
                                      {0, "Download", "8.DownFail", "First", ""},
                                  });
  EXPECT_FALSE(install_test::IsFolder(dir_.File("escaped")));
  EXPECT_FALSE(install_test::IsFile(dir_.File("escaped.exe")));
}

TEST(PackageStamp, KeepsOrDiscardsThePackage) {
  const struct {
    // No value means that the stamp file does not exist, which is not the same as a stamp without
    // the mark.
    std::optional<std::string> stamp;
    const char* version;
    const char* md5;
    const char* md5_extra;
    InstallFlow::StampVerdict verdict;
  } cases[] = {
      {std::nullopt, "1.0", "abc", "", InstallFlow::StampVerdict::kNoStamp},
      {"1.0###ABCDEF", "1.0", "abcdef", "", InstallFlow::StampVerdict::kKept},
      {"1.0###abcdef\n", "1.0", "", "abcdef", InstallFlow::StampVerdict::kKept},
      {"1.0###abcdef", "1.0", "ABCDEF", "", InstallFlow::StampVerdict::kDiscarded},
      {"1.1###abcdef", "1.0", "abcdef", "", InstallFlow::StampVerdict::kDiscarded},
      {"no mark", "1.0", "abcdef", "", InstallFlow::StampVerdict::kDiscarded},
      {"no mark", "", "", "", InstallFlow::StampVerdict::kKept},
  };
  // A stamp fits when its version matches and its digest, taken in lower case, equals either
  // configured one. "ABCDEF" in the stamp thus fits "abcdef", while a configured "ABCDEF" is
  // compared as it stands and does not fit. A line end after the digest does no harm. Without the
  // "###" nothing can be read from it, so it fits only when the version and both digests are empty
  // too.
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    const std::string package = dir.File("p.exe");
    testing_support::WriteFile(package, "partial");
    testing_support::WriteFile(package + ".xml", "<task/>");
    if (c.stamp) testing_support::WriteFile(package + ".db", *c.stamp);
    EXPECT_EQ(InstallFlow::CheckPackageStamp(package, c.version, c.md5, c.md5_extra), c.verdict)
        << c.stamp.value_or("(none)");
    // A missing stamp keeps the files as well: they may be a partial download, and the task file
    // beside them is needed to resume it.
    const bool kept = c.verdict != InstallFlow::StampVerdict::kDiscarded;
    EXPECT_EQ(install_test::IsFile(package), kept);
    EXPECT_EQ(install_test::IsFile(package + ".xml"), kept);
    // The check uses up the stamp even when the package is kept, so no stamp can vouch for a file
    // that changes afterwards.
    EXPECT_FALSE(install_test::IsFile(package + ".db"));
  }
}

TEST_F(WorkerTest, StampDecidesWhetherAnEarlierPackageIsFetchedAgain) {
  Run();
  ASSERT_TRUE(boxes_.empty());
  // Counts anew at each call, so the three figures can be compared with each other.
  const auto gets = [this] { return server_.CountRequests("GET", kPackagePath); };
  const int first = gets();
  // The first run must have fetched something, or the comparison after it would say nothing.
  ASSERT_GT(first, 0);
  // The stamp of the verified package keeps it: nothing is fetched again.
  Run(true);
  EXPECT_EQ(gets(), first);
  // A stamp of another version discards it.
  testing_support::WriteFile(Package() + ".db", "0.9.0.0###" + g_signed->md5);
  Run(true);
  EXPECT_GT(gets(), first);
  EXPECT_TRUE(ReadFile(Package()) == g_signed->content);
}

TEST_F(WorkerTest, NginxServesTheSignedPackage) {
  if (engine_test::NginxBinary().empty()) GTEST_SKIP() << "nginx is not installed";
  ::chmod(dir_.path().c_str(), 0755);
  const std::string root = dir_.File("www");
  // Made first and then opened up level by level, so nginx can reach the file under whatever user
  // it serves.
  install_test::MakeFolder(root + "/downloads/extra");
  ::chmod(root.c_str(), 0755);
  ::chmod((root + "/downloads").c_str(), 0755);
  ::chmod((root + "/downloads/extra").c_str(), 0755);
  testing_support::WriteFile(root + kPackagePath, g_signed->content);
  ::chmod((root + kPackagePath).c_str(), 0644);
  engine_test::NginxServer nginx(dir_.File("nginx"), root);
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
  Configure(nginx.Url(kPackagePath));
  Run();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(install_test::IsExecutable(InstallFolder() + "/VeltraVideoConverter.exe"));
}

TEST_F(WorkerTest, DiskFillingDuringTheDownloadFailsAndKeepsThePartForResume) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // The file system is mounted over this folder and hides what was in it.
  const std::string small = dir_.File("cache");
  const int64_t size = static_cast<int64_t>(g_signed->content.size());
  // Half the package's size, so the disk is full before the download can be complete.
  const std::string options = "size=" + std::to_string(size / 2);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, options.c_str()) != 0) GTEST_SKIP() << "tmpfs cannot be mounted";
  // Unmounts on each way out of the test, a failed assertion or a skip included, and before the
  // fixture's folder is removed. The detaching form works even while a file there is still open.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  // Done again because SetUp() located the package before the mount covered that folder.
  Configure(server_.Url(kPackagePath));
  LogCapture log;
  Run();
  ASSERT_EQ(boxes_.size(), 1u);
  // Which of the three download boxes appears is left open; what matters is that it is one of
  // them.
  EXPECT_TRUE(boxes_[0] >= 8 && boxes_[0] <= 10) << "a download failure box, got " << boxes_[0];
  EXPECT_TRUE(FailurePageShown());
  EXPECT_FALSE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  // Only the package's own files are in its folder (no stray temporary).
  for (const auto& entry : std::filesystem::directory_iterator(PackageFolder())) {
    const std::string name = entry.path().filename().string();
    // The package, its task file and its stamp all begin with the package's name, so anything else
    // would be a leftover.
    EXPECT_TRUE(name.rfind(kPackageFile, 0) == 0) << name;
  }
  const size_t first_run = server_.Requests().size();

  // Room again: Try again completes the same package.
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, ("size=" + std::to_string(size * 3)).c_str()), 0);
  Run(true);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(ReadFile(Package()) == g_signed->content);
  EXPECT_TRUE(install_test::IsFile(InstallFolder() + "/VeltraVideoConverter.exe"));
  // Something was still to be fetched, so the second run must have asked the server again.
  EXPECT_GT(server_.Requests().size(), first_run);
}

// The reports a run sends through the reporter it is given, the engine's
// own among them, in order; nothing is sent anywhere else.
class RecordingReporter : public InstallReporter {
 public:
  // The braces fill UserLogEvent by position: number, value, detail, action, label, category. A
  // change in the order of its fields would mix up these texts.
  void Operation(const InstallOperation& operation, const std::string& detail, const std::string& label) override {
    Record({operation.id, 0, detail, operation.action, label, operation.category});
  }
  void Event(const std::string& category, const std::string& action, const std::string& label,
             bool at_once) override {
    Record({0, at_once ? 1 : 0, "", action, label, category});
  }
  // The engine gets callbacks instead of the reporter itself. They hold `this`, so the reporter
  // has to outlive the flow that uses them.
  DownloadReports ForDownload() override {
    DownloadReports reports;
    reports.event = [this](const std::string& category, const std::string& action, const std::string& label) {
      Record({0, 0, "", action, label, category});
    };
    reports.operation = [this](int32_t id, const std::string& action, const std::string& detail,
                               const std::string& label, const std::string& category) {
      Record({id, 0, detail, action, label, category});
    };
    return reports;
  }
  std::vector<UserLogEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void Record(UserLogEvent event) {
    // Reports can come from the flow's worker while the test reads, so both sides take the lock.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<UserLogEvent> events_;  // value: 1 for an event sent at once
};

// The whole run watched by the console: its reports reach the reporter the
// flow was given, the engine's included, and the process-wide reporter
// hears none of them; the console shows the first and the last figure of
// the download (the interval is longer than the run) and always the
// finished run's "100%", before the ending.
TEST_F(WorkerTest, ReportsGoThroughTheGivenReporterAndTheConsoleAlwaysShowsTheLastFigures) {
  // Watches the shared reporter during the whole run and must stay empty at the end.
  ReportRecorder process_wide;
  RecordingReporter reporter;
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  InstallEnding ending;
  {
    // With an interval of an hour, time alone never lets a second line through, so a line with the
    // last figure shows that it is printed regardless of the interval.
    ConsoleInstallObserver console(out, std::chrono::hours(1));
    InstallFlow flow(wnd_.MakeInstallRequest(), console, reporter);
    ASSERT_TRUE(flow.RunChecks());
    flow.Start();
    ending = console.WaitForEnd();
  }
  std::fclose(out);
  const std::string output(text, size);
  std::free(text);
  EXPECT_EQ(ending, InstallEnding::kInstalled) << output;

  ExpectReports(reporter.Events(), kFullSuccessReports);
  const auto events = reporter.Events();
  // ExpectReports() filters the engine's reports out, so their arrival is checked here on the full
  // list.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const UserLogEvent& e) { return e.action == "TotalRequestTimes"; }))
      << "the engine's reports go to the given reporter too";
  EXPECT_TRUE(process_wide.Events().empty()) << process_wide.Events().size() << " reports went around the flow's reporter";

  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // The size as the console writes it: in units of 1048576 bytes with one decimal, so 5242880
  // bytes would be "5.0 MB".
  const std::string length = [] {
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f MB", static_cast<double>(g_signed->content.size()) / 1048576.0);
    return std::string(mb);
  }();
  std::vector<std::string> downloads;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(downloads),
               [](const std::string& l) { return l.rfind("downloader: downloaded ", 0) == 0; });
  ASSERT_FALSE(downloads.empty()) << output;
  // The first figure and the last one; when the first is already the complete figure, a single
  // line is enough.
  EXPECT_LE(downloads.size(), 2u) << "one a second at most, and the last\n" << output;
  EXPECT_NE(downloads.back().find(" of " + length + " (100%)"), std::string::npos) << output;
  const std::vector<std::string> tail = {"downloader: stage: installing", "downloader: 100%",
                                         "downloader: ended: installed (exit status 0)"};
  // Makes sure that stepping three lines back from the end stays inside the list.
  ASSERT_GE(lines.size(), tail.size()) << output;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), tail) << output;
}

}  // namespace
