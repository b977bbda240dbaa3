// Each file the downloader writes, asked to be written where an attacker of
// another uid planted a link to one of root's files (or to a name that does
// not exist yet), or a file of their own: the write is refused, root's files
// stay as they were, nothing is made through the link and the attacker's
// file gets nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "CDownloadTaskManager/CDownloadTaskManager.h"
#include "DownLoadImpl/CDownLoadImpl.h"
#include "engine_test_support.h"
#include "fake_services.h"
#include "logging/log.h"
#include "logging/log_setup.h"
#include "platform/folders.h"
#include "package_server.h"
#include "platform/registry.h"
#include "safety_support.h"
#include "telemetry/WebLog.h"
#include "test_support.h"

namespace {

using safety_test::Canaries;

// What a link is planted for, the name it is planted under, and how the
// downloader writes that file (`path` is where it is planted).
struct Target {
  const char* what;
  const char* name;
  std::function<void(const std::string& path)> write;
};

class PlantedLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SAFETY_REQUIRE_ROOT();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    // The attacker's folder, where the downloader is pointed.
    ASSERT_EQ(::mkdir(Shared().c_str(), 0777), 0);
    ASSERT_EQ(::chown(Shared().c_str(), safety_test::kAttackerUid, safety_test::kAttackerGid), 0);
    ASSERT_EQ(::chmod(Shared().c_str(), 0777), 0);
  }
  std::string Shared() const { return dir_.File("attacker"); }

  testing_support::TempDir dir_;
  Canaries canaries_{dir_.File("canaries")};
};

TEST_F(PlantedLinksTest, NoFileOfTheDownloaderIsWrittenThroughALinkOrIntoAnotherUsersFile) {
  package_server::PackageServer server;
  server.AddFile("/pkg.exe", package_server::PatternContent(4096));
  fakes::FakeServices services;
  testing_support::ScopedSettings settings(services.SettingsPointingHere(testing_support::RegistryIn(dir_.File("r"))));

  const Target targets[] = {
      {"log", "MorvenneClipforge_Setup1.0.0.0.exe.log",
       [](const std::string& path) {
         logging::ConfigureLogging(path, false);
         LOGI << " a line of the downloader's log";
         logging::ResetLogging();
       }},
      // The task file is replaced through "<name>.tmp".
      {"task file", "MorvenneClipforge_Setup1.0.0.0.exe.xml.tmp",
       [](const std::string& path) {
         const std::string task = path.substr(0, path.size() - 4);
         CDownloadTaskManager tasks("http://127.0.0.1:9/pkg.exe", task.substr(0, task.size() - 4), task);
         tasks.saveTaskInfo();
       }},
      // The stamp is "<package>.db", written with the package's MD5.
      {"stamp", "MorvenneClipforge_Setup1.0.0.0.exe.db",
       [](const std::string& path) { CDownLoadImpl::checkMD5(path.substr(0, path.size() - 3), "", "", "1.0"); }},
      {"package", "MorvenneClipforge_Setup1.0.0.0.exe",
       [&server](const std::string& path) {
         CDownLoadImpl::Limits limits;
         limits.give_up_ms = 2000;
         CDownLoadImpl downloader(limits);
         downloader.SetNetworkProbe([] { return true; });
         downloader.SuperDownloadFile(server.Url("/pkg.exe"), path);
       }},
      {"cookie file", "cloud",
       [](const std::string& path) {
         WebLog::Options options;
         options.get_connect_timeout_ms = 2000;
         options.get_receive_timeout_ms = 700;
         options.cookie_file = path;
         options.error_file = "";
         WebLog client(options);
         const char* guid = nullptr;
         const char* user = nullptr;
         client.GetUserId(&guid, &user);
       }},  // the jar is written as the client ends
      {"registry store", "machine.db",
       [](const std::string& path) {
         testing_support::ScopedSettings in_that_folder(testing_support::RegistryIn(platform::FolderOf(path)));
         if (auto key = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, "SOFTWARE\\Safety")) {
           key->WriteString("v", "d");
         }
       }},
  };

  for (const Target& t : targets) {
    SCOPED_TRACE(t.what);
    // Three plantings, each in a folder of its own: a link to a file of
    // root's, a link to a name that is not there yet, the attacker's file.
    const std::string base = Shared() + "/" + t.what;
    const std::string to_canary = base + " 1/" + t.name;
    const std::string to_missing = base + " 2/" + t.name;
    const std::string attackers = base + " 3/" + t.name;
    const std::string canary = canaries_.Make(std::string(t.what) + " canary");
    const std::string missing = canaries_.Missing(std::string(t.what) + " missing");
    ASSERT_TRUE(safety_test::AsAttacker([&] {
      bool ok = true;
      for (const std::string& folder : {base + " 1", base + " 2", base + " 3"}) {
        ok = ok && ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0;
      }
      ok = ok && ::symlink(canary.c_str(), to_canary.c_str()) == 0 && ::symlink(missing.c_str(), to_missing.c_str()) == 0;
      const int fd = ::open(attackers.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      ok = ok && fd >= 0 && ::fchmod(fd, 0666) == 0;
      if (fd >= 0) ::close(fd);
      return ok;
    }));
    for (const std::string& path : {to_canary, to_missing, attackers}) t.write(path);
    EXPECT_TRUE(safety_test::IsLink(to_canary));
    EXPECT_TRUE(safety_test::IsLink(to_missing));
    EXPECT_EQ(safety_test::OwnerOf(attackers), safety_test::kAttackerUid) << "the attacker's file was replaced";
    EXPECT_EQ(testing_support::ReadFile(attackers), "") << "the attacker's file received data";
  }
  canaries_.ExpectUnchanged();
}

TEST_F(PlantedLinksTest, FilesTheDownloaderMakesAreItsOwnersAlone) {
  // Made in a folder of root's own, as they are in the private folders.
  fakes::FakeServices services;
  const std::string own = dir_.File("own");
  ASSERT_TRUE(std::filesystem::create_directories(own + "/registry"));
  testing_support::ScopedSettings settings(services.SettingsPointingHere(testing_support::RegistryIn(own + "/registry")));
  const mode_t old_mask = ::umask(022);
  logging::ConfigureLogging(own + "/x.log", false);
  LOGI << " a line of the downloader's log";
  logging::ResetLogging();
  CDownloadTaskManager tasks("http://127.0.0.1:9/pkg.exe", own + "/pkg", own + "/pkg.xml");
  tasks.saveTaskInfo();
  testing_support::WriteFile(own + "/pkg", "package");
  ::chmod((own + "/pkg").c_str(), 0600);
  CDownLoadImpl::checkMD5(own + "/pkg", "", "", "1.0");
  ASSERT_TRUE(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, "SOFTWARE\\Safety"));
  WebLog::Options options;
  options.cookie_file = own + "/cloud";
  options.error_file = "";
  { WebLog client(options); }
  ::umask(old_mask);
  for (const char* file : {"x.log", "pkg.xml", "pkg.db", "registry/machine.db", "cloud"}) {
    EXPECT_EQ(safety_test::ModeOf(own + "/" + file), 0600u) << file;
  }
}

}  // namespace
