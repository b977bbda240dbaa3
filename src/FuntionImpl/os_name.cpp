/*
 * Maps version facts to a name by fixed rules, with the first match winning. The Windows 11 flag
 * goes first, then the two NT versions 6.3 and 10.0, and only then the extended record. An NT
 * version of 6.1, for example, matches neither pair and falls through to the switch.
 */
#include "FuntionImpl/os_name.h"

std::string WindowsOsName(const WindowsVersionFacts& facts) {
  if (facts.is_windows11) return "Windows 11";
  if (facts.nt_version) {
    const auto [major, minor] = *facts.nt_version;
    if (major == 6 && minor == 3) return "Windows 8.1";
    if (major == 10 && minor == 0) return "Windows 10";
  }
  if (!facts.version_ex) return {};
  const auto& v = *facts.version_ex;
  switch (v.major) {
    case 4:
      if (v.minor == 0) return v.nt_platform ? "Windows NT 4.0" : "Windows 95";
      if (v.minor == 10) return "Windows 98";
      if (v.minor == 90) return "Microsoft Windows Me";
      // A known major with an unlisted minor gives an empty name, whereas an unlisted major gives
      // "Error".
      return {};
    case 5:
      if (v.minor == 0) return "Windows 2000";
      if (v.minor == 1) return "Windows XP";
      if (v.minor == 2) {
        if (v.workstation && v.amd64) return "Windows XP Professional x64 Edition";
        return v.server_r2_metric == 0 ? "Windows Server 2003" : "Windows Server 2003 R2";
      }
      return {};
    case 6:
      if (v.minor == 0) return v.workstation ? "Windows Vista" : "Windows Server 2008";
      if (v.minor == 1) return v.workstation ? "Windows 7" : "Windows Server 2008 R2";
      if (v.minor == 2) return v.workstation ? "Windows 8" : "Windows Server 2012";
      return {};
    default:
      return "Error";
  }
}
