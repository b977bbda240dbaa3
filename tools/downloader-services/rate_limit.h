// A per-client request rate: a token bucket per client key, refilled at
// `per_second` up to `burst`. The table forgets idle clients so that it
// stays bounded whatever the number of clients.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace services {

class RateLimit {
 public:
  RateLimit(double per_second, double burst, size_t max_clients = 100000);
  // True when the client may make one more request now.
  bool Allow(const std::string& client, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  double per_second_, burst_;
  size_t max_clients_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace services
