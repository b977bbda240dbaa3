// A second product made only as PUBLISHING.md says: "Acme Notes 3.1.0" with
// its own skin (another name, another maker, English shown) checked with
// downloader-skin, its own certificate authority, a shell-script ".run"
// setup package signed with sign-package (and its signature verified by
// it), its configuration answered by the web-log service's /QueryDownloader
// (its site is not one of the update service's), branded with
// downloader-brand, which carries its settings file (services and the
// publisher's root) and its icon in the one branded file. That file, run
// alone with no settings file beside it, installs by real clicks and
// unattended, and refuses a package another company signed. Its setup
// failing with a non-zero status ends on the failure page.
//
// PublisherGuideE2eTest works with the normal build's tools and program;
// ReleasePublisherGuideE2eTest follows the guide's main path, with the
// release's dist/ (its tools and the downloader they brand), the package
// served by nginx over HTTPS (its CA carried in ca_bundle), and runs the
// branded file inside a minimal Debian root (release_root.h; skipped
// unless scripts/release/e2e.sh names one).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "FuntionImpl/installed_product/firewall.h"
#include "branding_test_support.h"
#include "e2e_support.h"
#include "engine_test_support.h"
#include "https_package_site.h"
#include "platform/registry.h"
#include "release_root.h"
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

// The publisher's tools and the downloader they brand.
struct PublisherKit {
  std::string downloader;
  std::string brand;
  std::string skin;
  std::string sign;
};

