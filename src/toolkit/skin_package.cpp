#include "toolkit/skin_package.h"

#include <iostream>

#include "platform/resources.h"

namespace toolkit {

const Archive* SkinPackage() {
  static const std::unique_ptr<Archive> package = [] {
    std::string error;
    auto bytes = platform::FindResource(platform::kSkinResourceType, platform::kSkinResourceId);
    auto archive = Archive::Open(bytes, &error);
    if (!archive) std::cerr << "skin package cannot be opened: " << error << "\n";
    return archive;
  }();
  return package.get();
}

}  // namespace toolkit
