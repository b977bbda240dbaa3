// The products file: one <Downloader> block per downloader id and site id
// (optionally per language id), the answer to the downloader's
// configuration query; and the local geolocation table.
//
//   <Products>
//     <Downloader package="packages/Setup.exe" language="2">
//       <Downloader_id>192</Downloader_id><Site_id>127</Site_id> ...
//     </Downloader>
//     <Geolocation prefix="203.0.113." country="Example" code="EX" city="Town"/>
//   </Products>
//
// or a single <Downloader> as the root. With `package` (relative to the
// file's folder), Md5 and Filesize come from that file, recomputed when it
// changes; the attributes are not part of the answer.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace services {

struct ProductsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Products {
 public:
  // Reads and checks the file; throws ProductsError naming the file and
  // line of the first fault.
  explicit Products(const std::string& path);

  // The block for a query; a language-specific block before the general
  // one. Empty when no block matches.
  std::optional<std::string> Answer(int64_t downloader_id, int64_t site_id, int64_t language_id);
  // The geolocation answer for a client address (the first matching prefix;
  // an "unknown" answer otherwise).
  std::string Geolocation(const std::string& address) const;

  size_t size() const { return blocks_.size(); }

  // The keys every block must give (Md5 and Filesize may come from the
  // package file instead).
  static const std::vector<std::string>& RequiredKeys();

 private:
  struct Block {
    int64_t downloader_id = 0;
    int64_t site_id = 0;
    std::optional<int64_t> language_id;
    std::vector<std::pair<std::string, std::string>> keys;  // in file order
    std::string package;  // absolute path, empty when none
    // Cached digest of the package and the file state it was made from.
    int64_t package_size = -1;
    int64_t package_mtime_ns = -1;
    std::string package_md5;
  };
  struct Place {
    std::string prefix, answer;
  };
  static std::string Render(const Block& block);
  bool RefreshPackage(Block& block);

  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::vector<Place> places_;
};

// The MD5 of a file as 32 lower-case hex digits; empty when unreadable.
std::string Md5OfFile(const std::string& path);

}  // namespace services
