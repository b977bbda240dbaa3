/*
 * Turns the start of a package's stamp file into its version and digest, reading at most 259 bytes
 * however large the file is.
 */
#include "DownLoadImpl/package_stamp.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {
constexpr size_t kStampLineLimit = 259;
}  // namespace

PackageStamp ParseStampLine(std::string_view text) {
  std::string_view line = text.substr(0, std::min(text.size(), kStampLineLimit));
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  PackageStamp stamp;
  const auto mark = line.find("###");
  if (mark == std::string_view::npos) return stamp;
  stamp.version = std::string(line.substr(0, mark));
  // "1.2###ab" gives version "1.2" and digest "ab"; a further "###" would stay in the digest.
  stamp.md5 = std::string(line.substr(mark + 3));
  return stamp;
}

std::optional<PackageStamp> ReadPackageStamp(const std::string& package_path) {
  std::ifstream in(package_path + ".db", std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(kStampLineLimit, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A shorter file is cut to the bytes read; otherwise the zero padding would end up in the parsed
  // digest.
  head.resize(static_cast<size_t>(in.gcount()));
  return ParseStampLine(head);
}
