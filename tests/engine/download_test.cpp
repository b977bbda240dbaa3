// Downloading whole packages with the ten-thread downloader against the fake
// package server: results, reports, stalls, CDN limits, resuming.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "CDownloadTaskManager/CDownloadTaskManager.h"
#include "CDownloader/CDownloader.h"
#include "CDownloader/CThreadManager.h"
#include "DownLoadImpl/CDownLoadImpl.h"
#include "engine_test_support.h"
#include "package_server.h"

namespace {

using package_server::FileFaults;
using package_server::PackageServer;
using package_server::PatternContent;
using testing_support::ReadFile;
using testing_support::TempDir;

using engine_test::kMiB;

// The progress callback a download is given, and what it heard.
class ProgressRecorder {
 public:
  // The callback holds a bare pointer to this recorder, so the recorder has to outlive the
  // download it is given to.
  DownloadProgress Callback() {
    return [this](int64_t downloaded, int64_t total) { SetDownloadProgress(downloaded, total); };
  }
  // A repeat is counted only when both figures equal those of the previous call, so the comparison
  // has to come before they are overwritten. The counters are plain ints; the tests read them
  // after the download has returned.
  void SetDownloadProgress(int64_t downloaded, int64_t total) {
    ++calls;
    if (downloaded == last_downloaded && total == last_total) ++repeats;
    last_downloaded = downloaded;
    last_total = total;
  }
  int calls = 0;
  int repeats = 0;  // calls that showed the same figures as the one before
  // The start value of -1 keeps a first report of 0 bytes from counting as a repeat.
  int64_t last_downloaded = -1;
  int64_t last_total = -1;
};

// Short stall limits keep the tests fast; the rules are the same.
CDownLoadImpl::Limits FastLimits() {
  // After 300 ms without data the stall is reported, and after 1200 ms the download gives up with
  // -3. Tests that need a stall hold the server for 2500 ms, longer than both.
  CDownLoadImpl::Limits limits;
  limits.no_speed_ms = 300;
  limits.give_up_ms = 1200;
  return limits;
}

// Members are destroyed in reverse order, so the server goes first and the temporary folder last.
// The settings are in place before the test body runs and restored after it.
class DownloadTest : public ::testing::Test {
 protected:
  std::string package() const { return dir_.File("setup.exe"); }
  TempDir dir_;
  engine_test::ScopedSettings settings_{engine_test::NetworkSettings()};
  PackageServer server_;
};

TEST_F(DownloadTest, CompletePackageIsWrittenAndItsSpeedsReported) {
  // The 123 extra bytes do not make a sixth segment; they lengthen the fifth. That is why the
  // request count and TasksCount below are both 5.
  const std::string content = PatternContent(5 * kMiB + 123);
  server_.AddFile("/pkg/setup.exe", content);
  engine_test::LogCapture log;
  engine_test::ReportRecorder reports;
  ProgressRecorder progress;

  CDownLoadImpl impl;
  impl.SetReports(reports.ForEngine());
  EXPECT_EQ(impl.SuperDownloadFile(server_.Url("/pkg/setup.exe"), package(), progress.Callback()), 1);
  EXPECT_TRUE(ReadFile(package()) == content);

  const auto speed = reports.WithCategory("DownloadSpeed");
  ASSERT_EQ(speed.size(), 1u);
  EXPECT_EQ(speed[0].action, "Server");
  // The average is written without a blank before the unit, the minimum and maximum rates further
  // down with one. The two patterns are not interchangeable.
  EXPECT_TRUE(std::regex_match(speed[0].label, std::regex(R"(\d+\.\dMB/s)"))) << speed[0].label;
  const auto requests = reports.WithAction("TotalRequestTimes");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].operation_id, 11525);
  EXPECT_EQ(requests[0].category, "DownloaderInfo");
  EXPECT_EQ(requests[0].label, requests[0].detail);
  // One request per segment; the turn that confirms a segment makes none.
  EXPECT_EQ(requests[0].label, "5");
  for (const char* action : {"DownloadRateMin", "DownloadRateMax"}) {
    const auto rate = reports.WithAction(action);
    ASSERT_EQ(rate.size(), 1u) << action;
    EXPECT_EQ(rate[0].category, "DownloaderInfo00");
    EXPECT_TRUE(std::regex_match(rate[0].label, std::regex(R"(\d+\.\d MB/s)"))) << rate[0].label;
  }
  EXPECT_TRUE(reports.WithAction("NoDownloadSpeed").empty());
  // The log line has to carry the very text that was reported, so both come out the same even
  // though the speed differs from run to run.
  EXPECT_TRUE(log.Contains(" Average speed: " + speed[0].label));
  EXPECT_TRUE(log.Contains(" Download speed range "));
  EXPECT_TRUE(log.Contains(" Download Stopped！"));
  EXPECT_FALSE(log.Contains("Mission Failed"));
  // The task file stays, every segment done.
  const std::string taskinfo = ReadFile(package() + ".xml");
  EXPECT_NE(taskinfo.find("<TasksCount>5</TasksCount>"), std::string::npos);
  // Status 1 marks a finished segment, as the save test at the end counts it. Neither 0 nor 2 may
  // be left in the file after a complete download.
  EXPECT_EQ(taskinfo.find("<TaskStatus>0"), std::string::npos);
  EXPECT_EQ(taskinfo.find("<TaskStatus>2"), std::string::npos);
  EXPECT_GT(progress.calls, 0);
}

