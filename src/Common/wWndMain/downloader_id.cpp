/*
 * Cuts the id out of the skin's configuration entry with plain text searches, without parsing the
 * XML.
 */
#include "Common/wWndMain/downloader_id.h"

#include "toolkit/archive.h"

namespace {
constexpr size_t kByteOrderMarkSize = 3;
}

std::optional<std::string> FindDownloaderIdText(std::string_view text) {
  if (text.size() <= kByteOrderMarkSize) return std::nullopt;
  text.remove_prefix(kByteOrderMarkSize);
  const size_t k = text.find("Downloader_id");
  if (k == std::string_view::npos) return std::nullopt;
  const size_t e = text.find('=', k);
  if (e == std::string_view::npos || e + 2 > text.size()) return std::nullopt;
  const size_t q = text.find('"', e + 2);
  if (q == std::string_view::npos) return std::nullopt;
  // Skips the "=" and the opening quote, which must follow it directly: in Downloader_id="12" the
  // closing quote is at e + 4, so 2 characters are taken, "12". Empty quotes give an empty string,
  // not an empty optional.
  return std::string(text.substr(e + 2, q - e - 2));
}

std::optional<std::string> ReadDownloaderIdText(const toolkit::Archive& skin) {
  const std::optional<std::string> entry = skin.Read("configure\\configure.xml");
  if (!entry) return std::nullopt;
  return FindDownloaderIdText(*entry);
}
