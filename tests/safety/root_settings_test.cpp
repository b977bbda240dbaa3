// The settings file as root: it names the trusted publishers and the
// services, so root uses it only when the file and every folder of its path
// are root's and closed to others; another user's file, or root's file in a
// folder another user can change, is ignored and the reason is given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/settings.h"
#include "safety_support.h"
#include "test_support.h"

namespace {

using safety_test::AsAttacker;

struct SettingsCase {
  const char* name;
  unsigned folder_mode;    // the folder holding the file (root's)
  bool folder_is_users;    // the folder is the other user's instead
  unsigned file_mode;
  bool file_is_users;      // the file is the other user's
  bool used;
};

TEST(RootSettings, OnlyRootsOwnFileInRootsOwnFoldersIsUsed) {
  SAFETY_REQUIRE_ROOT();
  const SettingsCase cases[] = {
      {"root's file in root's folder", 0755, false, 0644, false, true},
      {"root's file in root's folder under a sticky shared folder", 0700, false, 0600, false, true},
      {"the other user's file", 0755, false, 0644, true, false},
      {"root's file in the other user's folder", 0755, true, 0644, false, false},
      {"root's file writable by its group", 0755, false, 0664, false, false},
      {"root's file in a folder others may write", 0777, false, 0644, false, false},
      {"root's file in a folder its group may write", 0775, false, 0644, false, false},
  };
  testing_support::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string shared = dir.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  int n = 0;
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = shared + "/case" + std::to_string(n++);
    const std::string file = folder + "/downloader.conf";
    const std::string text = "trusted_publishers = /home/someone/their-ca.pem\nupdate_service = http://127.0.0.1:9\n";
    if (c.folder_is_users) {
      ASSERT_TRUE(AsAttacker([&] { return ::mkdir(folder.c_str(), 0755) == 0 && ::chmod(folder.c_str(), 0755) == 0; }));
    } else {
      ASSERT_EQ(::mkdir(folder.c_str(), c.folder_mode), 0);
      ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    }
    testing_support::WriteFile(file, text);
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    if (c.file_is_users) {
      ASSERT_EQ(::chown(file.c_str(), safety_test::kAttackerUid, safety_test::kAttackerGid), 0);
    }
    ASSERT_EQ(safety_test::OwnerOf(file), c.file_is_users ? safety_test::kAttackerUid : 0u);

    testing_support::ScopedEnv conf("DOWNLOADER_CONF", file);
    std::ostringstream errors;
    const platform::Settings s = platform::LoadSettings(platform::SettingsFilePath(), errors);
    if (c.used) {
      EXPECT_EQ(s.trusted_publishers, "/home/someone/their-ca.pem");
      EXPECT_EQ(errors.str(), "");
      EXPECT_EQ(platform::SettingsIgnoredReason(), "");
    } else {
      EXPECT_EQ(s.trusted_publishers, "") << "root used a settings file another user can change";
      EXPECT_EQ(s.update_service, "");
      EXPECT_NE(errors.str().find(file + ": settings file ignored"), std::string::npos) << errors.str();
      EXPECT_NE(platform::SettingsIgnoredReason(), "");
    }
  }
}

TEST(RootSettings, AMissingFileIsTheDefaultsWithoutComplaint) {
  testing_support::TempDir dir;
  std::ostringstream errors;
  const platform::Settings s = platform::LoadSettings(dir.File("absent.conf"), errors);
  EXPECT_EQ(s.update_service, "");
  EXPECT_EQ(errors.str(), "");
}

// The settings a branded program carries are part of the program and count
// for root; a file of another user named by DOWNLOADER_CONF does not, and
// cannot replace them.
TEST(RootSettings, TheCarriedSettingsCountAndAnotherUsersFileDoesNot) {
  SAFETY_REQUIRE_ROOT();
  testing_support::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string file = dir.File("theirs.conf");
  testing_support::WriteFile(file, "update_service = http://127.0.0.1:6\nalert_service = http://127.0.0.1:7\n");
  ASSERT_EQ(::chown(file.c_str(), safety_test::kAttackerUid, safety_test::kAttackerGid), 0);
  testing_support::ScopedEnv conf("DOWNLOADER_CONF", file);
  struct Restore {
    ~Restore() { platform::SetCarriedSettings(""); }
  } restore;
  platform::SetCarriedSettings("update_service = http://127.0.0.1:5\n");
  const platform::Settings s = platform::GetSettings();
  EXPECT_EQ(s.update_service, "http://127.0.0.1:5");
  EXPECT_EQ(s.alert_service, "") << "root used a settings file another user can change";
  EXPECT_NE(platform::SettingsIgnoredReason(), "");
  EXPECT_EQ(platform::SettingsSourcesInUse(), "the program's own settings");
}

}  // namespace
