/*
 * Builds the surroundings for running the downloader end to end and reads back what it did.
 * Installation puts a signed demo package on a local server, has the fake services announce it,
 * writes the settings file and then starts the program against them; logs and recorded requests
 * are read afterwards. LayoutMirror lays out the skin without a display to tell where controls
 * lie. It knows nothing of the real window, so a test must give it the same page and size before
 * asking for a point to click.
 */
#include "e2e_support.h"

#include <openssl/md5.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "branding_test_support.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "ui/language_table.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// The first element must be a path, as posix_spawn does not search PATH. Waits for the tool
// without a limit; -1 stands both for a tool that could not start and for one ended by a signal.
int RunTool(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "%41%42" and "+" as sent on the wire, back to text.
std::string Unescape(const std::string& text) {
  std::string out;
  // Decoded characters are not looked at again: "a%42+c" becomes "aB c", while "%2B" gives a plus
  // sign and not a space. An escape cut short at the end, such as "%4", is copied as it stands.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::string Field(const std::string& body, const std::string& key) {
  // The leading "&" on both sides lets the first field match and keeps "ec" from matching inside
  // "sec=".
  const std::string marker = "&" + key + "=";
  size_t at = ("&" + body).find(marker);
  if (at == std::string::npos) return {};
  // One less than the marker's length, because the search ran on a text with one extra character
  // in front. For "ec=A&ea=B" and "ea" the match is at 5, and 5 + 3 = 8 is where B stands in
  // `body`. A missing field and an empty one both give an empty string.
  at += marker.size() - 1;
  const size_t end = body.find('&', at);
  return Unescape(body.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

}  // namespace

const DemoPackage& SignedDemoPackage() {
  // Made once per test process and shared, since building and signing run external tools. If that
  // throws, the static stays unset and the next call tries again.
  static const DemoPackage package = [] {
    static testing_support::TempDir dir;
    // The release's own demo installer when the test runs the release build.
    const char* release_demo = getenv("RELEASE_DEMO_PACKAGE");
    const int rc = RunTool({"/bin/sh", MAKE_SIGNED_PACKAGE, release_demo != nullptr ? release_demo : DEMO_PACKAGE,
                            SIGN_PACKAGE, dir.path()});
    if (rc != 0) throw std::runtime_error("the signed demo package could not be made");
    DemoPackage p;
    p.content = testing_support::ReadFile(dir.File("MorvenneClipforge_Setup.exe"));
    // The checksum is later put into the service's XML just as it is, so line ends and spaces
    // after it are cut off first.
    p.md5 = testing_support::ReadFile(dir.File("MorvenneClipforge_Setup.exe.md5"));
    while (!p.md5.empty() && (p.md5.back() == '\n' || p.md5.back() == ' ')) p.md5.pop_back();
    p.publisher_cert = testing_support::ReadFile(dir.File("ca.crt"));
    return p;
  }();
  return package;
}

// Loads the main window's layout and gives the named controls their texts in the chosen language,
// so that places that depend on a text follow that language. Names the layout does not have are
// passed over.
LayoutMirror::LayoutMirror(int language_index) {
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), "InstallMainWnd.xml");
  if (!window) throw std::runtime_error("main layout");
  host_ = std::make_unique<toolkit::HeadlessHost>(std::move(window));
  for (const char* name : {"install_btn", "install_setting", "license_link", "start_app", "text_fail_advice",
                           "text_fail_retry", "text_startshortcut"}) {
    if (toolkit::Control* c = host_->FindControl(name)) {
      c->SetText(ui::GetLanguageText("install_page", name, language_index));
    }
  }
  host_->Resize(650, 360);
}

// For other windows, such as the message box: no texts are set, and the caller passes the size,
// usually that of the real window.
LayoutMirror::LayoutMirror(const char* layout_file, toolkit::Size size) {
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), layout_file);
  if (!window) throw std::runtime_error(layout_file);
  host_ = std::make_unique<toolkit::HeadlessHost>(std::move(window));
  host_->Resize(size.width, size.height);
}

void LayoutMirror::SetHeight(int height) { host_->Resize(650, height); }

void LayoutMirror::SelectPage(const char* tab_layout, int page) { host_->FindControl(tab_layout)->SelectItem(page, false); }

// The layout is brought up to date first, since a page change or resize may have come before. The
// point is in window coordinates, as DownloaderProcess::Click takes them.
toolkit::Point LayoutMirror::Centre(const char* control) {
  host_->EnsureLayout();
  return host_->FindControl(control)->rect().Centre();
}

toolkit::Point LayoutMirror::LinkCentre(const char* control) {
  host_->EnsureLayout();
  return host_->LinkRect(*host_->FindControl(control), 0).Centre();
}

