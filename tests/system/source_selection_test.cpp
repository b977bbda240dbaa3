#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "CLibcurlTool/CLibcurlTool.h"
#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "engine_test_support.h"
#include "fake_services.h"
#include "platform/registry.h"
#include "system_test_support.h"
#include "test_support.h"

namespace {

using fakes::FakeServices;
using testing_support::ScopedEnv;
using testing_support::ScopedSettings;
using testing_support::TempDir;

constexpr const char* kUninstall =
    "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veltra Studio";

class SourceSelectionTest : public ::testing::Test {
 protected:
  SourceSelectionTest()
      : settings_(services_.SettingsPointingHere(testing_support::RegistryIn(registry_.path()))),
        tmp_("TMPDIR", temp_.path()),
        cache_("XDG_CACHE_HOME", temp_.File("cache")) {
    wnd_.session().SetConfig(std::make_unique<CConfigure>(192, 1033, 127));
    wnd_.session().config()->load_state = CConfigure::kLoaded;
    wnd_.session().config()->Software_name = "Veltra Studio";
    wnd_.session().config()->Software_version = "1.0";
    wnd_.session().config()->Download_url = "http://127.0.0.1:9/veltra_setup.exe";
  }
  std::string Stored() {
    auto key = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kUninstall);
    if (!key) return "<no key>";
    return key->ReadString("RequestTooMuchTimes").value_or("<no value>");
  }
  void Store(const std::string& text) {
    auto key = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, kUninstall);
    ASSERT_TRUE(key && key->WriteString("RequestTooMuchTimes", text));
  }

  TempDir registry_;
  TempDir temp_;
  FakeServices services_;
  ScopedSettings settings_;
  ScopedEnv tmp_;
  ScopedEnv cache_;
  InstallUIMainWnd wnd_;
  // A flow started from the window's configuration as it is now.
  InstallFlow& NewFlow() {
    flow_ = std::make_unique<InstallFlow>(wnd_.MakeInstallRequest(), wnd_);
    return *flow_;
  }
  std::unique_ptr<InstallFlow> flow_;
};

TEST_F(SourceSelectionTest, CheckRemotePathTakesTheFirstAddressThatIsNoCdn) {
  engine_test::LogCapture log;
  EXPECT_EQ(NewFlow().checkRemotePath({"https://cdn.example.test/a.exe", "https://www.example.test/a.exe",
                                  "https://mirror.example.test/a.exe"}),
            "https://www.example.test/a.exe");
  EXPECT_EQ(log.Count(" isForbidCDN: 0"), 1);
  EXPECT_EQ(log.Count(" UrlUsed: https://www.example.test/a.exe"), 1);
  EXPECT_EQ(log.Count(" UrlUsed: "), 1);

  EXPECT_EQ(NewFlow().checkRemotePath({"https://cdn.example.test/a.exe", "https://dl.example.test/a.exe"}), "");
  EXPECT_EQ(log.Count(" checkRemotePath fail: -1"), 1);
  EXPECT_EQ(NewFlow().checkRemotePath({}), "");
  EXPECT_EQ(log.Count(" checkRemotePath fail: -1"), 2);

  Store("4");
  NewFlow().checkRemotePath({"https://www.example.test/a.exe"});
  EXPECT_EQ(log.Count(" isForbidCDN: 1"), 1);
}

TEST_F(SourceSelectionTest, CdnFailureCountGrowsOneCharacterAtATime) {
  EXPECT_FALSE(NewFlow().IsForbidCdn());  // no key yet
  const char* expected[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", ":", "1", "2"};
  const bool forbidden[] = {false, false, false, true, true, true, true, true, true, false, false, false};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_TRUE(NewFlow().AddRequestTooMuchTimes());
    EXPECT_EQ(Stored(), expected[i]) << i;
    EXPECT_EQ(NewFlow().IsForbidCdn(), forbidden[i]) << i;
  }
}

