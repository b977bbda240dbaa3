// The name of the operating system the analytics and the checks report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// What Windows says about itself, for the Windows naming rules.
struct WindowsVersionFacts {
  bool is_windows11 = false;
  // From RtlGetNtVersionNumbers; absent when that function is missing.
  std::optional<std::array<uint32_t, 2>> nt_version;
  // From GetVersionExW (extended) and GetSystemInfo; absent when it failed.
  struct VersionEx {
    uint32_t major = 0;
    uint32_t minor = 0;
    bool nt_platform = true;   // VER_PLATFORM_WIN32_NT, else the Windows 9x platform
    bool workstation = true;   // VER_NT_WORKSTATION
    bool amd64 = false;        // PROCESSOR_ARCHITECTURE_AMD64
    int server_r2_metric = 0;  // GetSystemMetrics(SM_SERVERR2)
  };
  std::optional<VersionEx> version_ex;
};

// The Windows naming rules ("Windows 11", "Windows 10", ... "Error", or
// empty), as a pure function.
std::string WindowsOsName(const WindowsVersionFacts& facts);

// The running system's name: PRETTY_NAME of /etc/os-release here; empty
// when it cannot be told.
std::string GetOsName();
