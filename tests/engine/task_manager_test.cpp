// Segment tasks: the length probe, generation, the task-information file
// (written, reloaded, rejected) and the size texts.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>

#include "CDownloadTaskManager/CDownloadTaskManager.h"
#include "engine_test_support.h"
#include "package_server.h"

namespace {

using package_server::FileFaults;
using package_server::PackageServer;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

using engine_test::kMiB;

// The offset is ignored: these tests look at lengths and task lists, not at the bytes of a
// package.
void NoContent(int64_t, char* out, size_t size) { std::fill_n(out, size, 'z'); }

// A volume with room for any claim: for the tests of the task list itself,
// whatever the test machine's disk holds.
std::optional<uint64_t> RoomyVolume() { return uint64_t{1} << 40; }

// The count is the length divided by 1 MiB, rounded down but at least 1, and the last segment
// takes the remainder. So 2 MiB + 5 gives two segments, the second 1 MiB + 5 long, rather than a
// third one of five bytes.
TEST(TaskGeneration, SegmentsFollowTheLength) {
  const struct {
    int64_t length;
    int32_t count;
    int64_t last_start;
  } cases[] = {
      {1, 1, 0},
      {kMiB, 1, 0},
      {2 * kMiB + 5, 2, kMiB},
      {5 * 1024 * kMiB, 5120, 5119 * kMiB},  // 5 GiB: offsets above 4 GiB must not wrap
  };
  PackageServer server;
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    server.AddGeneratedFile("/pkg", c.length, NoContent);
    CDownloadTaskManager manager(server.Url("/pkg"), dir.File("p"), dir.File("p.xml"));
    // Has to be set before the generation, which asks for the free space; otherwise the 5 GiB case
    // would depend on the disk of the test machine.
    manager.setFreeSpace(RoomyVolume);
    ASSERT_EQ(manager.generateDownloadTask(""), EC_SUCCESS);
    EXPECT_EQ(manager.ContentLength, c.length);
    EXPECT_EQ(manager.TasksCount, c.count);
    const auto& tasks = manager.allTasks();
    ASSERT_EQ(tasks.size(), static_cast<size_t>(c.count));
    // Walks the list with the start each segment must have: 0 first, then the previous end plus
    // one. A gap, an overlap or a wrong order fails at the first segment concerned.
    int64_t expected = 0;
    for (const auto& task : tasks) {
      EXPECT_EQ(task->StartPos, expected);
      EXPECT_EQ(task->DownloadedPos.load(), task->StartPos);
      EXPECT_EQ(task->status.load(), TASK_NEW);
      EXPECT_EQ(task->TotalLength, c.length);
      expected = task->EndPos + 1;
    }
    EXPECT_EQ(tasks.back()->StartPos, c.last_start);
    // The last EndPos is the length itself, while the other segments end on their last byte. The
    // task file keeps this form, and loading refuses a last EndPos of length - 1.
    EXPECT_EQ(tasks.back()->EndPos, c.length);
    EXPECT_EQ(tasks.back()->TaskId, c.count);
    EXPECT_EQ(manager.getDownloadedSize(), c.count);  // one byte "more" per segment
  }
}

// The same split with its borders spelled out: 0 to 1048575, then 1048576 to 2097157.
TEST(TaskGeneration, TwoMibPlusFiveSplitsAtOneMib) {
  PackageServer server;
  TempDir dir;
  server.AddGeneratedFile("/pkg", 2 * kMiB + 5, NoContent);
  CDownloadTaskManager manager(server.Url("/pkg"), dir.File("p"), dir.File("p.xml"));
  ASSERT_EQ(manager.generateDownloadTask(""), EC_SUCCESS);
  const auto& tasks = manager.allTasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]->EndPos, kMiB - 1);
  EXPECT_EQ(tasks[1]->StartPos, kMiB);
  EXPECT_EQ(tasks[1]->EndPos, 2 * kMiB + 5);
}

