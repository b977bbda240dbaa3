/*
 * Checks how the window picks its language and what a change of language does to its texts. A
 * system language id is turned into a country for the reports and a preferred index; the window
 * then settles on an item that the language list shows, which need not be the preferred one.
 * Selecting a language fills in the texts, formats and licence and hides two links until a message
 * refreshes them. The tests set the locale, item visibility or panel state first, since a
 * selection works with what it finds at that moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "Common/install_ui_mainwnd/window_messages.h"
#include "toolkit/control.h"
#include "toolkit/layout_engine.h"
#include "toolkit/text_layout.h"
#include "toolkit/ui_loop.h"
#include "ui/language_table.h"
#include "ui/ui_language_country.h"
#include "ui_test_support.h"

namespace {

using ui_test::MainWindowTest;

// Country and index are looked up by the whole id: Canada has index 5 for 0x0C0C but 0 for 0x1009.
// An id without a row gives "Unknown--" and the id in decimal, with index 0, so 0x0414 becomes
// "Unknown--1044".
TEST(UiLanguageCountry, TableRowsAndUnknownIds) {
  struct Case {
    uint16_t id;
    const char* country;
    int index;
  };
  const Case cases[] = {
      {0x0409, "America", 0},       {0x2C09, "Trinidad", 0},        {0x0411, "Japan", 1},
      {0x0804, "China", 2},         {0x0C0A, "Spain", 3},           {0x400A, "bolivia", 3},
      {0x0407, "Germany", 4},       {0x0C0C, "Canada", 5},          {0x1009, "Canada", 0},
      {0x0419, "Russia", 6},        {0x0416, "Brazil", 7},          {0x0401, "Arab", 8},
      {0x0810, "Swiss", 9},         {0x0C04, "HongKong", 10},       {0x0812, "Korea (Johab)", 11},
      {0x0813, "Dutch (Belgian)", 12}, {0x0421, "Indonesia (Bahasa)", 13}, {0x041F, "Turkey", 14},
      {0x0439, "India", 15},        {0x041E, "Thailand", 16},       {0x083E, "Brunei Darussalam", 17},
      {0x081D, "Finland", 18},      {0x0405, "Czech Republic", 19}, {0x0414, "Unknown--1044", 0},
      {0x0000, "Unknown--0", 0},    {0xFFFF, "Unknown--65535", 0},
  };
  for (const Case& c : cases) {
    const ui::UiLanguageChoice choice = ui::CountryOfUiLanguage(c.id);
    EXPECT_EQ(choice.country, c.country) << std::hex << c.id;
    EXPECT_EQ(choice.language_index, c.index) << std::hex << c.id;
  }
}

class LanguageTest : public MainWindowTest {};

// The shipped skin shows item 2 alone, so the preferred German, index 4, can't be chosen. The
// country report must still say Germany, because it follows the system and not the language on the
// window.
TEST_F(LanguageTest, GermanSystemWithTheShippedSkinStartsInChineseAndReportsGermany) {
  // Set before the window exists, so the locale is in place whenever the window reads it.
  testing_support::ScopedEnv locale("LC_ALL", "de_DE.UTF-8");
  CreateWindow();
  wnd_->SelectInitialLanguage();
  EXPECT_EQ(wnd_->language_index(), 2);
  EXPECT_EQ(Find("language_combox")->CurrentSelection(), 2);
  const auto country = ReportsOf("Country");
  // Stops the test on a missing report, as the lines below index into the vector.
  ASSERT_EQ(country.size(), 1u);
  EXPECT_EQ(country[0].operation_id, 11530);
  EXPECT_EQ(country[0].category, "DownloaderInfo00");
  EXPECT_EQ(country[0].label, "Germany");
  EXPECT_EQ(country[0].detail, "Germany");
  // The Chinese texts are on the window.
  EXPECT_EQ(Find("install_btn")->Text(), ui::GetLanguageText("install_page", "install_btn", 2));
  const auto setting = ReportsOf("LanguageSetting");
  ASSERT_EQ(setting.size(), 1u);
  EXPECT_EQ(setting[0].label, "ChangeLanguageToChinese");
  // The report of the country comes before the language's.
  EXPECT_EQ(Reports().front().action, "Country");
}

TEST_F(LanguageTest, GermanSystemStartsInGermanWhenTheSkinShowsGerman) {
  testing_support::ScopedEnv locale("LC_ALL", "de_DE.UTF-8");
  CreateWindow();
  // This is the one difference in setup from the test above: with item 4 shown, the preferred
  // language can be taken.
  Find("language_combox")->ItemAt(4)->SetVisible(true);
  wnd_->SelectInitialLanguage();
  EXPECT_EQ(wnd_->language_index(), 4);
  EXPECT_EQ(Find("language_combox")->CurrentSelection(), 4);
  const std::string german = ui::GetLanguageText("install_page", "install_btn", 4);
  // If the language file lacked this text, two empty strings would compare equal below and hide
  // it.
  ASSERT_FALSE(german.empty());
  EXPECT_EQ(Find("install_btn")->Text(), german);
  EXPECT_EQ(ReportsOf("Country").at(0).label, "Germany");
}

TEST_F(LanguageTest, NorwegianSystemReportsUnknownAndPrefersEnglish) {
  testing_support::ScopedEnv locale("LC_ALL", "nb_NO.UTF-8");
  CreateWindow();
  // Item 0 is hidden in the shipped skin. Without this line the window would fall back to item 2
  // and not to English.
  Find("language_combox")->ItemAt(0)->SetVisible(true);
  wnd_->SelectInitialLanguage();
  EXPECT_EQ(wnd_->language_index(), 0);
  EXPECT_EQ(ReportsOf("Country").at(0).label, "Unknown--1044");
  EXPECT_EQ(Find("install_btn")->Text(), "Install Now");
}

// The choice goes down in steps: the preferred item if it is visible, else item 0 if that is
// visible, else the first visible item, else index 0. With items 3 and 7 visible, a preferred 4
// gives 3 while a preferred 7 gives 7.
TEST_F(LanguageTest, VisibleItemChoice) {
  CreateWindow();
  toolkit::Control* combo = Find("language_combox");
  struct Case {
    std::vector<int> visible;
    int preferred;
    int chosen;
  };
  const Case cases[] = {
      {{2}, 4, 2},          // the shipped skin
      {{0, 2, 4}, 4, 4},    // preferred visible
      {{0, 2}, 4, 0},       // preferred hidden: item 0
      {{3, 7}, 4, 3},       // item 0 hidden too: the first visible one
      {{3, 7}, 7, 7},
      {{}, 4, 0},           // nothing visible
      {{5}, -1, 5},         // no preferred language
  };
  for (const Case& c : cases) {
    // All items are hidden first, so nothing stays visible from the row before.
    for (int i = 0; i < combo->ItemCount(); ++i) combo->ItemAt(i)->SetVisible(false);
    for (int i : c.visible) combo->ItemAt(i)->SetVisible(true);
    wnd_->SelectVisibleLanguageItem(c.preferred);
    EXPECT_EQ(wnd_->language_index(), c.chosen) << "preferred " << c.preferred;
    // The list and the window must agree on the index, even when no item is visible.
    EXPECT_EQ(combo->CurrentSelection(), c.chosen);
  }
}

TEST_F(LanguageTest, LanguageWithoutLicenceKeepsTheLicenceAndItsHeight) {
  CreateWindow();
  // The licence is fitted to its text while its panel is open, so the panel has to open before the
  // height can be checked.
  wnd_->OnLink(*Find("license_link"));  // the licence panel is open
  wnd_->SelectLanguage(0);
  const std::string english = Find("license_text")->Text();
  ASSERT_EQ(english, Find("license_english")->Text());
  const int english_height = Find("license_text_layout")->FixedHeight();
  // Shows that a real height was set, so the later comparison with it means something.
  EXPECT_GT(english_height, 100);
  ASSERT_EQ(ReportsOf("LanguageSetting").size(), 1u);

  wnd_->SelectLanguage(1);  // Japanese: no licence in the package
  EXPECT_EQ(Find("license_text")->Text(), english);
  EXPECT_EQ(Find("license_text_layout")->FixedHeight(), english_height);
  // The count stays at 1: selecting Japanese changes the button text but sends no LanguageSetting
  // report.
  EXPECT_EQ(ReportsOf("LanguageSetting").size(), 1u);
  const std::string japanese = ui::GetLanguageText("install_page", "install_btn", 1);
  ASSERT_FALSE(japanese.empty());
  EXPECT_EQ(Find("install_btn")->Text(), japanese);
}

// The licence panel is as high as its text: a short licence leaves no empty
// scrolling below it, a long one is never cut off, and the end of either can
// be scrolled to. The site no longer matters: the text shown is the same.
TEST_F(LanguageTest, LicencePanelHeightFollowsItsText) {
  CreateWindow();
  toolkit::WindowHost& host = *wnd_->host();
  wnd_->OnLink(*Find("license_link"));  // the licence panel opens as a click on its link opens it
  // Makes sure that the click really opened the panel, as the widths and scroll ranges below
  // depend on it.
  ASSERT_EQ(host.size().height, 560);
  ASSERT_EQ(Find("set_layout")->CurrentSelection(), 0);
  // Selecting language 0 copies this control's text into "license_text", so writing here is how
  // each row puts its own licence on the panel.
  toolkit::Control* licence = Find("license_english");
  const std::string shipped = licence->Text();
  // The rows are ordered from the shortest text to the longest, because each height must exceed
  // that of the row before.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"one line", "{f 2}Short Licence{/f}"},
      {"a few paragraphs", "{f 2}Terms{/f}{n}{/n}" + std::string(600, 'x') + "{n}{/n}" + std::string(900, 'y')},
      {"the shipped licence", shipped},
      {"the shipped licence three times", shipped + "{n}{/n}" + shipped + "{n}{/n}" + shipped},
  };
  int previous = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    licence->SetText(c.text);
    for (const int site : {127, 126}) {
      wnd_->session().config()->Site_id = site;
      wnd_->SelectLanguage(0);
      // Brings the rectangles up to date after the new text; the checks below read them.
      host.EnsureLayout();
      toolkit::Control* text = Find("license_text");
      const int height = Find("license_text_layout")->FixedHeight();
      // The expected height is measured anew from the text at the control's own width, so no pixel
      // count depends on the fonts installed.
      EXPECT_EQ(height, toolkit::TextHeightAt(*wnd_->window(), *text, text->FixedWidth())) << "site " << site;
      EXPECT_GT(height, previous);
      // Scrolled to its end, the panel shows the text's last line.
      toolkit::Control* panel = Find("license_text_layout")->parent();
      const toolkit::Rect client = toolkit::ClientRect(*panel);
      // The range is the part of the text that doesn't fit: a 300 pixel text in a 200 pixel client
      // area scrolls by 100, a 50 pixel text by 0.
      EXPECT_EQ(panel->scroll_range(), std::max(0, height - client.height()));
      panel->SetScrollY(panel->scroll_range());
      // The panel is laid out again so that the text's rectangle takes in the new scroll position.
      toolkit::LayoutControl(*panel, panel->rect());
      EXPECT_LE(text->rect().bottom, client.bottom + 1);
      // Allows one pixel of rounding, and for a text shorter than the panel also the free space
      // below it. With 50 pixels of text in 200, the bottom may lie up to 151 above the client's
      // bottom.
      EXPECT_GE(text->rect().bottom, client.bottom - 1 - std::max(0, client.height() - height));
      // Back to the top, so the next round doesn't start scrolled by the length of this text.
      panel->SetScrollY(0);
    }
    // Updated after both sites are done. Inside the inner loop the second site would be compared
    // with its own height, and the check for a greater one would fail.
    previous = Find("license_text_layout")->FixedHeight();
  }

  // A licence changed while its panel is closed is fitted when the panel
  // opens again.
  wnd_->OnLink(*Find("license_link"));
  // The second call for the same link closes the panel again; the steps below need it closed.
  ASSERT_FALSE(wnd_->licence_toggled());
  licence->SetText("{f 2}Short Licence{/f}");
  wnd_->SelectLanguage(0);
  EXPECT_EQ(Find("license_text_layout")->FixedHeight(), previous) << "not laid out while closed";
  wnd_->OnLink(*Find("license_link"));
  toolkit::Control* text = Find("license_text");
  EXPECT_EQ(Find("license_text_layout")->FixedHeight(),
            toolkit::TextHeightAt(*wnd_->window(), *text, text->FixedWidth()));
  // The last text was the threefold licence, so a smaller height proves that the panel was fitted
  // anew on opening.
  EXPECT_LT(Find("license_text_layout")->FixedHeight(), previous);
}

TEST_F(LanguageTest, FormatsAreKeptAndApplied) {
  CreateWindow();
  // The folder's space has to be known before the language is selected, so that the format has a
  // number to fill in.
  ASSERT_TRUE(wnd_->ShowSpaceInfo(dir_.path()));
  wnd_->SelectLanguage(0);
  EXPECT_EQ(wnd_->language_formats().space_free, "Space available : %.1fGB");
  char gigabytes[32];
  // Rounded with the same "%.1f" as the format, so both sides show the same digit.
  std::snprintf(gigabytes, sizeof gigabytes, "%.1f", wnd_->free_space_gb());
  EXPECT_EQ(Find("space_free")->Text(), std::string("Space available : ") + gigabytes + "GB");
  const std::string size = Find("ProductSize")->Text();
  EXPECT_EQ(Find("space_need")->Text(), "Space required : " + size);
  // A run's progress speaks of the download first, then of the installation.
  EXPECT_EQ(wnd_->FormatProgressText(42.0), "Downloading, please wait... 42% completed");
  wnd_->OnStage(InstallStage::kInstalling);
  // Lets the stage change be handled before the progress text is asked for.
  toolkit::RunPending();
  EXPECT_EQ(wnd_->FormatProgressText(42.0), "Installing, please wait... 42% completed");
  // The Chinese file brings its own formats.
  wnd_->SelectLanguage(2);
  // The format is kept as the language file has it, with its placeholder not yet filled in.
  EXPECT_EQ(wnd_->language_formats().progress, ui::GetLanguageText("install_page", "install_label", 2));
  // Rules out that the English format was simply left in place.
  EXPECT_NE(wnd_->language_formats().progress, "Installing, please wait... %0.f%% completed");
}

TEST_F(LanguageTest, LinksAreHiddenThenRefreshedByTheMessage) {
  CreateWindow();
  std::vector<uint32_t> messages;
  bool links_hidden_at_message = false;
  // Takes the place of the window's own handling, so nothing shows the links again. Their
  // visibility is noted at the moment the message arrives, which proves that they were hidden
  // before it was sent.
  wnd_->host()->SetMessageHandler([&](uint32_t msg, int64_t, int64_t) -> int64_t {
    messages.push_back(msg);
    links_hidden_at_message = !Find("license_link")->IsVisible() && !Find("install_setting")->IsVisible();
    return 0;
  });
  wnd_->SelectLanguage(0);
  // One message and no other. The test does not run the loop itself, so the message has to arrive
  // within SelectLanguage.
  ASSERT_EQ(messages, std::vector<uint32_t>{MSG_REFRESH_LINKS});
  EXPECT_EQ(MSG_REFRESH_LINKS, 1025u);
  EXPECT_TRUE(links_hidden_at_message);
  EXPECT_EQ(Find("license_link")->Text(), ui::GetLanguageText("install_page", "license_link", 0));
}

TEST_F(LanguageTest, ComboSelectionAppliesTheLanguage) {
  CreateWindow();
  toolkit::Control* combo = Find("language_combox");
  combo->ItemAt(0)->SetVisible(true);
  ASSERT_TRUE(combo->SelectItem(0, false));
  // Called by hand after the item is selected. It takes no index, so the language has to come from
  // the list's current item.
  wnd_->OnLanguageItemSelect();
  EXPECT_EQ(wnd_->language_index(), 0);
  EXPECT_EQ(Find("install_btn")->Text(), "Install Now");
}

TEST_F(LanguageTest, IndexWithoutLanguageFileChangesNoText) {
  CreateWindow();
  wnd_->SelectLanguage(0);
  // Selecting English has just hidden this link. It is shown again so that the last check can tell
  // whether index 25 hides it: without a language file the call must leave links and texts alone.
  Find("license_link")->SetVisible(true);
  const std::string before = Find("install_btn")->Text();
  wnd_->SelectLanguage(25);
  EXPECT_EQ(Find("install_btn")->Text(), before);
  EXPECT_TRUE(Find("license_link")->IsVisible());
}

}  // namespace
