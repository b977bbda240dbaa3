// The package bytes a task-information file vouches for are on the disk
// before the file says so: segfetch is run under strace and every save of the
// task file that follows package writes must follow a data sync of the
// package. The writeback of finished segments is started apart from those
// syncs, so that none waits behind one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "package_server.h"

namespace {

using package_server::FileFaults;
using package_server::PackageServer;
using package_server::PatternContent;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

using engine_test::kMiB;

// One system call as strace -f wrote it: the thread that made it and the
// call with its result.
struct TracedCall {
  std::string thread;
  std::string call;
};

// The calls of an strace -f output in the order they completed (a call
// interrupted by another thread's is written "<unfinished ...>" and
// finished later).
std::vector<TracedCall> CompletedCalls(const std::string& trace) {
  std::vector<TracedCall> calls;
  std::map<std::string, std::string> unfinished;  // thread -> start of its call
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string thread = line.substr(0, blank);
    // strace pads the thread id with blanks.
    const auto call_start = line.find_first_not_of(' ', blank);
    if (call_start == std::string::npos) continue;
    std::string call = line.substr(call_start);
    if (call.find("<unfinished ...>") != std::string::npos) {
      std::string start = call.substr(0, call.find("<unfinished ...>"));
      while (!start.empty() && start.back() == ' ') start.pop_back();
      unfinished[thread] = start;
      continue;
    }
    if (call.rfind("<... ", 0) == 0) {
      const auto resumed = call.find("resumed>");
      if (resumed == std::string::npos) continue;
      call = unfinished[thread] + call.substr(resumed + 8);
    }
    calls.push_back({thread, call});
  }
  return calls;
}

// The package is opened relative to a handle of its folder.
const std::regex kPackageOpen("openat\\(\\d+, \"setup\\.exe\", .*\\) = (\\d+)$");

TEST(DataSync, TaskFileSavesFollowASyncOfThePackageData) {
  PackageServer server;
  const std::string content = PatternContent(6 * kMiB + 3);
  // Every answer pauses halfway: the download stands still at half its
  // progress for many driver passes, each saving the task file a tenth
  // further, however the threads are scheduled.
  FileFaults slow;
  slow.stall_after = kMiB / 2;
  slow.stall_ms = 150;
  server.AddFile("/pkg", content, slow);
  TempDir dir;
  WriteFile(dir.File("downloader.conf"), "assume_network_alive = true\n");
  const std::string package = dir.File("setup.exe");
  const std::string trace = dir.File("trace.txt");
  ASSERT_EQ(RunProgram({"strace", "-f", "-qq", "-e", "trace=openat,pwrite64,fdatasync,rename,renameat,renameat2", "-o", trace, SEGFETCH_PATH,
                 server.Url("/pkg"), package},
                // LeakSanitizer cannot run under a tracer; the sanitizer build
                // checks segfetch's leaks in its other tests.
                {"DOWNLOADER_CONF=" + dir.File("downloader.conf"), "ASAN_OPTIONS=detect_leaks=0"}),
            0);
  ASSERT_TRUE(ReadFile(package) == content);

  // Walk the calls in the order they completed.
  const std::regex sync_call("fdatasync\\((\\d+)\\) += 0$");
  const std::regex rename_call(
      "renameat2?\\(\\d+, \"setup\\.exe\\.xml\\.tmp\", \\d+, \"setup\\.exe\\.xml\"(, 0)?\\) += 0$");
  std::string package_fd;
  // Whether a save has recorded progress. A save before that records none
  // and needs no sync, even when a worker's write already completed (its
  // progress is counted just after the write returns).
  bool recorded = false;
  int syncs_since_save = 0;
  int saves = 0, unsafe_saves = 0;
  std::string calls;  // 's' a sync of the package, 'r' a save of the task file
  for (const TracedCall& traced : CompletedCalls(trace)) {
    const std::string& call = traced.call;
    std::smatch m;
    if (std::regex_search(call, m, kPackageOpen)) {
      package_fd = m[1];
    } else if (std::regex_search(call, m, sync_call)) {
      if (m[1] == package_fd) {
        calls += 's';
        ++syncs_since_save;
        recorded = true;
      }
    } else if (std::regex_search(call, rename_call)) {
      // Progress never goes back, so once a save recorded some, every later
      // save records it too and needs a sync of its own since the last one.
      calls += 'r';
      if (recorded) {
        ++saves;
        if (syncs_since_save == 0) ++unsafe_saves;
      }
      syncs_since_save = 0;
    }
  }
  ASSERT_FALSE(package_fd.empty()) << ReadFile(trace).substr(0, 4000);
  EXPECT_GE(saves, 3) << "package syncs (s) and task-file saves (r): " << calls;
  EXPECT_EQ(unsafe_saves, 0) << "task file saved while package writes were not yet synced";
  EXPECT_NE(ReadFile(package + ".log").find(" Package data synced "), std::string::npos);
}

TEST(DataSync, FinishedSegmentsStartTheirWritebackApartFromTheDataSyncs) {
  PackageServer server;
  const std::string content = PatternContent(6 * kMiB + 3);
  server.AddFile("/pkg", content);
  TempDir dir;
  WriteFile(dir.File("downloader.conf"), "assume_network_alive = true\n");
  const std::string package = dir.File("setup.exe");
  const std::string trace = dir.File("trace.txt");
  ASSERT_EQ(RunProgram({"strace", "-f", "-qq", "-e", "trace=openat,fdatasync,sync_file_range", "-o", trace,
                        SEGFETCH_PATH, server.Url("/pkg"), package},
                       {"DOWNLOADER_CONF=" + dir.File("downloader.conf"), "ASAN_OPTIONS=detect_leaks=0"}),
            0);
  ASSERT_TRUE(ReadFile(package) == content);

  const std::regex start_call("sync_file_range\\((\\d+), (\\d+), (\\d+), SYNC_FILE_RANGE_WRITE\\) += 0$");
  const std::regex sync_call("fdatasync\\((\\d+)\\) += 0$");
  std::string package_fd;
  std::vector<std::pair<int64_t, int64_t>> started;  // offset, size
  std::set<std::string> starting_threads, syncing_threads;
  for (const TracedCall& traced : CompletedCalls(trace)) {
    std::smatch m;
    if (std::regex_search(traced.call, m, kPackageOpen)) {
      package_fd = m[1];
    } else if (std::regex_search(traced.call, m, start_call) && m[1] == package_fd) {
      started.emplace_back(std::stoll(m[2]), std::stoll(m[3]));
      starting_threads.insert(traced.thread);
    } else if (std::regex_search(traced.call, m, sync_call) && m[1] == package_fd) {
      syncing_threads.insert(traced.thread);
    }
  }
  ASSERT_FALSE(package_fd.empty()) << ReadFile(trace).substr(0, 4000);
  ASSERT_FALSE(syncing_threads.empty()) << "the package data was never synced";

  // Every byte of the package had its writeback started.
  std::sort(started.begin(), started.end());
  int64_t covered = 0;
  for (const auto& [offset, size] : started) {
    if (offset > covered) break;
    covered = std::max(covered, offset + size);
  }
  EXPECT_GE(covered, static_cast<int64_t>(content.size())) << started.size() << " writeback starts";
  // No thread both starts writebacks and waits in a sync.
  for (const std::string& thread : starting_threads) {
    EXPECT_EQ(syncing_threads.count(thread), 0u) << "thread " << thread << " started writebacks behind data syncs";
  }
}

}  // namespace
