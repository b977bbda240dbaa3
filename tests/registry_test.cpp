/*
 * Exercises RegistryKey on a store kept in a temporary folder, so the tests share no keys with
 * each other. A key comes from Create or Open on a hive, gives access to values and subkeys, and
 * is opened again to show what was really stored. Beyond plain reads and writes, the tests cover
 * name matching, the refusal of a damaged store, and two processes writing to one hive at once.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "test_support.h"

namespace {

using platform::RegistryHive;
using platform::RegistryKey;

class RegistryTest : public ::testing::Test {
 protected:
  // Declared before settings_, whose initializer takes its path from here; members are destroyed
  // in reverse, so the settings go before the folder does.
  testing_support::TempDir dir_;
  testing_support::ScopedSettings settings_{testing_support::RegistryIn(dir_.File("registry"))};
};

TEST_F(RegistryTest, KeysAreCaseInsensitiveKeepTheirCaseAndCreateParents) {
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::LocalMachine, "SOFTWARE\\Glimmerbay"));

  auto created = RegistryKey::Create(RegistryHive::LocalMachine, "SOFTWARE\\Glimmerbay\\Downloader2.5.0");
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->WriteString("GA_PC", "1"));

  // Differs from the created path in case and by a trailing backslash; both must lead to the same
  // key, while path() still reports the spelling used at creation.
  auto reopened = RegistryKey::Open(RegistryHive::LocalMachine, "software\\GLIMMERBAY\\downloader2.5.0\\");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->path(), "SOFTWARE\\Glimmerbay\\Downloader2.5.0");
  EXPECT_EQ(reopened->ReadString("ga_pc"), "1");

  // The parents exist; the other hive is separate.
  auto parent = RegistryKey::Open(RegistryHive::LocalMachine, "Software\\glimmerbay");
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->SubkeyNames(), std::vector<std::string>{"Downloader2.5.0"});
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::CurrentUser, "SOFTWARE\\Glimmerbay"));

  // Creating again with other case keeps the first spelling.
  auto again = RegistryKey::Create(RegistryHive::LocalMachine, "software\\glimmerbay\\DOWNLOADER2.5.0");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path(), "SOFTWARE\\Glimmerbay\\Downloader2.5.0");
}

// Key names are counted in bytes and characters alike: a parent whose name
// holds letters beyond ASCII still lists its subkeys.
TEST_F(RegistryTest, SubkeysOfKeysWithNonAsciiNamesAreListed) {
  // In UTF-8 "SOFTWARE\Ménétrier" is 18 characters but 20 bytes, so cutting the parent's prefix
  // off with the wrong count would miss by two. The last case turns this round: an ASCII parent
  // with children beyond ASCII.
  const struct {
    const char* parent;
    std::vector<std::string> children;
  } cases[] = {
      {"SOFTWARE\\Ménétrier", {"Alpha", "Beta"}},
      {"SOFTWARE\\格里默湾\\下载器", {"版本", "v2"}},
      {"SOFTWARE\\Plain", {"Zürich", "日本"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent);
    for (const auto& child : c.children) {
      // The extra Leaf level makes the child a parent too; Leaf must not turn up in the listing,
      // which holds direct children.
      ASSERT_TRUE(RegistryKey::Create(RegistryHive::CurrentUser, std::string(c.parent) + "\\" + child + "\\Leaf"));
    }
    auto parent = RegistryKey::Open(RegistryHive::CurrentUser, c.parent);
    ASSERT_TRUE(parent);
    auto names = parent->SubkeyNames();
    // Both lists are sorted, so the test does not depend on the order in which subkeys are
    // returned.
    std::sort(names.begin(), names.end());
    auto expected = c.children;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

TEST_F(RegistryTest, StringAndMultiStringValues) {
  auto key = RegistryKey::Create(RegistryHive::CurrentUser, "SOFTWARE\\GuidGuid13");
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->ReadString("guid"));

  ASSERT_TRUE(key->WriteString("guid", "{1234}"));
  ASSERT_TRUE(key->WriteString("GUID", "{5678}"));  // same value, other case
  EXPECT_EQ(key->ReadString("Guid"), "{5678}");
  EXPECT_EQ(key->ValueType("guid"), platform::RegistryType::String);

  const std::vector<std::string> list = {"/tmp/a", "/tmp/b b", "ü"};
  ASSERT_TRUE(key->WriteMultiString("PendingFileRenameOperations", list));
  EXPECT_EQ(key->ReadMultiString("pendingfilerenameoperations"), list);
  EXPECT_FALSE(key->ReadString("PendingFileRenameOperations")) << "type mismatch reads as missing";
  EXPECT_FALSE(key->WriteMultiString("bad", {"a", ""})) << "an empty string cannot be stored in a list";

  // The value keeps its first spelling, "guid", although "GUID" was written later, and the refused
  // list left no "bad" entry. The names are compared unsorted, so their order counts here.
  EXPECT_EQ(key->ValueNames(), (std::vector<std::string>{"guid", "PendingFileRenameOperations"}));
  EXPECT_TRUE(key->DeleteValue("GUID"));
  EXPECT_FALSE(key->DeleteValue("guid"));
  EXPECT_FALSE(key->ReadString("guid"));

  // Deleting a parent takes its subkeys along. The object `key` outlives this, and its write below
  // must fail rather than bring the key back.
  EXPECT_TRUE(RegistryKey::Delete(RegistryHive::CurrentUser, "software"));
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::CurrentUser, "SOFTWARE\\GuidGuid13"));
  EXPECT_FALSE(key->WriteString("guid", "x")) << "a deleted key takes no values";
}

// In an SQL LIKE pattern an underscore stands for any one character, so a delete that used "a_b"
// as a pattern would remove "axb" as well.
TEST_F(RegistryTest, KeyNamesWithWildcardsMatchOnlyThemselves) {
  ASSERT_TRUE(RegistryKey::Create(RegistryHive::CurrentUser, "a_b\\child"));
  ASSERT_TRUE(RegistryKey::Create(RegistryHive::CurrentUser, "axb\\child"));
  EXPECT_TRUE(RegistryKey::Delete(RegistryHive::CurrentUser, "a_b"));
  EXPECT_TRUE(RegistryKey::Open(RegistryHive::CurrentUser, "axb\\child"));
}

TEST_F(RegistryTest, StoreThatIsNotADatabaseReadsEmptyAndIsKept) {
  const std::string folder = dir_.File("registry");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string garbage(4096, 'x');
  testing_support::WriteFile(folder + "/machine.db", garbage);

  // Capturing starts before the first access, so a report from either Open or Create is caught; it
  // must name the damaged file.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::LocalMachine, "SOFTWARE"));
  EXPECT_FALSE(RegistryKey::Create(RegistryHive::LocalMachine, "SOFTWARE"));
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("machine.db"), std::string::npos) << report;
  // Byte-for-byte equality shows that the failed Create did not replace the file with a new store.
  EXPECT_EQ(testing_support::ReadFile(folder + "/machine.db"), garbage);

  // The other hive is unaffected.
  EXPECT_TRUE(RegistryKey::Create(RegistryHive::CurrentUser, "SOFTWARE"));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kValues = 150;
  // Made before the fork because the writers reach this key with Open, which fails on a missing
  // key.
  ASSERT_TRUE(RegistryKey::Create(RegistryHive::LocalMachine, "SOFTWARE\\Shared"));
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    // The child leaves through _exit, which skips destructors and exit handlers; otherwise it
    // would tear down the fixture that the parent still uses.
    if (children[c] == 0) {
      bool ok = true;
      for (int i = 0; i < kValues; ++i) {
        // Each write opens the key anew, as separate program runs would.
        auto key = RegistryKey::Create(RegistryHive::LocalMachine,
                                       "SOFTWARE\\Shared\\Writer" + std::to_string(c));
        // The value depends on the writer: v3 is 21 from writer 0 and 22 from writer 1, so
        // mixed-up writes show. After one failure `ok` stays false and the exit status tells the
        // parent.
        ok = ok && key && key->WriteString("v" + std::to_string(i), std::to_string(i * 7 + c));
        auto shared = RegistryKey::Open(RegistryHive::LocalMachine, "software\\shared");
        ok = ok && shared && shared->WriteString("c" + std::to_string(c) + "_" + std::to_string(i), "x");
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  // Both writers are waited for before anything is read, so the counts below are final.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto shared = RegistryKey::Open(RegistryHive::LocalMachine, "SOFTWARE\\Shared");
  ASSERT_TRUE(shared);
  // Names such as c0_3 and c1_3 never clash, so 2 * 150 = 300 values must remain; a smaller number
  // means a lost write.
  EXPECT_EQ(shared->ValueNames().size(), 2u * kValues);
  for (int c = 0; c < 2; ++c) {
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, "SOFTWARE\\Shared\\Writer" + std::to_string(c));
    ASSERT_TRUE(key);
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(key->ReadString("v" + std::to_string(i)), std::to_string(i * 7 + c));
    }
  }
}

}  // namespace