// The label has one place for each of the five probes: "error:" with the curl code for a failed
// one, "Success" for the one that gave a length, and "Null" for those no longer needed. Code 0
// means the transfer worked but brought no usable length; 7 is curl's code for a failed
// connection.
TEST(TaskGeneration, SizeEventLabelsTellEachProbe) {
  const struct {
    const char* name;
    int failing_probes;
    bool server_down;
    const char* label;
    int result;
  } cases[] = {
      {"first probe", 0, false, "Success/Null/Null/Null/Null", EC_SUCCESS},
      {"third probe", 2, false, "error:0/error:0/Success/Null/Null", EC_SUCCESS},
      {"all fail with length 0", 5, false, "error:0/error:0/error:0/error:0/error:0", EC_CONTENT_LENGTH_FAIL},
      {"refused", 0, true, "error:7/error:7/error:7/error:7/error:7", EC_CONTENT_LENGTH_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PackageServer server;
    FileFaults faults;
    faults.failing_probes = c.failing_probes;
    server.AddGeneratedFile("/pkg", 3 * kMiB, NoContent, faults);
    // Port 1 on the loopback stands for a server that is down: with no listener there, the
    // connection is refused at once and no probe has to time out.
    const std::string url = c.server_down ? "http://127.0.0.1:1/pkg" : server.Url("/pkg");
    engine_test::LogCapture log;
    engine_test::ReportRecorder reports;
    CDownloadTaskManager manager(url, dir.File("p"), dir.File("p.xml"));
    manager.setReports(reports.ForEngine());
    EXPECT_EQ(manager.generateDownloadTask("Download"), c.result);
    const auto events = reports.WithCategory("GetSize");
    // One event sums up all probes, so a download that needed three of them still reports its size
    // once.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, "Download");
    EXPECT_EQ(events[0].label, c.label);
    EXPECT_EQ(events[0].operation_id, 0);
    EXPECT_TRUE(log.Contains(std::string(" GetSize: Download, ") + c.label));
    if (c.result == EC_CONTENT_LENGTH_FAIL) {
      EXPECT_TRUE(log.Contains(" [Error]: Get ContentLength Fail, tried 5 times"));
      EXPECT_TRUE(manager.allTasks().empty());
    }
  }
}

// A server may claim any length: past the bound it is refused like a missing
// length, before a single task exists, so a claim near 2^63 cannot exhaust the
// memory with a task per MiB nor cut the task count to 32 bits.
TEST(TaskGeneration, LengthsBeyondTheBoundAreRefused) {
  // The bound itself is accepted and one byte more is refused. The third case is 2^51 + 5 bytes,
  // whose 2^31 segments are one more than a signed 32-bit count can hold.
  const struct {
    int64_t length;
    int result;
  } cases[] = {
      {kMaxContentLength, EC_SUCCESS},
      {kMaxContentLength + 1, EC_CONTENT_LENGTH_FAIL},
      {(int64_t{1} << 31) * kMiB + 5, EC_CONTENT_LENGTH_FAIL},  // a task count past 32 bits
      {std::numeric_limits<int64_t>::max(), EC_CONTENT_LENGTH_FAIL},
  };
  PackageServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    server.AddGeneratedFile("/pkg", c.length, NoContent);
    engine_test::LogCapture log;
    CDownloadTaskManager manager(server.Url("/pkg"), dir.File("p"), dir.File("p.xml"));
    // Keeps the free space out of the result, so that a refusal here comes from the bound. If
    // kMaxContentLength grew past the 2^40 bytes of RoomyVolume, the first case would end in
    // EC_NO_ROOM.
    manager.setFreeSpace(RoomyVolume);
    EXPECT_EQ(manager.generateDownloadTask("Download"), c.result);
    if (c.result == EC_SUCCESS) {
      EXPECT_EQ(manager.TasksCount, kMaxContentLength / kMiB);
      EXPECT_EQ(manager.allTasks().size(), static_cast<size_t>(kMaxContentLength / kMiB));
      continue;
    }
    // A refused length leaves the manager as if no length had been seen: no tasks, and both
    // figures zero. The claimed number appears in the log only.
    EXPECT_TRUE(manager.allTasks().empty());
    EXPECT_EQ(manager.TasksCount, 0);
    EXPECT_EQ(manager.ContentLength, 0);
    EXPECT_TRUE(log.Contains(" [Error]: Content length " + std::to_string(c.length) +
                             " is beyond the largest package"));
  }
}