class PublisherGuideE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    Publish({DOWNLOADER_EXE, DOWNLOADER_BRAND_EXE, DOWNLOADER_SKIN_EXE, SIGN_PACKAGE});
  }

  // Serves `content` at `path`; its address, or empty (and why in `error`).
  virtual std::optional<std::string> ServeFile(const std::string& path, const std::string& content,
                                               std::string* /*error*/) {
    run_.packages().AddFile(path, content);
    return run_.packages().Url(path);
  }
  // Makes the run start the shipped file.
  virtual void StartShipped(const std::string& shipped) { run_.program = shipped; }

  // The guide's steps with the kit's tools: the certificate authority, the
  // signed and verified setup, served and announced by the configuration
  // service, the settings file, the skin and its check, the branded file
  // and its check; the branded file is then the one file shipped, alone in
  // a folder of its own, and runs without DOWNLOADER_CONF.
  void Publish(const PublisherKit& kit) {
    using branding_testing::RunCommand;
    kit_ = kit;
    // The publisher's own certificate authority and code-signing certificate.
    pki_ = std::make_unique<testing_support::TestPki>(work_.path(), "acme");
    const std::string package = work_.File("AcmeNotes_Setup.run");
    testing_support::WriteFile(package, kSetupScript);
    ASSERT_TRUE(testing_support::SignWithTool(kit.sign, pki_->signer(), package));
    const auto signature = RunCommand(Quote(kit.sign) + " verify " + Quote(package) + " --trusted " +
                                          Quote(pki_->root_cert()),
                                      work_.File("sign-verify.txt"));
    ASSERT_EQ(signature.exit_code, 0) << signature.output;
    ServeSetup(testing_support::ReadFile(package));
    if (HasFatalFailure()) return;

    // The settings file the downloader carries: the services of the run and
    // the publisher's root in trusted_publishers, named beside the file.
    fs::copy_file(pki_->root_cert(), work_.File("acme-publisher.pem"));
    std::string text = testing_support::ReadFile(run_.root() + "/downloader.conf");
    const size_t at = text.find("trusted_publishers = ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find('\n', at) - at, "trusted_publishers = acme-publisher.pem");
    testing_support::WriteFile(work_.File("acme.conf"), text);

    // The skin passes the check, and the branded downloader is made, with
    // the product's logo as its icon.
    const std::string skin = work_.File("acme-skin");
    MakeAcmeSkin(skin);
    const auto check = RunCommand(Quote(kit.skin) + " check " + Quote(skin), work_.File("check.txt"));
    ASSERT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(check.output.find(" names "), std::string::npos) << "no text names another product or maker\n"
                                                               << check.output;
    EXPECT_EQ(check.output.find(" is missing"), std::string::npos) << check.output;
    const std::string branded = work_.File("AcmeNotes_Setup");
    const auto brand = RunCommand(Quote(kit.brand) + " " + Quote(kit.downloader) + " " + Quote(skin) + " " +
                                      Quote(branded) + " --icon " + Quote(skin + "/skin/logo.png") + " --conf " +
                                      Quote(work_.File("acme.conf")),
                                  work_.File("brand.txt"));
    ASSERT_EQ(brand.exit_code, 0) << brand.output;
    verified_ = RunCommand(Quote(kit.brand) + " --verify " + Quote(branded), work_.File("verify.txt"));
    ASSERT_EQ(verified_.exit_code, 0) << verified_.output;
    EXPECT_NE(verified_.output.find(", own icon\n"), std::string::npos) << verified_.output;
    EXPECT_NE(verified_.output.find("\ncarries trusted_publishers: 1 certificate: CN=acme Root CA,O=Downloader Tests\n"),
              std::string::npos)
        << verified_.output;

    // Alone in a folder of its own: no settings file beside it, and none
    // named by DOWNLOADER_CONF.
    const std::string folder = run_.root() + "/shipped";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    shipped_ = folder + "/AcmeNotes_Setup";
    fs::copy_file(branded, shipped_);
    ::chmod(shipped_.c_str(), 0755);
    StartShipped(shipped_);
    run_.extra_env["DOWNLOADER_CONF"] = "";
  }

  // Serves `package` as the setup and has the configuration service
  // announce it (the block of the guide's example) with its MD5 and size.
  void ServeSetup(const std::string& package) {
    std::string error;
    const std::optional<std::string> url = ServeFile(kPackagePath, package, &error);
    ASSERT_TRUE(url) << error;
    package_url_ = *url;
    run_.services().SetDownloaderBlock(
        "<Downloader><Downloader_id>601</Downloader_id><Software_id>0</Software_id><Site_id>205</Site_id>"
        "<Downloader_type>1</Downloader_type><Software_name>AcmeNotes</Software_name>"
        "<Software_version>3.1.0.0</Software_version><Process_name>acme-notes</Process_name>"
        "<Download_url>" + *url + "</Download_url><Extra_download_url>" + *url + "</Extra_download_url>"
        "<Md5>" + engine_test::Md5Of(package) + "</Md5><Filesize>" + std::to_string(package.size()) +
        "</Filesize></Downloader>");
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

  // Real clicks install the product (screenshots named after `name`), the
  // firewall entry names the maker, and Start runs the installed product.
  void InstallsByClicksAndStarts(const std::string& name) {
    LayoutMirror layout(kEnglish);
    auto app = run_.Start();
    ASSERT_TRUE(app->WaitForWindow(30s)) << Output();
    ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
    EXPECT_EQ(app->Title(), "Acme Notes 3.1");
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath(name + "_setting_page_en")));

    app->Click(layout.Centre("install_btn"));
    ASSERT_TRUE(WaitForLog(" Install Totally Take ", 90s)) << Log() << Output();
    EXPECT_NE(Log().find(package_url_), std::string::npos) << "not downloaded from " << package_url_ << "\n" << Log();
    EXPECT_NE(Log().find(" VerifyEmbeddedSignature result is 0,"), std::string::npos) << Log();
    EXPECT_NE(Log().find("/DIR=\"" + InstallDir() + "\""), std::string::npos) << Log();
    EXPECT_TRUE(fs::exists(InstallDir() + "/acme-notes")) << Log();
    ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath(name + "_finish_page_en")));

    // The configuration came from the web-log service with 8-digit ids; the
    // update service was not asked for this site.
    const auto queries = run_.services().Requests("/QueryDownloader");
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0].query, "LanguageId=00001033&SoftWareID=00000601&SiteID=00000205");
    EXPECT_EQ(run_.services().Count(fakes::FakeServices::kUpdateQueryPath), 0u);

    // The firewall entry carries the maker's name from the skin, not the
    // original maker's.
    {
      testing_support::ScopedSettings registry(testing_support::RegistryIn(run_.registry()));
      const std::string program = fs::canonical(shipped_).string();
      const auto firewall = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kFirewallListKey);
      ASSERT_TRUE(firewall);
      EXPECT_EQ(firewall->ReadString(program), program + ":*:Enabled:Acme Notes setup");
    }

    // Start runs the installed product and the downloader ends.
    ASSERT_NO_FATAL_FAILURE(e2e::StartsTheProduct(*app, layout, InstallDir() + "/launched.log", run_.output_file()));
    ExpectCarriedSettingsAlone();
  }

  void InstallsUnattended() {
    auto app = run_.Start({"--unattended"});
    const auto status = app->WaitForExit(150s);
    ASSERT_TRUE(status) << Output();
    EXPECT_EQ(*status, e2e::unattended_status::kInstalled) << Output() << Log();
    EXPECT_TRUE(fs::exists(InstallDir() + "/acme-notes")) << Log();
    EXPECT_NE(Log().find(" VerifyEmbeddedSignature result is 0,"), std::string::npos) << Log();
    ExpectCarriedSettingsAlone();
  }

  // The same setup signed by another company, whose own root is not the
  // publisher's: the carried trusted publishers refuse it, and nothing of
  // the attempt stays.
  void RefusesAnotherCompanysPackage() {
    const testing_support::TestPki other(work_.path(), "other");
    const std::string package = work_.File("Other_Setup.run");
    testing_support::WriteFile(package, kSetupScript);
    ASSERT_TRUE(testing_support::SignWithTool(kit_.sign, other.signer(), package));
    ServeSetup(testing_support::ReadFile(package));
    if (HasFatalFailure()) return;
    auto app = run_.Start({"--unattended"});
    const auto status = app->WaitForExit(150s);
    ASSERT_TRUE(status) << Output();
    EXPECT_EQ(*status, e2e::unattended_status::kVerificationFailed) << Output() << Log();
    EXPECT_NE(Log().find("the package is not the publisher's"), std::string::npos) << Log();
    EXPECT_EQ(Log().find(" [Start Install CmdLine]: "), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(InstallDir())) << "the empty install folder stayed";
    ExpectCarriedSettingsAlone();
  }

  testing_support::TempDir work_;
  PublisherKit kit_;
  std::unique_ptr<testing_support::TestPki> pki_;
  std::string package_url_;
  branding_testing::CommandResult verified_;
  std::string shipped_;
  Installation run_;
};

