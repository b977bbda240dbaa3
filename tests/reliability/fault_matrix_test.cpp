// The fault matrix: the download engine against servers that misbehave, a
// downloading process killed at random moments, a disk that fills, and
// damaged task files, registry stores and skin packages. Every case must end
// in a byte-identical package or in a clean failure with the engine's own
// result, within the engine's time limits; no bytes may ever be counted as
// done that are not the source's. The program ends with a one-line summary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "CDownloadTaskManager/CDownloadTaskManager.h"
#include "CDownloader/CDownloader.h"
#include "DownLoadImpl/CDownLoadImpl.h"
#include "matrix_record.h"
#include "package_server.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "test_support.h"
#include "toolkit/archive.h"
#include "toolkit/layout_parser.h"

namespace {

using package_server::FileFaults;
using package_server::PackageServer;
using package_server::PatternContent;
using reliability::Record;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr int64_t kMiB = 1048576;

// Short stall limits keep the matrix fast; the rules are the engine's own.
CDownLoadImpl::Limits FastLimits() {
  CDownLoadImpl::Limits limits;
  limits.no_speed_ms = 300;
  limits.give_up_ms = 1500;
  return limits;
}

// The longest a download may take in a case: the stall limit after the last
// progress, the five length probes, and one request's time limit to drain.
constexpr auto kCaseLimit = std::chrono::seconds(25);

platform::Settings NetworkSettings() {
  platform::Settings settings;
  settings.assume_network_alive = true;
  return settings;
}

// Checks every byte the task file claims against the source, and a package
// said to be complete in full. Counts the package and any corruption.
void CheckClaims(const std::string& package, const std::string& source, bool said_complete) {
  Record().packages_checked++;
  const std::string bytes = ReadFile(package);
  if (said_complete) {
    if (bytes != source) {
      Record().corruptions++;
      ADD_FAILURE() << "package said complete differs from the source";
    }
    return;
  }
  CDownloadTaskManager claims("", package, package + ".xml");
  claims.readTaskInfo(ReadFile(package + ".xml"));
  for (const auto& task : claims.allTasks()) {
    const int64_t downloaded = task->DownloadedPos.load();
    int64_t end = downloaded;  // bytes [StartPos, end) are claimed
    if (downloaded == task->EndPos) end = task->EndPos == claims.ContentLength ? task->EndPos : task->EndPos + 1;
    end = std::min<int64_t>(end, static_cast<int64_t>(source.size()));
    if (end <= task->StartPos) continue;
    const auto from = static_cast<size_t>(task->StartPos);
    const auto length = static_cast<size_t>(end - task->StartPos);
    if (bytes.size() < from + length || bytes.compare(from, length, source, from, length) != 0) {
      Record().corruptions++;
      ADD_FAILURE() << "segment " << task->TaskId << " claims bytes that are not the source's";
    }
  }
}

class FaultMatrix : public ::testing::Test {
 protected:
  TempDir dir_;
  testing_support::ScopedSettings settings_{NetworkSettings()};
  PackageServer server_;
};

// One download per case against a server with one kind of misbehaviour.
TEST_F(FaultMatrix, ServersThatMisbehave) {
  std::mt19937 random(20261215);
  auto drop_at_random = [&random] {
    FileFaults f;
    f.drop_after = std::uniform_int_distribution<int64_t>(40000, 700000)(random);
    return f;
  };
  const struct {
    std::string name;
    FileFaults faults;
    int result;  // 1: complete and byte-identical; else the engine's failure
  } cases[] = {
      {"drops at a random offset (1)", drop_at_random(), 1},
      {"drops at a random offset (2)", drop_at_random(), 1},
      {"drops at a random offset (3)", drop_at_random(), 1},
      {"drops at a random offset (4)", drop_at_random(), 1},
      {"stalls before the body", [] { FileFaults f; f.stall_ms = 4000; return f; }(), -3},
      {"stalls within the body", [] { FileFaults f; f.stall_after = 300000; f.stall_ms = 4000; return f; }(), -3},
      {"answers 200 to ranges", [] { FileFaults f; f.ignore_range = true; return f; }(), -3},
      {"wrong Content-Range total", [] { FileFaults f; f.wrong_total = 12345; return f; }(), -3},
      {"shifted Content-Range", [] { FileFaults f; f.shift_range = 512; return f; }(), -3},
      {"a burst of 503", [] { FileFaults f; f.failing_gets = 15; return f; }(), 1},
      {"a burst of 500", [] { FileFaults f; f.failing_gets = 12; f.get_error_status = 500; return f; }(), 1},
      {"sends more than asked", [] { FileFaults f; f.extra_bytes = 4096; return f; }(), 1},
      {"probes fail twice", [] { FileFaults f; f.failing_probes = 2; return f; }(), 1},
  };
  const std::string source = PatternContent(5 * kMiB + 13);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record().cases_run++;
    Record().faults_injected++;
    const std::string path = "/" + std::to_string(&c - cases) + "/setup.exe";
    server_.AddFile(path, source, c.faults);
    TempDir dir;
    const std::string package = dir.File("setup.exe");
    const auto began = Clock::now();
    const int result = CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url(path), package);
    EXPECT_LT(Clock::now() - began, kCaseLimit);
    EXPECT_EQ(result, c.result);
    CheckClaims(package, source, result == 1);
  }
}