// An empty label silences both the report and the log line, while the generation itself goes on as
// usual.
TEST(TaskGeneration, EmptyLabelSendsNoSizeEvent) {
  PackageServer server;
  TempDir dir;
  server.AddGeneratedFile("/pkg", 10, NoContent);
  engine_test::LogCapture log;
  engine_test::ReportRecorder reports;
  CDownloadTaskManager manager(server.Url("/pkg"), dir.File("p"), dir.File("p.xml"));
  manager.setReports(reports.ForEngine());
  EXPECT_EQ(manager.generateDownloadTask(""), EC_SUCCESS);
  EXPECT_TRUE(reports.WithCategory("GetSize").empty());
  EXPECT_FALSE(log.Contains("GetSize"));
}

TEST(LengthProbe, CdnHeadersAreReported) {
  PackageServer server;
  TempDir dir;
  FileFaults faults;
  faults.cdn_headers = true;
  server.AddGeneratedFile("/pkg", 4096, NoContent, faults);
  engine_test::LogCapture log;
  engine_test::ReportRecorder reports;
  CDownloadTaskManager manager(server.Url("/pkg"), dir.File("p"), dir.File("p.xml"));
  manager.setReports(reports.ForEngine());
  // Starts at -1 so that the 0 checked below must have been written by the probe.
  int code = -1;
  EXPECT_EQ(manager.getContentLength(code), 4096);
  EXPECT_EQ(code, 0);
  const auto events = reports.WithAction("3.CDNStatus");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].category, "Download");
  // The report and the log line give the two values in opposite order, and each value keeps the
  // blank in front of it. Trimming the values would change both texts.
  EXPECT_EQ(events[0].label, " 8a1b2c3d4e5f-FRA/ HIT");
  EXPECT_TRUE(log.Contains(" Cdn result:  HIT,  8a1b2c3d4e5f-FRA"));
  EXPECT_TRUE(log.Contains(" Get Contentlength = 4096"));
}

TEST(LengthProbe, RedirectTargetBecomesTheRemoteUrl) {
  PackageServer server;
  TempDir dir;
  server.AddGeneratedFile("/real/pkg", 777, NoContent);
  server.AddRedirect("/pkg", "/real/pkg");  // relative target
  CDownloadTaskManager manager(server.Url("/pkg"), dir.File("p"), dir.File("p.xml"));
  ASSERT_EQ(manager.generateDownloadTask(""), EC_SUCCESS);
  // The relative target is resolved against the server's address, and this final address, not the
  // one asked for, goes into the task file.
  EXPECT_EQ(manager.remoteUrl(), server.Url("/real/pkg"));
  EXPECT_EQ(manager.ContentLength, 777);
  EXPECT_NE(manager.taskInfoText().find("<RemotePath>" + server.Url("/real/pkg") + "</RemotePath>"), std::string::npos);
  EXPECT_EQ(server.CountRequests("HEAD", "/pkg"), 1);
  EXPECT_EQ(server.CountRequests("HEAD", "/real/pkg"), 1);  // followed by libcurl, not asked for again
}

TEST(LengthProbe, EndlessRedirectsEndWithLengthZero) {
  PackageServer server;
  TempDir dir;
  server.AddRedirect("/loop", "/loop");
  engine_test::LogCapture log;
  CDownloadTaskManager manager(server.Url("/loop"), dir.File("p"), dir.File("p.xml"));
  int code = 0;
  EXPECT_EQ(manager.getContentLength(code), 0);
  // The result is the length, so the reason for a zero reaches the caller through the code. The
  // six requests counted below are the first one plus the five redirects followed.
  EXPECT_EQ(code, CURLE_TOO_MANY_REDIRECTS);
  // libcurl follows at most five redirects; the probe asks no more.
  EXPECT_EQ(server.CountRequests("HEAD", "/loop"), 6);
  EXPECT_TRUE(log.Contains("Too many redirects while probing"));
}

