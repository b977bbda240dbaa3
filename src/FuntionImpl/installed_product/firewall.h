// The firewall's list of authorised applications, kept in the registry
// store as older Windows versions kept it: one REG_SZ value per program
// path, "<path>:*:Enabled:<name>" (or ":Disabled:"). Each step prints its
// failures to standard output, visible with the debug console.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry.h"

// Results in the Windows form.
using FirewallResult = uint32_t;
inline constexpr FirewallResult kFirewallOk = 0;
inline constexpr FirewallResult kFirewallClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG
inline constexpr FirewallResult kFirewallUnexpected = 0x8000FFFF;          // E_UNEXPECTED
inline constexpr FirewallResult kFirewallOutOfMemory = 0x8007000E;         // E_OUTOFMEMORY
inline constexpr FirewallResult kFirewallInvalidArgument = 0x80070057;     // E_INVALIDARG
inline constexpr FirewallResult kFirewallAccessDenied = 0x80070005;        // E_ACCESSDENIED

inline constexpr const char* kFirewallListKey =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    "StandardProfile\\AuthorizedApplications\\List";
inline constexpr const char* kFirewallEntryName = "Glimmerbay_steup1.0.0.1";

// The current profile: the authorised-application list.
struct FirewallProfile {
  platform::RegistryKey list;
};

// Registers `path` as an authorised application under the entry `name`
// (the maker's, from the skin). 0 when the profile could be obtained,
// whatever happened afterwards; -1 otherwise.
int AuthorizeInFirewall(const std::string& path, const std::string& name = kFirewallEntryName);

FirewallResult WindowsFirewallInitialize(std::optional<FirewallProfile>& profile);
FirewallResult WindowsFirewallAppIsEnabled(const FirewallProfile& profile, const std::string& path,
                                           bool& enabled);
FirewallResult WindowsFirewallAddApp(FirewallProfile& profile, const std::string& path,
                                     const std::string& name);
