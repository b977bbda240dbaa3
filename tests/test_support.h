// Helpers shared by the tests: temporary folders, environment overrides,
// files and small ZIP archives.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace testing_support {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Deployment settings for one scope; the defaults come back afterwards.
class ScopedSettings {
 public:
  explicit ScopedSettings(const platform::Settings& settings);
  ~ScopedSettings();
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
};

// Settings whose registry store lies in `folder`.
platform::Settings RegistryIn(const std::string& folder);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::vector<std::string> ReadLines(const std::string& path);

// Starts a program (looked up in PATH) with `extra_env` ("NAME=value") added
// to the environment; its process id, or -1 when it could not start.
int StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
// Waits for a started program: its exit status, 128 + the signal that ended
// it, or -1 when there is no such child.
int WaitProgram(int pid);
// Both in one.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

// Waits until `done()` holds, polling; false on time-out.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A small image file ("png" or "jpeg") whose header claims `width` x
// `height` pixels: an 8x8 image encoded by gdk-pixbuf with the size in its
// header (PNG IHDR, its CRC made anew; JPEG SOF) changed. Its data holds 8x8
// pixels only: what a hostile skin needs is the claim.
std::string ImageClaimingSize(const std::string& format, int width, int height);

// A ZIP archive in memory holding the given entries (name -> content).
std::vector<unsigned char> MakeZip(const std::map<std::string, std::string>& entries);

// A loopback TCP port nobody listens on now (the probe socket is closed
// again); 0 when none could be had.
int FreeLoopbackPort();

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes the
// connections into its backlog, requests go out, and no answer ever comes
// (a service whose packets are dropped). Port 0 when none could be made.
class BlackHole {
 public:
  BlackHole();
  ~BlackHole();
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
