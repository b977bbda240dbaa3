// The HTTP transfer tool against the fake package server: ranged segment
// writes and their guards, header and body fetches, error texts.
#include <gtest/gtest.h>

#include <cstring>

#include "CDownloader/CDownloadThread.h"
#include "CDownloader/CThreadManager.h"
#include "CLibcurlTool/CLibcurlTool.h"
#include "engine_test_support.h"
#include "package_server.h"
#include "platform/random_access_file.h"

namespace {

using package_server::FileFaults;
using package_server::PackageServer;
using package_server::PatternContent;
using testing_support::ReadFile;
using testing_support::TempDir;

// Both the unit that MakeTask cuts a package into and the step between segment starts, so every
// offset in these tests is a multiple of it plus a remainder.
constexpr int64_t kMiB = 1048576;

// Task k (1-based) of a file of `length` bytes, as generation makes it.
void MakeTask(DownloadTask& task, int32_t id, int64_t length, const std::string& url, const std::string& path) {
  // Whole division drops the remainder, which joins the last segment: 2 MiB + 5 gives two tasks,
  // not three. The floor of 1 gives a file shorter than 1 MiB, such as the 6000-byte ones, a
  // single task.
  const int64_t count = std::max<int64_t>(1, length / kMiB);
  task.TaskId = id;
  task.StartPos = (id - 1) * kMiB;
  // Inner segments end on their last byte, inclusive, so task 2 of 3 MiB covers 1048576-2097151.
  // The last one ends at the length itself, one past the final byte, which lets DownloadedPos
  // reach the full length.
  task.EndPos = id == count ? length : id * kMiB - 1;
  task.DownloadedPos = task.StartPos;
  task.TotalLength = length;
  task.RemotePath = url;
  task.LocalPath = path;
}

// Runs one segment request on the test's own thread.
CURLcode RequestSegment(DownloadTask& task, platform::RandomAccessFile* file) {
  CDownloadThread thread(&DownloadThreadMutex(), file);
  thread.assignTask(&task);  // never started: the request runs right here
  CLibcurlTool tool;
  // The request begins at DownloadedPos, not StartPos, so a second call with the same task carries
  // on where the first one stopped.
  return tool.httpDownloadContent(task.RemotePath, task.DownloadedPos, task.EndPos, task.TotalLength, &thread);
}

// Members are destroyed in reverse order: the open package file closes first, and the temporary
// folder goes last. A new member that uses the folder belongs after dir_.
class SegmentRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = platform::RandomAccessFile::OpenOrCreate(path());
    // A failed ASSERT in SetUp skips the test body, so the tests can use file_ without checking it
    // for null.
    ASSERT_TRUE(file_);
  }
  std::string path() const { return dir_.File("package.bin"); }

  TempDir dir_;
  PackageServer server_;
  engine_test::LogCapture log_;
  std::unique_ptr<platform::RandomAccessFile> file_;
};

// Task 2 is used so that the offset matters: its bytes have to land at 1 MiB in the file, not at
// the start.
TEST_F(SegmentRequestTest, HonouredRangeFillsTheSegmentExactlyWithoutWriteError) {
  const std::string content = PatternContent(3 * kMiB);
  server_.AddFile("/pkg", content);
  DownloadTask task;
  MakeTask(task, 2, 3 * kMiB, server_.Url("/pkg"), path());

  EXPECT_EQ(RequestSegment(task, file_.get()), CURLE_OK);
  // The position stops at the inclusive EndPos, 2097151, although 1048576 + 1048576 bytes would
  // make 2097152.
  EXPECT_EQ(task.DownloadedPos.load(), task.EndPos);
  const std::string written = ReadFile(path());
  // Only the second MiB is written, yet the file is 2 MiB long because the write at offset 1048576
  // leaves a gap before it.
  ASSERT_EQ(written.size(), static_cast<size_t>(2 * kMiB));
  EXPECT_EQ(written.substr(kMiB), content.substr(kMiB, kMiB));
  EXPECT_FALSE(log_.Contains("Write Error"));
  // The second number in the brackets is EndPos minus the start: 2097151 - 1048576 = 1048575.
  EXPECT_TRUE(log_.Contains(" Request Range: (2, 1048575) 1048576-2097151"));
}

