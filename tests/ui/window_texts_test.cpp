// What the main window says as a run goes on and ends: the progress text of
// each stage, the finish page's line naming the configured version, and the
// failure page's reason with its link to the product's page.
#include <gtest/gtest.h>

#include "CConfigure/display_languages.h"
#include "Common/install_ui_mainwnd/failure_reason.h"
#include "Common/startup_session/configuration_labels.h"
#include "fake_services.h"
#include "platform/safe_format.h"
#include "toolkit/control.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"
#include "ui/language_table.h"
#include "ui/text_values.h"
#include "ui_test_support.h"

namespace {

using ui_test::MainWindowTest;

constexpr int kEnglish = 0;

TEST(TextValues, TheVersionPlaceholderTakesTheConfiguredVersion) {
  const std::string before = ui::ConfiguredVersion();
  const struct {
    const char* version;
    const char* text;
    const char* shown;
  } cases[] = {
      {"2.0.5", "Acme {version} is installed.", "Acme 2.0.5 is installed."},
      {"2.0.5", "{version} and again {version}", "2.0.5 and again 2.0.5"},
      {"2.0.5", "No version named here.", "No version named here."},
      {"{version}", "Acme {version}", "Acme {version}"},  // a value naming the placeholder is taken once
      {"", "Acme {version}", "Acme {version}"},           // nothing known: the text as it is
      {"10.1", "{version", "{version"},
  };
  for (const auto& c : cases) {
    ui::SetConfiguredVersion(c.version);
    EXPECT_EQ(ui::FillTextValues(c.text), c.shown) << c.text << " with " << c.version;
  }
  ui::SetConfiguredVersion(before);
}

TEST(FailureReason, TheSetupsStatusThenTheQuestionThenTheEnding) {
  const struct {
    FailureFacts facts;
    const char* key;
  } cases[] = {
      {{InstallEnding::kInstallerFailed, std::nullopt, 5}, "SetupFailDesText"},
      {{InstallEnding::kInstallerFailed, InstallQuestion::kInstallerTimedOut, 5}, "SetupFailDesText"},
      {{InstallEnding::kInstallerFailed, InstallQuestion::kInstallerTimedOut, std::nullopt},
       "InstallRunTimeOutDesText"},
      {{InstallEnding::kInstallerFailed, std::nullopt, std::nullopt}, "SetupStartFailDesText"},
      {{InstallEnding::kInstallerTimedOut, std::nullopt, std::nullopt}, "InstallRunTimeOutDesText"},
      {{InstallEnding::kDownloadFailed, InstallQuestion::kNetworkDown, std::nullopt}, "InternetFailDesText"},
      {{InstallEnding::kDownloadFailed, InstallQuestion::kNetworkTimedOut, std::nullopt}, "InternetTimeoutDesText"},
      {{InstallEnding::kDownloadFailed, InstallQuestion::kDownloadFailed, std::nullopt}, "UrlFailDexText"},
      {{InstallEnding::kDownloadFailed, InstallQuestion::kNoSpace, std::nullopt}, "NoEnoughSpaceDesText"},
      {{InstallEnding::kDownloadFailed, std::nullopt, std::nullopt}, "UrlFailDexText"},
      {{InstallEnding::kVerificationFailed, InstallQuestion::kVerificationFailed, std::nullopt}, "MD5FailDesText"},
      {{InstallEnding::kVerificationFailed, std::nullopt, std::nullopt}, "MD5FailDesText"},
      {{InstallEnding::kFolderFailed, std::nullopt, std::nullopt}, "FolderFailDesText"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(FailureReasonKey(c.facts), c.key) << InstallEndingName(c.facts.ending);
    // Every reason has words in every language.
    for (int index = 0; index < ui::kLanguageCount; ++index) {
      EXPECT_FALSE(FailureReasonText(c.facts, index).empty()) << c.key << " in " << ui::LanguageAt(index).file;
    }
  }
  EXPECT_EQ(FailureReasonText({InstallEnding::kInstallerFailed, std::nullopt, 5}, kEnglish),
            "The setup ended with error status 5.");
}

class WindowTextsTest : public MainWindowTest {
 protected:
  // The window in English, as a user who chose it sees it.
  void CreateEnglishWindow() {
    CreateWindow();
    wnd_->SelectLanguage(kEnglish);
  }
  std::string English(const char* page, const char* key) { return ui::GetLanguageText(page, key, kEnglish); }
  // The failure page as a run that ends that way leaves it.
  void EndRunOnTheFailurePage(InstallEnding ending) {
    wnd_->OnStage(InstallStage::kFailed);
    wnd_->OnEnding(ending);
    toolkit::RunPending();
  }
  // Answers every box the window shows with its close button.
  void CloseEveryBox() {
    ChangeSeams([](WindowSeams& seams) {
      seams.message_box_observer = [](MessageBoxWnd& box) {
        toolkit::WindowHost* host = box.host();
        toolkit::PostToUiThread([host] {
          if (!host->closed()) host->Click(host->FindControl("closebtn")->rect().Centre());
        });
      };
    });
  }
  // A session of the test's own (the window made with it goes first, in
  // TearDown).
  std::unique_ptr<StartupSession> session_;
};

// The progress text says what the run does: it downloads, then verifies,
// then installs.
TEST_F(WindowTextsTest, ProgressTextSaysWhatTheRunDoes) {
  CreateEnglishWindow();
  const struct {
    InstallStage stage;
    const char* key;
    int value;
    const char* starts;
  } cases[] = {
      {InstallStage::kDownloading, "download_label", 42, "Downloading"},
      {InstallStage::kVerifying, "verify_label", 85, "Verifying"},
      {InstallStage::kInstalling, "install_label", 95, "Installing"},
  };
  for (const auto& c : cases) {
    wnd_->OnStage(c.stage);
    wnd_->SetInstallProgress(c.value);
    toolkit::RunPending();
    const std::string shown = Find("install_label")->Text();
    EXPECT_EQ(shown, platform::FormatNumber(English("install_page", c.key), c.value));
    EXPECT_TRUE(shown.starts_with(c.starts)) << shown;
    EXPECT_NE(shown.find(std::to_string(c.value) + "%"), std::string::npos) << shown;
  }
  // A new run starts with the download's words again.
  wnd_->OnStage(InstallStage::kPreparing);
  toolkit::RunPending();
  EXPECT_TRUE(wnd_->FormatProgressText(0).starts_with("Downloading")) << wnd_->FormatProgressText(0);
}

// A language file without the stage's words keeps the installation's.
TEST_F(WindowTextsTest, ALanguageWithoutStageWordsSaysWhatItSaysForTheInstallation) {
  CreateEnglishWindow();
  LanguageFormats formats = wnd_->language_formats();
  formats.download.clear();
  EXPECT_EQ(formats.Progress(InstallStage::kDownloading, 10),
            platform::FormatNumber(English("install_page", "install_label"), 10));
  EXPECT_EQ(formats.Progress(InstallStage::kVerifying, 10),
            platform::FormatNumber(English("install_page", "verify_label"), 10));
}

TEST_F(WindowTextsTest, TheFinishPageSaysTheProductIsInstalled) {
  CreateEnglishWindow();
  toolkit::Control* finish = Find("finish_label");
  ASSERT_TRUE(finish) << "the layout holds the finish line";
  EXPECT_FALSE(finish->IsVisible()) << "before any run";
  wnd_->OnEnding(InstallEnding::kInstalled);
  toolkit::RunPending();
  EXPECT_TRUE(finish->IsVisible());
  EXPECT_EQ(finish->Text(), "MorvenneClipforge " + wnd_->Product().software_version + " has been installed.");
  EXPECT_FALSE(Find("text_fail_retry")->IsVisible());

  // A failed run afterwards does not say so.
  EndRunOnTheFailurePage(InstallEnding::kDownloadFailed);
  EXPECT_FALSE(finish->IsVisible());
  EXPECT_TRUE(Find("text_fail_retry")->IsVisible());
}

// The configuration service announces 2.0.5 while the skin says 1.0.0.0:
// the window names the skin's version until the configuration settles, and
// the announced one from then on, in its texts and its boxes' texts alike.
TEST_F(WindowTextsTest, TextsNameTheConfiguredVersionOnceTheConfigurationSettles) {
  fakes::FakeServices services;
  services.SetDownloaderBlock(
      "<Downloader><Software_name>MorvenneClipforge</Software_name><Software_version>2.0.5</Software_version>"
      "<Download_url>http://127.0.0.1:9/MorvenneClipforge_Setup.exe</Download_url>"
      "<Extra_download_url>http://127.0.0.1:9/MorvenneClipforge_Setup.exe</Extra_download_url></Downloader>");
  platform::Settings settings = services.SettingsPointingHere();
  settings.registry_dir = dir_.File("registry");
  testing_support::ScopedSettings scoped(settings);
  std::string error;
  std::optional<LayoutLabels> labels = ReadConfigurationLabels(*toolkit::SkinPackage(), &error);
  ASSERT_TRUE(labels) << error;
  session_ = std::make_unique<StartupSession>(std::move(*labels));
  ASSERT_EQ(session_->Label("Software_version"), "1.0.0.0");
  wnd_ = std::make_unique<InstallUIMainWnd>();
  ASSERT_TRUE(wnd_->Create(*toolkit::SkinPackage(), *session_, &error)) << error;
  const int shown_language = wnd_->language_index();
  const std::string before = Find("finish_label")->Text();
  EXPECT_NE(before.find("MorvenneClipforge 1.0.0.0"), std::string::npos) << before;

  wnd_->SettleNow();
  ASSERT_EQ(wnd_->Product().software_version, "2.0.5");
  const std::string after = Find("finish_label")->Text();
  EXPECT_NE(after.find("MorvenneClipforge 2.0.5"), std::string::npos) << after;
  EXPECT_EQ(after.find("1.0.0.0"), std::string::npos) << after;
  EXPECT_EQ(after.find("{version}"), std::string::npos) << after;
  for (int index = 0; index < ui::kLanguageCount; ++index) {
    const std::string text = ui::GetLanguageText("install_page", "finish_label", index);
    EXPECT_NE(text.find("2.0.5"), std::string::npos) << ui::LanguageAt(index).file << ": " << text;
  }
  EXPECT_EQ(shown_language, wnd_->language_index());
}

// The failure page names the reason in the window's language; its link
// leads to the product's page, and without one the advice offers no link.
TEST_F(WindowTextsTest, TheFailurePageNamesTheReasonAndLinksTheProductPage) {
  CreateEnglishWindow();
  CloseEveryBox();
  const std::string advice = English("install_page", "text_fail_advice");
  ASSERT_NE(advice.find("{a}"), std::string::npos);

  // The setup ended with its own status 5; the skin names the product page.
  wnd_->session().SetLabel("Product_page", "https://www.acme.example/notes");
  wnd_->OnSetupExited(5);
  EndRunOnTheFailurePage(InstallEnding::kInstallerFailed);
  EXPECT_TRUE(Find("text_fail_advice")->IsVisible());
  EXPECT_EQ(Find("text_fail_advice")->Text(), "The setup ended with error status 5.{n}" + advice);
  EXPECT_EQ(wnd_->ManualDownloadUrl(), "https://www.acme.example/notes");

  // The network goes away during the download and the user closes its box;
  // no product page is known: the reason alone, no link to the raw setup
  // file the run downloaded from.
  CreateEnglishWindow();
  CloseEveryBox();
  wnd_->OnSourceChosen("http://127.0.0.1:9/MorvenneClipforge_Setup.exe");
  toolkit::RunPending();
  EXPECT_EQ(wnd_->Ask(InstallQuestion::kNetworkDown), InstallAnswer::kClosed);
  EndRunOnTheFailurePage(InstallEnding::kDownloadFailed);
  EXPECT_EQ(Find("text_fail_advice")->Text(), English("message_page", "InternetFailDesText"));
  EXPECT_EQ(wnd_->ManualDownloadUrl(), "");
}

TEST_F(WindowTextsTest, TheAdviceLinkOpensOnlyAWebPageOfTheProduct) {
  CreateEnglishWindow();
  const std::string language_label = DisplayLanguageAt(kEnglish).product_url_label;
  const struct {
    const char* product_page;
    const char* language_page;
    const char* opened;
  } cases[] = {
      {"https://www.acme.example/notes", "https://www.acme.example/en", "https://www.acme.example/notes"},
      {"", "https://www.acme.example/en", "https://www.acme.example/en"},
      {"HTTP://www.acme.example/notes", "", "HTTP://www.acme.example/notes"},
      {"file:///etc/passwd", "https://www.acme.example/en", ""},
      {"javascript:alert(1)", "", ""},
      {"--help", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    wnd_->session().SetLabel("Product_page", c.product_page);
    wnd_->session().SetLabel(language_label, c.language_page);
    EXPECT_EQ(wnd_->ManualDownloadUrl(), c.opened) << c.product_page << " / " << c.language_page;
  }
}

}  // namespace