TEST_F(FaultMatrix, RedirectLoopFailsTheLengthProbe) {
  Record().cases_run++;
  Record().faults_injected++;
  server_.AddRedirect("/loop", "/loop");
  const auto began = Clock::now();
  EXPECT_EQ(CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url("/loop"), dir_.File("setup.exe")), -1);
  EXPECT_LT(Clock::now() - began, kCaseLimit);
}

// Downloads part of `path` into `package` and stops.
void DownloadPart(const std::string& url, const std::string& package, int64_t at_least) {
  CDownloader downloader(url, package, package + ".xml", 3);
  ASSERT_EQ(downloader.downloadInit("Download"), EC_SUCCESS);
  downloader.start();
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (downloader.getDownloadInfo().downloadedSize < at_least && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  downloader.stop();
  downloader.waitForDriver();
}

// The file changes on the server between two runs, keeping its length: the
// resumed package mixes both and its MD5 check says so; downloaded afresh it
// is the new file.
TEST_F(FaultMatrix, FileChangedBetweenRunsIsCaughtByTheMd5Check) {
  Record().cases_run++;
  Record().faults_injected++;
  const int64_t length = 12 * kMiB + 3;
  FileFaults slow;
  slow.request_delay_ms = 60;
  server_.AddFile("/pkg", PatternContent(length), slow);
  const std::string package = dir_.File("setup.exe");
  DownloadPart(server_.Url("/pkg"), package, 3 * kMiB);
  CheckClaims(package, PatternContent(length), false);

  std::string changed = PatternContent(length);
  for (auto& byte : changed) byte = static_cast<char>(~byte);
  server_.AddFile("/pkg", changed);
  EXPECT_EQ(CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url("/pkg"), package), 1);
  WriteFile(dir_.File("changed"), changed);
  Record().packages_checked++;
  EXPECT_EQ(CDownLoadImpl::checkMD5(package, CDownLoadImpl::FileMd5(dir_.File("changed")), "", "1"), 0);

  std::filesystem::remove(package);
  std::filesystem::remove(package + ".xml");
  EXPECT_EQ(CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url("/pkg"), package), 1);
  CheckClaims(package, changed, true);
}

// The file is cut short on the server between two runs: the length probe no
// longer matches the task file's total, so the task file and the partial
// package are discarded and the new file is downloaded afresh, whole.
TEST_F(FaultMatrix, FileTruncatedBetweenRunsIsDownloadedAfresh) {
  Record().cases_run++;
  Record().faults_injected++;
  const int64_t length = 12 * kMiB + 3;
  const std::string source = PatternContent(length);
  FileFaults slow;
  slow.request_delay_ms = 60;
  server_.AddFile("/pkg", source, slow);
  const std::string package = dir_.File("setup.exe");
  DownloadPart(server_.Url("/pkg"), package, 3 * kMiB);
  const std::string truncated = source.substr(0, 7 * kMiB);
  server_.AddFile("/pkg", truncated);
  const auto began = Clock::now();
  EXPECT_EQ(CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url("/pkg"), package), 1);
  EXPECT_LT(Clock::now() - began, kCaseLimit);
  CheckClaims(package, truncated, true);
}