// A connection is recognised by the client's port: requests on one kept connection share it, and a
// new connection gets another. Forty segments over ten threads may therefore show ten ports at
// most.
TEST_F(DownloadTest, EachWorkerThreadKeepsItsConnectionAcrossRequests) {
  const std::string content = PatternContent(40 * kMiB);
  server_.AddFile("/pkg", content);
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(server_.Url("/pkg"), package()), 1);
  std::set<int> connections;
  int gets = 0;
  for (const auto& request : server_.Requests()) {
    // The request that asks for the length is a HEAD and is not counted; only segment requests
    // matter here.
    if (request.method != "GET") continue;
    ++gets;
    connections.insert(request.remote_port);
  }
  EXPECT_GE(gets, 40);
  EXPECT_LE(connections.size(), 10u) << "a fresh connection per request instead of one per thread";
}

// Every <RemotePath> of a task file, in order.
std::vector<std::string> RemotePaths(const std::string& taskinfo) {
  std::vector<std::string> paths;
  // The iterator refers to this regex while it walks the text, so it has to be a named object that
  // lives as long as the loop.
  const std::regex element("<RemotePath>([^<]*)</RemotePath>");
  // A default-constructed iterator serves as the end mark, and a text without the element gives an
  // empty list.
  for (std::sregex_iterator it(taskinfo.begin(), taskinfo.end(), element), end; it != end; ++it) {
    paths.push_back((*it)[1].str());
  }
  return paths;
}

TEST_F(DownloadTest, RedirectTargetIsWhereEveryThreadRequestsAndWhatTheTaskFileNames) {
  const std::string content = PatternContent(12 * kMiB);
  server_.AddFile("/real/pkg", content);
  server_.AddRedirect("/pkg", "/real/pkg");
  ASSERT_EQ(CDownLoadImpl().SuperDownloadFile(server_.Url("/pkg"), package()), 1);
  EXPECT_TRUE(ReadFile(package()) == content);

  // The redirect is followed once, while the length is asked for. The segment requests go straight
  // to the target, so the old address sees no GET at all.
  EXPECT_EQ(server_.CountRequests("GET", "/pkg"), 0) << "a segment asked at the address before the redirect";
  std::set<int> connections;
  for (const auto& request : server_.Requests()) {
    if (request.method == "GET" && request.path == "/real/pkg") connections.insert(request.remote_port);
  }
  EXPECT_GE(server_.CountRequests("GET", "/real/pkg"), 12);
  EXPECT_GT(connections.size(), 1u) << "the segments were handed to several threads at once";

  const std::vector<std::string> paths = RemotePaths(ReadFile(package() + ".xml"));
  // 12 MiB makes twelve tasks. The count is checked first because an empty list would pass the
  // loop below without comparing anything.
  ASSERT_EQ(paths.size(), 12u);
  for (const std::string& path : paths) EXPECT_EQ(path, server_.Url("/real/pkg"));
}

