// Environment probes.
#include <gtest/gtest.h>

#include <filesystem>

#include "FuntionImpl/system_probes/file_search.h"
#include "FuntionImpl/language/interface_language.h"
#include "FuntionImpl/language/locale_table.h"
#include "FuntionImpl/system_probes/machine_probes.h"
#include "FuntionImpl/system_probes/net_framework.h"
#include "FuntionImpl/system_probes/registry_texts.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Checks the functions that describe the machine to the program: locale names and ids, version and
// screen, registry strings, the .NET Framework check and the subfolder search. Many run through a
// table of inputs and expected results, with the input printed on failure. Where a result depends
// on the environment, the registry or files the test writes, scoped variables, a registry store in
// a temporary folder and temporary files stand in for the real ones, so one test's data does not
// reach the next.
TEST(LocaleTable, HoldsTheWholeTableWithUniqueIds) {
  const auto table = LocaleTable();
  ASSERT_EQ(table.size(), 143u);
  for (size_t i = 1; i < table.size(); ++i) {
    // Strictly less: one pass proves both the ascending order and that no id occurs twice.
    EXPECT_LT(table[i - 1].language_id, table[i].language_id) << table[i].name;
  }
}

TEST(LocaleName, NamesFromTheTableAndMissingIds) {
  // The last two rows have no entry in the table. The id itself then stands on both sides of the
  // underscore, as four lower-case hex digits: 0x0C1C gives 0x0c1c_0x0c1c.
  struct Case {
    uint16_t id;
    const char* name;
  } cases[] = {
      {0x0000, "Neutral_Neutral"},
      {0x0400, "Default_Default"},
      {0x0409, "English_United States"},
      {0x0414, "Norwegian_Norway (Bokm?l)"},
      {0x042F, "Macedonian (FYROM)_Macedonian (FYROM)"},
      {0x0C0A, "Spanish_Spain (International sort)"},
      {0x3801, "Arabic_U.A.E."},
      {0x500A, "Spanish_Puerto Rico"},
      {0x0C1C, "0x0c1c_0x0c1c"},
      {0xFFFF, "0xffff_0xffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(LocaleNameOfLanguageId(c.id), c.name) << c.id;
}

TEST(LocaleName, PosixLocalesMapToWindowsIds) {
  // The encoding after the dot changes nothing, but a modifier can: sr_RS@latin gives 0x081A and
  // sr_RS gives 0x0C1A. C and POSIX count as US English, de_BE falls back to the id of de_DE, and
  // an unknown or empty locale gives 0.
  struct Case {
    const char* locale;
    uint16_t id;
  } cases[] = {
      {"de_DE", 0x0407},       {"de_DE.UTF-8", 0x0407}, {"zh_CN.UTF-8", 0x0804},
      {"zh_TW", 0x0404},       {"pt_BR", 0x0416},       {"pt_PT", 0x0816},
      {"C", 0x0409},           {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},
      {"en_GB.UTF-8", 0x0809}, {"fr_CA", 0x0C0C},       {"es_PR.UTF-8", 0x500A},
      {"sr_RS@latin", 0x081A}, {"sr_RS", 0x0C1A},       {"de_BE", 0x0407},
      {"ja_JP.eucJP", 0x0411}, {"xx_YY", 0x0000},       {"", 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageIdOfPosixLocale(c.locale), c.id) << c.locale;
}

TEST(LocaleName, InterfaceLanguageComesFromTheEnvironmentInOrder) {
  // Unset first, because a value inherited from the shell would win over the two variables below.
  ScopedEnv all("LC_ALL", std::nullopt);
  ScopedEnv messages("LC_MESSAGES", std::string("ru_RU.UTF-8"));
  ScopedEnv lang("LANG", std::string("ko_KR.UTF-8"));
  EXPECT_EQ(GetLocaleName(), "Russian_Russia");
  {
    ScopedEnv over("LC_ALL", std::string("it_CH"));
    EXPECT_EQ(GetLocaleName(), "Italian_Switzerland");
  }
  // Shadows the earlier value of the same variable. Locals are destroyed in reverse order, so this
  // one is undone before messages is.
  ScopedEnv no_messages("LC_MESSAGES", std::nullopt);
  EXPECT_EQ(GetLocaleName(), "Korean_Korea");
}

TEST(Machine, VersionBitnessAndScreen) {
  EXPECT_EQ(GetFileVersionText(platform::ExecutablePath()), platform::kProgramVersion);
  EXPECT_EQ(GetFileVersionText("/bin/sh"), "");
  EXPECT_EQ(GetFileVersionText("/no/such/file"), "");
  EXPECT_TRUE(IsWow64());
  // Starting from -1 shows that the call writes both values; a 0 cannot be a leftover.
  int width = -1, height = -1;
  const double scale = GetScreenResolution(width, height);  // no display opened here
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(scale, 1.0);
}

TEST(ParseVersionText, Table) {
  // Missing parts become 0 and parts after the fourth are dropped. A part that is empty or not a
  // number counts as 0 without shifting the others: 4..2 gives 4, 0, 2, 0.
  struct Case {
    const char* text;
    std::array<int32_t, 4> parts;
  } cases[] = {
      {"4.8", {4, 8, 0, 0}},          {"4.7.3", {4, 7, 3, 0}},   {"4.8.1\n", {4, 8, 1, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},    {"", {0, 0, 0, 0}},        {"x.5", {0, 5, 0, 0}},
      {"10.0.22621.1", {10, 0, 22621, 1}}, {"4..2", {4, 0, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersion(c.text), c.parts) << c.text;
}

class RegistryProbes : public ::testing::Test {
 protected:
  TempDir temp_;
  // Must stay below temp_: its initializer asks temp_ for a path, and members are destroyed in
  // reverse order, so the settings go before the folder.
  testing_support::ScopedSettings settings_{testing_support::RegistryIn(temp_.File("registry"))};
};

TEST_F(RegistryProbes, ReadRegStringRefusesValuesOver129Characters) {
  using platform::RegistryHive;
  const char* key = "SOFTWARE\\Glimmerbay\\Test";
  EXPECT_EQ(ReadRegString(RegistryHive::CurrentUser, key, "v"), "");
  ASSERT_TRUE(WriteRegString(RegistryHive::CurrentUser, key, "v", "hello"));
  EXPECT_EQ(ReadRegString(RegistryHive::CurrentUser, key, "v"), "hello");
  EXPECT_EQ(ReadRegString(RegistryHive::CurrentUser, key, "missing"), "");
  // The same key and name under the other hive find nothing; the hives are kept apart.
  EXPECT_EQ(ReadRegString(RegistryHive::LocalMachine, key, "v"), "");
  ASSERT_TRUE(WriteRegString(RegistryHive::CurrentUser, key, "v", std::string(129, 'a')));
  EXPECT_EQ(ReadRegString(RegistryHive::CurrentUser, key, "v"), std::string(129, 'a'));
  // One past the limit: the write succeeds, but the read gives an empty text and not the first 129
  // characters.
  ASSERT_TRUE(WriteRegString(RegistryHive::CurrentUser, key, "v", std::string(130, 'a')));
  EXPECT_EQ(ReadRegString(RegistryHive::CurrentUser, key, "v"), "");
  ASSERT_TRUE(WriteRegString(RegistryHive::CurrentUser, key, "v", std::string(200, 'a')));
  EXPECT_EQ(ReadRegString(RegistryHive::CurrentUser, key, "v"), "");
  // Characters, not bytes: 100 two-byte characters fit.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  ASSERT_TRUE(WriteRegString(RegistryHive::CurrentUser, key, "v", accents));
  EXPECT_EQ(ReadRegString(RegistryHive::CurrentUser, key, "v"), accents);
}

class NetFrame : public RegistryProbes {
 protected:
  void Require(const std::string& text) { WriteFile(temp_.File("NetFrameCheck.db"), text); }
  // A failed ASSERT here returns only from this helper; the test is marked as failed but runs on.
  void Installed(const std::string& version) {
    ASSERT_TRUE(WriteRegString(platform::RegistryHive::LocalMachine,
                               "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client",
                               "Version", version));
  }
};

TEST_F(NetFrame, ReadsTheSettingsSectionOnly) {
  // The value keeps its line ending. [Settings] must be the first line, after an optional byte
  // order mark, and its entries end at the next section header. The key must match exactly, in
  // case and without a space before the equals sign.
  struct Case {
    const char* file;
    const char* value;
  } cases[] = {
      {"[Settings]\nNetFrameworkVersion=4.8\n", "4.8\n"},
      {"\xEF\xBB\xBF[Settings]\r\nA=1\r\nNetFrameworkVersion=4.7.2\r\n", "4.7.2\r\n"},
      {"[Settings]\nNetFrameworkVersion=4.8", "4.8"},
      {"[Text]\n[Settings]\nNetFrameworkVersion=4.8\n", ""},
      {"NetFrameworkVersion=4.8\n[Settings]\n", ""},
      {"[Settings]\nnetframeworkversion=4.8\n", ""},
      {"[Settings]\nNetFrameworkVersion =4.8\n", ""},
      {"[Settings]\n=4.8\nNetFrameworkVersion=4.6\n", "4.6\n"},
      {"[Settings]\n[Text]\nNetFrameworkVersion=4.8\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Require(c.file);
    EXPECT_EQ(ReadNetFrameCheckFile(temp_.path()), c.value) << c.file;
  }
  // A missing file reads the same as an empty one.
  fs::remove(temp_.File("NetFrameCheck.db"));
  EXPECT_EQ(ReadNetFrameCheckFile(temp_.path()), "");
}

TEST_F(NetFrame, ShowsTheCheckOnlyForAnOlderInstalledVersion) {
  EXPECT_FALSE(WillShowNetFrameCheck(temp_.path()));  // no file
  Require("[Settings]\nNetFrameworkVersion=4.8\n");
  EXPECT_TRUE(WillShowNetFrameCheck(temp_.path()));  // nothing installed
  // The required 4.8 stays while the installed version changes. Only 4.7.3 is older; 4.8 itself,
  // 4.8.1 and 5.0 satisfy it.
  Installed("4.7.3");
  EXPECT_TRUE(WillShowNetFrameCheck(temp_.path()));
  Installed("4.8.1");
  EXPECT_FALSE(WillShowNetFrameCheck(temp_.path()));
  Installed("4.8");
  EXPECT_FALSE(WillShowNetFrameCheck(temp_.path()));
  Installed("5.0");
  EXPECT_FALSE(WillShowNetFrameCheck(temp_.path()));
  // This layout yields no required version, so no check is shown although 9.9 is newer than the
  // installed 5.0.
  Require("[Text]\n[Settings]\nNetFrameworkVersion=9.9\n");
  EXPECT_FALSE(WillShowNetFrameCheck(temp_.path()));
}

// The files appear from the least to the most preferred place, so each new one must take over from
// the one before: b, then a/deep/deeper, then a. Everything below a is searched before b, and a's
// own files before its subfolders.
TEST(FindFile, SearchesSubfoldersDepthFirstInNameOrder) {
  TempDir dir;
  const std::string root = dir.path() + "/";
  fs::create_directories(dir.File("a/deep/deeper"));
  fs::create_directories(dir.File("b"));
  WriteFile(dir.File("target.exe"), "top level is not searched");
  EXPECT_EQ(FindFileInSubfolders(root, "target.exe"), "");
  WriteFile(dir.File("b/target.exe"), "x");
  EXPECT_EQ(FindFileInSubfolders(root, "target.exe"), dir.File("b/target.exe"));
  WriteFile(dir.File("a/deep/deeper/target.exe"), "x");
  EXPECT_EQ(FindFileInSubfolders(root, "target.exe"), dir.File("a/deep/deeper/target.exe"));
  WriteFile(dir.File("a/target.exe"), "x");
  EXPECT_EQ(FindFileInSubfolders(root, "target.exe"), dir.File("a/target.exe"));
  EXPECT_EQ(FindFileInSubfolders(root, "other.exe"), "");
  EXPECT_EQ(FindFileInSubfolders(dir.File("missing/"), "target.exe"), "");
  // A link back up is not followed.
  fs::create_directory_symlink(dir.path(), dir.File("b/loop"));
  // A name that exists nowhere forces a walk over the whole tree, including the folder that holds
  // the link.
  EXPECT_EQ(FindFileInSubfolders(root, "nothing.exe"), "");
}

}  // namespace
