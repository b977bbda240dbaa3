#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ui/language_table.h"

namespace {

TEST(LanguageTable, RowsAndLicenceHeights) {
  EXPECT_STREQ(ui::LanguageAt(0).file, "language_english.xml");
  EXPECT_STREQ(ui::LanguageAt(12).file, "language_nederland.xml");
  EXPECT_STREQ(ui::LanguageAt(12).licence_control, "license_nederlands");
  EXPECT_STREQ(ui::LanguageAt(10).licence_event, "ChangeLanguageToChineseTrad");
  EXPECT_STREQ(ui::LanguageAt(11).carousel_font, "batang");
  EXPECT_STREQ(ui::LanguageAt(20).file, "");
  EXPECT_STREQ(ui::LanguageAt(-1).carousel_font, "Microsoft YaHei");

  const struct {
    int index, site, height;
  } heights[] = {{2, 127, 2070}, {2, 118, 2070}, {2, 133, 2070}, {2, 126, 1265},
                 {10, 127, 1265}, {0, 127, 1540}, {4, 1, 1655}, {25, 127, 1935}};
  for (const auto& h : heights) {
    EXPECT_EQ(ui::LicenceHeight(h.index, h.site), h.height) << h.index << " on site " << h.site;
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
  std::vector<std::string> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = ui::GetLanguageText("message_page", "YesText", static_cast<int>(i)); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_FALSE(seen[i].empty()) << i;
}

}  // namespace
