/*
 * Opens the skin archive on first use and hands out the same pointer afterwards.
 */
#include "toolkit/skin_package.h"

#include <iostream>

#include "platform/resources.h"

namespace toolkit {

const Archive* SkinPackage() {
  // A failed opening is remembered too: later calls return nullptr without trying again or
  // repeating the message. Initialising a local static is thread-safe.
  static const std::unique_ptr<Archive> package = [] {
    std::string error;
    auto bytes = platform::FindResource(platform::kSkinResourceType, platform::kSkinResourceId);
    auto archive = Archive::Open(bytes, &error);
    if (!archive) {
      const std::string appended = platform::AppendedPackageError();
      std::cerr << "skin package cannot be opened: "
                << (appended.empty() ? error : "the package appended to the program is damaged: " + appended) << "\n";
    }
    return archive;
  }();
  return package.get();
}

std::string CarriedSettings(const Archive& package) {
  // A missing entry and an empty one look the same to the caller.
  return package.Read(kCarriedSettingsEntry).value_or(std::string());
}

}  // namespace toolkit
