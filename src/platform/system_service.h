// Stopping a system service before installing a product that replaces its
// files.
#pragma once

#include <chrono>
#include <string>

namespace platform {

enum class ServiceStopResult {
  kStopped = 0,          // stopped, or it was not running
  kNoManager = 1,        // no service manager to ask
  kNotFound = 2,         // no such service, or not accessible
  kStatusUnreadable = 3,
  kStopRefused = 4,
};

struct ServiceStopLimits {
  std::chrono::milliseconds overall{30000};  // the whole wait for the stop
  std::chrono::milliseconds poll{250};
};

// Stops the service `name` and waits, within `limits.overall`, until it is
// no longer active. On Linux: the systemd unit name + ".service" over the
// system D-Bus.
ServiceStopResult StopService(const std::string& name, ServiceStopLimits limits = {});

}  // namespace platform
