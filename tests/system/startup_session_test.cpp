// The start-up session on its own, without any window: the configuration's
// settling within its budget, the single-instance guard and a run's request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "Common/startup_session/configuration_labels.h"
#include "Common/startup_session/startup_session.h"
#include "fake_services.h"
#include "logging/log_setup.h"
#include "test_support.h"
#include "toolkit/skin_package.h"

namespace {

using fakes::Answer;
using fakes::FakeServices;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::ScopedSettings;
using testing_support::TempDir;
using namespace std::chrono_literals;

constexpr const char* kBlock =
    "<Downloader><Software_name>Remote Product</Software_name><Software_version>2.0</Software_version>"
    "<Download_url>http://127.0.0.1:9/remote_setup.exe</Download_url>"
    "<Extra_download_url>http://127.0.0.1:9/remote_setup.exe</Extra_download_url></Downloader>";

// Counts the calls of the session's ready handler and lets the test wait for one.
struct ReadyEvent {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  std::function<void()> Handler() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      cv.notify_all();
    };
  }
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return calls > 0; });
  }
};

class StartupSessionTest : public ::testing::Test {
 protected:
  StartupSessionTest()
      : tmp_("TMPDIR", temp_.path()),
        cache_("XDG_CACHE_HOME", temp_.File("cache")),
        home_("HOME", temp_.File("home")),
        state_("XDG_STATE_HOME", temp_.File("state")),
        conf_("DOWNLOADER_CONF", temp_.File("none.conf")) {
    services_.SetDownloaderBlock(kBlock);
    platform::Settings settings = services_.SettingsPointingHere();
    settings.registry_dir = temp_.File("registry");
    settings_ = std::make_unique<ScopedSettings>(settings);
  }
  ~StartupSessionTest() override { logging::ResetLogging(); }
  static LayoutLabels ShippedLabels() {
    std::string error;
    std::optional<LayoutLabels> labels = ReadConfigurationLabels(*toolkit::SkinPackage(), &error);
    EXPECT_TRUE(labels) << error;
    return labels.value_or(LayoutLabels{});
  }

  TempDir temp_;
  ScopedEnv tmp_;
  ScopedEnv cache_;
  ScopedEnv home_;
  ScopedEnv state_;
  ScopedEnv conf_;
  FakeServices services_;
  std::unique_ptr<ScopedSettings> settings_;
};

TEST_F(StartupSessionTest, TheShippedLabelsAreKnownAtOnceBeforeAnySettling) {
  StartupSession session(ShippedLabels());
  EXPECT_EQ(session.downloader_id(), 192);
  EXPECT_EQ(session.site_id(), 127);
  EXPECT_EQ(session.language_id(), 1033);
  EXPECT_EQ(session.gif_duration(), 3);
  EXPECT_EQ(session.need_start_flag(), 1);
  EXPECT_EQ(session.admin_flag(), 1);
  EXPECT_EQ(session.maker().window_title, "MorvenneClipforge");
  EXPECT_TRUE(session.install_root().ends_with("/Veltra")) << session.install_root();
  EXPECT_FALSE(session.settled());
  EXPECT_FALSE(session.Product().loaded);
  EXPECT_EQ(services_.Requests().size(), 0u) << "nothing is asked before the settling begins";
}

// The answer in time: the handler is called once, the settling takes the
// answer, and the log has its file with the start's lines in their order.
TEST_F(StartupSessionTest, AnAnswerInTimeIsTakenAndTheStartIsLoggedInItsPackageLog) {
  ReadyEvent ready;
  StartupSession session(ShippedLabels());
  session.BeginSettling(ready.Handler());
  session.BeginSettling(ready.Handler());  // once only
  ASSERT_TRUE(ready.Wait(20s));
  session.Settle();
  session.Settle();
  ASSERT_TRUE(session.settled());
  EXPECT_EQ(ready.calls, 1);
  EXPECT_EQ(services_.Count(FakeServices::kUpdateQueryPath), 1u);
  EXPECT_EQ(session.config()->config_source, CConfigure::kSourceDownloaderInfo);
  EXPECT_EQ(session.config()->Software_name, "Remote Product");
  EXPECT_EQ(session.product_folder_name(), "Remote Product");
  EXPECT_TRUE(session.package_folder().ends_with("/remote_setup")) << session.package_folder();
  ASSERT_FALSE(session.log_file_path().empty());
  EXPECT_EQ(session.log_file_path(), session.package_folder() + "/remote_setup2.0.exe.log");
  const std::string log = ReadFile(session.log_file_path());
  const size_t version = log.find(" Downloader version: ");
  ASSERT_NE(version, std::string::npos) << log;
  EXPECT_LT(version, log.find(" Configure Load From XML! ")) << log;
  EXPECT_EQ(log.find(" Product config not settled"), std::string::npos) << log;
}