// The values go into the XML unescaped, so `url` and `md5` must not contain markup characters.
// Both download fields get the same address.
std::string DownloaderBlockFor(const std::string& url, const std::string& md5, size_t size) {
  return "<Downloader><Downloader_id>192</Downloader_id><Software_id>0</Software_id><Site_id>127</Site_id>"
         "<Downloader_type>1</Downloader_type><Software_name>MorvenneClipforge</Software_name>"
         "<Software_version>1.0.0.0</Software_version><Process_name>VeltraVideoConverter.exe</Process_name>"
         "<Download_url>" + url + "</Download_url><Extra_download_url>" + url + "</Extra_download_url>"
         "<Md5>" + md5 + "</Md5><Filesize>" + std::to_string(size) + "</Filesize></Downloader>";
}

// The order counts: the package is on the server before its address is announced, and the files
// are written before the change of owner at the end, which reaches only what exists by then.
Installation::Installation() : program(DOWNLOADER_EXE) {
  const DemoPackage& demo = SignedDemoPackage();
  packages_.AddFile(kPackagePath, demo.content);
  const std::string url = packages_.Url(kPackagePath);
  services_.SetDownloaderBlock(DownloaderBlockFor(url, demo.md5, demo.content.size()));
  for (const std::string& d : {home(), cache(), shared_temp(), registry()}) fs::create_directories(d);
  // The shared folder is the world's, as /tmp is.
  chmod(shared_temp().c_str(), 01777);
  testing_support::WriteFile(dir_.File("publisher.pem"), demo.publisher_cert);
  const platform::Settings s = services_.SettingsPointingHere();
  std::ostringstream conf;
  // The service addresses come from the fake services, and alert_service leads to the package
  // server's port, so these settings keep the downloader's requests on the test's own servers.
  conf << "update_service = " << s.update_service << "\n"
       << "weblog_service = " << s.weblog_service << "\n"
       << "weblog_address_file = " << s.weblog_address_file << "\n"
       << "geolocation_service = " << s.geolocation_service << "\n"
       << "analytics_endpoint = " << s.analytics_endpoint << "\n"
       << "analytics_property_id = UA-000000000-1\n"
       << "alert_service = http://127.0.0.1:" << packages_.port() << "\n"
       << "trusted_publishers = " << dir_.File("publisher.pem") << "\n"
       << "registry_dir = " << registry() << "\n"
       << "assume_network_alive = true\n";
  testing_support::WriteFile(dir_.File("downloader.conf"), conf.str());

  // As root, the downloader is run as the user "nobody" where that account exists; otherwise
  // run_as_user is left as it was and the program keeps the test's user.
  if (geteuid() == 0) {
    if (const passwd* nobody = getpwnam("nobody")) {
      run_as_user = nobody->pw_uid;
      // The X server's cookie, readable by that user.
      if (const char* xauth = getenv("XAUTHORITY")) {
        fs::copy_file(xauth, dir_.File("xauthority"), fs::copy_options::overwrite_existing);
        extra_env["XAUTHORITY"] = dir_.File("xauthority");
      }
      // The other user must be able to enter the folder to reach anything in it.
      chmod(dir_.path().c_str(), 0755);
      for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
      }
      // The recursive walk yields only what is inside the folder, so the folder itself needs its
      // own call.
      lchown(dir_.path().c_str(), nobody->pw_uid, nobody->pw_gid);
    }
  }
}

Installation::~Installation() = default;

// Every start uses the same folders, so a second start finds what the first left there, as the
// resume test needs. `program` and `extra_env` are read at each call and may be changed between
// starts. LC_ALL and LC_MESSAGES are passed empty, which removes them; they would otherwise win
// over LANG.
std::unique_ptr<DownloaderProcess> Installation::Start(const std::vector<std::string>& args, const std::string& lang) {
  std::map<std::string, std::string> env = {
      {"DOWNLOADER_CONF", dir_.File("downloader.conf")},
      {"HOME", home()},
      {"TMPDIR", shared_temp()},
      {"XDG_CACHE_HOME", cache()},
      {"XDG_STATE_HOME", home() + "/.local/state"},
      {"XDG_CONFIG_HOME", home() + "/.config"},
      {"LANG", lang},
      {"LC_ALL", ""},
      {"LC_MESSAGES", ""},
      {"NO_AT_BRIDGE", "1"},
      // No desktop services in the test session: the file manager and the
      // browser are not started for real.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
  };
  // Applied last, so a test's own values replace the defaults above.
  for (const auto& [k, v] : extra_env) env[k] = v;
  return std::make_unique<DownloaderProcess>(program, args, env, output_file(), run_as_user);
}

