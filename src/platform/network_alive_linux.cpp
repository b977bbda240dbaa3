/*
 * Walks the system's interface list and stops at the first entry that qualifies; a failed listing
 * counts as no network.
 */
#include "platform/network_alive.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <memory>

#include "platform/settings.h"

namespace platform {

bool IsNetworkAlive() {
  if (GetSettings().assume_network_alive) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  // One call frees the whole list, whichever return below is taken.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const unsigned flags = entry->ifa_flags;
    if ((flags & IFF_LOOPBACK) != 0) continue;
    if ((flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0) return true;
  }
  return false;
}

}  // namespace platform
