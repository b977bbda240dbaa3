// A second product made only as PUBLISHING.md says: "Acme Notes 3.1.0" with
// its own skin (another name, another maker, English shown), its own
// certificate authority, a shell-script ".run" setup package signed with
// sign-package, its configuration answered by the web-log service's
// /QueryDownloader (its site is not one of the update service's), branded
// with downloader-brand, which carries its settings file (services and the
// publisher's root) in the one branded file. That file, run alone with no
// settings file beside it, installs by real clicks and unattended. Its setup
// failing with a non-zero status ends on the failure page.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "branding_test_support.h"
#include "FuntionImpl/installed_product/firewall.h"
#include "e2e_support.h"
#include "platform/registry.h"
#include "signing_fixture.h"

namespace {

using namespace std::chrono_literals;
using branding_testing::Quote;
using branding_testing::ReplaceInFile;
using e2e::Installation;
using e2e::LayoutMirror;
namespace fs = std::filesystem;

constexpr int kEnglish = 0;
constexpr const char* kPackagePath = "/acme/notes/AcmeNotes_Setup.run";

// The setup package: a shell script taking the installer's switches. It ends
// with "exit", so the shell never reads the signature appended after it.
constexpr const char* kSetupScript = R"(#!/bin/sh
# Acme Notes 3.1.0 setup: installs the product into the folder of /DIR=.
dir=
for arg in "$@"; do
  case $arg in
    /DIR=*) dir=${arg#/DIR=} ;;
  esac
done
[ -n "$dir" ] || exit 1
[ "${ACME_SETUP_EXIT:-0}" = 0 ] || exit "$ACME_SETUP_EXIT"
mkdir -p "$dir" || exit 2
cat > "$dir/acme-notes" <<'PRODUCT'
#!/bin/sh
date >> "$(dirname "$0")/launched.log"
PRODUCT
chmod 755 "$dir/acme-notes" || exit 3
exit 0
)";

// What `md5sum` prints for the package.
std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

// The skin, step by step as the guide's "The skin" says.
void MakeAcmeSkin(const std::string& folder) {
  branding_testing::CopyProjectSkin(folder);
  const std::string configuration = folder + "/configure/configure.xml";
  const struct {
    const char* label;
    const char* from;
    const char* to;
  } values[] = {
      {"Downloader_id", "192", "601"},
      {"Site_id", "127", "205"},
      {"Software_name", "MorvenneClipforge", "AcmeNotes"},
      {"Software_version", "1.0.0.0", "3.1.0.0"},
      {"Process_name", "VeltraVideoConverter.exe", "acme-notes"},
  };
  for (const auto& v : values) {
    const std::string label = std::string("name=\"") + v.label + "\" text=\"";
    EXPECT_EQ(ReplaceInFile(configuration, label + v.from + "\"", label + v.to + "\""), 1) << v.label;
  }
  EXPECT_EQ(ReplaceInFile(configuration, "https://download.glimmerbay.example/downloads/extra/MorvenneClipforge_Setup.exe",
                          "https://downloads.acme.example/notes/AcmeNotes_Setup.run"),
            2);
  // The maker's identity.
  EXPECT_EQ(ReplaceInFile(configuration, "  </VerticalLayout>",
                          "    <Label name=\"Maker_folder\" text=\"Acme\" />\n"
                          "    <Label name=\"Window_title\" text=\"Acme Notes 3.1\" />\n"
                          "    <Label name=\"Maker_registry_key\" text=\"SOFTWARE\\Acme\\Downloader\" />\n"
                          "    <Label name=\"Firewall_entry_name\" text=\"Acme Notes setup\" />\n"
                          "  </VerticalLayout>"),
            1);
  // The product's and the maker's names in every text: languages, licences,
  // layouts.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".xml" && entry.path() != configuration) {
      ReplaceInFile(entry.path().string(), "MorvenneClipforge", "Acme Notes");
      ReplaceInFile(entry.path().string(), "Glimmerbay", "Acme");
    }
  }
  // English is shown in the language list beside Simplified Chinese.
  EXPECT_EQ(ReplaceInFile(folder + "/InstallSetting.xml", "tooltip=\"English\" visible=\"false\"", "tooltip=\"English\""),
            1);
}

