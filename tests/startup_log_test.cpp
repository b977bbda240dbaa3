#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "logging/log.h"
#include "logging/log_setup.h"
#include "test_support.h"

namespace {

// "2026-12-15 10:11:12,345--[Thread](140234) <message>"
const std::regex kLine(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}--\[Thread\]\((\d+)\) (.*)$)");

int RunDownloader(const testing_support::TempDir& dir, const std::string& out) {
  const std::string command = "env TMPDIR='" + dir.path() + "' HOME='" + dir.File("home") +
                              "' XDG_STATE_HOME='" + dir.File("state") + "' DOWNLOADER_CONF='" +
                              dir.File("none.conf") + "' '" DOWNLOADER_EXE "' > '" + out + "' 2>&1";
  return std::system(command.c_str());
}

TEST(StartupLog, TwoRunsAppendToThePackageLogInTheDocumentedShape) {
  testing_support::TempDir dir;
  ASSERT_EQ(RunDownloader(dir, dir.File("out1.txt")), 0);
  ASSERT_EQ(RunDownloader(dir, dir.File("out2.txt")), 0);

  const std::string log = dir.File("MorvenneClipforge_Setup/MorvenneClipforge_Setup1.0.0.0.exe.log");
  const auto lines = testing_support::ReadLines(log);
  ASSERT_FALSE(lines.empty()) << "no log at " << log;
  int from_file = 0;
  bool request_line = false;
  bool site_line = false;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    const std::string message = m[2];
    if (message == " Configure Load From File! ") ++from_file;
    if (message == " Request For Product Config -- [Downloader Id]: 192 [Site Id]: 127 [Language Id]: 1033") {
      request_line = true;
    }
    if (message == " [Site Id]: 127") site_line = true;
  }
  EXPECT_EQ(from_file, 2) << "each run appends its configuration dump";
  EXPECT_TRUE(request_line);
  EXPECT_TRUE(site_line);

  // The same lines go to standard output.
  EXPECT_NE(testing_support::ReadFile(dir.File("out2.txt")).find(" [Remote Path]: https://"), std::string::npos);
}

TEST(StartupLog, LinesFromTwoThreadsCarryDifferentThreadIds) {
  testing_support::TempDir dir;
  const std::string log = dir.File("threads.log");
  logging::ConfigureLogging(log);
  LOGI << " from the first thread " << 1.25 << " " << 42;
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