// A task-information file as the manager writes it.
std::string TaskFile(int64_t length, const std::string& tasks, int32_t count = 1) {
  // The count is an argument of its own so that a test can write one that disagrees with the
  // tasks. The indentation matters, because the round-trip test compares this text with the saved
  // file byte for byte.
  return "<TaskInfo>\n    <TasksCount>" + std::to_string(count) + "</TasksCount>\n    <ContentLength>" +
         std::to_string(length) + "</ContentLength>\n    <DownloadTime>0</DownloadTime>\n" + tasks +
         "</TaskInfo>\n";
}

// The address is inserted as it is, so a caller must pass it already escaped, with "&amp;" for
// "&". LocalPath is fixed at /tmp/p, which the manager compared with this text must use too.
std::string TaskElement(int64_t start, int64_t end, int64_t downloaded, int status, int id,
                        const std::string& url = "http://x/p", int requests = 0) {
  return "    <Task>\n        <StartPos>" + std::to_string(start) + "</StartPos>\n        <EndPos>" +
         std::to_string(end) + "</EndPos>\n        <DownloadedPos>" + std::to_string(downloaded) +
         "</DownloadedPos>\n        <RemotePath>" + url + "</RemotePath>\n        <LocalPath>/tmp/p</LocalPath>\n" +
         "        <TaskStatus>" + std::to_string(status) + "</TaskStatus>\n        <TaskId>" + std::to_string(id) +
         "</TaskId>\n        <RequestTimes>" + std::to_string(requests) + "</RequestTimes>\n    </Task>\n";
}

TEST(TaskInfoFile, WrittenInIndentedFormAndReadBackWithRequestTimesZero) {
  PackageServer server;
  TempDir dir;
  const int64_t length = 2 * kMiB + 5;
  server.AddGeneratedFile("/p&q", length, NoContent);
  const std::string url = server.Url("/p&q");
  {
    CDownloadTaskManager manager(url, "/tmp/p", dir.File("p.xml"));
    ASSERT_EQ(manager.generateDownloadTask(""), EC_SUCCESS);
    // The two segments are put into different states: the first was returned part way with
    // requests counted, the second is complete with its position at its EndPos.
    manager.allTasks()[0]->DownloadedPos = 1000;
    manager.allTasks()[0]->RequestTimes = 7;
    manager.allTasks()[0]->status = TASK_RETURNED;
    manager.allTasks()[1]->DownloadedPos = length;
    manager.allTasks()[1]->status = TASK_DONE;
    manager.DownloadTime = 1234;
    EXPECT_EQ(manager.saveTaskInfo(), 1);
  }
  std::string expected = TaskFile(length,
                                  TaskElement(0, kMiB - 1, 1000, TASK_RETURNED, 1, server.Url("/p&amp;q"), 7) +
                                      TaskElement(kMiB, length, length, TASK_DONE, 2, server.Url("/p&amp;q")),
                                  2);
  // The 15 characters replaced are "<DownloadTime>" and the 0 after it, since TaskFile writes a
  // time of zero.
  expected.replace(expected.find("<DownloadTime>0"), 15, "<DownloadTime>1234");
  EXPECT_EQ(ReadFile(dir.File("p.xml")), expected);
  EXPECT_FALSE(std::ifstream(dir.File("p.xml.tmp")).good()) << "the file is written beside, then renamed";

  engine_test::LogCapture log;
  CDownloadTaskManager loaded(url, "/tmp/p", dir.File("p.xml"));
  ASSERT_EQ(loaded.loadDownloadTask("Download"), EC_SUCCESS);
  EXPECT_TRUE(log.Contains(" Load tasks from file success!"));
  EXPECT_EQ(loaded.TasksCount, 2);
  EXPECT_EQ(loaded.ContentLength, length);
  EXPECT_EQ(loaded.DownloadTime, 1234);
  const auto& tasks = loaded.allTasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]->DownloadedPos.load(), 1000);
  // The file holds 7 for this segment, as compared above, but loading starts the count again at
  // zero.
  EXPECT_EQ(tasks[0]->RequestTimes.load(), 0);
  EXPECT_EQ(loaded.remoteUrl(), url);
  EXPECT_EQ(tasks[0]->TotalLength, length);
  EXPECT_EQ(loaded.waitingCount(), 1u);  // the done segment is active, the other waits
  EXPECT_EQ(loaded.activeCount(), 1u);
  // Each segment counts its position minus its start, plus one: 1000 + 1 = 1001 for the first and
  // 1048581 + 1 = 1048582 for the complete one, 1049583 together.
  EXPECT_EQ(loaded.getDownloadedSize(), 1000 + 1 + (length - kMiB + 1));
}

