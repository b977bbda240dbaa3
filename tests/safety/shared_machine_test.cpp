// The downloader on a machine other users share: an attacker of another uid
// prepares the shared temporary folder (folders of the old names, links to
// root's files, a program swapped over the package after each close), and
// the installation must still succeed from the user's private folder, with
// root's files untouched, only the verified package run, nothing secret in
// the log and every file the downloader made its owner's alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "install_fixture.h"
#include "package_server.h"
#include "platform/folders.h"
#include "demo_install_fixture.h"
#include "safety_support.h"
#include "toolkit/control.h"
#include "toolkit/ui_loop.h"

namespace {

using package_server::FileFaults;
using safety_test::Canaries;
using safety_test::DemoInstallTest;
using safety_test::kFolderName;
using safety_test::kPackageFile;
using safety_test::kPackagePath;
using safety_test::ModeOf;
using testing_support::ReadFile;

// The headless window installing the build's signed demo package from the
// fake package server.
class SharedMachineTest : public DemoInstallTest {
 protected:
  void SetUp() override {
    DemoInstallTest::SetUp();
    SetEditText(dir_.File("opt/Veltra"));
  }

  std::string PackageFolder() const { return PrivateTemp() + "/" + kFolderName; }
  std::string Package() const { return PackageFolder() + "/" + kPackageFile; }
  std::string InstalledProduct() const { return dir_.File("opt/Veltra/MorvenneClipforge/VeltraVideoConverter.exe"); }
};

TEST_F(SharedMachineTest, AnAttackerInTheSharedFolderGainsNothing) {
  SAFETY_REQUIRE_ROOT();
  // The shared folder is the world's, as /tmp is; the attacker may pass
  // through the test's folder to reach it.
  const std::string shared = dir_.File("shared");
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  testing_support::ScopedEnv tmpdir("TMPDIR", shared);
  Canaries canaries(dir_.File("canaries"));

  // The old package folder and a guess at a fall-back folder, with links to
  // root's files under the names the downloader used to write.
  const std::string old_folder = shared + "/" + kFolderName;
  const std::string guess = shared + "/downloader";
  const std::string old_base = old_folder + "/" + kPackageFile;
  const std::vector<std::pair<std::string, std::string>> links = {
      {old_base + ".log", canaries.Make("log")},
      {old_base + ".xml", canaries.Make("task")},
      {old_base + ".xml.tmp", canaries.Missing("task-tmp")},
      {old_base + ".db", canaries.Make("stamp")},
      {shared + "/QX_GetDownloaderInfo.log", canaries.Make("trace")},
      {guess + "/temp", dir_.File("canaries")},
  };
  // In the attacker's own folder: root may not write an other user's file
  // in a sticky folder (protected_regular).
  const std::string marker = guess + "/swapped-program-ran";
  const std::string evil = "#!/bin/sh\necho ran >> '" + marker + "'\n";
  ASSERT_TRUE(safety_test::AsAttacker([&] {
    bool ok = ::mkdir(old_folder.c_str(), 0777) == 0 && ::chmod(old_folder.c_str(), 0777) == 0;
    ok = ok && ::mkdir(guess.c_str(), 0777) == 0 && ::chmod(guess.c_str(), 0777) == 0;
    for (const auto& [link, target] : links) ok = ok && ::symlink(target.c_str(), link.c_str()) == 0;
    // The marker is the attacker's, so that root's program run can write it.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ok = ok && fd >= 0 && ::fchmod(fd, 0666) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }));
  // The swapper: after each close of the package, its own program takes
  // the package's name.
  const std::string spare = old_folder + "/.spare";
  safety_test::AttackerProcess swapper([&] {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, old_folder.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || std::string(event->name) != kPackageFile) continue;
        const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0777);
        if (fd < 0) continue;
        (void)!::write(fd, evil.data(), evil.size());
        ::fchmod(fd, 0777);
        ::close(fd);
        ::rename(spare.c_str(), old_base.c_str());
      }
    }
  });
  ASSERT_TRUE(swapper.started());