TEST_F(PublisherGuideE2eTest, TheSecondProductInstallsByClicksAndStarts) { InstallsByClicksAndStarts("acme"); }

TEST_F(PublisherGuideE2eTest, TheBrandedFileAloneInstallsUnattended) { InstallsUnattended(); }

TEST_F(PublisherGuideE2eTest, TheBrandedFileAloneRefusesAnotherCompanysPackage) { RefusesAnotherCompanysPackage(); }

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

// The guide's main path: the release's own tools and downloader, the
// package over HTTPS, the branded file run inside the Debian root.
class ReleasePublisherGuideE2eTest : public PublisherGuideE2eTest {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    std::string missing;
    release_ = e2e::ReleaseFromEnvironment(&missing);
    if (!release_) GTEST_SKIP() << missing;
    // nginx with a certificate of a test CA, named by ca_bundle in the run's
    // settings the publisher's settings file starts from.
    site_ = std::make_unique<e2e::HttpsPackageSite>(run_);
    ASSERT_TRUE(site_->ok());
    Publish({release_->downloader, release_->Tool("downloader-brand"), release_->Tool("downloader-skin"),
             release_->Tool("sign-package")});
    if (HasFatalFailure()) return;
    EXPECT_NE(verified_.output.find("\ncarries ca_bundle: 1 certificate: CN=Downloader Test CA\n"), std::string::npos)
        << verified_.output;
  }

  std::optional<std::string> ServeFile(const std::string& path, const std::string& content,
                                       std::string* error) override {
    return site_->Publish(path, content, error);
  }
  void StartShipped(const std::string& shipped) override { e2e::StartInRoot(run_, release_->root, shipped); }

  std::optional<e2e::ReleaseUnderTest> release_;
  std::unique_ptr<e2e::HttpsPackageSite> site_;
};

TEST_F(ReleasePublisherGuideE2eTest, TheBrandedReleaseFileAloneInstallsByClicksAndStarts) {
  InstallsByClicksAndStarts("release_acme");
}

TEST_F(ReleasePublisherGuideE2eTest, TheBrandedReleaseFileAloneInstallsUnattended) { InstallsUnattended(); }

TEST_F(ReleasePublisherGuideE2eTest, TheBrandedReleaseFileAloneRefusesAnotherCompanysPackage) {
  RefusesAnotherCompanysPackage();
}

}  // namespace
