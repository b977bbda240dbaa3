// The release downloader in a minimal system of another Debian release
// (scripts/release/e2e.sh makes the roots and runs this under the root's own
// X server): real clicks install the signed demo package, fetched over
// verified HTTPS from nginx on this machine's loopback, and a tampered
// package is refused. Skipped unless RELEASE_ROOT and RELEASE_DOWNLOADER are
// set (release_root.h; the release demo package comes through
// RELEASE_DEMO_PACKAGE).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e_support.h"
#include "engine_test_support.h"
#include "https_package_site.h"
#include "release_root.h"

namespace {

using namespace std::chrono_literals;
using e2e::LayoutMirror;
namespace fs = std::filesystem;

constexpr int kEnglish = 0;

class ReleaseRootE2eTest : public e2e::InstallationTest {
 protected:
  void SetUp() override {
    e2e::InstallationTest::SetUp();
    if (IsSkipped()) return;
    std::string missing;
    const std::optional<e2e::ReleaseUnderTest> release = e2e::ReleaseFromEnvironment(&missing);
    if (!release) GTEST_SKIP() << missing;

    // The program runs from a copy in the test's folder.
    const std::string copy = run_.root() + "/" + fs::path(release->downloader).filename().string();
    fs::copy_file(release->downloader, copy, fs::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    e2e::StartInRoot(run_, release->root, copy);

    // nginx with a certificate of a test CA that only the settings trust.
    site_ = std::make_unique<e2e::HttpsPackageSite>(run_);
    ASSERT_TRUE(site_->ok());
  }

  // Serves `content` as the package over HTTPS and points the update
  // service's answer at it, with its MD5.
  void ServePackage(const std::string& content, const std::string& md5) {
    std::string error;
    ASSERT_TRUE(site_->Serve(content, md5, &error)) << error;
  }

  std::unique_ptr<e2e::HttpsPackageSite> site_;
};

TEST_F(ReleaseRootE2eTest, InstallsTheSignedPackageOverVerifiedHttps) {
  const e2e::DemoPackage& demo = e2e::SignedDemoPackage();
  ServePackage(demo.content, demo.md5);
  LayoutMirror layout(kEnglish);
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(30s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("release_root_setting_page")));
  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForLog(" Install Totally Take ", 90s)) << Log() << Output();
  EXPECT_TRUE(LogHas(" VerifyEmbeddedSignature result is 0,")) << Log();
  EXPECT_TRUE(fs::exists(install_dir() + "/VeltraVideoConverter.exe")) << Log();
  EXPECT_EQ(testing_support::ReadFile(Package()), demo.content);
  ASSERT_TRUE(app->Screenshot(e2e::ScreenshotPath("release_root_finish_page")));
  app->Kill();
}

TEST_F(ReleaseRootE2eTest, RefusesATamperedPackage) {
  std::string tampered = e2e::SignedDemoPackage().content;
  tampered[tampered.size() / 3] ^= 0x20;
  // The MD5 the service gives matches the tampered bytes: only the
  // signature can tell.
  ServePackage(tampered, engine_test::Md5Of(tampered));
  LayoutMirror layout(kEnglish);
  auto app = run_.Start();
  ASSERT_TRUE(app->WaitForWindow(30s)) << Output();
  ASSERT_TRUE(app->WaitForWindowHeight(360, 5s));
  app->Click(layout.Centre("install_btn"));
  ASSERT_TRUE(WaitForLog(" VerifyEmbeddedSignature result is ", 90s)) << Log() << Output();
  EXPECT_FALSE(LogHas(" VerifyEmbeddedSignature result is 0,")) << Log();
  EXPECT_TRUE(app->WaitForOtherWindow(20s)) << "no message box";
  EXPECT_FALSE(LogHas(" [Start Install CmdLine]: ")) << Log();
  EXPECT_FALSE(fs::exists(install_dir() + "/VeltraVideoConverter.exe"));
  app->Kill();
}

}  // namespace
