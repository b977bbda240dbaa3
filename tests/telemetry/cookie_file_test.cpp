// The web-log client keeps its cookie file in the downloader's state folder,
// never in the folder the program was started from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/folders.h"
#include "telemetry_fixture.h"

namespace {

class CookieFile : public TelemetryTest {};

TEST_F(CookieFile, LivesInTheStateFolderNotTheWorkingFolder) {
  const std::string working = temp_.File("started-here");
  const std::string state = temp_.File("state");
  ASSERT_TRUE(platform::CreateFolderTree(working));
  testing_support::ScopedEnv state_home("XDG_STATE_HOME", state);
  const std::string before = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(working.c_str()), 0);
  {
    WebLog::Options options = ClientOptions();
    options.cookie_file = WebLog::Options{}.cookie_file;  // the program's own choice
    WebLog client(options);
    const char* guid = nullptr;
    const char* user = nullptr;
    EXPECT_EQ(client.GetUserId(&guid, &user), 0);
  }  // the jar is written when the client ends
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(working + "/cloud"));
  EXPECT_TRUE(std::filesystem::is_regular_file(state + "/downloader/cloud"));
  EXPECT_TRUE(std::filesystem::is_empty(working));
}

TEST_F(CookieFile, TheJarIsTheUsersAloneAndNeverWrittenThroughALink) {
  {
    WebLog client(ClientOptions());
    const char* guid = nullptr;
    const char* user = nullptr;
    EXPECT_EQ(client.GetUserId(&guid, &user), 0);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(temp_.File("cloud").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link where the jar belongs, to a file that is not there yet: libcurl
  // would create that file through it.
  WebLog::Options options = ClientOptions();
  options.cookie_file = temp_.File("linked-cloud");
  const std::string target = temp_.File("elsewhere");
  ASSERT_EQ(::symlink(target.c_str(), options.cookie_file.c_str()), 0);
  {
    WebLog client(options);
    const char* guid = nullptr;
    const char* user = nullptr;
    EXPECT_EQ(client.GetUserId(&guid, &user), 0) << "the client works on without a jar";
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::is_symlink(options.cookie_file));
}

}  // namespace
