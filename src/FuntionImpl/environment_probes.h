// Small, stateless probes of the machine and a few system settings. None of
// them fails loudly: on any error they give an empty text, false or 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

// ---- Operating system name -------------------------------------------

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

// ---- Language ---------------------------------------------------------

// The Windows language identifier of a POSIX locale name ("de_DE.UTF-8",
// "sr_RS@latin"); "C" and "POSIX" are English (United States); a language
// that has no Windows identifier gives 0.
uint16_t LanguageIdOfPosixLocale(std::string_view locale);

// The interface language: the locale of LC_ALL, LC_MESSAGES or LANG (the
// first one set), as a Windows language identifier.
uint16_t GetUserDefaultUILanguage();

// The table name of a language identifier; an identifier missing from the
// table gives "0x%.4x_0x%.4x".
std::string LocaleNameOfLanguageId(uint16_t language_id);

// LocaleNameOfLanguageId(GetUserDefaultUILanguage()).
std::string GetLocaleName();

// ---- Machine ----------------------------------------------------------

// True when the operating system is 64-bit (the program reports the
// system's bitness with it).
bool IsWow64();

// The primary monitor's physical pixel size and its scale factor; without a
// display 0 x 0 and 1.
double GetScreenResolution(int& width, int& height);

// "%d.%d.%d.%d" of a program's version: the version built into this program
// for its own executable; empty for any other file.
std::string GetFileVersionText(const std::string& path);

// ---- Registry texts ---------------------------------------------------

// A REG_SZ value; empty when the key or value is missing, or when the value
// is longer than 129 characters (UTF-16 units, as Windows counts them).
std::string ReadRegString(platform::RegistryHive root, std::string_view subkey,
                          std::string_view value_name);

// Creates or opens the key and sets the REG_SZ value. True when written.
bool WriteRegString(platform::RegistryHive root, std::string_view subkey,
                    std::string_view value_name, std::string_view text);

// True when the recorded Windows build number is above 21999.
bool IsWindows11();

// ---- .NET Framework ---------------------------------------------------

// The installed .NET Framework 4 Client version; empty when absent.
std::string GetNetFramework4ClientVersion();

// The "NetFrameworkVersion" of the "[Settings]" section of
// "<folder>/NetFrameCheck.db", line end included; empty when absent.
std::string ReadNetFrameCheckFile(const std::string& folder);

// The first four dot-separated parts, each read like atoi; missing parts 0.
std::array<int32_t, 4> ParseVersion(std::string_view version);

// True when the installed .NET Framework 4 is older than the product in
// `folder` requires; false when it states no requirement.
bool WillShowNetFrameCheck(const std::string& folder);

// ---- Files ------------------------------------------------------------

// Depth-first search of the subfolders of `folder` (not the folder itself)
// for `file_name`, subfolders in name order; the full path of the first
// match, empty when none. Symbolic links to folders are not followed.
std::string FindFileInSubfolders(const std::string& folder, const std::string& file_name);
