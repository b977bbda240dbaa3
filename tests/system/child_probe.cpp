// A child program for the process tests: writes what it was started with
// (arguments, working folder, user, session, open descriptors) to the file
// named by PROBE_OUT, then sleeps PROBE_SLEEP_MS and exits with PROBE_EXIT.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::vector<int> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
  }
  const char* out = std::getenv("PROBE_OUT");
  if (out != nullptr) {
    const std::string temp = std::string(out) + ".part";
    {
      std::ofstream file(temp);
      file << "argc=" << argc << "\n";
      for (int i = 1; i < argc; ++i) file << "arg=" << argv[i] << "\n";
      char cwd[4096] = {};
      if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
      file << "cwd=" << cwd << "\n";
      file << "uid=" << ::getuid() << "\n";
      file << "session_leader=" << (::getsid(0) == ::getpid() ? 1 : 0) << "\n";
      const char* home = std::getenv("HOME");
      file << "home=" << (home != nullptr ? home : "") << "\n";
      file << "fds=";
      for (size_t i = 0; i < fds.size(); ++i) file << (i > 0 ? " " : "") << fds[i];
      file << "\n";
    }
    std::rename(temp.c_str(), out);
  }
  if (const char* sleep_ms = std::getenv("PROBE_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep_ms)));
  }
  const char* code = std::getenv("PROBE_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
