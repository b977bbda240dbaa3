// The package's digests computed while it downloads: byte for byte what a
// full read of the finished file gives, whatever order its segments arrive
// in and across a resume; refused for a file changed after the download;
// and the appended signature checked from them without reading the
// content again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CDownloadTaskManager/CTaskManager.h"
#include "CDownloader/CDownloader.h"
#include "DownLoadImpl/CDownLoadImpl.h"
#include "engine_test_support.h"
#include "package_server.h"
#include "platform/file_digests.h"
#include "platform/signature.h"
#include "signing_fixture.h"

namespace {

using package_server::FileFaults;
using package_server::PackageServer;
using package_server::PatternContent;
using testing_support::ReadFile;
using testing_support::TempDir;

using engine_test::kMiB;

std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &size, md, nullptr), 1);
  return std::string(reinterpret_cast<const char*>(out), size);
}

// Overwrites one byte of a file in place (its size stays).
void FlipByte(const std::string& path, int64_t offset) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, offset), 1);
  byte = static_cast<char>(byte ^ 0x5a);
  ASSERT_EQ(::pwrite(fd, &byte, 1, offset), 1);
  ::close(fd);
}

// Short stall limits keep the tests fast; the rules are the same.
CDownLoadImpl::Limits FastLimits() {
  CDownLoadImpl::Limits limits;
  limits.no_speed_ms = 300;
  limits.give_up_ms = 3000;
  return limits;
}

// Downloads `path` of the server with the digests followed; the digests.
std::optional<platform::FileDigests> DownloadFollowing(const PackageServer& server, const std::string& path,
                                                        const std::string& package) {
  CDownLoadImpl downloader(FastLimits());
  downloader.FollowDigests(true);
  EXPECT_EQ(downloader.SuperDownloadFile(server.Url(path), package), 1);
  return downloader.TakeDigests();
}

// Stops a download of `url` into `package` once `at_least` bytes are in,
// leaving its task file for a resume.
void StopPartWay(const std::string& url, const std::string& package, int64_t at_least) {
  CDownloader downloader(url, package, package + ".xml", 2);
  ASSERT_EQ(downloader.downloadInit("Download"), EC_SUCCESS);
  downloader.start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (downloader.getDownloadInfo().downloadedSize < at_least && std::chrono::steady_clock::now() < deadline) {
    downloader.waitUntilStopped(std::chrono::milliseconds(5));
  }
  downloader.stop();
  downloader.waitForDriver();
}

class StreamedDigestTest : public ::testing::Test {
 protected:
  std::string package() const { return dir_.File("setup.exe"); }
  TempDir dir_;
  engine_test::ScopedSettings settings_{engine_test::NetworkSettings()};
  PackageServer server_;
};

TEST(DigestStream, StatesAtBoundariesContinueToAnyOffset) {
  TempDir dir;
  const std::string content = PatternContent(11 * kMiB + 321);
  testing_support::WriteFile(dir.File("f"), content);
  const int fd = ::open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto read = [fd](int64_t offset, void* data, size_t size) -> size_t {
    const ssize_t got = ::pread(fd, data, size, offset);
    return got > 0 ? static_cast<size_t>(got) : 0;
  };
  const int64_t length = static_cast<int64_t>(content.size());
  platform::DigestStream stream(EVP_sha256(), length, 4 * kMiB);
  // Uneven steps, some inside a block, some across several boundaries.
  for (const int64_t to : {int64_t{1}, kMiB - 1, kMiB + 1, 5 * kMiB + 17, 5 * kMiB + 17, 9 * kMiB, length}) {
    ASSERT_TRUE(stream.Advance(read, to));
    EXPECT_EQ(stream.position(), to);
  }
  ::close(fd);
  ASSERT_EQ(stream.Final(), Digest(EVP_sha256(), content));

  struct Case {
    int64_t offset;
    std::optional<int64_t> state_at;  // the boundary whose state serves, none when none is kept
  } const cases[] = {
      {0, std::nullopt},         {4 * kMiB - 1, std::nullopt}, {4 * kMiB, 4 * kMiB},
      {4 * kMiB + 1, 4 * kMiB},  {7 * kMiB + 99, 7 * kMiB},   {11 * kMiB, 11 * kMiB},
      {length, 11 * kMiB},       {length + 1, std::nullopt},
  };
  for (const Case& c : cases) {
    int64_t at = -1;
    const EVP_MD_CTX* state = stream.StateAtOrBefore(c.offset, &at);
    ASSERT_EQ(state != nullptr, c.state_at.has_value()) << c.offset;
    if (state == nullptr) continue;
    EXPECT_EQ(at, *c.state_at) << c.offset;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, state), 1);
    EVP_DigestUpdate(copy, content.data() + at, static_cast<size_t>(c.offset - at));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(copy, out, &size);
    EVP_MD_CTX_free(copy);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), size),
              Digest(EVP_sha256(), content.substr(0, static_cast<size_t>(c.offset))))
        << c.offset;
  }
}