// Resuming trusts the task file for progress but not for the address: requests go to the URL the
// caller passed, and the saved file names that URL afterwards.
TEST_F(DownloadTest, ResumedTaskFileDoesNotChooseWhereRequestsGo) {
  const int64_t length = 3 * kMiB + 1;
  const std::string content = PatternContent(length);
  std::string other = content;
  // Reversed content has the same length but other bytes, so a segment fetched from the wrong
  // address would show in the final comparison.
  std::reverse(other.begin(), other.end());
  server_.AddFile("/pkg", content);
  server_.AddFile("/elsewhere", other);  // same length: the task file passes its check
  {
    // A task file of the same package that names another address.
    CDownloadTaskManager planted(server_.Url("/elsewhere"), package(), package() + ".xml");
    ASSERT_EQ(planted.generateDownloadTask(""), EC_SUCCESS);
    ASSERT_EQ(planted.saveTaskInfo(), 1);
  }
  // Counted after the task file is planted, so HEAD requests made while planting it are not blamed
  // on the download.
  const int heads_before = server_.CountRequests("HEAD", "/elsewhere");
  engine_test::LogCapture log;
  ASSERT_EQ(CDownLoadImpl().SuperDownloadFile(server_.Url("/pkg"), package()), 1);
  // Shows that the planted file was really loaded. Had it been rejected, the checks on the address
  // would pass without testing anything.
  EXPECT_TRUE(log.Contains(" Load tasks from file success!"));
  EXPECT_EQ(server_.CountRequests("GET", "/elsewhere"), 0);
  EXPECT_EQ(server_.CountRequests("HEAD", "/elsewhere"), heads_before);
  EXPECT_GE(server_.CountRequests("GET", "/pkg"), 3);
  EXPECT_TRUE(ReadFile(package()) == content);
  const std::vector<std::string> paths = RemotePaths(ReadFile(package() + ".xml"));
  ASSERT_EQ(paths.size(), 3u);
  for (const std::string& path : paths) EXPECT_EQ(path, server_.Url("/pkg"));
}

// The first run leaves a task file with every segment done. The second finds nothing to fetch, so
// there is no speed to report, yet the progress callback still gets the full 3145729 bytes of
// 3145729.
TEST_F(DownloadTest, AllDoneTaskFileGivesOneAtOnceWithoutSpeedReports) {
  const std::string content = PatternContent(3 * kMiB + 1);
  server_.AddFile("/pkg", content);
  ASSERT_EQ(CDownLoadImpl().SuperDownloadFile(server_.Url("/pkg"), package()), 1);
  const int gets_before = server_.CountRequests("GET", "/pkg");

  engine_test::LogCapture log;
  engine_test::ReportRecorder reports;
  ProgressRecorder progress;
  CDownLoadImpl impl;
  impl.SetReports(reports.ForEngine());
  EXPECT_EQ(impl.SuperDownloadFile(server_.Url("/pkg"), package(), progress.Callback()), 1);
  EXPECT_EQ(server_.CountRequests("GET", "/pkg"), gets_before) << "no segment is requested again";
  EXPECT_EQ(progress.last_downloaded, progress.last_total);
  EXPECT_EQ(progress.last_total, 3 * kMiB + 1);
  EXPECT_TRUE(reports.WithCategory("DownloadSpeed").empty());
  EXPECT_TRUE(reports.WithAction("TotalRequestTimes").empty());
  EXPECT_TRUE(reports.WithAction("DownloadRateMin").empty());
  EXPECT_FALSE(log.Contains(" Average speed: "));
  EXPECT_TRUE(log.Contains(" Load tasks from file success!"));
  EXPECT_TRUE(ReadFile(package()) == content);
}

// The stall lasts four times the 300 ms limit before the download gives up at 1200 ms, and still
// only one NoDownloadSpeed report may be sent.
TEST_F(DownloadTest, StallGivesOneNoSpeedReportThenMinusThree) {
  FileFaults faults;
  faults.stall_ms = 2500;
  server_.AddFile("/pkg", PatternContent(2 * kMiB), faults);
  engine_test::ReportRecorder reports;
  CDownLoadImpl impl(FastLimits());
  impl.SetReports(reports.ForEngine());
  EXPECT_EQ(impl.SuperDownloadFile(server_.Url("/pkg"), package()), -3);
  const auto no_speed = reports.WithAction("NoDownloadSpeed");
  ASSERT_EQ(no_speed.size(), 1u);
  EXPECT_EQ(no_speed[0].operation_id, 0);
  EXPECT_EQ(no_speed[0].category, "DownloaderInfo00");
  EXPECT_EQ(no_speed[0].label, "");
  EXPECT_TRUE(std::ifstream(package() + ".xml").good()) << "the task file stays for resuming";
}