class PublisherGuideE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The publisher's own certificate authority and code-signing certificate.
    pki_ = std::make_unique<testing_support::TestPki>(work_.path(), "acme");
    const std::string package = work_.File("AcmeNotes_Setup.run");
    testing_support::WriteFile(package, kSetupScript);
    ASSERT_TRUE(testing_support::SignWithTool(SIGN_PACKAGE, pki_->signer(), package));
    package_ = testing_support::ReadFile(package);
    const std::string url = run_.packages().Url(kPackagePath);
    run_.packages().AddFile(kPackagePath, package_);

    // The configuration service's answer: the block of the guide's example.
    run_.services().SetDownloaderBlock(
        "<Downloader><Downloader_id>601</Downloader_id><Software_id>0</Software_id><Site_id>205</Site_id>"
        "<Downloader_type>1</Downloader_type><Software_name>AcmeNotes</Software_name>"
        "<Software_version>3.1.0.0</Software_version><Process_name>acme-notes</Process_name>"
        "<Download_url>" + url + "</Download_url><Extra_download_url>" + url + "</Extra_download_url>"
        "<Md5>" + Md5Hex(package_) + "</Md5><Filesize>" + std::to_string(package_.size()) +
        "</Filesize></Downloader>");
    // The settings file the downloader carries: the services of the run and
    // the publisher's root in trusted_publishers, named beside the file.
    fs::copy_file(pki_->root_cert(), work_.File("acme-publisher.pem"));
    std::string text = testing_support::ReadFile(run_.root() + "/downloader.conf");
    const size_t at = text.find("trusted_publishers = ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find('\n', at) - at, "trusted_publishers = acme-publisher.pem");
    testing_support::WriteFile(work_.File("acme.conf"), text);

    // The skin passes the check, and the branded downloader is made.
    MakeAcmeSkin(work_.File("acme-skin"));
    const auto check = branding_testing::RunCommand(Quote(DOWNLOADER_SKIN_EXE) + " check " + Quote(work_.File("acme-skin")),
                                                    work_.File("check.txt"));
    ASSERT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(check.output.find(" names "), std::string::npos) << "no text names another product or maker\n"
                                                               << check.output;
    EXPECT_EQ(check.output.find(" is missing"), std::string::npos) << check.output;
    // Alone in a folder of its own: no settings file beside it, and none
    // named by DOWNLOADER_CONF.
    const std::string shipped = run_.root() + "/shipped";
    fs::create_directories(shipped);
    ::chmod(shipped.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(e2e::BrandDownloader(work_.File("acme-skin"), shipped + "/AcmeNotes_Setup", &error,
                                     work_.File("acme.conf")))
        << error;
    const auto verified = branding_testing::RunCommand(
        Quote(DOWNLOADER_BRAND_EXE) + " --verify " + Quote(shipped + "/AcmeNotes_Setup"), work_.File("verify.txt"));
    ASSERT_EQ(verified.exit_code, 0) << verified.output;
    EXPECT_NE(verified.output.find("\ncarries trusted_publishers: 1 certificate: CN=acme Root CA,O=Downloader Tests\n"),
              std::string::npos)
        << verified.output;
    run_.program = shipped + "/AcmeNotes_Setup";
    run_.extra_env["DOWNLOADER_CONF"] = "";
  }

  // The run read no settings but those the program carries.
  void ExpectCarriedSettingsAlone() {
    EXPECT_NE(Log().find(" Deployment settings from: the program's own settings\n"), std::string::npos) << Log();
  }

  std::string Output() const { return testing_support::ReadFile(run_.output_file()); }
  // The program's log beside the package: AcmeNotes_Setup3.1.0.0.run.log.
  std::string LogFile() const {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(run_.root(), ec)) {
      if (entry.path().filename() == "AcmeNotes_Setup3.1.0.0.run.log") return entry.path().string();
    }
    return {};
  }
  std::string Log() const {
    const std::string file = LogFile();
    return file.empty() ? std::string() : testing_support::ReadFile(file);
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return e2e::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
  }
  std::string InstallDir() const { return run_.home() + "/.local/opt/Acme/AcmeNotes"; }

  testing_support::TempDir work_;
  std::unique_ptr<testing_support::TestPki> pki_;
  std::string package_;
  Installation run_;
};