// The text as a tinyxml2 tree prints it: how task files were always written.
std::string TreeText(const CDownloadTaskManager& manager, const std::string& local_path) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement("TaskInfo");
  doc.InsertEndChild(root);
  // The order of these calls is the order of the elements in the file. A field added to the task
  // file has to be added here at the same place, or the comparison with this text fails.
  root->InsertNewChildElement("TasksCount")->SetText(manager.TasksCount);
  root->InsertNewChildElement("ContentLength")->SetText(manager.ContentLength);
  root->InsertNewChildElement("DownloadTime")->SetText(manager.DownloadTime);
  for (const auto& task : manager.allTasks()) {
    tinyxml2::XMLElement* element = root->InsertNewChildElement("Task");
    element->InsertNewChildElement("StartPos")->SetText(task->StartPos);
    element->InsertNewChildElement("EndPos")->SetText(task->EndPos);
    element->InsertNewChildElement("DownloadedPos")->SetText(task->DownloadedPos.load());
    element->InsertNewChildElement("RemotePath")->SetText(manager.remoteUrl().c_str());
    element->InsertNewChildElement("LocalPath")->SetText(local_path.c_str());
    element->InsertNewChildElement("TaskStatus")->SetText(task->status.load());
    element->InsertNewChildElement("TaskId")->SetText(task->TaskId);
    element->InsertNewChildElement("RequestTimes")->SetText(task->RequestTimes.load());
  }
  // The default printer indents by four spaces and escapes special characters in texts, so the
  // manager's own writer is held to both.
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

