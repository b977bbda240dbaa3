// Resources linked into the program, found by type and id.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// The skin package: type "ZIPRES", id 138.
inline constexpr std::string_view kSkinResourceType = "ZIPRES";
inline constexpr int kSkinResourceId = 138;
// The window icon (a PNG): type "ICON", id 143.
inline constexpr std::string_view kIconResourceType = "ICON";
inline constexpr int kIconResourceId = 143;

// The bytes of a resource; an empty span when there is none.
std::span<const uint8_t> FindResource(std::string_view type, int id);

}  // namespace platform
