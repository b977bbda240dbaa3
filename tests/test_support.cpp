#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
  // The program's name in the folder's name tells which test left one behind.
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("dltest-" + std::string(program_invocation_short_name) + "-XXXXXX"))
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Keeps every test program away from the user's own state and from the
// folder it was started in: the registry store, the cookie file (and anything
// else kept under $XDG_STATE_HOME) live in a folder of the test run, and the
// program works in a private working folder, so that a file written to the
// working folder by mistake never lands in the source tree. Both are made when
// the program starts and removed when it ends.
//
// A test program started by another one (a death test's child, which ends
// without running destructors) keeps the folders it inherits from it; the
// marker in the environment tells it that they exist and are owned above.
struct PrivateStateFolder {
  static constexpr const char* kOwnerMarker = "DLTEST_PRIVATE_FOLDERS_OWNER";

  PrivateStateFolder() {
    if (std::getenv(kOwnerMarker) != nullptr) return;
    folder.emplace();
    working.emplace();
    ::setenv("XDG_STATE_HOME", folder->path().c_str(), 1);
    ::setenv(kOwnerMarker, std::to_string(::getpid()).c_str(), 1);
    if (::chdir(working->path().c_str()) != 0) throw std::runtime_error("cannot enter " + working->path());
  }
  ~PrivateStateFolder() {
    // Leave the working folder before it is removed.
    if (working && ::chdir("/") != 0) return;
  }
  std::optional<TempDir> folder;
  std::optional<TempDir> working;
};

const PrivateStateFolder g_private_state;

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedSettings::ScopedSettings(const platform::Settings& settings) {
  platform::SetSettingsForProcess(settings);
}

ScopedSettings::~ScopedSettings() { platform::SetSettingsForProcess(platform::Settings{}); }

platform::Settings RegistryIn(const std::string& folder) {
  platform::Settings s;
  s.registry_dir = folder;
  return s;
}

int StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  if (argv.empty()) return -1;
  std::vector<std::string> environment(extra_env);
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

int WaitProgram(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  return WaitProgram(StartProgram(argv, extra_env));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<unsigned char> MakeZip(const std::map<std::string, std::string>& entries) {
  TempDir dir;
  const std::string file = dir.File("a.zip");
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The source copies nothing: the map outlives zip_close below.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
  const std::string bytes = ReadFile(file);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

uint32_t Crc32(const unsigned char* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

void PutBigEndian(std::string& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xff);
}

}  // namespace

std::string ImageClaimingSize(const std::string& format, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 8);
  if (pixbuf == nullptr) return {};
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format.c_str(), nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return {};
  std::string bytes(buffer, size);
  g_free(buffer);
  if (format == "png") {
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ...; the
    // CRC over type and data follows the 13 data bytes.
    PutBigEndian(bytes, 16, static_cast<uint32_t>(width), 4);
    PutBigEndian(bytes, 20, static_cast<uint32_t>(height), 4);
    PutBigEndian(bytes, 29, Crc32(reinterpret_cast<const unsigned char*>(bytes.data()) + 12, 17), 4);
    return bytes;
  }
  // JPEG: the frame header (SOF0/SOF2) holds precision, height, width.
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    if (static_cast<unsigned char>(bytes[i]) == 0xff && (b == 0xc0 || b == 0xc2)) {
      PutBigEndian(bytes, i + 5, static_cast<uint32_t>(height), 2);
      PutBigEndian(bytes, i + 7, static_cast<uint32_t>(width), 2);
      return bytes;
    }
  }
  return {};
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

BlackHole::BlackHole() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 64) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

BlackHole::~BlackHole() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testing_support
