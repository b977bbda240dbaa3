/*
 * Builds a machine identifier by joining three pieces that are read independently, without
 * separators and without keeping anything between calls. Failures are not reported: an unreadable
 * volume or a missing adapter adds an empty string, so the id becomes shorter, while the processor
 * piece is 16 hex digits even when all zeros. The adapter search gets its data from one-line files
 * in a sysfs-style folder.
 */
#include "telemetry/client_id.h"

#include <sys/statvfs.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/text.h"

namespace telemetry {
namespace fs = std::filesystem;

std::string ProcessorSignatureText() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) eax = ebx = ecx = edx = 0;
#endif
  char text[32];
  std::snprintf(text, sizeof text, "%08X%08X", edx, eax);
  return text;
}

std::string VolumeSerialText() {
  struct statvfs info {};
  if (statvfs("/", &info) != 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(info.f_fsid));
  return text;
}

namespace {

// A file that cannot be opened gives an empty string, which ParseHardwareAddress then refuses.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// "aa:bb:cc:dd:ee:ff" into six bytes; false for any other form.
bool ParseHardwareAddress(const std::string& text, unsigned char out[6]) {
  unsigned int b[6];
  // The extra %c catches trailing characters: "aa:bb:cc:dd:ee:ff" converts 6 items and passes,
  // while "aa:bb:cc:dd:ee:ff:00" converts 7 and is refused.
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) out[i] = static_cast<unsigned char>(b[i]);
  return true;
}

}  // namespace

std::string AdapterAddressText(const std::string& sys_class_net) {
  struct Adapter {
    int index;
    fs::path folder;
  };
  std::vector<Adapter> adapters;
  std::error_code ec;
  fs::directory_iterator it(sys_class_net, ec);
  if (ec) {
    std::printf("GetAdaptersInfo failed with error: %d\n", ec.value());
    return {};
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    adapters.push_back({platform::AtoI(FirstLine(it->path() / "ifindex")), it->path()});
  }
  // Directory order is unspecified, so sorting is what makes the choice of adapter repeatable.
  std::sort(adapters.begin(), adapters.end(),
            [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
  for (const Adapter& adapter : adapters) {
    // The "device" link resolves to a real path that has "/pci" in it for a PCI adapter. An
    // interface without the link sets ec and counts as not on PCI; on_pci must be computed before
    // exists() reuses ec.
    const fs::path device = fs::canonical(adapter.folder / "device", ec);
    const bool on_pci = !ec && device.string().find("/pci") != std::string::npos;
    const bool wireless = fs::exists(adapter.folder / "wireless", ec);
    unsigned char bytes[6];
    if ((on_pci || wireless) && platform::AtoI(FirstLine(adapter.folder / "addr_len")) == 6 &&
        ParseHardwareAddress(FirstLine(adapter.folder / "address"), bytes)) {
      char text[16];
      std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2],
                    bytes[3], bytes[4], bytes[5]);
      return text;
    }
    std::printf("\n");
  }
  return {};
}

std::string AnalyticsClientId() {
  return ProcessorSignatureText() + VolumeSerialText() + AdapterAddressText();
}

}  // namespace telemetry