// An answer later than the budget: the handler is called when the budget is
// spent, the layout's configuration serves, and the log says so.
TEST_F(StartupSessionTest, AnAnswerLaterThanTheBudgetIsNotWaitedFor) {
  services_.SetSlowDelay(3s);
  services_.SetAnswer(FakeServices::kUpdateQueryPath, Answer::kSlow);
  services_.SetAnswer("/QueryDownloader", Answer::kSlow);
  ReadyEvent ready;
  StartupSession session(ShippedLabels(), 200ms);
  session.BeginSettling(ready.Handler());
  ASSERT_TRUE(ready.Wait(20s));
  EXPECT_FALSE(session.settled()) << "the handler only says the settling will not wait";
  session.Settle();
  EXPECT_EQ(session.config()->config_source, CConfigure::kSourceLayout);
  EXPECT_EQ(session.config()->Software_name, "MorvenneClipforge");
  const std::string log = ReadFile(session.log_file_path());
  EXPECT_NE(log.find(" Product config not settled in 200 ms, the skin's config is used"), std::string::npos) << log;
}

// A second session of the same product is refused the guard; its refusal is
// logged after its own start lines; once the first lets go it is granted.
TEST_F(StartupSessionTest, ASecondCopyIsRefusedTheGuardUntilTheFirstLetsGo) {
  // A product of this test's own.
  const std::string id = std::to_string(getpid());
  StartupSession first(ShippedLabels());
  first.SetLabel("Downloader_id", id);
  ASSERT_TRUE(first.ClaimInstance());
  EXPECT_FALSE(first.settled()) << "a granted claim waits for nothing";
  StartupSession second(ShippedLabels());
  second.SetLabel("Downloader_id", id);
  EXPECT_FALSE(second.ClaimInstance());
  ASSERT_TRUE(second.settled());
  const std::string log = ReadFile(second.log_file_path());
  const size_t refused = log.find(" Already exist instance, id is: " + id);
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_LT(log.find(" Configure Load From XML! "), refused) << log;
  first.instance().Release();
  EXPECT_TRUE(second.ClaimInstance());
  second.instance().Release();
}

// The request: the settled configuration and package location, the user's
// choices, the labels' start flag and the product page of the language.
TEST_F(StartupSessionTest, TheRequestTakesTheSettledConfigurationAndTheChoices) {
  StartupSession session(ShippedLabels());
  session.SetLabel("product_url_english", "https://product.example/en");
  session.SetLabel("product_url_chinesesimp", "https://product.example/zh");
  auto config = std::make_unique<CConfigure>(192, 1033, 127);
  config->LoadFromLayout(session.labels());
  config->Download_url = "http://127.0.0.1:9/chosen_setup.exe";
  session.SetConfig(std::move(config));
  ASSERT_TRUE(session.LocatePackage());
  const struct {
    int language;
    const char* product_url;
  } cases[] = {{0, "https://product.example/en"}, {2, "https://product.example/zh"}, {4, ""}};
  for (const auto& c : cases) {
    StartupSession::RunChoices choices;
    choices.install_dir_text = "/opt/Chosen";
    choices.language_index = c.language;
    choices.retry = true;
    choices.improvement_agreed = c.language == 2;
    InstallSeams seams;
    seams.installer_cycle_limit = 7;
    const InstallRequest request = session.MakeInstallRequest(choices, seams);
    EXPECT_EQ(request.product.download_url, "http://127.0.0.1:9/chosen_setup.exe");
    EXPECT_EQ(request.product_folder_name, "MorvenneClipforge");
    EXPECT_TRUE(request.package_folder.ends_with("/chosen_setup")) << request.package_folder;
    EXPECT_EQ(request.package_folder, session.package_folder());
    EXPECT_EQ(request.install_dir_text, "/opt/Chosen");
    EXPECT_EQ(request.language_index, c.language);
    EXPECT_TRUE(request.retry);
    EXPECT_EQ(request.improvement_agreed, c.language == 2);
    EXPECT_EQ(request.need_start_flag, 1);
    EXPECT_EQ(request.downloader_id, 192);
    EXPECT_EQ(request.product_url, c.product_url) << c.language;
    EXPECT_EQ(request.seams.installer_cycle_limit, 7);
  }
}

}  // namespace