// segfetch killed with SIGKILL at 20 random moments, each run resuming the
// one before (a run that got to the end is checked and started afresh); then
// a run to the end.
TEST_F(FaultMatrix, KilledAtRandomMomentsThenResumed) {
  const int64_t length = 24 * kMiB + 77;
  const std::string source = PatternContent(length);
  FileFaults slow;
  slow.request_delay_ms = 100;
  server_.AddFile("/pkg", source, slow);
  WriteFile(dir_.File("downloader.conf"), "assume_network_alive = true\n");
  const std::vector<std::string> env = {"DOWNLOADER_CONF=" + dir_.File("downloader.conf")};
  const std::string package = dir_.File("setup.exe");
  const std::vector<std::string> argv = {SEGFETCH_PATH, server_.Url("/pkg"), package};
  std::mt19937 random(1215);
  std::uniform_int_distribution<int> moment(20, 450);
  int kills = 0;
  for (int run = 0; run < 60 && kills < 20; ++run) {
    Record().cases_run++;
    const int pid = testing_support::StartProgram(argv, env);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(pid, SIGKILL);
    const int status = testing_support::WaitProgram(pid);
    const bool finished = status == 0;
    if (status == 128 + SIGKILL) {
      ++kills;
      Record().faults_injected++;
    } else {
      EXPECT_EQ(status, 0);
    }
    CheckClaims(package, source, finished);
    if (finished) {
      std::filesystem::remove(package);
      std::filesystem::remove(package + ".xml");
    }
  }
  EXPECT_EQ(kills, 20);
  Record().cases_run++;
  EXPECT_EQ(testing_support::RunProgram(argv, env), 0);
  CheckClaims(package, source, true);
}

// The package folder is a small file system that fills up half-way.
// A volume too small for the package refuses it before the first byte (a
// failed download, no segment in the task file); a volume that fills while the package
// downloads (another writer takes the space after the start) ends the
// download as stalled, and what the task file claims is what is on disk.
TEST_F(FaultMatrix, DiskThatFillsFailsCleanly) {
  const struct {
    const char* name;
    const char* size;
    int64_t filler;  // bytes written beside the package once it has started; 0: none
    int result;
  } cases[] = {
      {"package larger than the volume", "size=3m", 0, -1},
      {"volume filled during the download", "size=8m", 5 * kMiB, -3},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mount_point = dir_.File("small " + std::to_string(index++));
    std::filesystem::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, c.size) != 0) {
      GTEST_SKIP() << "a full disk needs a tmpfs mounted as root (mount: " << std::strerror(errno) << ")";
    }
    struct Unmount {
      std::string path;
      ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    Record().cases_run++;
    Record().faults_injected++;
    const std::string source = PatternContent(6 * kMiB + 1);
    FileFaults slow;
    if (c.filler > 0) {
      // Each answer sends its first 256 KiB, then waits: the package has
      // started landing when the other writer comes.
      slow.stall_after = 256 * 1024;
      slow.stall_ms = 1000;
    }
    const std::string address = "/pkg" + std::to_string(index);
    server_.AddFile(address, source, slow);
    const std::string package = mount_point + "/setup.exe";
    std::thread filler;
    if (c.filler > 0) {
      filler = std::thread([&] {
        // Once the package's first bytes have landed (after the room
        // for it was checked), another writer takes most of the volume.
        const auto until = Clock::now() + std::chrono::seconds(10);
        struct stat st {};
        while (!(::stat(package.c_str(), &st) == 0 && st.st_blocks > 0) && Clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::ofstream(mount_point + "/filler", std::ios::binary) << std::string(static_cast<size_t>(c.filler), 'f');
      });
    }
    const auto began = Clock::now();
    EXPECT_EQ(CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url(address), package), c.result);
    EXPECT_LT(Clock::now() - began, kCaseLimit);
    if (filler.joinable()) filler.join();
    if (c.result == -1) {
      // Refused before a task existed: the stop leaves the empty task list
      // it always leaves after a failed start, no segment and no byte.
      EXPECT_EQ(ReadFile(package + ".xml").find("<Task>"), std::string::npos);
      EXPECT_EQ(ReadFile(package), "");
    } else {
      CheckClaims(package, source, false);
    }
  }
}

