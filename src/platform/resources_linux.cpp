#include "platform/resources.h"

extern "C" {
extern const uint8_t downloader_skin_zip_begin[];
extern const uint8_t downloader_skin_zip_end[];
extern const uint8_t downloader_icon_begin[];
extern const uint8_t downloader_icon_end[];
}

namespace platform {

std::span<const uint8_t> FindResource(std::string_view type, int id) {
  if (type == kSkinResourceType && id == kSkinResourceId) {
    return {downloader_skin_zip_begin, downloader_skin_zip_end};
  }
  if (type == kIconResourceType && id == kIconResourceId) {
    return {downloader_icon_begin, downloader_icon_end};
  }
  return {};
}

}  // namespace platform
