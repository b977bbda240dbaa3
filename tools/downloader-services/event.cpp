/*
 * Turns millisecond timestamps into UTC calendar days and reads the system clock in the same unit.
 */
#include "event.h"

#include <chrono>
#include <ctime>

namespace services {

std::string DayOf(int64_t at_ms) {
  const std::time_t seconds = static_cast<std::time_t>(at_ms / 1000);
  std::tm tm{};
  // gmtime_r fills the caller's own struct, so threads share no buffer.
  gmtime_r(&seconds, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace services