// The task file is made piece by piece from a compact copy of the tasks;
// its text is still exactly the one a tree printer gives, for any address
// and folder, and for any piece size.
TEST(TaskInfoFile, ThePiecesMakeTheTextATreePrinterWrites) {
  PackageServer server;
  TempDir dir;
  // The cases cover a single task, characters that XML must escape in the address and the folder,
  // and 300 tasks with non-ASCII bytes in the folder, which must pass through unchanged.
  const struct {
    const char* path;
    int64_t length;
    const char* local;
  } cases[] = {
      {"/p", 1, "/tmp/p"},
      {"/a&b<c>d\"e'f", 3 * kMiB + 7, "/tmp/x & y <z> \"q\""},
      {"/big", 300 * kMiB, "/tmp/\xc3\xa9t\xc3\xa9/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.AddGeneratedFile(c.path, c.length, NoContent);
    CDownloadTaskManager manager(server.Url(c.path), c.local, dir.File("p.xml"));
    manager.setFreeSpace(RoomyVolume);
    ASSERT_EQ(manager.generateDownloadTask(""), EC_SUCCESS);
    const auto& tasks = manager.allTasks();
    // Kept within the segment, because a position past EndPos would be refused when the file is
    // read back. The package of one byte has the segment 0 to 1, so its progress is 1 and the
    // others get 17.
    const int64_t progress = std::min<int64_t>(17, tasks.front()->EndPos - tasks.front()->StartPos);
    tasks.front()->DownloadedPos = tasks.front()->StartPos + progress;
    tasks.front()->status = TASK_RETURNED;
    tasks.back()->RequestTimes = 4;
    manager.DownloadTime = 99;
    const std::string expected = TreeText(manager, c.local);
    EXPECT_EQ(manager.taskInfoText(), expected);
    // Taken after the changes above, since the pieces are made from this copy and not from the
    // live tasks.
    const auto snapshot = manager.snapshotTaskInfo();
    for (size_t piece_size : {size_t{1}, size_t{100}, size_t{4096}, size_t{1} << 20}) {
      TaskInfoPieces pieces(snapshot.content, piece_size);
      std::string joined;
      // An empty piece marks the end, so the writer must not return one while text remains, not
      // even at a piece size of 1.
      for (std::string_view piece = pieces.Next(); !piece.empty(); piece = pieces.Next()) joined.append(piece);
      EXPECT_EQ(joined, expected) << piece_size;
    }
    // Read back, the tasks are the same.
    EXPECT_EQ(manager.saveTaskInfo(), 1);
    CDownloadTaskManager loaded(server.Url(c.path), c.local, dir.File("p.xml"));
    ASSERT_EQ(loaded.loadDownloadTask(""), EC_SUCCESS);
    ASSERT_EQ(loaded.allTasks().size(), tasks.size());
    EXPECT_EQ(loaded.allTasks().front()->DownloadedPos.load(), tasks.front()->StartPos + progress);
    EXPECT_EQ(loaded.allTasks().back()->EndPos, c.length);
  }
}

// The length is the server's claim: before a task list (and its file) is
// made, the volume of the package's folder must have room for it. The log
// gives both figures.
TEST(TaskGeneration, AClaimTheVolumeCannotHoldMakesNoTasks) {
  // One byte less than 64 GiB, so the division rounds down to 65535 segments, the last of them 2
  // MiB - 1 long.
  const int64_t claim = int64_t{64} * 1024 * kMiB - 1;
  // The comparison is exact: free space equal to the claim is enough, one byte less is not. A
  // volume with 0 bytes free is a known answer and refuses, unlike the empty optional, which lets
  // the download go on.
  const struct {
    std::optional<uint64_t> available;
    int result;
  } cases[] = {
      {uint64_t{1} << 30, EC_NO_ROOM},
      {static_cast<uint64_t>(claim) - 1, EC_NO_ROOM},
      {0, EC_NO_ROOM},
      {static_cast<uint64_t>(claim), EC_SUCCESS},
      {std::nullopt, EC_SUCCESS},  // the space cannot be told: the download goes on
  };
  PackageServer server;
  server.AddGeneratedFile("/huge", claim, NoContent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available ? std::to_string(*c.available) : "unknown");
    TempDir dir;
    engine_test::LogCapture log;
    CDownloadTaskManager manager(server.Url("/huge"), dir.File("p"), dir.File("p.xml"));
    manager.setFreeSpace([&] { return c.available; });
    EXPECT_EQ(manager.generateDownloadTask("Download"), c.result);
    if (c.result == EC_NO_ROOM) {
      EXPECT_TRUE(manager.allTasks().empty());
      EXPECT_EQ(manager.ContentLength, 0);
      EXPECT_TRUE(log.Contains(" [Error]: The package needs " + std::to_string(claim) +
                               " bytes, the volume of its folder has " + std::to_string(*c.available) +
                               " bytes free"))
          << log.Text();
    } else {
      EXPECT_EQ(manager.allTasks().size(), 65535u);
    }
    // Holds for the accepted claims too: the generation fills the list in memory, and the file
    // appears with saveTaskInfo.
    EXPECT_FALSE(std::ifstream(dir.File("p.xml")).good()) << "no task file is made by the generation";
  }
}

