/*
 * Gives a program an enabled entry in the authorised-application list, which is a registry key.
 * AuthorizeInFirewall opens or creates the list through WindowsFirewallInitialize and passes the
 * profile to WindowsFirewallAddApp. That asks WindowsFirewallAppIsEnabled first and writes only
 * when the program has no enabled entry yet. Results travel upwards as Windows-style codes, and
 * the step that detects a failure prints it.
 */
#include "FuntionImpl/installed_product/firewall.h"

#include <cstdio>

namespace {

void Print(const char* format, FirewallResult code) {
  // The formats use %08lx, which needs an unsigned long, while the code is a 32-bit type.
  std::printf(format, static_cast<unsigned long>(code));
  std::fflush(stdout);
}

void PrintPath(const char* format, const std::string& path) {
  std::printf(format, path.c_str());
  std::fflush(stdout);
}

}  // namespace

FirewallResult WindowsFirewallInitialize(std::optional<FirewallProfile>& profile) {
  // Cleared first, so a failure never leaves the caller with an earlier profile.
  profile.reset();
  // Without a store there is no firewall manager to ask.
  auto list = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, kFirewallListKey);
  if (!list) {
    Print("CoCreateInstance failed: 0x%08lx\n", kFirewallClassNotRegistered);
    return kFirewallClassNotRegistered;
  }
  profile.emplace(FirewallProfile{std::move(*list)});
  return kFirewallOk;
}

FirewallResult WindowsFirewallAppIsEnabled(const FirewallProfile& profile, const std::string& path,
                                           bool& enabled) {
  enabled = false;
  const auto data = profile.list.ReadString(path);
  if (!data) return kFirewallOk;  // no entry: not enabled
  // "<path>:<scope>:<Enabled|Disabled>:<name>"
  const std::string prefix = path + ":";
  // For "/opt/a:*:Enabled:Name" the prefix is 7 characters long, scope_end is 8 and state_end 16,
  // so the state is the 7 characters from 9. Searching behind the prefix keeps colons inside the
  // path from being taken for separators.
  size_t scope_end = std::string::npos;
  if (data->compare(0, prefix.size(), prefix) == 0) scope_end = data->find(':', prefix.size());
  const size_t state_end = scope_end == std::string::npos ? std::string::npos : data->find(':', scope_end + 1);
  // Reached when the data does not begin with the path or lacks the colon after the state; such an
  // entry is an error, not a disabled program.
  if (state_end == std::string::npos) {
    Print("get_Enabled failed: 0x%08lx\n", kFirewallUnexpected);
    return kFirewallUnexpected;
  }
  // Exact comparison: any state other than "Enabled" counts as disabled.
  enabled = data->compare(scope_end + 1, state_end - scope_end - 1, "Enabled") == 0;
  PrintPath(enabled ? "Authorized application %s is enabled in the firewall.\n"
                    : "Authorized application %s is disabled in the firewall.\n",
            path);
  return kFirewallOk;
}

FirewallResult WindowsFirewallAddApp(FirewallProfile& profile, const std::string& path,
                                     const std::string& name) {
  bool enabled = false;
  FirewallResult result = WindowsFirewallAppIsEnabled(profile, path, enabled);
  if (result != kFirewallOk) {
    Print("WindowsFirewallAppIsEnabled failed: 0x%08lx\n", result);
    return result;
  }
  // An enabled entry stays as it is, even when it carries another name.
  if (enabled) return kFirewallOk;
  // The image file name must be a full path; the entry's name must not be
  // empty (the list could not tell it from a malformed entry).
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    Print("put_ProcessImageFileName failed: 0x%08lx\n", kFirewallInvalidArgument);
    return kFirewallInvalidArgument;
  }
  if (name.empty()) {
    Print("SysAllocString failed: 0x%08lx\n", kFirewallOutOfMemory);
    return kFirewallOutOfMemory;
  }
  // The path is the value's name, so a disabled entry is replaced, not joined by a second one.
  if (!profile.list.WriteString(path, path + ":*:Enabled:" + name)) {
    Print("Add failed: 0x%08lx\n", kFirewallAccessDenied);
    return kFirewallAccessDenied;
  }
  PrintPath("Authorized application %s is now enabled in the firewall.\n", path);
  return kFirewallOk;
}

int AuthorizeInFirewall(const std::string& path, const std::string& name) {
  // Apartment set-up has nothing to do here and cannot fail.
  std::optional<FirewallProfile> profile;
  const FirewallResult result = WindowsFirewallInitialize(profile);
  if (result != kFirewallOk) {
    Print("WindowsFirewallInitialize failed: 0x%08lx\n", result);
    return -1;
  }
  // The profile is filled whenever the result was OK, so it can be dereferenced here. The outcome
  // of adding is dropped on purpose: 0 promises only that the list could be opened.
  WindowsFirewallAddApp(*profile, path, name);
  return 0;
}
