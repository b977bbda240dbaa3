// One copy per product: a downloader branded for another product runs
// beside the first, while a second copy of either product is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "branding_test_support.h"
#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::Installation;

// Holds one Installation for both products: they share its home, temporary folder and registry
// store, so separate folders cannot be what lets them run side by side.
class OtherProductE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
  std::string Output() const { return testing_support::ReadFile(run_.output_file()); }
  Installation run_;
};

TEST_F(OtherProductE2eTest, AnotherDownloaderIdRunsBesideTheFirstAndSecondCopiesAreRefused) {
  const std::string original = run_.program;
  const std::string branded = run_.root() + "/tessaline-downloader";
  branding_testing::MakeSecondProductSkin(run_.root() + "/tessaline-skin");
  std::string error;
  ASSERT_TRUE(e2e::BrandDownloader(run_.root() + "/tessaline-skin", branded, &error)) << error;

  auto first = run_.Start();
  ASSERT_TRUE(first->WaitForWindow(20s)) << Output();
  // The next start takes this path; the first process keeps running from the original one.
  run_.program = branded;
  auto other = run_.Start();
  ASSERT_TRUE(other->WaitForWindow(20s)) << "the other product was refused\n" << Output();
  // Checked only once the second window is up, so a start that ended the first copy shows here.
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(other->Running());
  EXPECT_NE(first->Window(), other->Window());

  // A second copy of either product hands over and ends without a window.
  for (const std::string& program : {original, branded}) {
    SCOPED_TRACE(program);
    run_.program = program;
    auto again = run_.Start();
    // An empty status means the 15 seconds passed with the process still running.
    const auto status = again->WaitForExit(15s);
    ASSERT_TRUE(status) << "a second copy of the same product kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(e2e::WindowsOfProcess(again->pid(), false).empty());
  }
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(other->Running());

  // Each asked for its own product.
  std::string logs;
  // Both products log below the same temporary folder, so the logs are joined and searched for
  // both ids.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run_.temp())) {
    if (entry.path().extension() == ".log") logs += testing_support::ReadFile(entry.path().string());
  }
  // The space after the id keeps 555 from matching a longer number such as 5550.
  EXPECT_NE(logs.find(" Request For Product Config -- [Downloader Id]: 555 "), std::string::npos) << logs;
  EXPECT_NE(logs.find(" Request For Product Config -- [Downloader Id]: 192 "), std::string::npos) << logs;

  for (auto* app : {first.get(), other.get()}) {
    app->SendCloseRequest();
    // An empty status differs from 0, so a timeout fails here too.
    EXPECT_EQ(app->WaitForExit(15s), 0);
  }
}

}  // namespace