// The last segment takes the remainder: it starts at 1048576 and holds 1048581 bytes, which brings
// the position to exactly 2097157, the length.
TEST_F(SegmentRequestTest, LastSegmentEndsAtTheFileLength) {
  const int64_t length = 2 * kMiB + 5;
  const std::string content = PatternContent(length);
  server_.AddFile("/pkg", content);
  DownloadTask task;
  MakeTask(task, 2, length, server_.Url("/pkg"), path());
  ASSERT_EQ(task.EndPos, length);

  EXPECT_EQ(RequestSegment(task, file_.get()), CURLE_OK);
  EXPECT_EQ(task.DownloadedPos.load(), length);
  const std::string written = ReadFile(path());
  ASSERT_EQ(written.size(), static_cast<size_t>(length));
  EXPECT_EQ(written.substr(kMiB), content.substr(kMiB));
}

// The server sends 70000 bytes more than asked. The surplus ends the transfer with a write error,
// but the segment itself is whole: position at EndPos and exactly 1 MiB on disk. A caller
// therefore has to judge completion by the position, not by the code alone.
TEST_F(SegmentRequestTest, BytesBeyondTheRangeAreCutAtTheSegmentEnd) {
  const std::string content = PatternContent(3 * kMiB);
  FileFaults faults;
  faults.extra_bytes = 70000;
  server_.AddFile("/pkg", content, faults);
  DownloadTask task;
  MakeTask(task, 1, 3 * kMiB, server_.Url("/pkg"), path());

  EXPECT_EQ(RequestSegment(task, file_.get()), CURLE_WRITE_ERROR);
  EXPECT_EQ(task.DownloadedPos.load(), task.EndPos);
  EXPECT_EQ(ReadFile(path()), content.substr(0, kMiB));
  EXPECT_TRUE(log_.Contains(" 接收数据错误"));
  EXPECT_TRUE(log_.Contains(" Write Error. Task id：1"));
}

// The answer claims a total of 5000 for a file the task knows as 6000 bytes. Refusing it while the
// headers are read leaves the position at 0 and the file empty; libcurl reports a header
// callback's refusal as a write error too.
TEST_F(SegmentRequestTest, WrongContentRangeTotalAbortsBeforeAnyByte) {
  FileFaults faults;
  faults.wrong_total = 5000;
  server_.AddFile("/pkg", PatternContent(6000), faults);
  DownloadTask task;
  MakeTask(task, 1, 6000, server_.Url("/pkg"), path());

  EXPECT_EQ(RequestSegment(task, file_.get()), CURLE_WRITE_ERROR);
  EXPECT_EQ(task.DownloadedPos.load(), 0);
  EXPECT_EQ(ReadFile(path()).size(), 0u);
  EXPECT_TRUE(log_.Contains(" HeaderCallback error1: 6000 != Content-Range: bytes 0-5999/5000"));
}

// Same wrong total as in the test before, with only the header's spelling changed. The request
// then succeeds and all 6000 bytes are written.
TEST_F(SegmentRequestTest, LowerCaseContentRangeIsNotCheckedForItsTotal) {
  FileFaults faults;
  faults.wrong_total = 5000;
  faults.lowercase_content_range = true;
  const std::string content = PatternContent(6000);
  server_.AddFile("/pkg", content, faults);
  DownloadTask task;
  MakeTask(task, 1, 6000, server_.Url("/pkg"), path());

  EXPECT_EQ(RequestSegment(task, file_.get()), CURLE_OK);
  EXPECT_FALSE(log_.Contains("HeaderCallback error"));
  EXPECT_EQ(ReadFile(path()), content);
}

