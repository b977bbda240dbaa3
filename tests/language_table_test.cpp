/*
 * Checks the language table row by row and the code that must agree with it: the codes InstallFlow
 * returns and the texts looked up by language index, page and key. An index outside the table,
 * such as -1 or 20, still yields a row, with English names and an empty product label. The last
 * test ends with lookups from eight threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Common/install_flow/install_flow.h"
#include "ui/language_table.h"

namespace {

TEST(LanguageTable, Rows) {
  EXPECT_STREQ(ui::LanguageAt(0).file, "language_english.xml");
  EXPECT_STREQ(ui::LanguageAt(12).file, "language_nederland.xml");
  EXPECT_STREQ(ui::LanguageAt(12).licence_control, "license_nederlands");
  EXPECT_STREQ(ui::LanguageAt(10).licence_event, "ChangeLanguageToChineseTrad");
  EXPECT_STREQ(ui::LanguageAt(11).carousel_font, "batang");
  EXPECT_STREQ(ui::LanguageAt(20).file, "");
  EXPECT_STREQ(ui::LanguageAt(-1).carousel_font, "Microsoft YaHei");
}

// The names in a row cannot be derived from one another, so each is spelled out. Index 2 reports
// "Chinese" while its label ends in "chinesesimp", and Malay, Swedish and Czech use my, se and cz,
// not the ISO 639 codes ms, sv and cs.
TEST(LanguageTable, ReportAndInstallerNames) {
  const struct {
    int index;
    const char* report, *product_url, *installer;
  } rows[] = {{0, "English", "product_url_english", "en"},
              {2, "Chinese", "product_url_chinesesimp", "zhcn"},
              {10, "ChineseTrad", "product_url_chinesetrad", "zhtw"},
              {12, "Nederlands", "product_url_nederlands", "nl"},
              {17, "Malay", "product_url_malay", "my"},
              {18, "Swedish", "product_url_swedish", "se"},
              {19, "Czech", "product_url_czech", "cz"},
              {20, "English", "", "en"},
              {-1, "English", "", "en"}};
  for (const auto& r : rows) {
    const ui::Language& l = ui::LanguageAt(r.index);
    EXPECT_STREQ(l.report_name, r.report) << r.index;
    EXPECT_STREQ(l.product_url_label, r.product_url) << r.index;
    EXPECT_STREQ(l.installer_code, r.installer) << r.index;
  }
  // The installer's and the registry's language codes are the table's
  // (Japanese is "jp" for some products only).
  for (int i = -1; i <= ui::kLanguageCount; ++i) {
    // The loop goes one index past each end, so the fallback row has to agree as well.
    EXPECT_EQ(InstallFlow::RegistryLanguageCode(i), ui::LanguageAt(i).installer_code) << i;
    EXPECT_EQ(InstallFlow::InstallerLanguageCode(i, 192), ui::LanguageAt(i).installer_code) << i;
  }
}

TEST(LanguageTable, TextsComeFromTheLanguageFileOfTheIndex) {
  EXPECT_EQ(ui::GetLanguageText("install_page", "space_free", 0), "Space available : %.1fGB");
  EXPECT_FALSE(ui::GetLanguageText("message_page", "NoEnoughSpaceDesText", 2).empty());
  EXPECT_NE(ui::GetLanguageText("message_page", "OkButtonText", 2),
            ui::GetLanguageText("message_page", "OkButtonText", 0));
  // Missing page, key or file: empty.
  EXPECT_EQ(ui::GetLanguageText("message_page", "install_btn", 0), "");
  EXPECT_EQ(ui::GetLanguageText("no_page", "YesText", 0), "");
  EXPECT_EQ(ui::GetLanguageText("message_page", "YesText", 20), "");

  // Worker threads look texts up at the same time as the UI thread.
  std::vector<std::thread> threads;
  // Sized before the first thread starts: each thread writes its own element, so no lock is needed
  // as long as the vector is not resized.
  std::vector<std::string> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop changes i while the threads run.
    threads.emplace_back([&seen, i] { seen[i] = ui::GetLanguageText("message_page", "YesText", static_cast<int>(i)); });
  }
  // Joining first makes the threads' writes visible to the checks below.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_FALSE(seen[i].empty()) << i;
}

}  // namespace
