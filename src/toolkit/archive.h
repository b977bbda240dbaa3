// Read-only ZIP archive in memory (the skin package). Entries are found by
// name whatever their letter case and with either "/" or "\\" between
// folders. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct zip;

namespace toolkit {

class Archive {
 public:
  // The memory must outlive the archive. Empty pointer when the bytes are not
  // a readable ZIP archive; `error` then says why.
  static std::unique_ptr<Archive> Open(std::span<const uint8_t> bytes, std::string* error = nullptr);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool Contains(std::string_view name) const;
  // The unpacked entry; empty optional when it is missing or unreadable.
  std::optional<std::string> Read(std::string_view name) const;
  // Stored entry names (files and folders), as written in the archive.
  std::vector<std::string> EntryNames() const;

  // The lookup form of a name: lower case, "/" separators, no leading "/".
  static std::string NormaliseName(std::string_view name);

 private:
  struct ZipCloser {
    void operator()(::zip* z) const;
  };
  Archive() = default;
  mutable std::mutex mutex_;
  std::unique_ptr<::zip, ZipCloser> zip_;
  std::unordered_map<std::string, uint64_t> index_;  // normalised name -> entry
};

}  // namespace toolkit
