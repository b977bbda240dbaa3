// A small stand-in for a product's setup package: takes the silent
// installer's switches, installs the demo product (a copy of this program
// under the product's process name) into /DIR, records its uninstall key and
// writes its /LOG. Run under the product's name it plays the product: it
// prints a line, notes the start in "launched.log" beside itself and exits.
//
// Environment (for tests and demonstrations):
//   DEMO_PACKAGE_SECONDS=N  take N seconds before installing
//   DEMO_PACKAGE_HANG=1     never finish
//   DEMO_PACKAGE_EXIT=N     install nothing and end with status N
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/registry.h"

extern char** environ;

namespace {

constexpr const char* kProductName = DEMO_PRODUCT_NAME;
constexpr const char* kProcessName = DEMO_PROCESS_NAME;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

int RunAsProduct(const std::string& self, int argc, char** argv) {
  std::cout << kProductName << " (demo product) is running." << std::endl;
  const size_t slash = self.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
  std::ofstream launched(folder + "/launched.log", std::ios::app);
  launched << Now() << " started";
  for (int i = 1; i < argc; ++i) launched << " " << argv[i];
  launched << "\n";
  return 0;
}

struct Switches {
  bool very_silent = false;
  bool no_start_page = false;
  bool no_restart = false;
  std::string dir;
  std::string lang;
  std::string log;
  std::string sptrack;
  std::vector<std::string> all;
};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

Switches ParseSwitches(int argc, char** argv) {
  Switches s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    s.all.push_back(arg);
    if (strcasecmp(arg.c_str(), "/VERYSILENT") == 0) s.very_silent = true;
    else if (strcasecmp(arg.c_str(), "/SP-") == 0) s.no_start_page = true;
    else if (strcasecmp(arg.c_str(), "/NORESTART") == 0) s.no_restart = true;
    else if (StartsWithNoCase(arg, "/DIR=")) s.dir = arg.substr(5);
    else if (StartsWithNoCase(arg, "/LANG=")) s.lang = arg.substr(6);
    else if (StartsWithNoCase(arg, "/LOG=")) s.log = arg.substr(5);
    else if (strcasecmp(arg.c_str(), "/sptrack") == 0 && i + 1 < argc) {
      s.sptrack = argv[++i];
      s.all.push_back(s.sptrack);
    }
  }
  return s;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  const std::string temp = to + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << in.rdbuf();
    if (!out) return false;
  }
  ::chmod(temp.c_str(), 0755);
  return std::rename(temp.c_str(), to.c_str()) == 0;
}

void Wait() {
  if (const char* hang = std::getenv("DEMO_PACKAGE_HANG"); hang && std::strcmp(hang, "1") == 0) {
    for (;;) ::pause();
  }
  if (const char* seconds = std::getenv("DEMO_PACKAGE_SECONDS")) {
    const long n = std::strtol(seconds, nullptr, 10);
    if (n > 0) std::this_thread::sleep_for(std::chrono::seconds(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = platform::ExecutablePath();
  if (BaseName(self) == kProcessName) return RunAsProduct(self, argc, argv);

  const Switches s = ParseSwitches(argc, argv);
  std::ofstream log;
  if (!s.log.empty()) log.open(s.log, std::ios::app);
  auto note = [&](const std::string& line) {
    if (log) log << Now() << "   " << line << "\n" << std::flush;
    if (!s.very_silent) std::cout << line << std::endl;
  };
  note("Log opened. (" + std::string(kProductName) + " demo setup)");
  std::string command_line;
  for (const std::string& a : s.all) command_line += " [" + a + "]";
  note("Command line:" + command_line);
  note("Language: " + s.lang + ", tracking: " + s.sptrack);
  note("Process id: " + std::to_string(::getpid()));
  {
    // What the setup was given to work with: the names of its environment
    // (no values, they may hold secrets), HOME, PATH and its working folder.
    std::string names;
    for (char** e = environ; *e != nullptr; ++e) names += " " + std::string(*e).substr(0, std::strcspn(*e, "="));
    const char* home = std::getenv("HOME");
    const char* path = std::getenv("PATH");
    char here[4096] = "";
    if (::getcwd(here, sizeof here) == nullptr) here[0] = '\0';
    note("Environment:" + names);
    note("HOME: " + std::string(home ? home : "") + ", PATH: " + std::string(path ? path : "") +
         ", working folder: " + here);
  }
  if (s.dir.empty() || s.dir.front() != '/') {
    note("Error: /DIR= must name an absolute folder.");
    return 1;
  }
  Wait();
  // A setup that fails: it installs nothing and ends with the given status.
  if (const char* status = std::getenv("DEMO_PACKAGE_EXIT")) {
    const long n = std::strtol(status, nullptr, 10);
    if (n != 0) {
      note("Error: failing on purpose with status " + std::to_string(n) + ".");
      return static_cast<int>(n);
    }
  }
  if (!platform::CreateFolderTree(s.dir)) {
    note("Error: cannot create " + s.dir + ": " + std::strerror(errno));
    return 2;
  }
  const std::string product = platform::JoinPath(s.dir, kProcessName);
  if (!CopyFile(self, product)) {
    note("Error: cannot write " + product);
    return 3;
  }
  note("Dest filename: " + product);
  auto key = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                           std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{") +
                                               kProductName + "}_is1");
  if (key) {
    key->WriteString("DisplayName", kProductName);
    key->WriteString("InstallLocation", s.dir);
  } else {
    note("Uninstall key could not be written.");
  }
  note("Installation process succeeded.");
  return 0;
}
