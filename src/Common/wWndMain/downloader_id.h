// The product's downloader id as the program entry reads it, before any
// window exists: by plain text search in the skin's configuration entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace toolkit {
class Archive;
}

// The characters between the quotes after the first "Downloader_id" of the
// configuration text (its first 3 bytes are the byte-order mark and are
// skipped). Empty optional when the text holds no such item, or the item has
// no "=" or no closing quote: the caller then keeps the plain class name.
std::optional<std::string> FindDownloaderIdText(std::string_view configuration_text);

// The same for "configure\\configure.xml" of a skin package; empty optional
// when the entry is missing or holds no id.
std::optional<std::string> ReadDownloaderIdText(const toolkit::Archive& skin);