TEST_F(SourceSelectionTest, StoredCountsOfAnyShape) {
  struct Case {
    std::string stored;
    bool forbidden;
    std::string after_one_more;
  };
  const Case cases[] = {
      {"0", false, "1"},      {"-5", false, "1"},  {"abc", false, "1"}, {"", false, "1"},
      {" 3x", false, "4"},    {"12", true, "="},   {"99", true, "\xc2\x94"},
      {"2147483647", true, "1"},
  };
  for (const Case& c : cases) {
    Store(c.stored);
    EXPECT_EQ(NewFlow().IsForbidCdn(), c.forbidden) << c.stored;
    EXPECT_TRUE(NewFlow().AddRequestTooMuchTimes());
    EXPECT_EQ(Stored(), c.after_one_more) << c.stored;
  }
}

TEST_F(SourceSelectionTest, UninstallValuesLiveInTheProductsUninstallKey) {
  std::string value = "unchanged";
  EXPECT_FALSE(NewFlow().ReadUninstallValue("Other", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_TRUE(NewFlow().WriteUninstallValue("Other", "text ü"));
  EXPECT_TRUE(NewFlow().ReadUninstallValue("Other", value));
  EXPECT_EQ(value, "text ü");
  // The value is read into 260 bytes: 129 characters fit, 130 do not.
  EXPECT_TRUE(NewFlow().WriteUninstallValue("Long", std::string(129, 'x')));
  EXPECT_TRUE(NewFlow().ReadUninstallValue("Long", value));
  auto key = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kUninstall);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->WriteString("Long", std::string(130, 'x')));
  EXPECT_FALSE(NewFlow().ReadUninstallValue("Long", value));
  EXPECT_FALSE(NewFlow().WriteUninstallValue("Longer", std::string(130, 'x')));
  // A store that refuses writes fails the write and counts as no failure.
  const std::string blocked = registry_.File("blocked");
  testing_support::WriteFile(blocked, "not a folder");
  ScopedSettings broken(testing_support::RegistryIn(blocked));
  EXPECT_FALSE(NewFlow().WriteUninstallValue("Other", "x"));
  EXPECT_FALSE(NewFlow().AddRequestTooMuchTimes());
  EXPECT_FALSE(NewFlow().IsForbidCdn());
}

TEST_F(SourceSelectionTest, DownloadPageNamesAnExtraAddress) {
  const std::string package = services_.origin() + "/extra/veltra.exe";
  services_.SetBody("/extra/veltra.exe", "MZ package");
  struct Case {
    const char* name;
    std::string page;
    std::string result;
    size_t package_requests;
  };
  const std::string far_away(250000, ' ');
  const std::string near(199999 - 13 - package.size() - 1 - 10, ' ');
  const Case cases[] = {
      {"marker and a live address", "<a data-dl-url='" + package + "'>get</a>", package, 1},
      {"no marker", "<a href='" + package + "'>get</a>", "", 0},
      {"empty value", "<a data-dl-url=''>get</a>", "", 0},
      {"no closing apostrophe", "<a data-dl-url='" + package, "", 0},
      {"address that does not answer", "<a data-dl-url='http://127.0.0.1:9/x.exe'>", "", 0},
      {"address of another scheme", "<a data-dl-url='file:///etc/passwd'>", "", 0},
      {"marker beyond the bytes looked at", far_away + "data-dl-url='" + package + "'", "", 0},
      {"marker just inside them", near + "data-dl-url='" + package + "'", package, 1},
  };
  for (const Case& c : cases) {
    services_.ClearRequests();
    services_.SetBody("/download/page", c.page, "text/html");
    wnd_.session().config()->Cnet_download_url = services_.origin() + "/download/page";
    EXPECT_EQ(NewFlow().GetDownloadUrlFromPage(), c.result) << c.name;
    EXPECT_EQ(services_.Count("/download/page"), 1u) << c.name;
    EXPECT_EQ(services_.Count("/extra/veltra.exe"), c.package_requests) << c.name;
    if (c.package_requests > 0) {
      EXPECT_EQ(services_.Requests("/extra/veltra.exe")[0].method, "HEAD") << c.name;
    }
  }
  services_.ClearRequests();
  wnd_.session().config()->Cnet_download_url.clear();
  EXPECT_EQ(NewFlow().GetDownloadUrlFromPage(), "");
  EXPECT_TRUE(services_.Requests().empty());
}