// Without a seam the package folder's own volume is asked: a small file
// system refuses a claim larger than itself, and the whole download ends as
// a failed one.
TEST(TaskGeneration, ThePackageFoldersOwnVolumeIsAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  const std::string mount_point = dir.File("small");
  ::mkdir(mount_point.c_str(), 0700);
  // The volume has 8 MiB, between the 4 MiB package that must fit and the 16 MiB one that must
  // not. A machine that forbids the mount skips the test instead of failing it.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=8388608") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  // Declared after dir and before the managers, so it unmounts once they are gone and before the
  // temporary folder is cleaned up, also when an assertion leaves the test early. MNT_DETACH lets
  // the unmount succeed even if the volume is still busy.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  PackageServer server;
  server.AddGeneratedFile("/fits", 4 * kMiB, NoContent);
  server.AddGeneratedFile("/too-big", 16 * kMiB, NoContent);
  engine_test::LogCapture log;
  CDownloadTaskManager too_big(server.Url("/too-big"), mount_point + "/p", mount_point + "/p.xml");
  EXPECT_EQ(too_big.generateDownloadTask(""), EC_NO_ROOM);
  // The text stops before the free figure, which depends on what the file system uses for itself.
  EXPECT_TRUE(log.Contains(" [Error]: The package needs 16777216 bytes, the volume of its folder has ")) << log.Text();
  CDownloadTaskManager fits(server.Url("/fits"), mount_point + "/q", mount_point + "/q.xml");
  EXPECT_EQ(fits.generateDownloadTask(""), EC_SUCCESS);
}

TEST(TaskInfoFile, UnsoundFilesAreRegeneratedNeverTrusted) {
  const int64_t length = 2 * kMiB + 5;
  // A sound second segment with no progress yet, its position equal to its start. The cases that
  // use it are therefore refused for the order, the first segment, the count or the cut, not for
  // this element.
  const std::string good_second = TaskElement(kMiB, length, kMiB, 0, 2);
  // Most cases break one rule in an otherwise sound file. "Progress beyond the segment" puts the
  // position at 1 MiB + 9 where the segment ends at 1 MiB - 1, and "done but incomplete" claims
  // completion at byte 10. The count cases have two sound tasks and only a wrong number above
  // them.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"first StartPos 5", TaskFile(length, TaskElement(5, kMiB - 1, 5, 0, 1) + good_second, 2)},
      {"out of order", TaskFile(length, good_second + TaskElement(0, kMiB - 1, 0, 0, 1), 2)},
      {"last EndPos not the length", TaskFile(length, TaskElement(0, kMiB - 1, 0, 0, 1) +
                                                          TaskElement(kMiB, length - 1, kMiB, 0, 2), 2)},
      {"progress beyond the segment", TaskFile(length, TaskElement(0, kMiB - 1, kMiB + 9, 0, 1) + good_second, 2)},
      {"done but incomplete", TaskFile(length, TaskElement(0, kMiB - 1, 10, TASK_DONE, 1) + good_second, 2)},
      {"no tasks", TaskFile(-1, "", 0)},
      {"not XML", "this is not a task file"},
      {"truncated", TaskFile(length, TaskElement(0, kMiB - 1, 0, 0, 1) + good_second, 2).substr(0, 300)},
      {"zero-filled", std::string(4096, '\0')},
      {"empty", ""},
      {"count below the tasks", TaskFile(length, TaskElement(0, kMiB - 1, 0, 0, 1) + good_second, 1)},
      {"count above the tasks", TaskFile(length, TaskElement(0, kMiB - 1, 0, 0, 1) + good_second, 3)},
      {"count zero", TaskFile(length, TaskElement(0, kMiB - 1, 0, 0, 1) + good_second, 0)},
      {"count negative", TaskFile(length, TaskElement(0, kMiB - 1, 0, 0, 1) + good_second, -2)},
  };
  PackageServer server;
  server.AddGeneratedFile("/pkg", length, NoContent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("p.xml"), c.text);
    engine_test::LogCapture log;
    CDownloadTaskManager manager(server.Url("/pkg"), dir.File("p"), dir.File("p.xml"));
    // Loading still succeeds, because a refused file makes the manager probe the server and
    // generate the tasks anew; the log line is what tells this path from a real load.
    ASSERT_EQ(manager.loadDownloadTask(""), EC_SUCCESS);
    EXPECT_TRUE(log.Contains(" taskinfo file error"));
    // Fresh tasks from the server's length.
    ASSERT_EQ(manager.allTasks().size(), 2u);
    EXPECT_EQ(manager.ContentLength, length);
    // Nothing of the refused file may survive: the position 10 of the "done but incomplete" case,
    // for one, must be back at 0, and the second segment at its own start.
    EXPECT_EQ(manager.DownloadTime, 0);
    EXPECT_EQ(manager.allTasks()[0]->DownloadedPos.load(), 0);
    EXPECT_EQ(manager.allTasks()[1]->DownloadedPos.load(), kMiB);
  }
}