// Damaged task files next to a half-done package: each resume ends complete
// and verified, or the MD5 check catches what the damage claimed.
TEST_F(FaultMatrix, DamagedTaskFiles) {
  const int64_t length = 6 * kMiB + 9;
  const std::string source = PatternContent(length);
  server_.AddFile("/pkg", source);
  const std::string md5 = [&] {
    WriteFile(dir_.File("source"), source);
    return CDownLoadImpl::FileMd5(dir_.File("source"));
  }();
  // A genuine half-done state to damage.
  FileFaults slow;
  slow.request_delay_ms = 60;
  server_.AddFile("/slow", source, slow);
  const std::string original = dir_.File("setup.exe");
  DownloadPart(server_.Url("/slow"), original, 2 * kMiB);
  const std::string package_bytes = ReadFile(original);
  std::string good = ReadFile(original + ".xml");
  // The slow address was only for making the half-done state.
  for (size_t at = good.find("/slow"); at != std::string::npos; at = good.find("/slow", at)) {
    good.replace(at, 5, "/pkg");
  }
  ASSERT_NE(good.find("<Task>"), std::string::npos);

  std::mt19937 random(6012);
  std::vector<std::pair<std::string, std::string>> damages;
  for (int i = 0; i < 6; ++i) {
    const size_t cut = std::uniform_int_distribution<size_t>(0, good.size() - 1)(random);
    damages.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  }
  for (int i = 0; i < 10; ++i) {
    std::string text = good;
    for (int flips = 0; flips < 3; ++flips) {
      const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(random);
      text[at] = static_cast<char>(text[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(random)));
    }
    damages.emplace_back("bit flips " + std::to_string(i), text);
  }
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string first_end = "<EndPos>" + std::to_string(kMiB - 1) + "</EndPos>";
  damages.emplace_back("progress claimed without bytes",
                       replaced("<DownloadedPos>0</DownloadedPos>", "<DownloadedPos>" + std::to_string(kMiB - 1) +
                                                                        "</DownloadedPos>"));
  damages.emplace_back("huge length", replaced("<ContentLength>", "<ContentLength>99999999999999999"));
  damages.emplace_back("negative length", replaced("<ContentLength>", "<ContentLength>-"));
  damages.emplace_back("count zero", replaced("<TasksCount>", "<TasksCount>0"));
  damages.emplace_back("end beyond the file", replaced(first_end, "<EndPos>999999999999</EndPos>"));
  damages.emplace_back("zero-filled", std::string(good.size(), '\0'));
  damages.emplace_back("not text", std::string("\xff\xfe\x00\x01<TaskInfo>", 15));
  damages.emplace_back("deep nesting", std::string(20000, '<'));
  damages.emplace_back("task repeated", replaced("</TaskInfo>", good.substr(good.find("<Task>"),
                                                                             good.find("</Task>") + 7 -
                                                                                 good.find("<Task>")) +
                                                                     "</TaskInfo>"));
  damages.emplace_back("empty", "");

  for (const auto& [name, text] : damages) {
    SCOPED_TRACE(name);
    Record().cases_run++;
    Record().faults_injected++;
    TempDir dir;
    const std::string package = dir.File("setup.exe");
    WriteFile(package, package_bytes);
    WriteFile(package + ".xml", text);
    const auto began = Clock::now();
    const int result = CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url("/pkg"), package);
    EXPECT_LT(Clock::now() - began, kCaseLimit);
    EXPECT_TRUE(result == 1 || result == -1 || result == -3) << result;
    Record().packages_checked++;
    const bool verified = CDownLoadImpl::checkMD5(package, md5, "", "1") == 1;
    if (verified && ReadFile(package) != source) {
      Record().corruptions++;
      ADD_FAILURE() << "verified package differs from the source";
    }
    if (!verified) {
      // What the install flow does next: start afresh.
      std::filesystem::remove(package);
      std::filesystem::remove(package + ".xml");
      EXPECT_EQ(CDownLoadImpl(FastLimits()).SuperDownloadFile(server_.Url("/pkg"), package), 1);
      CheckClaims(package, source, true);
    }
  }
}