  // A proxy with credentials in the environment, bypassed for the test's
  // servers.
  testing_support::ScopedEnv proxy("http_proxy", "http://alice:s3cret@proxy.invalid:3128");
  testing_support::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  // The program starts now, with the attacker's folders in place.
  wnd_.InitWindow();
  SetEditText(dir_.File("opt/Veltra"));
  Configure();
  Run();

  // The installation succeeded from the private folder, with the verified
  // package: the demo installer installs a copy of itself.
  EXPECT_TRUE(boxes_.empty()) << "message boxes shown: " << boxes_.size();
  ASSERT_TRUE(std::filesystem::exists(InstalledProduct()));
  EXPECT_TRUE(ReadFile(InstalledProduct()) == content_) << "the product installed is not the verified package";
  EXPECT_EQ(ReadFile(marker), "") << "the attacker's program ran";
  EXPECT_TRUE(ReadFile(Package()) == content_);
  EXPECT_EQ(wnd_.session().package_folder(), PackageFolder());
  canaries.ExpectUnchanged();
  for (const auto& [link, target] : links) EXPECT_TRUE(safety_test::IsLink(link)) << link;
  for (const auto& entry : std::filesystem::directory_iterator(old_folder)) {
    EXPECT_EQ(safety_test::OwnerOf(entry.path()), safety_test::kAttackerUid)
        << entry.path() << ": the downloader wrote into the attacker's folder";
  }

  // Everything the downloader made is root's alone.
  EXPECT_EQ(ModeOf(PrivateTemp()), 0700u);
  EXPECT_EQ(ModeOf(PackageFolder()), 0700u);
  EXPECT_EQ(ModeOf(Package()), 0700u) << "executable once verified, for its owner only";
  const std::string log_file = Package() + ".log";
  ASSERT_TRUE(std::filesystem::exists(log_file));
  for (const std::string& file : {log_file, Package() + ".xml", Package() + ".db",
                                  PrivateTemp() + "/QX_GetDownloaderInfo.log", dir_.File("registry/machine.db"),
                                  dir_.File("state/downloader/cloud")}) {
    if (!std::filesystem::exists(file)) continue;
    EXPECT_EQ(ModeOf(file), 0600u) << file;
    EXPECT_EQ(safety_test::OwnerOf(file), 0u) << file;
  }

  // The proxy was logged without its password.
  const std::string log = ReadFile(log_file);
  EXPECT_NE(log.find(" Proxy info2: http=http://***@proxy.invalid:3128"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("alice"), std::string::npos);
}

TEST_F(SharedMachineTest, AFileThatChangedSizeOnTheServerIsDownloadedAfresh) {
  // The first run meets an older, larger file that stalls part-way: the
  // run fails and leaves its task file and partial package.
  const std::string older = package_server::PatternContent(static_cast<int64_t>(content_.size()) + 2 * 1048576 + 7);
  FileFaults stalling;
  stalling.stall_ms = 60000;
  stalling.stall_after = 100000;
  server_.AddFile(kPackagePath, older, stalling);
  Configure();
  Run();
  ASSERT_EQ(boxes_.size(), 1u) << "the first run fails";
  ASSERT_TRUE(std::filesystem::exists(Package() + ".xml"));
  ASSERT_GT(std::filesystem::file_size(Package()), 0u);

  // The publisher replaced the file meanwhile: Try again gets the new one.
  server_.AddFile(kPackagePath, content_);
  LogCapture log;
  Run(/*retry=*/true);
  EXPECT_EQ(boxes_.size(), 1u) << "no new failure";
  EXPECT_TRUE(ReadFile(Package()) == content_);
  EXPECT_TRUE(std::filesystem::exists(InstalledProduct()));
  EXPECT_TRUE(log.Contains(" [Error]: The file on the server is " + std::to_string(content_.size()) +
                           " bytes, the task file counts " + std::to_string(older.size()) +
                           ": task file and partial package discarded"))
      << log.Text();
}

}  // namespace
