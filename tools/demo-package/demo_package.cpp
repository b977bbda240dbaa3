// A small stand-in for a product's setup package: takes the silent
// installer's switches, installs the demo product (a copy of this program
// under the product's process name) into /DIR, records its uninstall key and
// writes its /LOG. It does what a setup does for the desktop on Linux: a
// desktop entry and an icon under the data home of the XDG rules
// ($XDG_DATA_HOME, else ~/.local/share), and an uninstall script in /DIR
// that the entry's "Uninstall" action runs and that removes all of it. Run
// under the product's name it plays the product: it prints a line, notes the
// start in "launched.log" beside itself and exits.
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
#include <functional>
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

// A path as one argument of a desktop entry's Exec key: quoted, with the
// characters the quoting rules reserve escaped, then written as the entry's
// string values are (a backslash doubled), "%" doubled as no field code.
std::string DesktopExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// A path as one word of a POSIX shell script.
std::string ShellWord(const std::string& path) {
  std::string word = "'";
  for (const char c : path) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

// The folder desktop entries and icons go to by the XDG rules: an absolute
// $XDG_DATA_HOME, else ~/.local/share; empty when neither is known.
std::string DataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return platform::JoinPath(home, ".local/share");
  return {};
}

bool WriteTextFile(const std::string& path, const std::string& text, mode_t mode) {
  if (!platform::CreateFolderTree(platform::FolderOf(path))) return false;
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  ::chmod(temp.c_str(), mode);
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// A plain square with the product's initial: the demo has no artwork.
std::string IconSvg() {
  const char initial = kProductName[0] == '\0' ? 'D' : kProductName[0];
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
             "  <rect x=\"4\" y=\"4\" width=\"56\" height=\"56\" rx=\"10\" fill=\"#2f6f9f\"/>\n"
             "  <text x=\"32\" y=\"44\" font-family=\"sans-serif\" font-size=\"34\" text-anchor=\"middle\" "
             "fill=\"#ffffff\">") +
         initial + "</text>\n</svg>\n";
}

// The desktop entry, its icon and the uninstall script; false with the
// reason noted when one of them cannot be written.
bool IntegrateWithDesktop(const std::string& dir, const std::string& product,
                          const std::function<void(const std::string&)>& note) {
  const std::string data_home = DataHome();
  if (data_home.empty()) {
    note("Error: neither XDG_DATA_HOME nor HOME names a folder: no desktop entry.");
    return false;
  }
  const std::string id = kProductName;
  const std::string entry = platform::JoinPath(data_home, "applications/" + id + ".desktop");
  const std::string icon = platform::JoinPath(data_home, "icons/hicolor/scalable/apps/" + id + ".svg");
  const std::string uninstall = platform::JoinPath(dir, "uninstall.sh");
  const std::string script =
      "#!/bin/sh\n"
      "# Removes " + id + ": its desktop entry, its icon and the files its setup put in\n"
      "# its folder; the folder goes too once nothing else is in it.\n"
      "rm -f -- " + ShellWord(entry) + " " + ShellWord(icon) + "\n" +
      "rm -f -- " + ShellWord(product) + " " + ShellWord(platform::JoinPath(dir, "launched.log")) + "\n" +
      "rm -f -- " + ShellWord(uninstall) + "\n" +
      "rmdir -- " + ShellWord(dir) + " 2>/dev/null\n"
      "exit 0\n";
  const std::string desktop =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" + id + "\n"
      "Comment=" + id + " (demo product)\n"
      "Exec=" + DesktopExecArgument(product) + "\n"
      "Icon=" + id + "\n"
      "Terminal=false\n"
      "Categories=Utility;\n"
      "Actions=uninstall;\n"
      "\n"
      "[Desktop Action uninstall]\n"
      "Name=Uninstall " + id + "\n"
      "Exec=/bin/sh " + DesktopExecArgument(uninstall) + "\n";
  if (!WriteTextFile(uninstall, script, 0755) || !WriteTextFile(icon, IconSvg(), 0644) ||
      !WriteTextFile(entry, desktop, 0644)) {
    note(std::string("Error: the desktop entry, icon or uninstall script cannot be written: ") + std::strerror(errno));
    return false;
  }
  note("Desktop entry: " + entry);
  note("Icon: " + icon);
  note("Uninstall: " + uninstall);
  return true;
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
  if (!IntegrateWithDesktop(s.dir, product, note)) return 4;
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