TEST_F(DownloadTest, ProgressIsShownOnlyWhenItChanges) {
  FileFaults faults;
  faults.stall_ms = 2500;  // a second of passes that see the same size
  server_.AddFile("/pkg", PatternContent(2 * kMiB), faults);
  ProgressRecorder progress;
  CDownLoadImpl impl(FastLimits());
  EXPECT_EQ(impl.SuperDownloadFile(server_.Url("/pkg"), package(), progress.Callback()), -3);
  EXPECT_GE(progress.calls, 1);
  EXPECT_EQ(progress.repeats, 0) << progress.calls << " calls";
  // The total is known from the length request, so it is shown even though the segment answers
  // stall.
  EXPECT_EQ(progress.last_total, 2 * kMiB);
}

TEST_F(DownloadTest, TooManyRequestsPerSegmentStopOnlyCdnAddresses) {
  const std::string content = PatternContent(2 * kMiB + 5);
  FileFaults faults;
  // 1048576 / 100000 is about 10.5, hence eleven requests per segment and over twenty for the
  // package. A CDN address is allowed 3 for each of the 2 segments, 6 in all, so it is stopped
  // with -4 long before the end.
  faults.drop_after = 100000;  // every answer breaks off: about eleven requests per segment
  server_.AddFile("/dl.setup.exe", content, faults);
  server_.AddFile("/setup.exe", content, faults);
  const struct {
    const char* path;
    int result;
  } cases[] = {{"/dl.setup.exe", -4}, {"/setup.exe", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case gets its own folder, otherwise the second would resume from the task file and
    // package of the first.
    TempDir dir;
    engine_test::LogCapture log;
    const std::string local = dir.File("setup.exe");
    EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(server_.Url(c.path), local), c.result);
    if (c.result == -4) {
      EXPECT_TRUE(std::regex_search(log.Text(), std::regex(R"( ---cdn fail:\d+ > 3 \* 2)")));
    } else {
      EXPECT_FALSE(log.Contains("cdn fail"));
      // Without the CDN limit the broken answers add up: each request continues after the bytes
      // already kept, until the package is whole.
      EXPECT_TRUE(ReadFile(local) == content);
    }
  }
}

TEST_F(DownloadTest, ServerIgnoringRangeNeverCorruptsThePackage) {
  FileFaults faults;
  faults.ignore_range = true;
  server_.AddFile("/pkg", PatternContent(2 * kMiB + 5), faults);
  CDownLoadImpl impl(FastLimits());
  // Refused answers bring no progress, so the stall rule ends the download.
  EXPECT_EQ(impl.SuperDownloadFile(server_.Url("/pkg"), package()), -3);
  const std::string written = ReadFile(package());
  // An empty file passes as well as one filled with zeros; what must not appear is any byte of the
  // pattern.
  EXPECT_EQ(written.find_first_not_of('\0'), std::string::npos) << "bytes of the wrong offsets were written";
}

// A refused ranged answer is asked for again only after a pause that doubles
// per segment, so a server that will not serve ranges gets a handful of
// requests per segment instead of a storm, and the log counts the repeats
// instead of writing each; the stall rule still ends the download.
TEST_F(DownloadTest, RefusedAnswersAreAskedAgainWithBackOffAndCountedInTheLog) {
  // Four ways for an answer to be unusable: the whole file instead of a range, a false total, a
  // range that starts 7 bytes off, and an error status. The count of 1 << 30 failing requests is
  // far more than the test can make, so that case does not recover.
  const struct {
    const char* name;
    FileFaults faults;
  } cases[] = {
      {"status 200 to a range", [] { FileFaults f; f.ignore_range = true; return f; }()},
      {"wrong total", [] { FileFaults f; f.wrong_total = 5000; return f; }()},
      {"shifted range", [] { FileFaults f; f.shift_range = 7; return f; }()},
      {"status 503", [] { FileFaults f; f.failing_gets = 1 << 30; return f; }()},
  };
  const int64_t length = 3 * kMiB + 5;  // three segments
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    server_.AddFile("/refused", PatternContent(length), c.faults);
    // The server counts requests across all the cases because they share one path, so each case
    // has to subtract what came before it.
    const int gets_before = server_.CountRequests("GET", "/refused");
    engine_test::LogCapture log;
    CDownLoadImpl impl(FastLimits());
    EXPECT_EQ(impl.SuperDownloadFile(server_.Url("/refused"), dir.File("setup.exe")), -3);
    const int gets = server_.CountRequests("GET", "/refused") - gets_before;
    // Pauses of 50, 100, 200, 400 ms ... within the 1.2 s stall limit.
    EXPECT_GE(gets, 3);
    // With those pauses a segment asks at about 0, 50, 150, 350 and 750 ms; the next turn, at 1550
    // ms, lies past the limit. That makes five requests, and seven leaves some room.
    EXPECT_LE(gets, 3 * 7);
    // At most two requests per segment are written out in full. The rest appear only as the number
    // in the summary line checked next.
    EXPECT_LE(log.Count(" Request Range:"), 3 * 2);
    EXPECT_TRUE(std::regex_search(log.Text(), std::regex(R"( \d+ failed requests of 3 segments not written one by one)")))
        << log.Text();
    const std::string written = ReadFile(dir.File("setup.exe"));
    EXPECT_EQ(written.find_first_not_of('\0'), std::string::npos) << "bytes of the wrong offsets were written";
  }
}