TEST(TaskQueue, WaitingTasksLeaveFromTheBackAndComeBackWhenReturned) {
  CTaskManager queue;
  for (int id = 1; id <= 3; ++id) {
    auto task = std::make_unique<DownloadTask>();
    task->TaskId = id;
    queue.addTask(std::move(task));
  }
  // A task already done when it is added goes straight to the active side, so getTask does not
  // hand it out.
  auto done = std::make_unique<DownloadTask>();
  done->TaskId = 4;
  done->status = TASK_DONE;
  queue.addTask(std::move(done));
  EXPECT_EQ(queue.waitingCount(), 3u);
  EXPECT_EQ(queue.activeCount(), 1u);

  DownloadTask* first = queue.getTask();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->TaskId, 3);
  EXPECT_EQ(first->status.load(), TASK_RUNNING);
  // The test plays the downloading side here: it only sets the status, and recycleTasks then moves
  // the task back to the waiting ones. It joins them at the back, which is why it leaves first
  // again.
  first->status = TASK_RETURNED;
  queue.recycleTasks();
  EXPECT_EQ(queue.getTask()->TaskId, 3) << "a returned task is handed out next";
  EXPECT_EQ(queue.getTask()->TaskId, 2);
  EXPECT_EQ(queue.getTask()->TaskId, 1);
  EXPECT_EQ(queue.getTask(), nullptr);
  // Nothing is waiting any more, but the tasks handed out are still running, so an empty waiting
  // list alone does not mean the work is finished.
  EXPECT_TRUE(queue.hasUnfinishedTasks());
  for (const auto& task : queue.allTasks()) task->status = TASK_DONE;
  EXPECT_FALSE(queue.hasUnfinishedTasks());
  EXPECT_TRUE(queue.isAllFinished());
  queue.clearTasks();
  EXPECT_EQ(queue.TasksCount, 0);
  // With no tasks at all the queue counts as finished, so a caller that needs real work done has
  // to look at the count as well.
  EXPECT_TRUE(queue.isAllFinished());
  EXPECT_EQ(queue.addWaitingTask(nullptr), 0);
}

// A size moves to the next unit only above 1024, so 1024 stays "1024B" and 1536 becomes "1.5K".
// Two decimals are kept at most and trailing zeros dropped: 5000 / 1024 = 4.8828 gives "4.88K", 5
// GiB gives "5G". Zero and negative sizes share the fixed text "0.00B".
TEST(SizeText, FormatSizeCases) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00B"},         {-5, "0.00B"},      {1, "1B"},         {1024, "1024B"},
      {1536, "1.5K"},       {5000, "4.88K"},    {1048576, "1024K"}, {1572864, "1.5M"},
      {1073741824, "1024M"}, {1610612736, "1.5G"}, {5368709120, "5G"},
  };
  for (const auto& c : cases) EXPECT_EQ(CDownloadTaskManager::formatSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
