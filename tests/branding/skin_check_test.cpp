/*
 * Runs the skin checker on real skin folders, both through the library calls that return problems
 * and warnings and through the command that prints them. Tests mostly copy a skin into a temporary
 * folder, edit one value, pack the folder into an archive and compare the report with the edit.
 * Two tables hold most of the edits: one for faults that make a skin fail, one for doubtful values
 * that are merely warned of. Expected line numbers are looked up in the skin's files, after the
 * edit where there is one, so the tests survive layouts that grow or shrink. The last test renders
 * a skin to images.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "branding/skin_check.h"
#include "branding/skin_source.h"
#include "branding_test_support.h"
#include "test_support.h"
#include "toolkit/archive.h"

namespace {

namespace fs = std::filesystem;
using branding_testing::Quote;

// Packs the folder, opens the packed bytes as an archive and returns what CheckSkin finds. If
// packing or opening fails the list is empty, which looks like a skin without problems, but the
// failed EXPECT has by then marked the running test as failed.
std::vector<branding::SkinProblem> CheckFolder(const std::string& folder) {
  std::string error;
  auto bytes = branding::ReadSkinPackage(folder, &error);
  // EXPECT and an early return stand in for ASSERT here, since gtest's ASSERT macros return
  // without a value and don't compile in a function that returns a vector.
  EXPECT_TRUE(bytes) << error;
  if (!bytes) return {};
  auto archive = toolkit::Archive::Open(*bytes, &error);
  EXPECT_TRUE(archive) << error;
  if (!archive) return {};
  return branding::CheckSkin(*archive);
}

// Gives one line per problem and "" for an empty list. Comparing this text with "" therefore tests
// for no problems and, on failure, prints the unwanted ones instead of a bare count.
std::string Describe(const std::vector<branding::SkinProblem>& problems) {
  std::string out;
  for (const auto& p : problems) out += p.ToString() + "\n";
  return out;
}

// The project skin is checked where it lies and is not changed; the second product's skin is built
// in a temporary folder first. Both are starting points for edits further down, so a failure here
// explains failures there.
TEST(SkinCheck, TheProjectSkinAndTheSecondProductSkinPass) {
  EXPECT_EQ(Describe(CheckFolder(SKIN_SOURCE_DIR)), "");
  testing_support::TempDir dir;
  branding_testing::MakeSecondProductSkin(dir.File("second"));
  EXPECT_EQ(Describe(CheckFolder(dir.File("second"))), "");
}

// One edit and the problem it must cause. The text in from has to occur in the file, or the row
// stops the test before any check is made. With an empty at_line neither the line nor the file of
// the problem is compared, just its message.
struct BrokenSkin {
  const char* what;
  const char* file;     // the file edited, relative to the skin
  const char* from;     // text replaced ...
  const char* to;       // ... by this
  const char* at_line;  // the problem's line is the one holding this text after the edit; "" for none
  const char* message;  // part of the reported message
};

// Rows that need a missing name rename it instead of cutting it out, so the XML stays well-formed
// and the check gets as far as the missing name. A missing language key is expected on the line of
// its page, as no line of its own is left. Source rectangles are left, top, right, bottom:
// '600,0,800,40' ends exactly at the edge of the 800x40 image, while a right edge of 900 is 100
// too far. Dropping one combo item leaves 19, so a new language changes the counts in these
// messages.
const BrokenSkin kBrokenSkins[] = {
    {"layout not well-formed", "InstallCustom.xml", "<Button name=\"install_btn\"", "<Button name=\"install_btn\" <",
     "<Button name=\"install_btn\" <", "not well-formed XML"},
    {"image missing", "InstallFinished.xml", "skin\\warning.png", "skin\\warnings.png", "skin\\warnings.png",
     "image skin\\warnings.png is missing"},
    {"source rectangle outside the image", "InstallCustom.xml", "source='600,0,800,40'", "source='600,0,900,40'",
     "source='600,0,900,40'", "lies outside skin\\btn_install.png (800x40)"},
    {"source rectangle not four numbers", "InstallCustom.xml", "source='0,0,200,40'", "source='0,0,200'",
     "source='0,0,200'", "is not four numbers"},
    {"language key missing", "language/language_german.xml", "<Label name=\"retry_btn\"", "<Label name=\"retry_button\"",
     "name=\"install_page\"", "install_page lacks retry_btn"},
    {"number placeholder replaced by text", "language/language_french.xml", "%.1f", "%s", "name=\"space_free\"",
     "space_free needs exactly one number placeholder"},
    {"two placeholders", "language/language_english.xml", "Space required : %s", "Space required : %s of %s",
     "of %s", "space_need needs exactly one %s placeholder"},
    {"unfilled template", "language/language_spanish.xml", "<Label name=\"YesText\" text=\"",
     "<Label name=\"YesText\" text=\"#@!yes#@!", "#@!yes", "YesText holds an unfilled \"#@!\" template"},
    {"a lone percent sign", "language/language_english.xml", "MorvenneClipforge {version} has been installed.",
     "MorvenneClipforge {version} is 100% installed.", "100% installed", "finish_label holds a placeholder"},
    {"a stage's progress without its number", "language/language_german.xml",
     "Paket wird überprüft... %0.f%% abgeschlossen", "Paket wird überprüft...", "name=\"verify_label\"",
     "verify_label needs exactly one number placeholder"},
    {"the setup's status left out of its reason", "language/language_english.xml", "error status %s.",
     "error status.", "name=\"SetupFailDesText\"", "SetupFailDesText needs exactly one %s placeholder"},
    {"a language without the download's words", "language/language_thai.xml", "<Label name=\"download_label\"",
     "<Label name=\"download_text\"", "name=\"install_page\"", "install_page lacks download_label"},
    {"downloader id not a number", "configure/configure.xml", "text=\"192\"", "text=\"19 2\"", "19 2",
     "Downloader_id must be a whole number"},
    {"path piece in the product name", "configure/configure.xml", "name=\"Software_name\" text=\"MorvenneClipforge\"",
     "name=\"Software_name\" text=\"../MorvenneClipforge\"", "../Morvenne", "Software_name becomes part of a file name"},
    {"label missing", "configure/configure.xml", "name=\"Site_id\"", "name=\"Site_ident\"", "", "no Site_id label"},
    {"licence of the first language missing", "License.xml", "name=\"license_english\"", "name=\"license_englisch\"",
     "", "no licence control license_english"},
    {"a language's licence without text", "License.xml", "name=\"license_chinese\" readonly=\"true\" multiline=\"true\" showhtml=\"true\" text=\"",
     "name=\"license_chinese\" readonly=\"true\" multiline=\"true\" showhtml=\"true\" text=\"\" old=\"", "name=\"license_chinese\"",
     "licence control license_chinese has no text"},
    {"combo item missing", "InstallSetting.xml",
     "<ListLabelElement text=\" English\" tooltip=\"English\" visible=\"false\" />", "", "name=\"language_combox\"",
     "the language combo has 19 items"},
    {"an image control a screen reader finds without a name", "InstallFinished.xml",
     "<Control name=\"img_warning\" accname=\"Warning\"", "<Control name=\"img_warned\"", "",
     "control \"img_warned\" has no name for screen readers in language_english.xml and 19 other language(s)"},
    {"include loop", "InstallSetting.xml", "<Include source=\"InstallCustom.xml\" />",
     "<Include source=\"InstallMainWnd.xml\" />", "", "nests too deep"},
};

// Takes the rows one by one: copy the skin, edit it, look up the expected line, check, then search
// the problems for the message. A row whose edit doesn't apply ends the whole test, while a wrong
// or missing report lets the remaining rows run.
TEST(SkinCheck, EachBrokenSkinIsReportedWithItsFileAndLine) {
  for (const BrokenSkin& c : kBrokenSkins) {
    testing_support::TempDir dir;
    const std::string skin = dir.File("skin");
    // A fresh copy for each row keeps one row's damage out of the next.
    branding_testing::CopyProjectSkin(skin);
    const std::string edited = skin + "/" + c.file;
    // Without at least one replacement the row would check an unbroken skin and blame the checker
    // for finding nothing.
    ASSERT_GE(branding_testing::ReplaceInFile(edited, c.from, c.to), 1) << c.what;
    // Looked up after the edit, because the text may exist only then, as with
    // "skin\\warnings.png". The 0 stands for a row that expects no line.
    const int line = *c.at_line ? branding_testing::LineOf(edited, c.at_line) : 0;
    // Stops on an at_line text that isn't found, so a mistake in the table is not taken for a
    // wrong line in the report.
    ASSERT_TRUE(!*c.at_line || line > 0) << c.what;

    const auto problems = CheckFolder(skin);
    bool found = false;
    for (const auto& p : problems) {
      // One edit may cause further problems, and those with another message are passed over. Every
      // problem that does hold the message must name the right place, so a second match on a
      // different line fails the row.
      if (p.message.find(c.message) == std::string::npos) continue;
      found = true;
      if (*c.at_line) {
        // Both names pass through the archive's own normalisation, so the comparison is about the
        // file meant and not about how its path is spelled.
        EXPECT_EQ(toolkit::Archive::NormaliseName(p.file), toolkit::Archive::NormaliseName(c.file)) << c.what;
        EXPECT_EQ(p.line, line) << c.what << ": " << p.ToString();
      }
    }
    EXPECT_TRUE(found) << c.what << " not reported; got:\n" << Describe(problems);
  }
}

// Takes the same steps as CheckFolder but asks for warnings, which are not part of CheckSkin's
// result. The list of original product names goes in as an argument; it is what the texts of a
// skin are searched for.
std::vector<branding::SkinProblem> WarningsOfFolder(const std::string& folder) {
  std::string error;
  auto bytes = branding::ReadSkinPackage(folder, &error);
  EXPECT_TRUE(bytes) << error;
  if (!bytes) return {};
  auto archive = toolkit::Archive::Open(*bytes, &error);
  EXPECT_TRUE(archive) << error;
  if (!archive) return {};
  return branding::CheckSkinWarnings(*archive, branding::OriginalProductNames());
}

// Compares the complete list of warnings, so an extra one fails the test as surely as a missing
// one. The command test further down counts on the same three warnings in its summary line.
TEST(SkinCheckWarnings, TheShippedSkinWarnsOfItsOneLanguageAndItsStretchedButtons) {
  // The original product, its program, its maker's folder and the maker its
  // registry key names.
  EXPECT_EQ(branding::OriginalProductNames(),
            (std::vector<std::string>{"MorvenneClipforge", "VeltraVideoConverter", "Veltra", "Glimmerbay"}));
  const auto warnings = WarningsOfFolder(SKIN_SOURCE_DIR);
  const std::string skin = SKIN_SOURCE_DIR;
  // The three lines are read from the skin itself, so moving a control within its layout needs no
  // change here.
  const int combo = branding_testing::LineOf(skin + "/InstallSetting.xml", "language_combox");
  const int yes = branding_testing::LineOf(skin + "/MessageBox_down.xml", "btn_yes");
  const int no = branding_testing::LineOf(skin + "/MessageBox_down.xml", "btn_no");
  std::vector<std::string> got;
  for (const auto& w : warnings) {
    EXPECT_TRUE(w.warning);
    got.push_back(w.ToString());
  }
  std::sort(got.begin(), got.end());
  // The drawn part (0,0,110,28) measures 110-0 by 28-0, thus 110x28, and the button is 69x24. Both
  // sides differ, which makes it stretched.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "InstallSetting.xml:" + std::to_string(combo) +
                         ": warning: the language combo shows one language (简体中文); users cannot switch to any other",
                     "MessageBox_down.xml:" + std::to_string(yes) +
                         ": warning: skin\\btn_yes.png (0,0,110,28) is 110x28 but btn_yes is 69x24: it is drawn stretched",
                     "MessageBox_down.xml:" + std::to_string(no) +
                         ": warning: skin\\btn_no.png (0,0,110,28) is 110x28 but btn_no is 69x24: it is drawn stretched",
                 }));
  // The second product shows every language but one and names only itself.
  testing_support::TempDir dir;
  branding_testing::MakeSecondProductSkin(dir.File("second"));
  // Warnings in MessageBox_down.xml are accepted, as are none at all. A warning in any other file
  // fails, so the empty checksums and sizes in this skin's configuration must pass without one.
  for (const auto& w : WarningsOfFolder(dir.File("second"))) {
    EXPECT_EQ(w.file, "MessageBox_down.xml") << w.ToString();
  }
}

// Has the same shape as BrokenSkin, with one difference: at_line may not be empty, because the
// test demands a line above 0 for every row.
struct DoubtfulSkin {
  const char* what;
  const char* file;     // the file edited, in the second product's skin
  const char* from;
  const char* to;
  const char* at_line;  // the warning's line holds this text after the edit
  const char* message;
};

// These edits start from the second product's skin, where the copied product's names are foreign
// and a name slipped into a text stands out. One row writes the program's name in small letters
// and still expects the warning, so case must not matter. The first MD5 has 31 digits, one too
// few; the second has the right 32 characters but starts with g. The narrowed button is 180 wide
// while its image part stays 200x40, so a difference in one direction is enough to count as
// stretched.
const DoubtfulSkin kDoubtfulSkins[] = {
    {"carousel text of the copied product", "language/language_german.xml", "name=\"anima_text_1\" text=\"",
     "name=\"anima_text_1\" text=\"MorvenneClipforge: ", "anima_text_1", "anima_text_1 names MorvenneClipforge"},
    {"message naming the copied product's program", "language/language_english.xml", "name=\"FinshQueText\" text=\"",
     "name=\"FinshQueText\" text=\"Start veltravideoconverter? ", "FinshQueText",
     "FinshQueText names VeltraVideoConverter, not this skin's product \"Tessaline\""},
    {"licence of the copied product", "License.xml", "Tessaline End-User License Agreement",
     "MorvenneClipforge End-User License Agreement", "MorvenneClipforge End-User", "license_english names MorvenneClipforge"},
    {"licence naming the copied maker", "License.xml", "Tessaline End-User License Agreement",
     "Glimmerbay End-User License Agreement", "Glimmerbay End-User", "license_english names Glimmerbay"},
    {"the copied maker's folder in a message", "language/language_english.xml", "name=\"FinshQueText\" text=\"",
     "name=\"FinshQueText\" text=\"Installed in /opt/Veltra. ", "FinshQueText", "FinshQueText names Veltra"},
    {"button wider than its image", "InstallCustom.xml", "<Button name=\"install_btn\" width=\"200\"",
     "<Button name=\"install_btn\" width=\"180\"", "name=\"install_btn\"",
     "skin\\btn_install.png (0,0,200,40) is 200x40 but install_btn is 180x40: it is drawn stretched"},
    {"icon smaller than its control", "InstallSetting.xml", "width=\"72\" height=\"72\" bkimage=\"skin\\logo.png\"",
     "width=\"96\" height=\"96\" bkimage=\"skin\\logo.png\"", "skin\\logo.png",
     "skin\\logo.png is 72x72 but img_logo is 96x96: it is drawn stretched"},
    {"short MD5", "configure/configure.xml", "name=\"Md5\" text=\"\"", "name=\"Md5\" text=\"d41d8cd98f00b204e9800998ecf8427\"",
     "name=\"Md5\"", "Md5 is not 32 hexadecimal digits: \"d41d8cd98f00b204e9800998ecf8427\""},
    {"MD5 with a letter beyond f", "configure/configure.xml", "name=\"Md5_extra\" text=\"\"",
     "name=\"Md5_extra\" text=\"g41d8cd98f00b204e9800998ecf8427e\"", "name=\"Md5_extra\"", "Md5_extra is not 32 hexadecimal digits"},
    {"size with a unit", "configure/configure.xml", "name=\"Filesize\" text=\"\"", "name=\"Filesize\" text=\"12 MB\"",
     "name=\"Filesize\"", "Filesize is not a whole number of bytes: \"12 MB\""},
    {"product size without a number", "configure/configure.xml", "name=\"ProductSize\" text=\"\"",
     "name=\"ProductSize\" text=\"large\"", "name=\"ProductSize\"", "ProductSize holds no number"},
    {"second address not http", "configure/configure.xml", "name=\"Extra_download_url\" text=\"https://",
     "name=\"Extra_download_url\" text=\"ftp://", "name=\"Extra_download_url\"",
     "Extra_download_url is not an http or https address"},
    {"product page without a scheme", "configure/configure.xml", "name=\"product_url_english\" text=\"\"",
     "name=\"product_url_english\" text=\"www.tessaline.example\"", "name=\"product_url_english\"",
     "product_url_english is not an http or https address: \"www.tessaline.example\""},
    {"only CDN addresses", "configure/configure.xml", "https://download.glimmerbay.example/",
     "https://cdn.tessaline.example/", "name=\"Extra_download_url\"", "every download address holds \"cdn.\" or \"dl.\""},
    {"maker folder that is a path", "configure/configure.xml", "name=\"Maker_folder\" text=\"TessalineWorks\"",
     "name=\"Maker_folder\" text=\"Tessa/line\"", "Maker_folder",
     "Maker_folder is not one folder name"},
};

// Each row must cause its warning at the edited line and leave the list of problems empty. A check
// moved from warnings to problems, or reported in both lists, fails here.
TEST(SkinCheckWarnings, EachDoubtfulValueIsAWarningWithItsFileAndLine) {
  for (const DoubtfulSkin& c : kDoubtfulSkins) {
    testing_support::TempDir dir;
    const std::string skin = dir.File("skin");
    branding_testing::MakeSecondProductSkin(skin);
    const std::string edited = skin + "/" + c.file;
    ASSERT_GE(branding_testing::ReplaceInFile(edited, c.from, c.to), 1) << c.what;
    // The search runs on the edited file, since some at_line texts, such as that of the replaced
    // licence title, are not there before the edit.
    const int line = branding_testing::LineOf(edited, c.at_line);
    ASSERT_GT(line, 0) << c.what;
    EXPECT_EQ(Describe(CheckFolder(skin)), "") << c.what << ": a warning is no problem";
    const auto warnings = WarningsOfFolder(skin);
    const std::string message = c.message;
    bool found = false;
    for (const auto& w : warnings) {
      if (w.message.find(message) == std::string::npos) continue;
      found = true;
      // As in the table of broken skins, each warning that holds the message is held to this file
      // and line, not just the first one found.
      EXPECT_EQ(toolkit::Archive::NormaliseName(w.file), toolkit::Archive::NormaliseName(c.file)) << c.what;
      EXPECT_EQ(w.line, line) << c.what << ": " << w.ToString();
    }
    EXPECT_TRUE(found) << c.what << " not warned of; got:\n" << Describe(warnings);
  }
}

// Another product's skin without the maker's keys would ship as the original
// maker: its folder and its window title.
TEST(SkinCheckWarnings, AnotherProductWithoutTheMakerKeysIsWarned) {
  testing_support::TempDir dir;
  const std::string skin = dir.File("skin");
  branding_testing::MakeSecondProductSkin(skin);
  const std::string configuration = skin + "/configure/configure.xml";
  struct Case {
    const char* key;
    const char* message;
  };
  // The texts begin with "warning: " and are searched for in message, not in ToString(). The
  // prefix therefore has to be part of the message itself and can't be moved into the formatting.
  const Case cases[] = {
      {"Maker_folder", "warning: Maker_folder is missing: the product installs under the original maker's folder "
                       "(/opt/Veltra/...)"},
      {"Window_title", "warning: Window_title is missing: the window and its message boxes are titled "
                       "\"MorvenneClipforge\""},
  };
  // Both cases work on the same skin, so Maker_folder is still missing while Window_title is
  // tested. That does no harm, as each case looks for its own message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Needs the text and the file in the same warning. The path is compared as it is, without
    // normalisation, so it has to be reported with a forward slash and in this case.
    const auto has = [&](const std::vector<branding::SkinProblem>& warnings) {
      for (const auto& w : warnings) {
        if (w.message.find(c.message) != std::string::npos && w.file == "configure/configure.xml") return true;
      }
      return false;
    };
    // Asked before the rename as well, which shows that the missing key causes the warning and
    // that it wasn't there from the start.
    EXPECT_FALSE(has(WarningsOfFolder(skin)));
    // The new name="Old_Maker_folder" no longer contains name="Maker_folder", so the key is gone
    // while the XML stays well-formed. Exactly one hit is demanded: none would leave the key in
    // place, and two would mean that the label is defined twice.
    ASSERT_EQ(branding_testing::ReplaceInFile(configuration, std::string("name=\"") + c.key + "\"",
                                              std::string("name=\"Old_") + c.key + "\""),
              1);
    EXPECT_TRUE(has(WarningsOfFolder(skin))) << Describe(WarningsOfFolder(skin));
  }
  // The original product's own skin names its own maker and is not warned.
  for (const auto& w : WarningsOfFolder(SKIN_SOURCE_DIR)) {
    // "is missing" is the part that both messages above share, so one search covers both keys.
    EXPECT_EQ(w.message.find("is missing"), std::string::npos) << w.ToString();
  }
}

// The new product's name contains a listed name as its first word. A plain search for listed names
// would warn of every text that mentions the product itself, so the checker has to leave out hits
// that belong to the skin's own name.
TEST(SkinCheckWarnings, TheOwnNameInsideALongerTextIsNoOtherProduct) {
  testing_support::TempDir dir;
  const std::string skin = dir.File("skin");
  branding_testing::CopyProjectSkin(skin);
  // A successor that keeps the copied product's name in its own.
  for (const auto& entry : fs::recursive_directory_iterator(skin)) {
    if (entry.path().extension() == ".xml") {
      // The order of the two replacements matters. The second one writes text that contains the
      // first one's search word, so the other way round it would be replaced again and end in
      // "Studio Studio Labs".
      branding_testing::ReplaceInFile(entry.path().string(), "MorvenneClipforge", "MorvenneClipforge Studio");
      branding_testing::ReplaceInFile(entry.path().string(), "Glimmerbay", "MorvenneClipforge Studio Labs");
    }
  }
  for (const auto& w : WarningsOfFolder(skin)) {
    // " names " with its blanks is the wording of the foreign name warnings. Others, such as those
    // about stretched buttons, may still appear.
    EXPECT_EQ(w.message.find(" names "), std::string::npos) << w.ToString();
  }
}

// Makes two unrelated faults in one skin and expects both in a single run, so the checker may not
// stop at the first.
TEST(SkinCheck, AnUndecodableImageAndAMissingLanguageFileAreReported) {
  testing_support::TempDir dir;
  const std::string skin = dir.File("skin");
  branding_testing::CopyProjectSkin(skin);
  // The file keeps its name, so the image is found and fails later, when it is decoded.
  testing_support::WriteFile(skin + "/skin/warning.png", "not an image");
  fs::remove(skin + "/language/language_thai.xml");
  const std::string problems = Describe(CheckFolder(skin));
  // An image's problem is placed on the layout line that uses the image, where a skin's author can
  // change it.
  EXPECT_NE(problems.find("InstallFinished.xml:" +
                          std::to_string(branding_testing::LineOf(skin + "/InstallFinished.xml", "warning.png")) +
                          ": image skin\\warning.png cannot be decoded"),
            std::string::npos)
      << problems;
  // Here the message follows the file name directly, as a file that isn't there has no line to
  // point to.
  EXPECT_NE(problems.find("language/language_thai.xml: missing from the package"), std::string::npos) << problems;
}

// An image whose header claims a size beyond the skin image bound is
// refused from its header (the check stays fast and small), and the
// problem names the image and its size; the command fails on it.
TEST(SkinCheck, ImagesBeyondThePixelBoundAreRefusedWithTheirSize) {
  // 20000x20000 claims 400 million pixels. 5000x10 claims just 50,000, so a limit on the product
  // alone would have to lie below that to catch it; the row makes sure that one overlong side is
  // enough.
  const struct {
    const char* format;
    int width;
    int height;
  } cases[] = {{"png", 20000, 20000}, {"jpeg", 20000, 20000}, {"png", 5000, 10}};
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    const std::string skin = dir.File("skin");
    branding_testing::CopyProjectSkin(skin);
    testing_support::WriteFile(skin + "/skin/warning.png", testing_support::ImageClaimingSize(c.format, c.width, c.height));
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string problems = Describe(CheckFolder(skin));
    EXPECT_NE(problems.find("InstallFinished.xml:" +
                            std::to_string(branding_testing::LineOf(skin + "/InstallFinished.xml", "warning.png")) +
                            ": image skin\\warning.png is " + size + " pixels, beyond the largest skin image"),
              std::string::npos)
        << c.format << " " << size << "\n" << problems;
    // Runs the command on the same folder to show that the refusal reaches the exit code. The
    // output file lies beside the skin folder, not in it, so it does not become part of the skin.
    const auto run = branding_testing::RunCommand(Quote(DOWNLOADER_SKIN_EXE) + " check " + Quote(skin),
                                                  dir.File("out.txt"));
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("warning.png is " + size + " pixels"), std::string::npos) << run.output;
  }
}

// Breaks two numbers and expects exactly two problem lines, in the order given below, followed by
// the summary.
TEST(SkinCheck, TheCommandPrintsOneLinePerProblemAndASummary) {
  testing_support::TempDir dir;
  const std::string skin = dir.File("skin");
  branding_testing::CopyProjectSkin(skin);
  const std::string configuration = skin + "/configure/configure.xml";
  branding_testing::ReplaceInFile(configuration, "text=\"192\"", "text=\"x\"");
  // An empty number is a problem for the checker, although a configuration loaded from such a
  // label would quietly read it as 0.
  branding_testing::ReplaceInFile(configuration, "text=\"127\"", "text=\"\"");
  const auto run = branding_testing::RunCommand(Quote(DOWNLOADER_SKIN_EXE) + " check " + Quote(skin),
                                                dir.File("out.txt"));
  EXPECT_EQ(run.exit_code, 1) << run.output;
  std::vector<std::string> lines;
  for (const std::string& line : testing_support::ReadLines(dir.File("out.txt"))) {
    // Drops the warnings and the "carries " lines, which leaves the two problems and the summary
    // for the count of three. A new kind of output line has to be filtered here too.
    if (line.find(": warning: ") == std::string::npos && !line.starts_with("carries ")) lines.push_back(line);
  }
  // The leading line break makes sure that the text starts a line of its own.
  EXPECT_NE(run.output.find("\ncarries no settings"), std::string::npos) << run.output;
  // ASSERT, because the lines are read by index from here on and a shorter list would be read past
  // its end.
  ASSERT_EQ(lines.size(), 3u) << run.output;
  EXPECT_EQ(lines[0], "configure/configure.xml:" + std::to_string(branding_testing::LineOf(configuration, "\"x\"")) +
                          ": Downloader_id must be a whole number: \"x\"");
  EXPECT_EQ(lines[1], "configure/configure.xml:" +
                          std::to_string(branding_testing::LineOf(configuration, "Site_id")) +
                          ": Site_id must be a whole number: \"\"");
  EXPECT_EQ(lines[2], "2 problem(s) and 3 warning(s) in " + skin) << "the shipped skin's warnings";

  // The project skin has warnings but no problems, so an exit code of 0 shows that warnings alone
  // don't fail the command.
  const auto good = branding_testing::RunCommand(Quote(DOWNLOADER_SKIN_EXE) + " check " + Quote(SKIN_SOURCE_DIR),
                                                 dir.File("good.txt"));
  EXPECT_EQ(good.exit_code, 0) << good.output;
  testing_support::WriteFile(dir.File("junk.zip"), "no zip here");
  // The command is given a file here instead of a folder. A file that can't be opened as an
  // archive gives the same exit code 1 as a skin with problems, so a script tells them apart by
  // the text.
  const auto junk = branding_testing::RunCommand(Quote(DOWNLOADER_SKIN_EXE) + " check " + Quote(dir.File("junk.zip")),
                                                 dir.File("junk.txt"));
  EXPECT_EQ(junk.exit_code, 1) << junk.output;
  EXPECT_NE(junk.output.find("not a readable ZIP archive"), std::string::npos) << junk.output;
}

// Renders to files named after page or message kind, with the number from the command line as
// suffix: 5 pages and 13 message kinds make 18 images.
TEST(SkinPreview, TheSecondProductSkinRendersEveryPageAndMessageBox) {
  testing_support::TempDir dir;
  branding_testing::MakeSecondProductSkin(dir.File("second"));
  const auto run = branding_testing::RunCommand(
      Quote(DOWNLOADER_SKIN_EXE) + " preview " + Quote(dir.File("second")) + " 0 " + Quote(dir.File("out")),
      dir.File("preview.txt"));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  std::vector<std::string> expected = {"setting", "licence", "finished", "failed", "running"};
  for (int kind = 0; kind < 13; ++kind) expected.push_back("message_" + std::to_string(kind));
  for (const std::string& name : expected) {
    const std::string path = dir.File("out/" + name + "_0.png");
    ASSERT_TRUE(fs::exists(path)) << path;
    // A PNG file starts with a byte that isn't a letter, so the three letters are at positions 1
    // to 3.
    EXPECT_EQ(testing_support::ReadFile(path).substr(1, 3), "PNG") << path;
  }
  // Two pages of one window differ; a blank render would not.
  EXPECT_NE(testing_support::ReadFile(dir.File("out/setting_0.png")),
            testing_support::ReadFile(dir.File("out/running_0.png")));
  // The same call with 20 in place of 0 must be refused, and with exit code 2, not the 1 that a
  // failed check returns.
  const auto bad = branding_testing::RunCommand(
      Quote(DOWNLOADER_SKIN_EXE) + " preview " + Quote(dir.File("second")) + " 20 " + Quote(dir.File("out")),
      dir.File("bad.txt"));
  EXPECT_EQ(bad.exit_code, 2) << bad.output;
}

}  // namespace