TEST_F(SourceSelectionTest, AnyPageSizeHoldsNoMoreThanTheBuffer) {
  // 5 MB of page: read, cut to the buffer, no marker found, no failure.
  services_.SetBody("/download/page", std::string(5 * 1024 * 1024, 'p'), "text/html");
  wnd_.session().config()->Cnet_download_url = services_.origin() + "/download/page";
  EXPECT_EQ(NewFlow().GetDownloadUrlFromPage(), "");
  // The transfer tool keeps only what fits and calls that a success.
  std::string buffer(1000, '\x7f');
  EXPECT_EQ(CLibcurlTool().getContent(wnd_.session().config()->Cnet_download_url, buffer.data(), 100), CURLE_OK);
  EXPECT_EQ(std::string(buffer.c_str()), std::string(99, 'p'));
  EXPECT_EQ(buffer[100], '\x7f');
}

TEST_F(SourceSelectionTest, DeleteDownloadFilesRemovesThePackageAndItsTaskFile) {
  std::string folder;
  ASSERT_TRUE(wnd_.PrepareDownloadFolder(folder));
  const std::string package = folder + wnd_.GetPackageFileName();
  for (const char* suffix : {"", ".xml", ".db", ".log"}) {
    testing_support::WriteFile(package + suffix, "x");
  }
  wnd_.DeleteDownloadFiles();
  EXPECT_FALSE(std::filesystem::exists(package));
  EXPECT_FALSE(std::filesystem::exists(package + ".xml"));
  EXPECT_TRUE(std::filesystem::exists(package + ".db"));
  EXPECT_TRUE(std::filesystem::exists(package + ".log"));
  wnd_.DeleteDownloadFiles();  // nothing left to delete: no harm
  EXPECT_TRUE(std::filesystem::exists(package + ".db"));

  // A refused package name deletes nothing, not even the folder's content.
  wnd_.session().config()->Software_version = "/../../x";
  wnd_.DeleteDownloadFiles();
  EXPECT_TRUE(std::filesystem::exists(package + ".db"));
}

// An in-memory desktop settings store of this test program, chosen before
// any test runs: GSettings keeps the store it finds first, and every
// transfer of the other tests reads the desktop's proxy settings.
const bool kMemorySettingsStore = ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0;

class ProxyLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kMemorySettingsStore); }
  void SetProxyMode(const char* mode, const char* url) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "the desktop's proxy schema is not installed";
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.system.proxy");
    g_settings_set_string(settings, "mode", mode);
    g_settings_set_string(settings, "autoconfig-url", url);
    g_object_unref(settings);
  }
  ScopedEnv vars_[6] = {{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                        {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                        {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}};
  InstallUIMainWnd wnd_;
};

TEST_F(ProxyLogTest, LogsEachConfiguredItemAndReturnsTheLastOnesNumber) {
  SetProxyMode("none", "");
  {
    engine_test::LogCapture log;
    EXPECT_EQ(InstallFlow::GetIEProxyConfig(), 0);
    EXPECT_EQ(log.Count(" Get proxy: 1, 0"), 1);
    EXPECT_EQ(log.Count(" Proxy info"), 0);
  }
  {
    ScopedEnv http("http_proxy", "proxy.example.test:3128");
    ScopedEnv https("HTTPS_PROXY", "secure.example.test:3129");
    ScopedEnv bypass("NO_PROXY", "localhost,.internal");
    engine_test::LogCapture log;
    EXPECT_EQ(InstallFlow::GetIEProxyConfig(), 3);
    EXPECT_EQ(log.Count(" Proxy info1: "), 0);
    EXPECT_EQ(log.Count(" Proxy info2: http=proxy.example.test:3128;https=secure.example.test:3129"), 1);
    EXPECT_EQ(log.Count(" Proxy info3: localhost,.internal"), 1);
  }
  {
    ScopedEnv https("https_proxy", "secure.example.test:3129");
    engine_test::LogCapture log;
    EXPECT_EQ(InstallFlow::GetIEProxyConfig(), 2);
    EXPECT_EQ(log.Count(" Proxy info2: https=secure.example.test:3129"), 1);
  }
  {
    // A proxy's credentials never reach the log.
    ScopedEnv http("http_proxy", "http://alice:s3cret@proxy.example.test:3128");
    ScopedEnv https("https_proxy", "bob:pa55word@secure.example.test:3129");
    engine_test::LogCapture log;
    EXPECT_EQ(InstallFlow::GetIEProxyConfig(), 2);
    EXPECT_EQ(log.Count(" Proxy info2: http=http://***@proxy.example.test:3128;https=***@secure.example.test:3129"), 1)
        << log.Text();
    EXPECT_EQ(log.Count("s3cret"), 0);
    EXPECT_EQ(log.Count("pa55word"), 0);
    EXPECT_EQ(log.Count("alice"), 0);
  }
  SetProxyMode("auto", "http://user:secret@wpad.example.test/proxy.pac");
  {
    engine_test::LogCapture log;
    EXPECT_EQ(InstallFlow::GetIEProxyConfig(), 1);
    EXPECT_EQ(log.Count(" Proxy info1: http://***@wpad.example.test/proxy.pac"), 1) << log.Text();
  }
  SetProxyMode("auto", "http://wpad.example.test/proxy.pac");
  {
    engine_test::LogCapture log;
    EXPECT_EQ(InstallFlow::GetIEProxyConfig(), 1);
    EXPECT_EQ(log.Count(" Proxy info1: http://wpad.example.test/proxy.pac"), 1);
  }
  // A script address outside "auto" mode is not in force.
  SetProxyMode("manual", "http://wpad.example.test/proxy.pac");
  EXPECT_EQ(InstallFlow::GetIEProxyConfig(), 0);
}

// Without the desktop's proxy settings the query reports its failure with
// the system's code; the environment's lists are still logged, without the
// credentials a proxy address may carry. (A process of its own: the
// desktop settings are looked up once per process.)
TEST_F(ProxyLogTest, WithoutDesktopSettingsTheQueryFailsWithItsCodeAndHidesCredentials) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir empty;
  ScopedEnv data_dirs("XDG_DATA_DIRS", empty.path());
  ScopedEnv data_home("XDG_DATA_HOME", empty.path());
  ScopedEnv schema_dir("GSETTINGS_SCHEMA_DIR", std::nullopt);
  ScopedEnv http("http_proxy", "http://user:secret@proxy.example.test:3128");
  ScopedEnv https("https_proxy", "agent:pass@word@secure.example.test:3129");
  EXPECT_EXIT(
      {
        engine_test::LogCapture log;
        const int result = InstallFlow::GetIEProxyConfig();
        const std::string text = log.Text();
        const bool ok = result == 2 && log.Count(" Get proxy: 0, 2") == 1 &&
                        log.Count(" Proxy info2: http=http://***@proxy.example.test:3128;"
                                  "https=***@secure.example.test:3129") == 1 &&
                        text.find("secret") == std::string::npos && text.find("pass") == std::string::npos;
        if (!ok) std::fprintf(stderr, "result %d, log:\n%s", result, text.c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProxyEnvironment, TransfersGoThroughTheUsersProxy) {
  FakeServices origin;
  origin.SetBody("/package.bin", "bytes through the proxy");
  system_test::ForwardProxy proxy;
  ScopedEnv http("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  std::string buffer(4096, '\0');
  const std::string url = origin.origin() + "/package.bin";
  EXPECT_EQ(CLibcurlTool().getContent(url, buffer.data(), buffer.size()), CURLE_OK);
  EXPECT_EQ(std::string(buffer.c_str()), "bytes through the proxy");
  EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{"GET " + url + " HTTP/1.1"});
  EXPECT_EQ(origin.Count("/package.bin"), 1u);

  // The bypass list is honoured too.
  ScopedEnv bypass("no_proxy", "127.0.0.1");
  EXPECT_EQ(CLibcurlTool().getContent(url, buffer.data(), buffer.size()), CURLE_OK);
  EXPECT_EQ(proxy.RequestLines().size(), 1u);
  EXPECT_EQ(origin.Count("/package.bin"), 2u);
}

}  // namespace
