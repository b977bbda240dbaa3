/*
 * Checks how the downloader ends when it has no display, and how log lines identify their thread.
 * The first test runs the real program through the shell with its folders redirected into a
 * temporary one, then inspects exit status, output and leftovers. The second logs inside the test
 * process and parses the file with kLine after ResetLogging.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "logging/log.h"
#include "logging/log_setup.h"
#include "test_support.h"

namespace {

// "2026-12-15 10:11:12,345--[Thread](140234) <message>"
const std::regex kLine(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}--\[Thread\]\((\d+)\) (.*)$)");

// Returns the raw wait status, which needs WIFEXITED and WEXITSTATUS to decode. Paths stand in
// single quotes, so they must not contain one themselves.
int RunDownloader(const testing_support::TempDir& dir, const std::string& out) {
  // No display: an installer is never run invisibly. (Its log with a display
  // is checked by the end-to-end tests.)
  const std::string command = "env DISPLAY=:9999 WAYLAND_DISPLAY= TMPDIR='" + dir.path() + "' XDG_CACHE_HOME='" + dir.File("cache") + "' HOME='" +
                              dir.File("home") + "' XDG_STATE_HOME='" + dir.File("state") + "' DOWNLOADER_CONF='" +
                              dir.File("none.conf") + "' '" DOWNLOADER_EXE "' > '" + out + "' 2>&1";
  return std::system(command.c_str());
}

TEST(StartupLog, WithoutADisplayTheProgramSaysSoEndsWithOneAndWritesNoLog) {
  testing_support::TempDir dir;
  const int status = RunDownloader(dir, dir.File("out1.txt"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string out = testing_support::ReadFile(dir.File("out1.txt"));
  EXPECT_NE(out.find("display"), std::string::npos) << out;
  // Output and error stream share the file, so this one newline covers both.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("MorvenneClipforge_Setup"))) << "nothing prepared before the display";
  EXPECT_FALSE(std::filesystem::exists(dir.File("cache/downloader/temp/MorvenneClipforge_Setup")))
      << "nothing prepared before the display";
}

TEST(StartupLog, LinesFromTwoThreadsCarryDifferentThreadIds) {
  testing_support::TempDir dir;
  const std::string log = dir.File("threads.log");
  logging::ConfigureLogging(log);
  LOGI << " from the first thread " << 1.25 << " " << 42;
  // Joining at once gets the worker's line written before the reset. The main thread still runs,
  // so the two ids cannot coincide.
  std::thread([] { LOGI << " from a worker"; }).join();
  logging::ResetLogging();

  std::set<std::string> ids;
  bool double_line = false;
  for (const std::string& line : testing_support::ReadLines(log)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    ids.insert(m[1]);
    if (m[2] == " from the first thread 1.25 42") double_line = true;
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(double_line);
}

}  // namespace
