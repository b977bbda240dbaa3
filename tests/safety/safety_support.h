// The local attacker of the safety suite: another user of the machine (uid
// and gid 65534) who may write to the shared temporary folder, plant links
// there and race the downloader; and root-owned canary files the attacker's
// links point at, which must never change.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>
#include <string>

namespace safety_test {

inline constexpr uid_t kAttackerUid = 65534;
inline constexpr gid_t kAttackerGid = 65534;

// The attack cases run as root (the downloader as root is the prize) and
// need root to become the attacker.
#define SAFETY_REQUIRE_ROOT()                                                                          \
  do {                                                                                                \
    if (::geteuid() != 0) {                                                                           \
      GTEST_SKIP() << "the local-attack cases need root: they plant files as another user (uid 65534)" \
                      " and watch root's files";                                                      \
    }                                                                                                 \
  } while (false)

// Root's home folder from the password database, when this test process has
// a private, empty one (safety_main.cpp: a tmpfs in a mount namespace of its
// own); empty otherwise, and the cases that let the downloader write there
// skip.
const std::string& PrivateRootHome();
void SetRootHomeIsPrivate(const std::string& home);

#define SAFETY_REQUIRE_PRIVATE_ROOT_HOME()                                                             \
  do {                                                                                                \
    SAFETY_REQUIRE_ROOT();                                                                            \
    if (safety_test::PrivateRootHome().empty()) {                                                     \
      GTEST_SKIP() << "root's home folder could not be replaced by a private one (no mount namespace)"; \
    }                                                                                                 \
  } while (false)

// Runs `attack` in a forked child that has dropped to the attacker's user
// (setresgid, no supplementary groups, setresuid). True when the child
// became the attacker and `attack` returned true.
bool AsAttacker(const std::function<bool()>& attack);

// An attacker that keeps running (a watcher, a swapper) until the object
// goes: then it is killed and reaped.
class AttackerProcess {
 public:
  explicit AttackerProcess(const std::function<void()>& body);
  ~AttackerProcess();
  AttackerProcess(const AttackerProcess&) = delete;
  AttackerProcess& operator=(const AttackerProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Root-owned files (mode 0644, in a root-owned folder others may enter) with
// known content, and files that must never come to exist there.
class Canaries {
 public:
  explicit Canaries(std::string folder);
  // A new canary; its path.
  std::string Make(const std::string& name);
  // A path in the canary folder that must stay missing.
  std::string Missing(const std::string& name);
  // Every canary has its content, mode, owner and inode still, and no
  // missing one was made.
  void ExpectUnchanged() const;

 private:
  struct Seen {
    std::string content;
    unsigned mode = 0;
    uid_t uid = 0;
    ino_t inode = 0;
  };
  std::string folder_;
  std::map<std::string, Seen> canaries_;
  std::vector<std::string> missing_;
};

// The mode bits (07777) of what is at `path`, not following a link; 0 when
// there is nothing.
unsigned ModeOf(const std::string& path);
bool IsLink(const std::string& path);
uid_t OwnerOf(const std::string& path);

}  // namespace safety_test
