// Resources linked into the program, found by type and id.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The skin package: type "ZIPRES", id 138.
inline constexpr std::string_view kSkinResourceType = "ZIPRES";
inline constexpr int kSkinResourceId = 138;
// The window icon (a PNG): type "ICON", id 143.
inline constexpr std::string_view kIconResourceType = "ICON";
inline constexpr int kIconResourceId = 143;

// The bytes of a resource; an empty span when there is none. A skin package
// appended to the executable after it was built (a branded downloader) takes
// precedence over the linked one, and so does an icon appended with it. When
// bytes are appended but do not form a sound package, the skin resource is
// empty (the program must not run as the product it was built for) and
// AppendedPackageError() says why.
std::span<const uint8_t> FindResource(std::string_view type, int id);

// Why the data appended to the executable was refused; empty when there is
// none or it is sound.
std::string AppendedPackageError();

// What was appended to an executable image: an optional PNG icon followed by
// a ZIP archive whose end-of-central-directory record ends the file.
struct AppendedPackage {
  bool present = false;              // anything follows the executable proper
  uint64_t executable_size = 0;      // where the executable proper ends
  std::span<const uint8_t> package;  // the ZIP archive, empty when refused
  std::span<const uint8_t> icon;     // empty when none was appended
  std::string error;                 // why the appended bytes were refused
};

// Limits an appended package must keep: no skin comes near them, so a larger
// claim is a damaged or hostile package.
inline constexpr uint64_t kMaxAppendedEntrySize = 64u << 20;
inline constexpr uint64_t kMaxAppendedTotalSize = 256u << 20;
inline constexpr uint64_t kMaxAppendedEntryRatio = 1000;

// Finds the appended package in the bytes of an ELF executable. The end of
// the executable proper is where its program segments and section table end;
// everything after it must be [PNG icon] ZIP, the ZIP located from its
// end-of-central-directory record, since its offsets are relative to the
// archive's own start.
AppendedPackage LocateAppendedPackage(std::span<const uint8_t> file);

}  // namespace platform