// A plain 200 answer carries the file from byte 0, while task 2 expects bytes from 1048576.
// Writing them would put the wrong content at that offset, so the position has to stay at the
// segment's start.
TEST_F(SegmentRequestTest, AnswerIgnoringRangeWritesNothing) {
  FileFaults faults;
  faults.ignore_range = true;
  server_.AddFile("/pkg", PatternContent(3 * kMiB), faults);
  DownloadTask task;
  MakeTask(task, 2, 3 * kMiB, server_.Url("/pkg"), path());

  EXPECT_EQ(RequestSegment(task, file_.get()), CURLE_WRITE_ERROR);
  EXPECT_EQ(task.DownloadedPos.load(), kMiB);
  EXPECT_EQ(ReadFile(path()).size(), 0u);
  EXPECT_TRUE(log_.Contains("Range not honoured (status 200)"));
}

TEST_F(SegmentRequestTest, SegmentIsNotCompleteUntilItsLastByteArrived) {
  const std::string content = PatternContent(3 * kMiB);
  FileFaults faults;
  // Bytes 0 to 1048574 arrive, so start plus count is 1048575, the same number as EndPos. The
  // position has to stay below that, or the missing last byte would go unnoticed.
  faults.drop_after = kMiB - 1;  // stops one byte before the segment's EndPos
  server_.AddFile("/pkg", content, faults);
  DownloadTask task;
  MakeTask(task, 1, 3 * kMiB, server_.Url("/pkg"), path());

  EXPECT_NE(RequestSegment(task, file_.get()), CURLE_OK);
  EXPECT_LT(task.DownloadedPos.load(), task.EndPos) << "segment counted complete without its last byte";

  // The fault is still set, but this request starts at the position the first one left, so its
  // answer is short enough to finish before the drop.
  EXPECT_EQ(RequestSegment(task, file_.get()), CURLE_OK);
  EXPECT_EQ(task.DownloadedPos.load(), task.EndPos);
  EXPECT_EQ(ReadFile(path()), content.substr(0, kMiB));
}

TEST_F(SegmentRequestTest, RequestOverTheTimeLimitEndsWithTimeoutKeepingItsBytes) {
  FileFaults faults;
  faults.stall_ms = 5000;
  server_.AddFile("/pkg", PatternContent(2 * kMiB), faults);
  DownloadTask task;
  MakeTask(task, 1, 2 * kMiB, server_.Url("/pkg"), path());
  CLibcurlTool::SetSegmentTimeoutsForTesting(300, 0);
  const CURLcode code = RequestSegment(task, file_.get());
  // The limits are static and outlive this test, so they are put back before the results are
  // checked and later requests in the process don't inherit the 300 ms.
  CLibcurlTool::SetSegmentTimeoutsForTesting(0, 0);
  EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(log_.Contains(" Curl Time out"));
  EXPECT_EQ(task.DownloadedPos.load(), 0);
}

TEST(CurlToolFetch, HeaderTextIsCutTo1999Characters) {
  PackageServer server;
  FileFaults faults;
  faults.extra_header = std::string(3000, 'a');
  server.AddFile("/pkg", "abc", faults);
  char buffer[CLibcurlTool::kHeaderBufferSize];
  // With the buffer full of 'x', a length of 1999 can only come from a terminator the tool wrote
  // itself.
  std::memset(buffer, 'x', sizeof buffer);
  CLibcurlTool tool;
  EXPECT_EQ(tool.getHeaderContent(server.Url("/pkg"), buffer), CURLE_OK);
  EXPECT_EQ(std::strlen(buffer), 1999u);
  EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 200");
}