TEST(DigestStream, ShortReadStopsTheStreamForGood) {
  platform::DigestStream stream(EVP_md5(), 3 * kMiB, 0);
  int64_t served = 0;
  const auto read = [&served](int64_t offset, void*, size_t size) -> size_t {
    if (offset >= 2 * kMiB) return 0;  // the file ends early
    served += static_cast<int64_t>(size);
    return size;
  };
  EXPECT_FALSE(stream.Advance(read, 3 * kMiB));
  EXPECT_TRUE(stream.failed());
  EXPECT_EQ(stream.Final(), std::nullopt);
  EXPECT_FALSE(stream.Advance(read, 3 * kMiB));
  EXPECT_EQ(served, 2 * kMiB) << "a failed stream reads nothing more";
}

TEST(TaskQueue, FileOrderHandsOutTheFrontSegmentFirst) {
  CTaskManager queue;
  for (int id : {1, 2, 3, 4}) {
    auto task = std::make_unique<DownloadTask>();
    task->TaskId = id;
    task->StartPos = (id - 1) * kSegmentSize;
    task->status = id == 3 ? TASK_DONE : TASK_NEW;
    queue.addTask(std::move(task));
  }
  queue.waitInFileOrder();
  EXPECT_EQ(queue.getTask()->TaskId, 1);
  EXPECT_EQ(queue.getTask()->TaskId, 2);
  EXPECT_EQ(queue.getTask()->TaskId, 4) << "a complete segment is not handed out";
  EXPECT_EQ(queue.getTask(), nullptr);
}

// Whatever order the segments complete in, and whether or not this run saw
// them arrive, the digests equal those of reading the finished file.
TEST_F(StreamedDigestTest, DigestsEqualAFullReadOfThePackage) {
  struct Case {
    const char* name;
    int64_t size;
    FileFaults faults;
    bool resume;  // a first run stops part way; the digested run resumes it
  };
  FileFaults front_refused;  // the first ten requests (the front segments) are refused once
  front_refused.failing_gets = 10;
  FileFaults slow;
  slow.request_delay_ms = 40;
  const Case cases[] = {
      {"in file order", 12 * kMiB + 7, {}, false},
      {"front segments last", 24 * kMiB + 5, front_refused, false},
      {"resumed after a stop", 8 * kMiB + 7, slow, true},
      {"smaller than a segment", 1000, {}, false},
      {"whole segments", 3 * kMiB, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/") + std::to_string(c.size) + (c.resume ? "r" : "") +
                             std::to_string(c.faults.failing_gets);
    const std::string content = PatternContent(c.size);
    server_.AddFile(path, content, c.faults);
    std::remove(package().c_str());
    std::remove((package() + ".xml").c_str());
    if (c.resume) {
      StopPartWay(server_.Url(path), package(), 3 * kMiB);
      server_.SetFaults(path, FileFaults{});
    }
    const auto digests = DownloadFollowing(server_, path, package());
    ASSERT_TRUE(digests.has_value());
    ASSERT_EQ(ReadFile(package()), content);
    EXPECT_EQ(digests->Md5Hex(), CDownLoadImpl::FileMd5(package()));
    EXPECT_EQ(digests->sha256->Final(), Digest(EVP_sha256(), content));
    EXPECT_TRUE(digests->Describes(platform::IdentifyPrivateFile(package())));
    EXPECT_EQ(CDownLoadImpl::checkMD5(package(), engine_test::Md5Of(content), "", "1.0", &*digests), 1);
  }
}

TEST_F(StreamedDigestTest, CompleteTaskFileStillGivesDigestsFromTheFile) {
  const std::string content = PatternContent(5 * kMiB + 3);
  server_.AddFile("/pkg", content);
  ASSERT_EQ(CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url("/pkg"), package()), 1);
  // The package is complete before the run starts: nothing is downloaded,
  // and the digests come from the file once.
  const int gets = server_.CountRequests("GET", "/pkg");
  const auto digests = DownloadFollowing(server_, "/pkg", package());
  EXPECT_EQ(server_.CountRequests("GET", "/pkg"), gets);
  ASSERT_TRUE(digests.has_value());
  EXPECT_EQ(digests->Md5Hex(), engine_test::Md5Of(content));
}

