// The program entry's plain text search for the downloader id.
#include <gtest/gtest.h>

#include "Common/wWndMain/downloader_id.h"
#include "test_support.h"
#include "toolkit/archive.h"
#include "toolkit/skin_package.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";

TEST(DownloaderIdText, PlainTextSearchCases) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {kBom + "<Label name=\"Downloader_id\" text=\"192\" />", "192"},
      {kBom + "<Label name=\"Downloader_id\" text=\"7\" /><Label name=\"Downloader_id\" text=\"8\" />", "7"},
      // The search is for text, not XML: the first occurrence wins, wherever it is.
      {kBom + "<!-- Downloader_id=\"5\" --><Label name=\"Downloader_id\" text=\"9\" />", "5"},
      {kBom + "<Label name=\"Downloader_id\" text=\"\" />", ""},
      // The three bytes in front are skipped whatever they are.
      {"XYZ<Label name=\"Downloader_id\" text=\"31\" />", "31"},
      // No item, no "=", no closing quote, nothing after the "=": no id.
      {kBom + "<Label name=\"Site_id\" text=\"127\" />", std::nullopt},
      {kBom + "<Label name=\"Downloader_id\" />", std::nullopt},
      {kBom + "<Label name=\"Downloader_id\" text=\"192 />", std::nullopt},
      {kBom + "Downloader_id=", std::nullopt},
      {kBom + "Downloader_id", std::nullopt},
      {"Dow", std::nullopt},
      {"", std::nullopt},
      // The id item hidden inside the byte-order mark's place is not seen.
      {"Downloader_id=\"1\"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindDownloaderIdText(c.text), c.id) << c.text;
  }
}

TEST(DownloaderIdText, ShippedSkinYields192) {
  const toolkit::Archive* skin = toolkit::SkinPackage();
  ASSERT_TRUE(skin);
  EXPECT_EQ(ReadDownloaderIdText(*skin), "192");
}

TEST(DownloaderIdText, EntryFoundWhateverItsLetterCaseAndMissingEntryGivesNone) {
  const auto upper = testing_support::MakeZip(
      {{"Configure/CONFIGURE.xml", kBom + "<Label name=\"Downloader_id\" text=\"44\" />"}});
  auto archive = toolkit::Archive::Open(upper);
  ASSERT_TRUE(archive);
  EXPECT_EQ(ReadDownloaderIdText(*archive), "44");

  const auto none = testing_support::MakeZip({{"InstallMainWnd.xml", "<Window/>"}});
  auto empty = toolkit::Archive::Open(none);
  ASSERT_TRUE(empty);
  EXPECT_EQ(ReadDownloaderIdText(*empty), std::nullopt);
}

}  // namespace
