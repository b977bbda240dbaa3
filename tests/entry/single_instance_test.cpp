// The single-instance guard and the hand-over to a running window, between
// real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/local_socket_linux.h"
#include "platform/named_mutex.h"
#include "platform/window_class_lookup.h"

namespace {

using platform::NamedMutex;

// A name no other test or program uses.
std::string UniqueName(const char* what) {
  // The process id keeps test programs running side by side apart, and the clock value keeps calls
  // within one process apart, so a name left in use by one test can't disturb another.
  return std::string("test_") + what + "_" + std::to_string(getpid()) + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(NamedMutex, SecondHolderIsRefusedUntilTheFirstReleases) {
  const std::string name = UniqueName("mutex");
  NamedMutex first;
  EXPECT_EQ(first.Create(name), NamedMutex::Result::kCreated);
  EXPECT_TRUE(first.held());
  NamedMutex second;
  EXPECT_EQ(second.Create(name), NamedMutex::Result::kAlreadyExists);
  EXPECT_FALSE(second.held());
  // Another name is another product.
  NamedMutex other;
  EXPECT_EQ(other.Create(name + "_other"), NamedMutex::Result::kCreated);
  first.Release();
  // The same object that was refused above tries again, so a failed Create must leave it reusable.
  EXPECT_EQ(second.Create(name), NamedMutex::Result::kCreated);
}

TEST(NamedMutex, BadNamesFail) {
  NamedMutex m;
  EXPECT_EQ(m.Create(""), NamedMutex::Result::kFailed);
  EXPECT_EQ(m.Create(std::string(200, 'x')), NamedMutex::Result::kFailed);
  // The explicit length keeps the embedded NUL. Without it the string would end at "a", an
  // ordinary name.
  EXPECT_EQ(m.Create(std::string("a\0b", 3)), NamedMutex::Result::kFailed);
  EXPECT_FALSE(m.held());
}

TEST(NamedMutex, KilledHolderLeavesNoStaleLock) {
  const std::string name = UniqueName("crash");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child takes the lock after the fork, so the parent never holds a copy of it. The child
  // reports its result as one byte through the pipe rather than by a gtest assertion.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedMutex held;
    const char ok = held.Create(name) == NamedMutex::Result::kCreated ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Keeps the child alive with the lock held until the parent kills it.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 if the child dies before writing, instead
  // of blocking for good.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  NamedMutex mine;
  EXPECT_EQ(mine.Create(name), NamedMutex::Result::kAlreadyExists);
  // SIGKILL lets no destructor run, so the lock can only go away with the process itself.
  kill(child, SIGKILL);
  int status = 0;
  // The child must be fully gone before the next Create, which would otherwise race with its exit.
  waitpid(child, &status, 0);
  EXPECT_EQ(mine.Create(name), NamedMutex::Result::kCreated);
}

TEST(NamedMutex, MovesKeepOneHolder) {
  const std::string name = UniqueName("move");
  NamedMutex a;
  ASSERT_EQ(a.Create(name), NamedMutex::Result::kCreated);
  NamedMutex b(std::move(a));
  EXPECT_FALSE(a.held());
  EXPECT_TRUE(b.held());
  NamedMutex c;
  c = std::move(b);
  EXPECT_TRUE(c.held());
  NamedMutex probe;
  EXPECT_EQ(probe.Create(name), NamedMutex::Result::kAlreadyExists);
  // Only the last object moved into can free the name. The probe's success then shows that neither
  // a nor b kept a hold on it.
  c.Release();
  EXPECT_EQ(probe.Create(name), NamedMutex::Result::kCreated);
}

TEST(WindowClassLookup, NoAnnouncedWindowMeansNoHandOver) {
  EXPECT_FALSE(platform::ActivateWindowOfClass(UniqueName("nobody")));
  EXPECT_FALSE(platform::ActivateWindowOfClass(""));
}

TEST(WindowClassLookup, ActivationReachesTheAnnouncingWindowOnce) {
  const std::string name = UniqueName("class");
  std::atomic<int> activations{0};
  auto announcement = platform::WindowClassAnnouncement::Announce(name, [&] { ++activations; });
  ASSERT_TRUE(announcement);
  // A second announcement of the same class (another copy) is refused.
  EXPECT_FALSE(platform::WindowClassAnnouncement::Announce(name, [] {}));
  EXPECT_TRUE(platform::ActivateWindowOfClass(name));
  EXPECT_EQ(activations.load(), 1) << "the answer comes after the request was handled";
  // One extra letter must miss, so the class name is matched whole and not as a prefix.
  EXPECT_FALSE(platform::ActivateWindowOfClass(name + "x"));
  announcement.reset();
  EXPECT_FALSE(platform::ActivateWindowOfClass(name)) << "gone with its window";
  EXPECT_EQ(activations.load(), 1);
}

TEST(WindowClassLookup, ActivationFromAnotherProcess) {
  const std::string name = UniqueName("proc");
  // Atomic because the callback has to run while this thread is blocked in waitpid.
  std::atomic<int> activations{0};
  auto announcement = platform::WindowClassAnnouncement::Announce(name, [&] { ++activations; });
  ASSERT_TRUE(announcement);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The exit status carries the child's result. _exit skips the destructors and exit handlers the
  // child inherited, including those for its copy of the announcement.
  if (child == 0) _exit(platform::ActivateWindowOfClass(name) ? 0 : 3);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child counts in its own copy of memory, so a 1 here shows the callback ran in the
  // announcing process.
  EXPECT_EQ(activations.load(), 1);
}

TEST(WindowClassLookup, ABrokenRequestActivatesNothingAndServiceGoesOn) {
  const std::string name = UniqueName("broken");
  std::atomic<int> activations{0};
  auto announcement = platform::WindowClassAnnouncement::Announce(name, [&] { ++activations; });
  ASSERT_TRUE(announcement);
  const auto address = platform::local_socket::AbstractAddress("window", name);
  ASSERT_TRUE(address);
  // Nothing at all, a few bytes without a newline, and a full line of junk.
  for (const std::string request : {"", "act", "garbage!!\n"}) {
    const int fd = platform::local_socket::NewSocket();
    ASSERT_GE(fd, 0);
    // An abstract address is delimited by its length, not by a NUL, so the exact length has to be
    // passed.
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address->addr), address->length), 0);
    if (!request.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an error the assertion can report, where SIGPIPE
      // would end the whole test program.
      ASSERT_GT(send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
    }
    // The peer goes away without a whole request.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(fd);
  }
  EXPECT_TRUE(platform::ActivateWindowOfClass(name));
  // Exactly 1 covers both halves: the valid request got through, and none of the three broken ones
  // ran the callback.
  EXPECT_EQ(activations.load(), 1);
}

}  // namespace