TEST_F(StreamedDigestTest, IncompleteDownloadGivesNoDigests) {
  FileFaults broken;
  broken.failing_gets = 1000000;
  server_.AddFile("/pkg", PatternContent(2 * kMiB), broken);
  CDownLoadImpl::Limits limits = FastLimits();
  limits.give_up_ms = 600;
  CDownLoadImpl downloader(limits);
  downloader.FollowDigests(true);
  EXPECT_NE(downloader.SuperDownloadFile(server_.Url("/pkg"), package()), 1);
  EXPECT_FALSE(downloader.TakeDigests().has_value());
}

TEST_F(StreamedDigestTest, PackageChangedAfterTheDownloadIsReadAgainAndRefused) {
  const std::string content = PatternContent(6 * kMiB + 11);
  server_.AddFile("/pkg", content);
  const auto digests = DownloadFollowing(server_, "/pkg", package());
  ASSERT_TRUE(digests.has_value());
  FlipByte(package(), 3 * kMiB + 5);
  EXPECT_FALSE(digests->Describes(platform::IdentifyPrivateFile(package())));
  EXPECT_EQ(CDownLoadImpl::PackageMd5(package(), &*digests), CDownLoadImpl::FileMd5(package()));
  EXPECT_EQ(CDownLoadImpl::checkMD5(package(), engine_test::Md5Of(content), "", "1.0", &*digests), 0);
}

// The appended signature, checked from the download's digests and from a
// full read: the same verdict, and only an unchanged file takes the digests.
TEST_F(StreamedDigestTest, AppendedSignatureVerdictsMatchAFullRead) {
  testing_support::TestPki pki(dir_.path());
  const std::vector<std::string> trusted{pki.root_cert()};
  struct Case {
    const char* name;
    int64_t size;
    bool tamper_in_transit;  // the server serves a changed byte of the content
    bool change_on_disk;     // a byte of the downloaded file changes afterwards
    uint32_t result;
    bool streamed;
  };
  const Case cases[] = {
      {"small package", kMiB / 2 + 3, false, false, platform::kTrustSuccess, true},
      {"large package", 19 * kMiB + 123, false, false, platform::kTrustSuccess, true},
      {"content changed in transit", 19 * kMiB + 123, true, false, platform::kTrustBadDigest, true},
      {"changed on disk after the download", 19 * kMiB + 123, false, true, platform::kTrustBadDigest, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string unsigned_file = dir_.File("unsigned.bin");
    testing_support::WriteFile(unsigned_file, PatternContent(c.size));
    ASSERT_TRUE(testing_support::SignWithTool(SIGN_PACKAGE, pki.signer(), unsigned_file));
    std::string served = ReadFile(unsigned_file);
    if (c.tamper_in_transit) served[static_cast<size_t>(c.size / 2)] ^= 1;
    const std::string path = std::string("/signed") + std::to_string(&c - cases);
    server_.AddFile(path, served);
    std::remove(package().c_str());
    std::remove((package() + ".xml").c_str());
    const auto digests = DownloadFollowing(server_, path, package());
    ASSERT_TRUE(digests.has_value());
    if (c.change_on_disk) FlipByte(package(), c.size - 100);

    const platform::SignatureCheck from_digests = platform::CheckEmbeddedSignature(package(), trusted, &*digests);
    const platform::SignatureCheck from_file = platform::CheckEmbeddedSignature(package(), trusted);
    EXPECT_EQ(from_digests.result, c.result) << from_digests.reason;
    EXPECT_EQ(from_file.result, c.result) << from_file.reason;
    EXPECT_EQ(from_digests.reason, from_file.reason);
    EXPECT_EQ(from_digests.signer, from_file.signer);
    EXPECT_EQ(from_digests.streamed_digest, c.streamed && c.result == platform::kTrustSuccess);
    EXPECT_FALSE(from_file.streamed_digest);
  }
}

}  // namespace