TEST_F(PublisherGuideE2eTest, TheSecondProductInstallsByClicksAndStarts) {
  LayoutMirror layout(kEnglish);
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  EXPECT_EQ(app->Title(), "Acme Notes 3.1");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("acme_setting_page_en")));

  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForLog(" Install Totally Take ", 90s)) << Log() << Output();
  EXPECT_NE(Log().find("/DIR=\"" + InstallDir() + "\""), std::string::npos) << Log();
  EXPECT_TRUE(fs::exists(InstallDir() + "/acme-notes")) << Log();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("acme_finish_page_en")));

  // The configuration came from the web-log service with 8-digit ids; the
  // update service was not asked for this site.
  const auto queries = run_.services().Requests("/QueryDownloader");
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries[0].query, "LanguageId=00001033&SoftWareID=00000601&SiteID=00000205");
  EXPECT_EQ(run_.services().Count(fakes::FakeServices::kUpdateQueryPath), 0u);
  EXPECT_GT(run_.packages().CountRequests("GET", kPackagePath), 0);

  // The firewall entry carries the maker's name from the skin, not the
  // original maker's.
  {
    testing_support::ScopedSettings registry(testing_support::RegistryIn(run_.registry()));
    const std::string program = fs::canonical(run_.program).string();
    const auto firewall = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kFirewallListKey);
    ASSERT_TRUE(firewall);
    EXPECT_EQ(firewall->ReadString(program), program + ":*:Enabled:Acme Notes setup");
  }

  // Start runs the installed product and the downloader ends.
  layout.SelectPage("page_layout", 1);
  app->Click(layout.Centre("start_app"));
  const auto status = app->WaitForExit(30s);
  ASSERT_TRUE(status) << Output();
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(e2e::WaitFor([&] { return fs::exists(InstallDir() + "/launched.log"); }, 10s))
      << "the product did not run";
  ExpectCarriedSettingsAlone();
}

TEST_F(PublisherGuideE2eTest, TheBrandedFileAloneInstallsUnattended) {
  auto app = run_.Start({"--unattended"});
  const auto status = app->WaitForExit(150s);
  ASSERT_TRUE(status) << Output();
  EXPECT_EQ(*status, 0) << Output() << Log();
  EXPECT_TRUE(fs::exists(InstallDir() + "/acme-notes")) << Log();
  ExpectCarriedSettingsAlone();
  EXPECT_GT(run_.packages().CountRequests("GET", kPackagePath), 0);
}

// The centre pixel of the improvement box's images (skin/skin/checkbox_p.png
// and checkbox_h.png), as the window shows them.
constexpr uint32_t kTickedCentre = 0x1F9E63;
constexpr uint32_t kUntickedCentre = 0xFFFFFF;

// The user also unticks the improvement plan: the report of that choice is
// the last request the services see, the failure's reports and the close
// included.
TEST_F(PublisherGuideE2eTest, ASetupThatFailsEndsOnTheFailurePage) {
  run_.extra_env["ACME_SETUP_EXIT"] = "5";
  LayoutMirror layout(kEnglish);
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(20s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  app->Click(layout.Centre("install_setting"));
  ASSERT_TRUE(app->WaitForWindowHeight(560, 5s)) << "the settings panel did not open";
  layout.SetHeight(560);
  // The window takes its new size before the panel's controls are laid out
  // at it: a click right away can land on nothing. The box's own pixels say
  // when it is there, and when the click has unticked it (the skin's ticked
  // image is green at its centre, the unticked one white).
  const toolkit::Point box = layout.Centre("agree_improvement_checkbox");
  ASSERT_TRUE(e2e::WaitFor([&] { return app->PixelAt(box) == kTickedCentre; }, 5s))
      << "the ticked box is not drawn: " << std::hex << app->PixelAt(box);
  app->Click(box);
  ASSERT_TRUE(e2e::WaitFor([&] { return app->PixelAt(box) == kUntickedCentre; }, 5s))
      << "the box was not unticked: " << std::hex << app->PixelAt(box);
  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForLog(" [Error]: the installer failed with exit status 5", 90s)) << Log() << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(app->OtherWindow(), 0u);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("acme_installer_failed_page_en")));
  EXPECT_FALSE(fs::exists(InstallDir() + "/acme-notes"));
  EXPECT_EQ(Log().find(" Install Totally Take "), std::string::npos) << Log();
  app->SendCloseRequest();
  EXPECT_EQ(app->WaitForExit(15s), 0);

  const auto events = run_.AnalyticsEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "Other/ImprovementPlan/Disabled") << ::testing::PrintToString(events);
  const auto requests = run_.services().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, fakes::FakeServices::kCollectPath) << requests.back().target;
}

}  // namespace