TEST_F(DownloadTest, StoppedHalfWayResumesAndCompletes) {
  const std::string content = PatternContent(8 * kMiB + 7);
  FileFaults slow;
  // With 40 ms before each answer and two threads, the download is slow enough to be caught with
  // some segments done and others not yet begun.
  slow.request_delay_ms = 40;
  server_.AddFile("/pkg", content, slow);
  {
    CDownloader downloader(server_.Url("/pkg"), package(), package() + ".xml", 2);
    ASSERT_EQ(downloader.downloadInit("Download"), EC_SUCCESS);
    downloader.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline keeps the test from hanging if no data arrives; the status checks below would
    // then fail instead.
    while (downloader.getDownloadInfo().downloadedSize < 3 * kMiB && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    downloader.stop();
    // stop() comes first and the driver is waited for afterwards. The task file is read only once
    // the downloader is gone, so its last save is already on disk.
    downloader.waitForDriver();
  }
  const std::string saved = ReadFile(package() + ".xml");
  EXPECT_NE(saved.find("<TaskStatus>1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<TaskStatus>0"), std::string::npos) << saved;
  // Marks the place in the server's request list where the second run begins.
  const size_t first_run = server_.Requests().size();

  server_.SetFaults("/pkg", FileFaults{});
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(server_.Url("/pkg"), package()), 1);
  EXPECT_TRUE(ReadFile(package()) == content);
  EXPECT_EQ(engine_test::Md5Of(ReadFile(package())), engine_test::Md5Of(content));
  int second_run_gets = 0;
  const auto requests = server_.Requests();
  // The comparison adds 1 for a GET and 0 for anything else.
  for (size_t i = first_run; i < requests.size(); ++i) second_run_gets += requests[i].method == "GET";
  // The package has eight segments and at least one was finished before the stop, so a second run
  // that resumes needs fewer than eight requests.
  EXPECT_LT(second_run_gets, 8) << "segments finished before the stop are not fetched again";
}

// The server works and has the file; only the probe says the network is gone. The result is -2,
// apart from the -3 of a stall, and the task file stays.
TEST_F(DownloadTest, NetworkGoneGivesMinusTwo) {
  server_.AddFile("/pkg", PatternContent(kMiB));
  CDownLoadImpl impl;
  impl.SetNetworkProbe([] { return false; });
  EXPECT_EQ(impl.SuperDownloadFile(server_.Url("/pkg"), package()), -2);
  EXPECT_TRUE(std::ifstream(package() + ".xml").good());
}

