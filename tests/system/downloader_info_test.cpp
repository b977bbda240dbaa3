/*
 * Runs CConfigure's downloader query against local fake services and checks who answered, what was
 * requested and what the trace file says. The fixture redirects the temporary and cache folders
 * and lets the update service and the web-log serve different blocks, so the text in
 * downloader_info reveals its source. Most tests build a CConfigure for a site number, call
 * GetDownloaderInfo and then compare the block, the request counts and Trace(). The others carry
 * the block on into folder creation, the start-up session and HTTPS with certificates from
 * TestPki.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "CConfigure/CConfigure.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "Common/startup_session/configuration_labels.h"
#include "Common/startup_session/startup_session.h"
#include "fake_services.h"
#include "logging/log_setup.h"
#include "platform/folders.h"
#include "signing_fixture.h"
#include "telemetry/IWebLog.h"
#include "test_support.h"
#include "toolkit/skin_package.h"

namespace {

using fakes::Answer;
using fakes::FakeServices;
using testing_support::ReadFile;
using testing_support::ReadLines;
using testing_support::ScopedEnv;
using testing_support::ScopedSettings;
using testing_support::TempDir;

// Compared as a whole with what the query returns, and its length of 128 bytes sets the padding in
// the 4095-byte test.
constexpr const char* kBlock =
    "<Downloader><Software_name>Remote Product</Software_name>"
    "<Download_url>http://127.0.0.1:9/remote.exe</Download_url></Downloader>";
constexpr const char* kWebLogBlock =
    "<Downloader><Software_name>From Weblog</Software_name></Downloader>";

class DownloaderInfoTest : public ::testing::Test {
 protected:
  DownloaderInfoTest()
      : tmp_("TMPDIR", temp_.path()),
        cache_("XDG_CACHE_HOME", temp_.File("cache")),
        settings_(services_.SettingsPointingHere()) {
    services_.SetDownloaderBlock(kBlock);
    // This has to follow SetDownloaderBlock, which serves its block on the web-log path too. The
    // two paths differ only in the case of one letter: /queryDownloader is the update service,
    // /QueryDownloader the web-log.
    services_.SetBody("/QueryDownloader", kWebLogBlock);
  }
  // The downloader's private temporary folder.
  std::string PrivateTemp() const { return temp_.File("cache/downloader/temp"); }
  std::string TraceFile() const { return PrivateTemp() + "/QX_GetDownloaderInfo.log"; }
  // The trace lines with their time stamps checked and taken off.
  std::vector<std::string> Trace() const {
    // A line without a valid stamp fails the test but is kept whole, so it also shows up in the
    // comparison. The captured part begins with the blank after the stamp, which is why the
    // expected strings start with one.
    std::vector<std::string> out;
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}( .*)$)");
    for (const std::string& line : ReadLines(TraceFile())) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, stamp)) << line;
      out.push_back(m.size() > 1 ? m[1].str() : line);
    }
    return out;
  }

  // The order of these members matters: the environment values are built from temp_, and settings_
  // from services_. Destruction runs in reverse, so the folder goes last.
  TempDir temp_;
  ScopedEnv tmp_;
  ScopedEnv cache_;
  FakeServices services_;
  ScopedSettings settings_;
};

// A web-log client that answers the downloader query from memory, and
// counts how many are alive.
class CountedWebLog final : public IWebLog {
 public:
  // Shared by all instances. alive has to come back to zero by itself, while made only grows and
  // is reset by the test that reads it.
  static inline int alive = 0;
  static inline int made = 0;
  CountedWebLog() { ++alive, ++made; }
  ~CountedWebLog() { --alive; }
  int AddUserLog(int, int, const char*, int, int, int, const char*, const char*, int, int) override {
    return -1;
  }
  int GetUserId(const char**, const char**) override { return -1; }
  int Reserved2() override { return -1; }
  int Reserved3() override { return -1; }
  int Reserved4() override { return -1; }
  int Reserved5() override { return -1; }
  int QueryTools(const char**, int, int) override { return -1; }
  // The answer points to a string literal, which outlives the client and needs no freeing; the
  // factory's second function can therefore do nothing.
  int QueryDownloader(const char** answer, int, int, int) override {
    *answer = "<Downloader><Software_name>Counted</Software_name></Downloader>";
    return 0;
  }
  int ReportLog(int, const char*, const char*, const char*) override { return -1; }
  int PostAnalyticsEvent(const char*, const char*, const char*, const char*, const char*,
                         const char*, const char*) override {
    return -1;
  }
};

WebLogFactory CountedFactory() {
  // The cast to the concrete class makes delete run the destructor that lowers the count.
  return {[]() -> IWebLog* { return new CountedWebLog; }, [](IWebLog*) {},
          [](IWebLog* client) { delete static_cast<CountedWebLog*>(client); }};
}

// The client must follow the configuration when it is moved. One alive after the move shows that
// no second client was made, and zero after the block shows that the moved-from object and its
// successor together deleted it once.
TEST_F(DownloaderInfoTest, TheConfigurationOwnsOneWebLogClientForItsWholeLife) {
  CountedWebLog::made = 0;
  {
    CConfigure first(192, 1033, 100, CountedFactory());
    EXPECT_EQ(CountedWebLog::alive, 1);
    first.GetDownloaderInfo();
    first.GetDownloaderInfo();
    ASSERT_TRUE(first.downloader_info);
    EXPECT_EQ(*first.downloader_info, "<Downloader><Software_name>Counted</Software_name></Downloader>");
    // From here on only the moved object is used; the query must still work through the client it
    // took over.
    CConfigure moved(std::move(first));
    EXPECT_EQ(CountedWebLog::alive, 1);
    moved.GetDownloaderInfo();
    EXPECT_TRUE(moved.downloader_info);
  }
  EXPECT_EQ(CountedWebLog::alive, 0);
  EXPECT_EQ(CountedWebLog::made, 1);
}

TEST_F(DownloaderInfoTest, UpdateServiceSitesTakeTheBlockOutOfThePage) {
  for (int site : {118, 127, 133}) {
    // Without this the requests of earlier sites would add up and the count of one below would
    // fail on the second pass.
    services_.ClearRequests();
    CConfigure c(192, 1033, site);
    // The return value is 1 even when both services fail, as a later test shows, so success has to
    // be read from downloader_info.
    EXPECT_EQ(c.GetDownloaderInfo(), 1);
    ASSERT_TRUE(c.downloader_info) << site;
    EXPECT_EQ(*c.downloader_info, kBlock);
    const auto asked = services_.Requests(FakeServices::kUpdateQueryPath);
    ASSERT_EQ(asked.size(), 1u);
    // The update service gets plain decimal numbers, unlike the padded ones sent to the web-log.
    EXPECT_EQ(asked[0].target,
              "/queryDownloader?LanguageId=1033&SoftWareID=192&SiteID=" + std::to_string(site));
    EXPECT_EQ(services_.Count("/QueryDownloader"), 0u);
    EXPECT_EQ(c.LoadFromDownloaderInfo(), 1);
    EXPECT_EQ(c.Software_name, "Remote Product");
  }
  // The "(cn)" in the closing line marks an answer from the update service; the web-log's line
  // lacks it. Three sites leave two lines each, six in all, in one file.
  const std::vector<std::string> once = {" GetDownloaderInfo...", " GetDownloaderInfo(cn) return 0"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(Trace(), expected);
}

// The page has an opening tag but no closing one, so it yields no block. One request to each
// service and a single start line in the trace show that the fallback happens within one call.
TEST_F(DownloaderInfoTest, OpeningTagWithoutClosingTagAsksTheWebLogInTheSameCall) {
  services_.SetBody(FakeServices::kUpdateQueryPath,
                    "<html><Downloader><Software_name>cut off</Software_name></html>");
  CConfigure c(192, 1033, 127);
  c.GetDownloaderInfo();
  ASSERT_TRUE(c.downloader_info);
  EXPECT_EQ(*c.downloader_info, kWebLogBlock);
  EXPECT_EQ(services_.Count(FakeServices::kUpdateQueryPath), 1u);
  const auto weblog = services_.Requests("/QueryDownloader");
  ASSERT_EQ(weblog.size(), 1u);
  // Numbers for the web-log are decimal, padded with zeros to eight digits: 1033 becomes 00001033.
  EXPECT_EQ(weblog[0].query, "LanguageId=00001033&SoftWareID=00000192&SiteID=00000127");
  EXPECT_EQ(Trace(), (std::vector<std::string>{" GetDownloaderInfo...", " GetDownloaderInfo return 0"}));
}

// Site 100 stands for the sites outside 118, 127 and 133; it goes straight to the web-log.
TEST_F(DownloaderInfoTest, OtherSitesNeverAskTheUpdateService) {
  CConfigure c(192, 1033, 100);
  c.GetDownloaderInfo();
  ASSERT_TRUE(c.downloader_info);
  EXPECT_EQ(*c.downloader_info, kWebLogBlock);
  EXPECT_EQ(services_.Count(FakeServices::kUpdateQueryPath), 0u);
  EXPECT_EQ(services_.Count("/QueryDownloader"), 1u);
}

TEST_F(DownloaderInfoTest, ThreeFailingCallsLeaveThreeStartAndThreeFailureLines) {
  services_.SetAnswer(FakeServices::kUpdateQueryPath, Answer::kFailing);
  services_.SetAnswer("/QueryDownloader", Answer::kFailing);
  CConfigure c(192, 1033, 127);
  // A failed query must clear an older block, or the caller would take it for a fresh answer.
  c.downloader_info = "stale";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.GetDownloaderInfo(), 1);
    EXPECT_FALSE(c.downloader_info);
  }
  EXPECT_EQ(Trace(), (std::vector<std::string>{
                         " GetDownloaderInfo...", " GetDownloaderInfo return -1",
                         " GetDownloaderInfo...", " GetDownloaderInfo return -1",
                         " GetDownloaderInfo...", " GetDownloaderInfo return -1"}));
  // Lines of later runs are appended.
  CConfigure again(192, 1033, 100);
  again.GetDownloaderInfo();
  // Six lines from the three failing calls plus two from this one; a new object continues the same
  // file.
  EXPECT_EQ(Trace().size(), 8u);
}

TEST_F(DownloaderInfoTest, OnlyTheFirst4095BytesOfTheAnswerAreLookedAt) {
  struct Case {
    const char* name;
    std::string answer;
    bool from_update_service;
  };
  // The block has 128 bytes, so 3967 bytes of filler make it end exactly at byte 4095. The extra
  // "z" in the second case pushes its last character to byte 4096, which leaves the closing tag
  // incomplete.
  const std::string filler(4095 - std::string(kBlock).size(), 'x');
  // The zero-byte case gives its length of 12 explicitly, because a plain literal would end at the
  // first zero. The search stops at that byte too, so the block behind it is not found; garbage
  // without a zero byte does no harm.
  const Case cases[] = {
      {"block ending at byte 4095", filler + kBlock + std::string(3'000'000, 'y'), true},
      {"block crossing byte 4095", filler + "z" + kBlock, false},
      {"megabytes before the block", std::string(5'000'000, 'y') + kBlock, false},
      {"binary garbage with a zero byte before the block",
       std::string("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12) + kBlock, false},
      {"binary garbage around the block", std::string("\xff\xfe\x01\x02", 4) + kBlock + "\xff\x80", true},
  };
  for (const Case& c : cases) {
    services_.SetBody(FakeServices::kUpdateQueryPath, c.answer, "application/octet-stream");
    CConfigure config(192, 1033, 127);
    config.GetDownloaderInfo();
    ASSERT_TRUE(config.downloader_info) << c.name;
    // A block that is not found shows up as the web-log's block, not as an empty result.
    EXPECT_EQ(*config.downloader_info, c.from_update_service ? kBlock : kWebLogBlock) << c.name;
  }
}

// Sends product names and URLs with path parts through the whole way from query to folder. The two
// expected results are independent: "../../escape" gives no package location, yet the folder "pkg"
// is made from the URL's last piece.
TEST_F(DownloaderInfoTest, HostileBlockValuesNeverLeaveThePackageFolder) {
  ScopedEnv home("HOME", temp_.File("home"));
  ScopedEnv config_home("XDG_CONFIG_HOME", temp_.File("home/.config"));
  // At 10240 bytes the name is far above the 255 bytes that common Linux file systems allow for
  // one name. Its block also exceeds the 4095 bytes read from the update service, so it arrives
  // through the web-log.
  const std::string long_name(10 * 1024, 'n');
  struct Case {
    std::string name;
    std::string url;
    int location;       // GetPackageLocation's result
    bool folder_made;   // PrepareDownloadFolder's result
  };
  const Case cases[] = {
      {"../../escape", "http://127.0.0.1:9/pkg.exe", 0, true},
      {"a/b", "http://127.0.0.1:9/pkg.exe", 0, true},
      {"..", "http://127.0.0.1:9/pkg.exe", 0, true},
      {"Fine", "http://127.0.0.1:9/..", 0, false},
      // Only the URL's last piece names a folder: "escape" has no dot, so the
      // product's name does.
      {"Fine", "http://127.0.0.1:9/../../escape", 1, true},
      // A name of 10 KB is one piece; no folder can carry it, so nothing is
      // made for it.
      {long_name, "http://127.0.0.1:9/" + long_name + ".exe", 1, false},
  };
  for (const Case& c : cases) {
    services_.SetDownloaderBlock("<Downloader><Software_name>" + c.name +
                                 "</Software_name><Software_version>1.0</Software_version>"
                                 "<Download_url>" + c.url + "</Download_url></Downloader>");
    InstallUIMainWnd wnd;
    wnd.session().SetConfig(std::make_unique<CConfigure>(192, 1033, 127));
    wnd.session().config()->GetDownloaderInfo();
    // The block has to load with its name unchanged, otherwise the folder checks below would be
    // testing a different value.
    ASSERT_EQ(wnd.session().config()->LoadFromDownloaderInfo(), 1);
    EXPECT_EQ(wnd.session().config()->Software_name, c.name);
    std::string package_folder, product_folder, url;
    EXPECT_EQ(wnd.GetPackageLocation(package_folder, product_folder, url), c.location)
        << c.name.substr(0, 20) << " " << c.url.substr(0, 40);
    std::string folder;
    EXPECT_EQ(wnd.PrepareDownloadFolder(folder), c.folder_made) << c.url.substr(0, 40);
  }
  // Only the package folders "pkg" and "Fine" and the trace were made in
  // the temporary folder, and nothing beside it.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(PrivateTemp())) {
    entries.push_back(e.path().filename().string());
  }
  // A directory iterator gives no fixed order. Sorting is by byte value, so capitals come before
  // "pkg".
  std::sort(entries.begin(), entries.end());
  // The cases share one folder, so this is what all six left behind together.
  EXPECT_EQ(entries, (std::vector<std::string>{"Fine", "QX_GetDownloaderInfo.log", "pkg"}));
  std::vector<std::string> shared;
  for (const auto& e : std::filesystem::directory_iterator(temp_.path())) shared.push_back(e.path().filename().string());
  std::sort(shared.begin(), shared.end());
  EXPECT_EQ(shared, (std::vector<std::string>{"cache", "home"})) << "nothing in the shared temporary folder";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(PrivateTemp()).parent_path() / "escape"));
}

// Services that keep start-up waiting past its budget: the session uses the
// skin's configuration and says so in the package's log.
TEST_F(DownloaderInfoTest, AnUnsettledConfigurationIsWrittenToThePackageLog) {
  ScopedEnv home("HOME", temp_.File("home"));
  ScopedEnv state("XDG_STATE_HOME", temp_.File("state"));
  ScopedEnv conf("DOWNLOADER_CONF", temp_.File("none.conf"));
  platform::Settings slow = services_.SettingsPointingHere();
  slow.registry_dir = temp_.File("registry");
  // Replaces the fixture's settings for this test and is destroyed before them.
  ScopedSettings settings(slow);
  // The delay is ten times the 300 ms allowed below, so the budget runs out well before a service
  // answers.
  services_.SetSlowDelay(std::chrono::milliseconds(3000));
  services_.SetAnswer(FakeServices::kUpdateQueryPath, Answer::kSlow);
  services_.SetAnswer("/QueryDownloader", Answer::kSlow);
  std::string log;
  {
    std::string error;
    std::optional<LayoutLabels> labels = ReadConfigurationLabels(*toolkit::SkinPackage(), &error);
    ASSERT_TRUE(labels) << error;
    StartupSession session(std::move(*labels), std::chrono::milliseconds(300));
    // Settling decides where the configuration comes from, so config_source and the log are looked
    // at only afterwards.
    session.Settle();
    EXPECT_EQ(session.config()->config_source, CConfigure::kSourceLayout);
    ASSERT_FALSE(session.log_file_path().empty());
    log = ReadFile(session.log_file_path());
  }
  logging::ResetLogging();
  // The 300 in this text is the budget given to the session above; both have to change together.
  const size_t unsettled = log.find(" Product config not settled in 300 ms, the skin's config is used");
  EXPECT_NE(unsettled, std::string::npos) << log;
  EXPECT_LT(unsettled, log.find(" Downloader version: ")) << log;
}

TEST_F(DownloaderInfoTest, ATraceFileThatIsALinkIsNotFollowed) {
  const std::string victim = temp_.File("victim.txt");
  testing_support::WriteFile(victim, "keep me\n");
  // The link below can be created only if its folder already exists.
  ASSERT_TRUE(platform::TempFolder());  // makes the folder
  // The link sits exactly where the trace would be written, so a trace that followed it would add
  // lines to victim.txt.
  std::filesystem::create_symlink(victim, TraceFile());
  CConfigure c(192, 1033, 127);
  c.GetDownloaderInfo();
  ASSERT_TRUE(c.downloader_info);  // the query still ran
  EXPECT_EQ(ReadFile(victim), "keep me\n");
}

TEST_F(DownloaderInfoTest, UpdateServiceOverVerifiedHttps) {
  TempDir pki_dir;
  testing_support::TestPki pki(pki_dir.path(), "tls");
  testing_support::CertificateSpec server;
  // The services are addressed by IP, so the certificate has to carry the address as an IP entry
  // for the host check to succeed.
  server.server_name = "IP:127.0.0.1";
  const auto cert = pki.Issue("server", server);
  FakeServices secure(cert.cert, cert.key);
  secure.SetDownloaderBlock(kBlock);

  // Only the update service moves to HTTPS. The web-log stays at services_ with its own block,
  // which makes a fallback recognisable.
  platform::Settings trusted = services_.SettingsPointingHere();
  trusted.update_service = secure.origin();
  trusted.ca_bundle = pki.root_cert();
  {
    ScopedSettings scoped(trusted);
    CConfigure c(192, 1033, 127);
    c.GetDownloaderInfo();
    ASSERT_TRUE(c.downloader_info);
    EXPECT_EQ(*c.downloader_info, kBlock);
  }
  // Without the authority the peer is refused and the web-log answers.
  platform::Settings untrusted = trusted;
  untrusted.ca_bundle.clear();
  ScopedSettings scoped(untrusted);
  // Drops the request of the first half, so the zero below speaks for the refused connection
  // alone: the handshake fails before any HTTP request is sent.
  secure.ClearRequests();
  CConfigure c(192, 1033, 127);
  c.GetDownloaderInfo();
  ASSERT_TRUE(c.downloader_info);
  EXPECT_EQ(*c.downloader_info, kWebLogBlock);
  EXPECT_EQ(secure.Count(FakeServices::kUpdateQueryPath), 0u);
  const auto trace = Trace();
  ASSERT_FALSE(trace.empty());
  // The closing line lacks "(cn)", which confirms that the web-log answered.
  EXPECT_EQ(trace.back(), " GetDownloaderInfo return 0");
}

TEST_F(DownloaderInfoTest, WebLogServiceOverVerifiedHttps) {
  TempDir pki_dir;
  testing_support::TestPki pki(pki_dir.path(), "tls");
  testing_support::CertificateSpec server;
  server.server_name = "IP:127.0.0.1";
  const auto cert = pki.Issue("server", server);
  FakeServices secure(cert.cert, cert.key);
  secure.SetDownloaderBlock(kWebLogBlock);
  // All services now point to the HTTPS server, so there is no plain one left to fall back on.
  platform::Settings settings = secure.SettingsPointingHere();
  settings.ca_bundle = pki.root_cert();
  {
    ScopedSettings scoped(settings);
    CConfigure c(192, 1033, 100);
    c.GetDownloaderInfo();
    ASSERT_TRUE(c.downloader_info);
    EXPECT_EQ(*c.downloader_info, kWebLogBlock);
    EXPECT_EQ(secure.Count("/QueryDownloader"), 1u);
  }
  // Without the root certificate the same server is no longer accepted and the query ends with no
  // block.
  settings.ca_bundle.clear();
  ScopedSettings scoped(settings);
  CConfigure c(192, 1033, 100);
  c.GetDownloaderInfo();
  EXPECT_FALSE(c.downloader_info);
  // The count was not cleared, so it still holds the one request of the first half.
  EXPECT_EQ(secure.Count("/QueryDownloader"), 1u);  // the unverified peer got no request
  EXPECT_EQ(Trace().back(), " GetDownloaderInfo return -1");
}

}  // namespace
