#include <gtest/gtest.h>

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

std::vector<branding::SkinProblem> CheckFolder(const std::string& folder) {
  std::string error;
  auto bytes = branding::ReadSkinPackage(folder, &error);
  EXPECT_TRUE(bytes) << error;
  if (!bytes) return {};
  auto archive = toolkit::Archive::Open(*bytes, &error);
  EXPECT_TRUE(archive) << error;
  if (!archive) return {};
  return branding::CheckSkin(*archive);
}

std::string Describe(const std::vector<branding::SkinProblem>& problems) {
  std::string out;
  for (const auto& p : problems) out += p.ToString() + "\n";
  return out;
}

TEST(SkinCheck, TheProjectSkinAndTheSecondProductSkinPass) {
  EXPECT_EQ(Describe(CheckFolder(SKIN_SOURCE_DIR)), "");
  testing_support::TempDir dir;
  branding_testing::MakeSecondProductSkin(dir.File("second"));
  EXPECT_EQ(Describe(CheckFolder(dir.File("second"))), "");
}

struct BrokenSkin {
  const char* what;
  const char* file;     // the file edited, relative to the skin
  const char* from;     // text replaced ...
  const char* to;       // ... by this
  const char* at_line;  // the problem's line is the one holding this text after the edit; "" for none
  const char* message;  // part of the reported message
};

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
    {"a lone percent sign", "language/language_english.xml", "Installation completed successfully!",
     "Installation 100% completed!", "100% completed", "finish_label holds a placeholder"},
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

TEST(SkinCheck, EachBrokenSkinIsReportedWithItsFileAndLine) {
  for (const BrokenSkin& c : kBrokenSkins) {
    testing_support::TempDir dir;
    const std::string skin = dir.File("skin");
    branding_testing::CopyProjectSkin(skin);
    const std::string edited = skin + "/" + c.file;
    ASSERT_GE(branding_testing::ReplaceInFile(edited, c.from, c.to), 1) << c.what;
    const int line = *c.at_line ? branding_testing::LineOf(edited, c.at_line) : 0;
    ASSERT_TRUE(!*c.at_line || line > 0) << c.what;

    const auto problems = CheckFolder(skin);
    bool found = false;
    for (const auto& p : problems) {
      if (p.message.find(c.message) == std::string::npos) continue;
      found = true;
      if (*c.at_line) {
        EXPECT_EQ(toolkit::Archive::NormaliseName(p.file), toolkit::Archive::NormaliseName(c.file)) << c.what;
        EXPECT_EQ(p.line, line) << c.what << ": " << p.ToString();
      }
    }
    EXPECT_TRUE(found) << c.what << " not reported; got:\n" << Describe(problems);
  }
}

TEST(SkinCheck, AnUndecodableImageAndAMissingLanguageFileAreReported) {
  testing_support::TempDir dir;
  const std::string skin = dir.File("skin");
  branding_testing::CopyProjectSkin(skin);
  testing_support::WriteFile(skin + "/skin/warning.png", "not an image");
  fs::remove(skin + "/language/language_thai.xml");
  const std::string problems = Describe(CheckFolder(skin));
  EXPECT_NE(problems.find("InstallFinished.xml:" +
                          std::to_string(branding_testing::LineOf(skin + "/InstallFinished.xml", "warning.png")) +
                          ": image skin\\warning.png cannot be decoded"),
            std::string::npos)
      << problems;
  EXPECT_NE(problems.find("language/language_thai.xml: missing from the package"), std::string::npos) << problems;
}

TEST(SkinCheck, TheCommandPrintsOneLinePerProblemAndASummary) {
  testing_support::TempDir dir;
  const std::string skin = dir.File("skin");
  branding_testing::CopyProjectSkin(skin);
  const std::string configuration = skin + "/configure/configure.xml";
  branding_testing::ReplaceInFile(configuration, "text=\"192\"", "text=\"x\"");
  branding_testing::ReplaceInFile(configuration, "text=\"127\"", "text=\"\"");
  const auto run = branding_testing::RunCommand(Quote(DOWNLOADER_SKIN_EXE) + " check " + Quote(skin),
                                                dir.File("out.txt"));
  EXPECT_EQ(run.exit_code, 1) << run.output;
  const auto lines = testing_support::ReadLines(dir.File("out.txt"));
  ASSERT_EQ(lines.size(), 3u) << run.output;
  EXPECT_EQ(lines[0], "configure/configure.xml:" + std::to_string(branding_testing::LineOf(configuration, "\"x\"")) +
                          ": Downloader_id must be a whole number: \"x\"");
  EXPECT_EQ(lines[1], "configure/configure.xml:" +
                          std::to_string(branding_testing::LineOf(configuration, "Site_id")) +
                          ": Site_id must be a whole number: \"\"");
  EXPECT_EQ(lines[2], "2 problem(s) in " + skin);

  const auto good = branding_testing::RunCommand(Quote(DOWNLOADER_SKIN_EXE) + " check " + Quote(SKIN_SOURCE_DIR),
                                                 dir.File("good.txt"));
  EXPECT_EQ(good.exit_code, 0) << good.output;
  testing_support::WriteFile(dir.File("junk.zip"), "no zip here");
  const auto junk = branding_testing::RunCommand(Quote(DOWNLOADER_SKIN_EXE) + " check " + Quote(dir.File("junk.zip")),
                                                 dir.File("junk.txt"));
  EXPECT_EQ(junk.exit_code, 1) << junk.output;
  EXPECT_NE(junk.output.find("not a readable ZIP archive"), std::string::npos) << junk.output;
}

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
    EXPECT_EQ(testing_support::ReadFile(path).substr(1, 3), "PNG") << path;
  }
  // Two pages of one window differ; a blank render would not.
  EXPECT_NE(testing_support::ReadFile(dir.File("out/setting_0.png")),
            testing_support::ReadFile(dir.File("out/running_0.png")));
  const auto bad = branding_testing::RunCommand(
      Quote(DOWNLOADER_SKIN_EXE) + " preview " + Quote(dir.File("second")) + " 20 " + Quote(dir.File("out")),
      dir.File("bad.txt"));
  EXPECT_EQ(bad.exit_code, 2) << bad.output;
}

}  // namespace