// Damaged registry stores: every operation ends in a clean answer, and what
// is written can be read back whenever writing succeeded.
TEST(FaultMatrixStore, DamagedRegistryStores) {
  std::mt19937 random(4242);
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> damages = {
      {"random bytes",
       [&random](const std::string& file) {
         std::string bytes(8192, '\0');
         for (auto& b : bytes) b = static_cast<char>(random());
         WriteFile(file, bytes);
       }},
      {"zero-filled", [](const std::string& file) { WriteFile(file, std::string(16384, '\0')); }},
      {"cut in half",
       [](const std::string& file) {
         const std::string bytes = ReadFile(file);
         WriteFile(file, bytes.substr(0, bytes.size() / 2));
       }},
      {"header only", [](const std::string& file) { WriteFile(file, std::string("SQLite format 3\0", 16)); }},
      {"pages flipped",
       [&random](const std::string& file) {
         std::string bytes = ReadFile(file);
         for (int i = 0; i < 40 && !bytes.empty(); ++i) bytes[random() % bytes.size()] ^= 0x5a;
         WriteFile(file, bytes);
       }},
      {"a folder in its place",
       [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       }},
  };
  for (auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    Record().cases_run++;
    Record().faults_injected++;
    TempDir dir;
    testing_support::ScopedSettings settings(testing_support::RegistryIn(dir.File("registry")));
    {
      auto key = platform::RegistryKey::Create(platform::RegistryHive::CurrentUser, "SOFTWARE\\Glimmerbay\\Old");
      ASSERT_TRUE(key);
      ASSERT_TRUE(key->WriteString("guid", "{1234}"));
    }
    damage(dir.File("registry/user.db"));
    auto opened = platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, "SOFTWARE\\Glimmerbay\\Old");
    if (opened) {
      (void)opened->ReadString("guid");
      (void)opened->SubkeyNames();
    }
    auto created = platform::RegistryKey::Create(platform::RegistryHive::CurrentUser, "SOFTWARE\\Glimmerbay\\New");
    if (created && created->WriteString("user_id", "1001")) {
      auto again = platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, "SOFTWARE\\Glimmerbay\\New");
      ASSERT_TRUE(again);
      EXPECT_EQ(again->ReadString("user_id"), "1001");
    }
    (void)platform::RegistryKey::Delete(platform::RegistryHive::CurrentUser, "SOFTWARE\\Glimmerbay\\New");
  }
}

// Damaged copies of the shipped skin package: refused, or read and laid out
// entry by entry, never a crash.
TEST(FaultMatrixSkin, DamagedSkinPackages) {
  const auto skin = platform::FindResource(platform::kSkinResourceType, platform::kSkinResourceId);
  ASSERT_FALSE(skin.empty());
  const std::vector<uint8_t> original(skin.begin(), skin.end());
  std::mt19937 random(7);
  int opened = 0;
  for (int i = 0; i < 60; ++i) {
    Record().cases_run++;
    Record().faults_injected++;
    std::vector<uint8_t> bytes = original;
    switch (i % 4) {
      case 0:  // cut
        bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(random));
        break;
      case 1:  // bytes flipped anywhere
        for (int k = 0; k < 20; ++k) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        break;
      case 2: {  // a run of zeros
        const size_t at = random() % bytes.size();
        std::fill(bytes.begin() + static_cast<long>(at),
                  bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 4096)), 0);
        break;
      }
      default:  // bytes flipped in the last 64 KiB: the central directory
        for (int k = 0; k < 8; ++k) {
          bytes[bytes.size() - 1 - random() % std::min<size_t>(bytes.size(), 65536)] ^= 0xff;
        }
        break;
    }
    std::string error;
    auto archive = toolkit::Archive::Open(bytes, &error);
    if (!archive) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++opened;
    for (const std::string& name : archive->EntryNames()) {
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
      toolkit::LayoutError layout_error;
      if (!toolkit::LoadWindow(*archive, name, &layout_error)) (void)toolkit::LoadFragment(*archive, name);
    }
  }
  std::cout << "damaged skins opened: " << opened << " of 60\n";
}

}  // namespace
