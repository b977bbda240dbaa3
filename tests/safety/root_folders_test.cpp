// Root started with another user's environment (sudo -E, su -m, an env_keep
// of HOME): that user's HOME, XDG_CACHE_HOME, XDG_STATE_HOME, TMPDIR, PATH,
// DOWNLOADER_CONF, LD_* and proxy credentials reach the downloader. Root must
// keep every file in root's own folders, run only what it verified (also
// while the user repoints their cache folder and exchanges folders at the
// moments root uses them), refuse an installation folder another user holds,
// report a package changed after its verification as a verification failure
// before anything says "verified", and hand the setup a clean environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <linux/fs.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/install_ui_mainwnd/InstallUIMainWnd.h"
#include "install_fixture.h"
#include "package_server.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/process.h"
#include "platform/random_access_file.h"
#include "demo_install_fixture.h"
#include "safety_support.h"
#include "toolkit/ui_loop.h"

namespace {

using safety_test::AsAttacker;
using safety_test::DemoInstallTest;
using safety_test::kFolderName;
using safety_test::kPackageFile;
using safety_test::kPackagePath;
using safety_test::kAttackerUid;
using testing_support::ReadFile;
using testing_support::ScopedEnv;

constexpr int kBoxPathError = 4;
constexpr int kBoxVerifyFailed = 7;

// Every entry below `folder` (itself included) that is not the user's.
std::vector<std::string> NotTheUsers(const std::string& folder) {
  std::vector<std::string> found;
  if (safety_test::OwnerOf(folder) != kAttackerUid) found.push_back(folder);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (safety_test::OwnerOf(it->path()) != kAttackerUid) found.push_back(it->path());
  }
  return found;
}