TEST_F(DownloadTest, NetworkIsAskedAboutTenTimesASecondNotOnEveryPass) {
  FileFaults faults;
  faults.stall_ms = 2500;  // the watch runs its 1 ms passes until it gives up
  server_.AddFile("/pkg", PatternContent(2 * kMiB), faults);
  // Atomic because the probe may be called from another thread than the one that reads the count.
  std::atomic<int> asked{0};
  CDownLoadImpl impl(FastLimits());
  impl.SetNetworkProbe([&asked] {
    ++asked;
    return true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(impl.SuperDownloadFile(server_.Url("/pkg"), package()), -3);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(asked.load(), 2);
  // The bound follows the measured time: a run of 1200 ms allows 1200 / 100 + 2 = 14 questions,
  // whereas one per 1 ms pass would come to about 1200.
  EXPECT_LE(asked.load(), ms.count() / 100 + 2) << asked.load() << " questions in " << ms.count() << " ms";
}

// Two separate causes give the same -1: a package path whose folders do not exist, and a server
// that refuses the connection.
TEST_F(DownloadTest, FailedInitialisationGivesMinusOne) {
  server_.AddFile("/pkg", PatternContent(kMiB));
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile(server_.Url("/pkg"), dir_.File("missing/dir/setup.exe")), -1);
  EXPECT_EQ(CDownLoadImpl().SuperDownloadFile("http://127.0.0.1:1/pkg", package()), -1);
}

TEST(Downloader, StoppingAfterOpenFailureSavesAnEmptyTaskFile) {
  TempDir dir;
  engine_test::LogCapture log;
  const std::string taskinfo = dir.File("setup.exe.xml");
  {
    CDownloader downloader("http://127.0.0.1:1/pkg", dir.File("missing/setup.exe"), taskinfo, 10);
    // Both the folder and the server are unusable here, and the failed open is the error returned.
    // The task file lies in the folder that does exist, so it can still be saved.
    EXPECT_EQ(downloader.downloadInit("Download"), EC_OPEN_FILE_FAIL);
    // Stopping has to work although start() was not called, and waitForDriver() has to return
    // rather than wait for a driver that never ran.
    downloader.stop();
    downloader.waitForDriver();
  }
  const std::string saved = ReadFile(taskinfo);
  EXPECT_NE(saved.find("<TaskInfo>"), std::string::npos);
  // The closing bracket matters: "<Task>" does not match "<TaskInfo>" or "<TasksCount>", so this
  // finds real task entries only.
  EXPECT_EQ(saved.find("<Task>"), std::string::npos);
  EXPECT_FALSE(log.Contains("Mission Failed"));
  EXPECT_TRUE(log.Contains(" Download Stopped！"));
}

TEST(ThreadPool, ThreeTasksForTenThreadsKeepSevenIdle) {
  CThreadManager pool;
  EXPECT_EQ(pool.createThreads(10), 10);
  DownloadTask tasks[3];
  for (auto& task : tasks) EXPECT_EQ(pool.dispatchTask(&task), 1);
  // Checked before the first collectIdleThreads() call. The loop below makes those calls to bring
  // finished threads back to the idle side.
  EXPECT_EQ(pool.busyCount(), 3u);
  EXPECT_EQ(pool.idleCount(), 7u);
  // The base thread's work returns at once; its threads come back idle.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pool.hasBusyThreads() && std::chrono::steady_clock::now() < deadline) {
    pool.collectIdleThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pool.idleCount(), 10u);
  CThreadManager empty;
  DownloadTask task;
  // A pool without threads takes no task and says so with 0, where a successful hand-over gives 1.
  EXPECT_EQ(empty.dispatchTask(&task), 0);
}

