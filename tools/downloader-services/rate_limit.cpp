/*
 * Gives each client a bucket of tokens and charges one per request; refills are computed from
 * elapsed time when the client returns, so no timer is needed.
 */
#include "rate_limit.h"

#include <algorithm>

namespace services {

RateLimit::RateLimit(double per_second, double burst, size_t max_clients)
    : per_second_(per_second), burst_(burst), max_clients_(max_clients) {}

bool RateLimit::Allow(const std::string& client, std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buckets_.size() >= max_clients_ && !buckets_.count(client)) {
    // Forget the buckets that are full again: those clients lose nothing.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      const double seconds = std::chrono::duration<double>(now - it->second.last).count();
      it = it->second.tokens + seconds * per_second_ >= burst_ ? buckets_.erase(it) : std::next(it);
    }
    // With no room freed, new clients are refused while known ones still reach their buckets.
    if (buckets_.size() >= max_clients_) return false;
  }
  auto [it, fresh] = buckets_.try_emplace(client, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!fresh) {
    const double seconds = std::chrono::duration<double>(now - b.last).count();
    // At 2 per second and a burst of 5, 1 token becomes min(5, 1 + 6) = 5 after 3 seconds.
    b.tokens = std::min(burst_, b.tokens + std::max(0.0, seconds) * per_second_);
    b.last = now;
  }
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

}  // namespace services