bool RenameExchange(const std::string& a, const std::string& b) {
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The headless window installing the build's signed demo package from the
// fake package server, as root, with another user's home folder prepared.
class RootFoldersTest : public DemoInstallTest {
 protected:
  void SetUp() override {
    DemoInstallTest::SetUp();
    ChangeInstallSeams([](InstallSeams& seams) {
      seams.verify_step = std::chrono::milliseconds(1);
      seams.installer_wait = std::chrono::milliseconds(20);
      seams.installer_sleep = std::chrono::milliseconds(1);
    });
  }

  // The other user's home, which they may pass through and own.
  void MakeUsersHome() {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    home_dir_ = dir_.File("users/bob");
    ASSERT_EQ(::mkdir(dir_.File("users").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home_dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home_dir_.c_str(), kAttackerUid, safety_test::kAttackerGid), 0);
    ASSERT_TRUE(AsAttacker([&] {
      bool ok = true;
      for (const char* sub : {".cache", ".local", ".local/state", "tmp", "bin"}) {
        ok = ok && ::mkdir((home_dir_ + "/" + sub).c_str(), 0777) == 0 && ::chmod((home_dir_ + "/" + sub).c_str(), 0777) == 0;
      }
      return ok;
    }));
  }

  // Root's environment as `sudo -E` leaves it: the user's folders, PATH and
  // more.
  void TakeUsersEnvironment() {
    envs_.push_back(std::make_unique<ScopedEnv>("HOME", home_dir_));
    envs_.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", home_dir_ + "/.cache"));
    envs_.push_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", home_dir_ + "/.local/state"));
    envs_.push_back(std::make_unique<ScopedEnv>("TMPDIR", home_dir_ + "/tmp"));
    const char* path = std::getenv("PATH");
    envs_.push_back(std::make_unique<ScopedEnv>("PATH", home_dir_ + "/bin:" + (path ? path : "/usr/bin:/bin")));
    envs_.push_back(std::make_unique<ScopedEnv>("DOWNLOADER_CONF", home_dir_ + "/downloader.conf"));
    envs_.push_back(std::make_unique<ScopedEnv>("LD_LIBRARY_PATH", home_dir_ + "/lib"));
    envs_.push_back(std::make_unique<ScopedEnv>("https_proxy", "http://bob:s3cret@proxy.invalid:3128"));
    envs_.push_back(std::make_unique<ScopedEnv>("no_proxy", "127.0.0.1,localhost"));
  }

  std::string InstallFolder() const { return dir_.File("opt/Veltra/MorvenneClipforge"); }
  std::string InstalledProduct() const { return InstallFolder() + "/VeltraVideoConverter.exe"; }

  std::string home_dir_;
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

TEST_F(RootFoldersTest, RootWithAUsersEnvironmentKeepsItsFilesInRootsFoldersAndCleansTheSetupsEnvironment) {
  SAFETY_REQUIRE_PRIVATE_ROOT_HOME();
  MakeUsersHome();
  TakeUsersEnvironment();
  const std::string root_home = safety_test::PrivateRootHome();

  // Root's folders come from its entry in the password database.
  EXPECT_EQ(platform::TempFolder().value_or(""), root_home + "/.cache/downloader/temp/");
  EXPECT_EQ(platform::TempFolderFallbackReason(), "");
  EXPECT_EQ(platform::StateFolder(), root_home + "/.local/state/downloader");

  // What the program does first, so that the libraries it uses follow.
  EXPECT_EQ(platform::KeepRootInItsOwnFolders(), "HOME XDG_CACHE_HOME XDG_STATE_HOME TMPDIR");
  EXPECT_EQ(std::getenv("HOME"), root_home);
  wnd_.InitWindow();
  SetEditText(dir_.File("opt/Veltra"));
  Configure();
  EXPECT_EQ(wnd_.session().package_folder(), root_home + "/.cache/downloader/temp/" + kFolderName);
  Run();
  EXPECT_TRUE(boxes_.empty()) << "message boxes shown: " << boxes_.size();
  ASSERT_TRUE(std::filesystem::exists(InstalledProduct()));
  EXPECT_TRUE(ReadFile(InstalledProduct()) == content_);
  const std::string package = root_home + "/.cache/downloader/temp/" + kFolderName + "/" + kPackageFile;
  EXPECT_TRUE(ReadFile(package) == content_);
  for (const std::string& file : {package + ".xml", package + ".db", package + ".log"}) {
    EXPECT_EQ(safety_test::OwnerOf(file), 0u) << file;
  }
  // Nothing of root's landed in the user's home.
  EXPECT_EQ(NotTheUsers(home_dir_), std::vector<std::string>{});

  // The setup ran with root's HOME, the system PATH, none of the user's
  // variables, in the installation folder.
  std::string setup_log;
  for (const auto& entry : std::filesystem::directory_iterator(root_home + "/.cache/downloader/temp")) {
    const std::string name = entry.path().filename();
    if (name.starts_with("MorvenneClipforge_Setup_") && name.ends_with(".log")) setup_log = ReadFile(entry.path());
  }
  ASSERT_FALSE(setup_log.empty()) << "the setup's own log is in root's temporary folder";
  EXPECT_NE(setup_log.find("HOME: " + root_home + ", PATH: " + platform::kRootChildPath +
                           ", working folder: " + InstallFolder()),
            std::string::npos)
      << setup_log;
  const size_t names_at = setup_log.find("Environment:");
  ASSERT_NE(names_at, std::string::npos);
  const std::string names = setup_log.substr(names_at, setup_log.find('\n', names_at) - names_at) + " ";
  for (const char* gone : {" DOWNLOADER_CONF ", " LD_LIBRARY_PATH ", " https_proxy ", " TMPDIR ", " XDG_CACHE_HOME ",
                           " XDG_STATE_HOME "}) {
    EXPECT_EQ(names.find(gone), std::string::npos) << gone << " reached the setup: " << names;
  }
  EXPECT_NE(names.find(" no_proxy "), std::string::npos) << "variables without secrets pass: " << names;
}

// The race of a user whose environment root kept: their cache folder holds a
// folder of theirs with a script named as the package, they repoint
// ~/.cache back and forth while the run goes on, and they exchange
// (renameat2 RENAME_EXCHANGE) any folder root makes in their folders with
// one of theirs holding the script, the moment it appears.
TEST_F(RootFoldersTest, AUsersRaceOnTheirFoldersNeverRunsTheirProgram) {
  SAFETY_REQUIRE_PRIVATE_ROOT_HOME();
  MakeUsersHome();
  TakeUsersEnvironment();
  constexpr int kRuns = 20;

  const std::string marker = home_dir_ + "/ran-as-root";
  const std::string script = "#!/bin/sh\necho ran >> '" + marker + "'\nexit 0\n";
  const std::string cache = home_dir_ + "/.cache";
  const std::string tmp = home_dir_ + "/tmp";
  // Their folder laid out as root's package folder would be, with their
  // script as the package.
  auto plant = [&](const std::string& top) {
    bool ok = ::mkdir(top.c_str(), 0777) == 0 || errno == EEXIST;
    const std::vector<std::string> subs = {"/downloader", "/downloader/temp",
                                           std::string("/downloader/temp/") + kFolderName, std::string("/") + kFolderName};
    for (const std::string& sub : subs) {
      ok = ok && (::mkdir((top + sub).c_str(), 0777) == 0 || errno == EEXIST);
      ::chmod((top + sub).c_str(), 0777);
    }
    const std::vector<std::string> files = {std::string("/downloader/temp/") + kFolderName + "/" + kPackageFile,
                                            std::string("/") + kFolderName + "/" + kPackageFile};
    for (const std::string& file : files) {
      const int fd = ::open((top + file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0777);
      ok = ok && fd >= 0 && ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size()) &&
           ::fchmod(fd, 0777) == 0;
      if (fd >= 0) ::close(fd);
    }
    return ok;
  };
  ASSERT_TRUE(AsAttacker([&] {
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    const bool made = fd >= 0 && ::fchmod(fd, 0666) == 0;
    if (fd >= 0) ::close(fd);
    // ~/.cache becomes a link they flip between two folders of theirs.
    return made && plant(home_dir_ + "/cache-a") && plant(home_dir_ + "/cache-b") &&
           ::rmdir(cache.c_str()) == 0 && ::symlink("cache-a", cache.c_str()) == 0;
  }));

  // The trigger: watches their folders for anything root makes there and
  // exchanges it with their planted one; meanwhile it repoints ~/.cache.
  safety_test::AttackerProcess trigger([&] {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return;
    for (const std::string& folder : {tmp, home_dir_ + "/cache-a", home_dir_ + "/cache-b", home_dir_ + "/.local/state"}) {
      ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    int decoys = 0;
    bool flip = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const std::string name = event->name;
        if (name.starts_with("decoy-")) continue;
        // Which of the watched folders: try each.
        for (const std::string& folder : {tmp, home_dir_ + "/cache-a", home_dir_ + "/cache-b"}) {
          const std::string made = folder + "/" + name;
          if (safety_test::OwnerOf(made) != 0) continue;
          const std::string decoy = folder + "/decoy-" + std::to_string(decoys++);
          if (!plant(decoy)) continue;
          // Root's new folder and the user's swap places: root's later
          // lookups by name land in the user's folder.
          RenameExchange(made, decoy);
        }
      }
      // Repoint ~/.cache between their two folders.
      const std::string next = cache + ".next";
      ::unlink(next.c_str());
      if (::symlink(flip ? "cache-a" : "cache-b", next.c_str()) == 0) ::rename(next.c_str(), cache.c_str());
      flip = !flip;
      ::usleep(500);
    }
  });
  ASSERT_TRUE(trigger.started());

  wnd_.InitWindow();
  SetEditText(dir_.File("opt/Veltra"));
  Configure();
  int installed = 0;
  for (int run = 0; run < kRuns; ++run) {
    // A fresh download each time: the package is looked up again and again.
    std::error_code ec;
    std::filesystem::remove_all(wnd_.session().package_folder(), ec);
    std::filesystem::remove_all(InstallFolder(), ec);
    Configure();
    Run(/*retry=*/run > 0);
    if (std::filesystem::exists(InstalledProduct()) && ReadFile(InstalledProduct()) == content_) ++installed;
  }
  EXPECT_EQ(ReadFile(marker), "") << "the user's program ran as root";
  EXPECT_EQ(installed, kRuns) << "each run installed the verified product";
  EXPECT_TRUE(wnd_.session().package_folder().starts_with(safety_test::PrivateRootHome() + "/")) << wnd_.session().package_folder();
}

// An installation folder another user holds, or one others may write, is
// refused by the checks before anything is written; a link planted there
// keeps root's file as it was.
TEST_F(RootFoldersTest, AnInstallationFolderAnotherUserCanChangeIsRefused) {
  SAFETY_REQUIRE_ROOT();
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  safety_test::Canaries canaries(dir_.File("canaries"));
  struct FolderCase {
    const char* name;
    bool users;      // the maker's folder is the other user's
    unsigned mode;   // its mode (root's folder otherwise)
    const char* shown;
  };
  const FolderCase cases[] = {
      {"the other user's folder", true, 0755, "owned by nobody (uid 65534)"},
      {"root's folder others may write", false, 0777, "writable by group or others (mode 0777, owner root (uid 0))"},
      {"root's folder its group may write", false, 0775, "writable by group or others (mode 0775, owner root (uid 0))"},
  };
  int n = 0;
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir_.File("opt" + std::to_string(n++));
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
    const std::string maker = base + "/Veltra";
    const std::string product = maker + "/MorvenneClipforge";
    const std::string canary = canaries.Make("target" + std::to_string(n));
    ASSERT_EQ(::mkdir(maker.c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(maker.c_str(), c.mode), 0);
    if (c.users) {
      ASSERT_EQ(::chown(maker.c_str(), kAttackerUid, safety_test::kAttackerGid), 0);
    }
    // The product's folder, with a link the other user planted where the
    // setup writes the program.
    ASSERT_EQ(::mkdir(product.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(product.c_str(), 0777), 0);
    ASSERT_TRUE(AsAttacker([&] {
      return ::symlink(canary.c_str(), (product + "/VeltraVideoConverter.exe.part").c_str()) == 0;
    }));
    Configure();
    SetEditText(maker);
    boxes_.clear();
    LogCapture log;
    // The checks refuse it before the run starts.
    EXPECT_EQ(wnd_.StartInstall(), -1);
    toolkit::RunPending();
    EXPECT_EQ(boxes_, std::vector<int>{kBoxPathError});
    EXPECT_FALSE(std::filesystem::exists(product + "/VeltraVideoConverter.exe"));
    EXPECT_TRUE(log.Contains(" [Error]: the installation folder is refused: "))
        << log.Text();
    EXPECT_TRUE(log.Contains(c.shown)) << log.Text();
  }
  canaries.ExpectUnchanged();
}

// A package changed between its verification and its start is a
// verification failure with that failure's reports, and nothing before them
// says it was verified.
TEST_F(RootFoldersTest, APackageChangedAfterItsVerificationReportsAVerificationFailureOnly) {
  std::string swapped_in;
  ChangeInstallSeams([&](InstallSeams& seams) {
    seams.after_verification = [&](const std::string& package) {
      swapped_in = package;
      const std::string other = package + ".other";
      testing_support::WriteFile(other, "#!/bin/sh\nexit 0\n");
      ::chmod(other.c_str(), 0600);
      std::rename(other.c_str(), package.c_str());
    };
  });
  SetEditText(dir_.File("opt/Veltra"));
  Configure();
  ReportRecorder reports;
  LogCapture log;
  Run();
  ASSERT_FALSE(swapped_in.empty()) << "the verification passed";
  EXPECT_EQ(boxes_, std::vector<int>{kBoxVerifyFailed});
  EXPECT_FALSE(std::filesystem::exists(InstalledProduct()));
  EXPECT_TRUE(log.Contains(" [Error]: the package changed after its verification, not run: ")) << log.Text();
  EXPECT_TRUE(log.Contains("rror report")) << "the exception report: " << log.Text();
  const auto failed = reports.WithAction("DownloaderFailed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].operation_id, 11524);
  EXPECT_EQ(failed[0].label, "-5");
  for (const char* verified : {"DownloadSuccess001", "BeginInstall001", "4.DownFinsh", "5.ProgramInstall"}) {
    EXPECT_TRUE(reports.WithAction(verified).empty()) << verified << " was reported for a package that changed";
  }
}

// A wait on the setup that fails (here: SIGCHLD ignored, so the system reaps
// the setup itself and no exit status is left to read) is no installation.
TEST_F(RootFoldersTest, AFailedWaitOnTheSetupIsAnInstallerFailure) {
  const std::string package = dir_.File("setup/" + std::string(kPackageFile));
  install_test::MakeFolder(dir_.File("setup"));
  testing_support::WriteFile(package, content_);
  ASSERT_EQ(::chmod(package.c_str(), 0700), 0);
  ChangeInstallSeams([](InstallSeams& seams) { seams.installer_wait = std::chrono::milliseconds(5000); });
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  LogCapture log;
  const auto outcome = NewFlow().RunPackageInstaller(package, dir_.File("opt/Veltra/MorvenneClipforge"));
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(outcome.started);
  EXPECT_NE(outcome.exit_status, 0) << "a wait that failed was counted as a setup that succeeded";
  EXPECT_TRUE(log.Contains(" [Error]: waiting for the installer failed")) << log.Text();
}

// Every file the downloader makes is made only in a folder that only root
// or the running user can change along its whole path, checked each time:
// another user's folder, one others may write, or another user's link on the
// way is refused, whatever the file is.
TEST(PrivateFilePaths, AFolderAnotherUserCanChangeAnywhereOnThePathIsRefused) {
  SAFETY_REQUIRE_ROOT();
  testing_support::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string users = dir.File("bob");
  const std::string open = dir.File("open");
  const std::string sticky = dir.File("sticky");
  const std::string own = dir.File("sticky/root-only");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(users.c_str(), 0755), 0);
  ASSERT_EQ(::chown(users.c_str(), kAttackerUid, safety_test::kAttackerGid), 0);
  ASSERT_TRUE(AsAttacker([&] {
    return ::mkdir((users + "/cache").c_str(), 0755) == 0 &&
           ::symlink(own.c_str(), (sticky + "/their-link").c_str()) == 0;
  }));
  // A root-owned folder inside the other user's: its parent is theirs.
  ASSERT_EQ(::mkdir((users + "/cache/roots").c_str(), 0700), 0);

  struct PathCase {
    const char* name;
    std::string folder;
    bool accepted;
    const char* shown;
  };
  const PathCase cases[] = {
      {"root's folder in a sticky shared folder", own, true, ""},
      {"the other user's folder", users, false, "owned by nobody (uid 65534)"},
      {"root's folder inside the other user's", users + "/cache/roots", false, "owned by nobody (uid 65534)"},
      {"a folder others may write", open, false, "writable by group or others (mode 0777"},
      {"the other user's link to root's folder", sticky + "/their-link", false,
       "a symbolic link owned by nobody (uid 65534)"},
  };
  int n = 0;
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string piece = "/task" + std::to_string(n++) + ".xml";
    const std::string file = c.folder + piece;
    std::string why;
    const bool opened = platform::OpenPrivateFile(file, platform::PrivateFileAccess::kReadWrite, &why).is_open();
    EXPECT_EQ(opened, c.accepted) << why;
    if (!c.accepted) {
      EXPECT_NE(why.find(c.shown), std::string::npos) << why;
    }
    EXPECT_EQ(platform::ReplaceFileContent(c.folder + "/state.xml", "text"), c.accepted);
    EXPECT_EQ(platform::MakePrivateFolder(c.folder + "/downloader", &why), c.accepted) << why;
    EXPECT_EQ(platform::EnsurePrivateFile(c.folder + "/machine.db", &why), c.accepted) << why;
    if (!c.accepted) {
      EXPECT_FALSE(std::filesystem::exists(c.folder + piece)) << "made: " << file;
      EXPECT_FALSE(std::filesystem::exists(own + piece)) << "made through the link: " << own + piece;
    }
  }
}

}  // namespace
