#include "ui/text_values.h"

#include <mutex>

namespace ui {
namespace {

// Read by the threads that build texts (the install worker's boxes, the
// waiting window's launch), written when the configuration settles.
std::mutex& ValuesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& Version() {
  static std::string version;
  return version;
}

}  // namespace

void SetConfiguredVersion(std::string version) {
  std::lock_guard lock(ValuesMutex());
  Version() = std::move(version);
}

std::string ConfiguredVersion() {
  std::lock_guard lock(ValuesMutex());
  return Version();
}

std::string FillTextValues(std::string text) {
  if (text.find(kVersionPlaceholder) == std::string::npos) return text;
  const std::string version = ConfiguredVersion();
  if (version.empty()) return text;
  for (size_t at = text.find(kVersionPlaceholder); at != std::string::npos;
       at = text.find(kVersionPlaceholder, at + version.size())) {
    text.replace(at, kVersionPlaceholder.size(), version);
  }
  return text;
}

}  // namespace ui
