#include "safety_support.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace safety_test {
namespace {

bool BecomeAttacker() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kAttackerGid, kAttackerGid, kAttackerGid) == 0 &&
         ::setresuid(kAttackerUid, kAttackerUid, kAttackerUid) == 0 && ::geteuid() == kAttackerUid;
}

std::string& RootHome() {
  static std::string home;
  return home;
}

}  // namespace

const std::string& PrivateRootHome() { return RootHome(); }
void SetRootHomeIsPrivate(const std::string& home) { RootHome() = home; }

bool AsAttacker(const std::function<bool()>& attack) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool ok = BecomeAttacker() && attack();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

AttackerProcess::AttackerProcess(const std::function<void()>& body) {
  pid_ = ::fork();
  if (pid_ == 0) {
    if (BecomeAttacker()) body();
    ::_exit(0);
  }
}

AttackerProcess::~AttackerProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

Canaries::Canaries(std::string folder) : folder_(std::move(folder)) {
  ::mkdir(folder_.c_str(), 0755);
  ::chmod(folder_.c_str(), 0755);
}

std::string Canaries::Make(const std::string& name) {
  const std::string path = folder_ + "/" + name;
  const std::string content = "canary " + name + ": root's own file\n";
  testing_support::WriteFile(path, content);
  ::chmod(path.c_str(), 0644);
  struct stat st {};
  ::lstat(path.c_str(), &st);
  canaries_[path] = Seen{content, static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_ino};
  return path;
}

std::string Canaries::Missing(const std::string& name) {
  missing_.push_back(folder_ + "/" + name);
  return missing_.back();
}

void Canaries::ExpectUnchanged() const {
  for (const auto& [path, seen] : canaries_) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path << " is gone";
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(testing_support::ReadFile(path), seen.content) << path;
    EXPECT_EQ(st.st_mode & 07777, seen.mode) << path;
    EXPECT_EQ(st.st_uid, seen.uid) << path;
    EXPECT_EQ(st.st_ino, seen.inode) << path;
  }
  for (const std::string& path : missing_) {
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << path << " was made through a link";
  }
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

}  // namespace safety_test