// The folder may not exist until the downloader has run, so a missing one gives an empty path and
// not an exception; callers can poll. With several logs, the first in directory order is taken.
std::string Installation::LogFile() const {
  std::error_code ec;
  if (!fs::is_directory(package_folder(), ec)) return {};
  for (const auto& entry : fs::directory_iterator(package_folder(), ec)) {
    if (entry.path().extension() == ".log") return entry.path().string();
  }
  return {};
}

std::vector<std::string> Installation::LogMessages() const {
  const std::string file = LogFile();
  return file.empty() ? std::vector<std::string>{} : LogMessagesOf(testing_support::ReadFile(file));
}

std::vector<std::string> Installation::AnalyticsEvents() const {
  std::vector<std::string> events;
  for (const fakes::RecordedRequest& r : services_.Requests(fakes::FakeServices::kCollectPath)) {
    // An absent part leaves its place empty: category CrashRate and action Close without a label
    // give "CrashRate/Close/".
    events.push_back(Field(r.body, "ec") + "/" + Field(r.body, "ea") + "/" + Field(r.body, "el"));
  }
  return events;
}

std::vector<std::string> Installation::UserOperations() const {
  std::vector<std::string> ops;
  for (const fakes::RecordedRequest& r : services_.Requests("/AddUserLog")) {
    const size_t at = r.query.find("OP_ID=");
    // Skips the six characters of "OP_ID=" and takes up to eight after them. A request without the
    // field still adds an empty entry, so the list keeps one entry for each request.
    ops.push_back(at == std::string::npos ? std::string() : r.query.substr(at + 6, 8));
  }
  return ops;
}

bool BrandDownloader(const std::string& skin_folder, const std::string& out, std::string* error,
                     const std::string& conf) {
  using branding_testing::Quote;
  const auto made = branding_testing::RunCommand(
      Quote(DOWNLOADER_BRAND_EXE) + " " + Quote(DOWNLOADER_EXE) + " " + Quote(skin_folder) + " " + Quote(out) +
          (conf.empty() ? std::string() : " --conf " + Quote(conf)),
      out + ".brand.txt");
  // On failure `error` receives what the tool printed, and the permissions of `out` are not
  // touched.
  if (made.exit_code != 0) {
    if (error) *error = made.output;
    return false;
  }
  // Runs made as another user must be able to start it.
  fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  return true;
}

// True means that a box was found and the click sent, not that the button acted on it; callers
// check the effect themselves.
bool ClickMessageBoxButton(const DownloaderProcess& app, const char* button, std::chrono::milliseconds timeout) {
  const unsigned long box = app.WaitForOtherWindow(timeout);
  if (!box) return false;
  // The box may still be settling at its centred place.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Laid out at the real box's size, so that the button's place matches the one on the screen.
  LayoutMirror layout("MessageBox.xml", app.SizeOf(box));
  app.ClickIn(box, layout.Centre(button));
  return true;
}

// The function returns void because gtest's ASSERT macros need it. A failed one leaves only this
// function, and the calling test goes on.
void StartsTheProduct(DownloaderProcess& app, LayoutMirror& layout, const std::string& launched,
                      const std::string& output_file) {
  layout.SelectPage("page_layout", 1);
  app.Click(layout.Centre("start_app"));
  const std::optional<int> status = app.WaitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << testing_support::ReadFile(output_file);
  EXPECT_EQ(*status, 0);
  // The product runs on its own, so its file may appear only after the downloader has ended.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(launched); }, std::chrono::seconds(10)))
      << "the product did not run: no " << launched;
}

std::vector<std::string> LogMessagesOf(const std::string& log_text) {
  std::vector<std::string> lines;
  std::istringstream in(log_text);
  std::string line;
  while (std::getline(in, line)) {
    // "<date time,ms>--[Thread](<id>) <message>"
    const size_t at = line.find(") ");
    // Lines without the thread marker are dropped. The cut is at the first ") ", so
    // "...--[Thread](7) Started (a) b" gives "Started (a) b".
    if (line.find("--[Thread](") == std::string::npos || at == std::string::npos) continue;
    lines.push_back(line.substr(at + 2));
  }
  return lines;
}

// Each wanted text must begin some line, in the given order, with other lines allowed between. For
// the lines "a1", "x", "b2", wanting "a" then "b" succeeds; wanting "b" then "a" fails and reports
// "a". One line meets at most one wanted text, and an empty list always succeeds.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted, std::string* missing) {
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < wanted.size() && line.rfind(wanted[next], 0) == 0) ++next;
  }
  if (next < wanted.size() && missing) *missing = wanted[next];
  return next == wanted.size();
}

std::string ScreenshotPath(const std::string& name) { return std::string(E2E_OUTPUT_DIR) + "/" + name + ".png"; }

}  // namespace e2e
