// The install funnel read from the store: step counts, failure endings,
// per-day steps and the breakdowns of the dashboard, for a filter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store.h"

namespace services {

struct FunnelFilter {
  std::string from_day, to_day;  // "YYYY-MM-DD", inclusive; empty for open
  std::string product, version, site;
};

inline constexpr const char* kStepKeys[] = {"launched", "install_pressed", "downloaded",
                                            "verified", "installed",       "started"};
inline constexpr const char* kStepNames[] = {"Launched",  "Install pressed", "Download finished",
                                             "Verified",  "Installed",       "Product started"};

using Counts = std::vector<std::pair<std::string, int64_t>>;

struct Funnel {
  std::array<int64_t, 6> steps{};  // in the order of kStepKeys
  Counts failures;                  // reason → count, largest first
  std::vector<std::pair<std::string, std::array<int64_t, 6>>> days;  // per day, oldest first
};

struct Breakdowns {
  Counts download_times;  // duration bucket → count
  Counts speeds;          // average speed → count
  Counts languages;       // chosen interface language → count
  Counts systems;         // system text → count
  Counts products, versions, sites;  // what the filters can choose from
  Counts refusals;        // refused requests by reason
};

// Only the funnel index is read: fast over millions of events.
Funnel QueryFunnel(Store& store, const FunnelFilter& filter);
Breakdowns QueryBreakdowns(Store& store, const FunnelFilter& filter);

std::string FunnelJson(const FunnelFilter& filter, const Funnel& funnel);

}  // namespace services
