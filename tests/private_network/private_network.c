/* Runs a command in a network of its own: a new network namespace with only
 * its loopback interface, brought up. Abstract Unix sockets belong to the
 * network namespace, so the single-instance guard and the window hand-over
 * of a downloader started here never meet a copy of the product running
 * elsewhere on the machine (the demo, another test run), and loopback ports
 * are private too.
 *
 * As root it takes a new network namespace; as an ordinary user a new user
 * namespace with it, in which the user keeps their own user and group ids
 * (files, permissions and the program's "am I root" stay as they are). The
 * capabilities the new namespace grants end when the command is started.
 *
 *   private_network COMMAND [ARG...]
 *
 * DOWNLOADER_TESTS_SHARED_NETWORK=1 runs COMMAND as it is, in the machine's
 * network (for a machine where no namespace can be made). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static const char kName[] = "private_network";

static int WriteFile(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const size_t length = strlen(text);
  const ssize_t written = write(fd, text, length);
  const int saved = errno;
  close(fd);
  errno = saved;
  return written == (ssize_t)length ? 0 : -1;
}

static int MapOwnIds(uid_t uid, gid_t gid) {
  char map[64];
  if (WriteFile("/proc/self/setgroups", "deny") != 0 && errno != ENOENT) return -1;
  snprintf(map, sizeof map, "%u %u 1\n", (unsigned)uid, (unsigned)uid);
  if (WriteFile("/proc/self/uid_map", map) != 0) return -1;
  snprintf(map, sizeof map, "%u %u 1\n", (unsigned)gid, (unsigned)gid);
  return WriteFile("/proc/self/gid_map", map);
}

static int LoopbackUp(void) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct ifreq request;
  memset(&request, 0, sizeof request);
  strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  int result = ioctl(fd, SIOCGIFFLAGS, &request);
  if (result == 0) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    result = ioctl(fd, SIOCSIFFLAGS, &request);
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s COMMAND [ARG...]\n", kName);
    return 2;
  }
  /* Listing a test program's tests runs none of them. */
  int listing = 0;
  for (int i = 2; i < argc; ++i) listing |= strcmp(argv[i], "--gtest_list_tests") == 0;
  const char* shared = getenv("DOWNLOADER_TESTS_SHARED_NETWORK");
  if (!listing && (!shared || strcmp(shared, "1") != 0)) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const char* step = "a network namespace";
    int ok = 0;
    if (uid == 0) {
      ok = unshare(CLONE_NEWNET) == 0;
    } else {
      step = "a user and network namespace";
      ok = unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
      if (ok) {
        step = "the user's own ids in the user namespace";
        ok = MapOwnIds(uid, gid) == 0;
      }
    }
    if (ok) {
      step = "the loopback interface up";
      ok = LoopbackUp() == 0;
    }
    if (!ok) {
      fprintf(stderr,
              "%s: cannot make %s: %s\n"
              "%s: the tests run in a network of their own, which needs root or user namespaces\n"
              "%s: (DOWNLOADER_TESTS_SHARED_NETWORK=1 runs them in the machine's network, where a\n"
              "%s: running copy of the product can take the place of the program a test starts)\n",
              kName, step, strerror(errno), kName, kName, kName);
      return 125;
    }
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "%s: cannot run %s: %s\n", kName, argv[1], strerror(errno));
  return 127;
}