TEST(CurlToolFetch, BodyFetchesAreCutToTheirBuffers) {
  PackageServer server;
  const std::string content = PatternContent(5000);
  server.AddFile("/pkg", content);
  CLibcurlTool tool;
  char small[10];
  EXPECT_EQ(tool.getContent(server.Url("/pkg"), small, sizeof small), CURLE_OK);
  // Nine characters and the terminator fill the ten bytes. Going through c_str() cuts the expected
  // text at a zero byte, just as reading the buffer as a C string does.
  EXPECT_EQ(std::string(small), content.substr(0, 9).c_str());

  const std::string text = "hello world, this is a page carrying data-dl-url='x'";
  server.AddFile("/page", text);
  char whole[200];
  EXPECT_EQ(tool.getContent(server.Url("/page"), whole, sizeof whole), CURLE_OK);
  EXPECT_EQ(std::string(whole), text);

  char range[200];
  CLibcurlTool other;
  // The end value 12 yields 11 characters: the comma at index 11 is already left out.
  EXPECT_EQ(other.getRangeContent(server.Url("/page"), 0, 12, range), CURLE_OK);
  EXPECT_EQ(std::string(range), "hello world");
}

TEST(CurlToolFetch, RefusedConnectionGivesItsCodeAndLogLine) {
  engine_test::LogCapture log;
  char buffer[CLibcurlTool::kHeaderBufferSize] = "untouched";
  CLibcurlTool tool;
  // Port 1 on loopback: nothing listens there.
  EXPECT_EQ(tool.getHeaderContent("http://127.0.0.1:1/pkg", buffer), CURLE_COULDNT_CONNECT);
  // The buffer starts with text in it, so an empty string shows that a failed fetch clears it
  // rather than leaving old content to be read as an answer.
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(log.Contains(" Curl Connect Server Error"));
}

// libcurl can also read local files through a URL. The tool has to refuse that scheme with an
// error code instead of returning the file's content.
TEST(CurlToolFetch, OnlyHttpAndHttpsAreSpoken) {
  char buffer[CLibcurlTool::kHeaderBufferSize];
  CLibcurlTool tool;
  EXPECT_EQ(tool.getHeaderContent("file:///etc/passwd", buffer), CURLE_UNSUPPORTED_PROTOCOL);
}

TEST(CurlToolErrors, EachCodeHasItsText) {
  // Codes 19 and 47 have no text of their own and get the fallback with the number in it, while 14
  // has a fixed text.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {1, " ProtoControl Unsupport!"},
      {4, " libcurl InitFailed，Please Try again!"},
      {6, " cannt resovlve server!"},
      {7, " Curl Connect Server Error"},
      {14, " Curl unknow error!"},
      {18, " 服务器返回文件大小非法"},
      {19, " Curl Else Error: 19"},
      {23, " 接收数据错误"},
      {28, " Curl Time out"},
      {33, " 请求的数据范围错误"},
      {47, " Curl Else Error: 47"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CLibcurlTool::errorText(static_cast<CURLcode>(c.code)), c.text) << c.code;
  }
  engine_test::LogCapture log;
  // figureError writes the text that errorText gives to the log and returns 1 here, not the curl
  // code.
  EXPECT_EQ(CLibcurlTool::figureError(static_cast<CURLcode>(19)), 1);
  EXPECT_TRUE(log.Contains(" Curl Else Error: 19"));
}

TEST(CurlToolPost, FormBodyReachesTheServiceAndTheAnswerComesBack) {
  PackageServer server;
  server.SetAlertResponse("{\"code\":0}");
  CLibcurlTool tool;
  std::string response;
  EXPECT_EQ(tool.postContent(server.Url("/api/exception/send"), "a=1&b=2", response, ""), CURLE_OK);
  EXPECT_EQ(response, "{\"code\":0}");
  const auto alerts = server.Alerts();
  // An ASSERT, because the next lines index alerts[0], which must not happen on an empty list.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].body, "a=1&b=2");
  EXPECT_EQ(alerts[0].content_type, "application/x-www-form-urlencoded");
}

}  // namespace
