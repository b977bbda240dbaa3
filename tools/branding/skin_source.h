// A skin given on the command line, as a folder or a ZIP archive, read into
// the bytes of one skin package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace branding {

// The skin package's bytes: a ZIP file as it is, a folder packed with its
// entries relative to the folder (directory entries included). Empty
// optional and `error` set when the path holds neither.
std::optional<std::vector<uint8_t>> ReadSkinPackage(const std::string& path, std::string* error);

// The skin package with the entry `name` holding `content`, in place of an
// entry of that name in any letter case. Empty optional and `error` set when
// the package does not open or cannot be written.
std::optional<std::vector<uint8_t>> WithEntry(const std::vector<uint8_t>& package, const std::string& name,
                                              const std::string& content, std::string* error);

// A whole file's bytes; empty optional when it cannot be read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path);

// Writes a fresh temporary file beside `path` (O_EXCL|O_NOFOLLOW, its mode
// set through the descriptor) and renames it over `path`, so a failed write
// never leaves a half-written executable under the final name and a link
// planted beside it or at its name is never written through.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, unsigned mode,
                         std::string* error);

}  // namespace branding
