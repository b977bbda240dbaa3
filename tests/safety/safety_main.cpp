// The local-attack suite's entry. As root, each test process first gets a
// mount namespace of its own with a fresh, empty tmpfs over root's home
// folder: the downloader as root keeps its files in root's own folders
// (/root/.cache/downloader/temp and so on), and the tests must neither read
// nor write the machine's.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/trusted_path.h"
#include "safety_support.h"

int main(int argc, char** argv) {
  if (::geteuid() == 0) {
    const std::string home = platform::PasswordDatabaseHome();
    if (!home.empty() && ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("safety-root-home", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,uid=0,gid=0") == 0) {
      safety_test::SetRootHomeIsPrivate(home);
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