// The mark counts anywhere in the address, host or path, but only in lower case. "download." is
// not a match, since the letters "dl." do not appear in it.
TEST(Orchestration, CdnAddresses) {
  const struct {
    const char* url;
    bool cdn;
  } cases[] = {
      {"https://cdn.example.com/setup.exe", true},
      {"https://example.com/dl.setup.exe", true},
      {"https://example.com/files/cdn.x", true},
      {"https://CDN.example.com/setup.exe", false},
      {"https://DL.example.com/setup.exe", false},
      {"https://download.example.com/setup.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCdnUrl(c.url), c.cdn) << c.url;
}

TEST(Orchestration, SpeedTexts) {
  // 3670000 / 1048576 is 3.49998, which one decimal rounds to 3.5.
  EXPECT_EQ(CDownLoadImpl::FormatAverageSpeed(3670000), "3.5MB/s");  // 3.5 MiB/s in whole thousands
  EXPECT_EQ(CDownLoadImpl::FormatAverageSpeed(0), "0.0MB/s");
  // Without samples the lowest stays at its high start value and the highest at 0, so the first
  // sample added replaces both.
  SpeedRange none;  // no sample taken
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MB/s", none.lowest);
  EXPECT_STREQ(text, "102400.0 MB/s");
  std::snprintf(text, sizeof text, "%.1f MB/s", none.highest);
  EXPECT_STREQ(text, "0.0 MB/s");
  SpeedRange some;
  // The order 5, 2, 9 moves each bound after the first sample: 2 lowers the minimum and 9 raises
  // the maximum.
  some.add(5.0);
  some.add(2.0);
  some.add(9.0);
  EXPECT_EQ(some.lowest, 2.0);
  EXPECT_EQ(some.highest, 9.0);
}
}  // namespace

// Watches a folder for files renamed into place (how the task file is saved).
class RenameWatcher {
 public:
  // The watch is set before the reader thread starts, so renames made once the constructor has
  // returned are queued even if the thread is not yet running. Without a valid descriptor, poll
  // skips the entry and the reader merely ticks until it is stopped.
  RenameWatcher(const std::string& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // A rename is reported under its target name, so a temporary file being written next to the
    // task file causes no event.
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    reader_ = std::thread([this, folder] {
      // Events are read in place through a cast, so the buffer needs the alignment of the event
      // type.
      alignas(inotify_event) char buffer[4096];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms limit makes the loop look at stop_ regularly; without it the thread could
        // block for good in a quiet folder and the join would hang.
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // One read can return several events. A failed read gives a negative n, and the loop body
        // is skipped.
        for (ssize_t i = 0; i < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
          if (event->len > 0 && name_ == event->name) {
            ++renames_;
            // The file is read after the event, so a quick second rename may already have replaced
            // it. The content can then be newer than its event, but not older.
            contents_.push_back(ReadFile(folder + "/" + name_));
          }
          // Events vary in size: the fixed part is followed by len bytes of name, and both have to
          // be skipped to reach the next one.
          i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    });
  }
  ~RenameWatcher() {
    Stop();
    // Closed only after Stop() has joined the reader, which polls and reads this descriptor until
    // then.
    if (fd_ >= 0) ::close(fd_);
  }
  void Stop() {
    // 60 ms covers three poll turns of the reader before it is told to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the last events
    stop_ = true;
    // The joinable check allows a second call: the test stops the watcher itself and the
    // destructor does so again.
    if (reader_.joinable()) reader_.join();
  }
  int renames() const { return renames_; }
  // The list has no lock, so it may be read only after Stop() has ended the reader thread.
  const std::vector<std::string>& contents() const { return contents_; }

 private:
  std::string name_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> renames_{0};
  std::vector<std::string> contents_;
  std::thread reader_;
};

TEST_F(DownloadTest, TaskFileIsSavedAtEveryTenthOfTheWayAndOnceAtTheEnd) {
  // Twenty segments fetched one after another: each is 5 % of the package.
  const std::string content = PatternContent(20 * kMiB);
  FileFaults slow;
  // The delay spaces the segments out, so the saves come one by one and do not fall together.
  slow.request_delay_ms = 60;
  server_.AddFile("/pkg", content, slow);
  CDownLoadImpl::Limits limits = FastLimits();
  limits.give_up_ms = 10000;
  // One thread moves progress in steps of 5 %, so no tenth is jumped over. Several threads
  // finishing together could pass two tenths at once and save fewer times.
  limits.thread_count = 1;

  RenameWatcher watcher(dir_.path(), "setup.exe.xml");
  ASSERT_EQ(CDownLoadImpl(limits).SuperDownloadFile(server_.Url("/pkg"), package()), 1);
  // Ends the reader before its counts and contents are looked at, and gives the final save time to
  // be noticed.
  watcher.Stop();

  // Saved past 0, 10, ... 90 percent, then once at the stop: eleven in all
  // (the probe's first write of the file may add one).
  EXPECT_GE(watcher.renames(), 11) << watcher.renames() << " saves";
  EXPECT_LE(watcher.renames(), 12) << watcher.renames() << " saves";
  // Every saved version is a whole file, and progress never goes back.
  size_t previous_done = 0;
  for (const std::string& saved : watcher.contents()) {
    EXPECT_NE(saved.find("</TasksCount>"), std::string::npos);
    EXPECT_NE(saved.find("</TaskInfo>"), std::string::npos) << "a saved file is never cut short";
    size_t done = 0;
    // Counts the finished segments of this version; searching again from at + 1 moves past the
    // match just found.
    for (size_t at = saved.find("<TaskStatus>1"); at != std::string::npos; at = saved.find("<TaskStatus>1", at + 1)) ++done;
    EXPECT_GE(done, previous_done);
    previous_done = done;
  }
  // The last version seen has to be the one saved at the stop, with all twenty segments done.
  EXPECT_EQ(previous_done, 20u);
}
