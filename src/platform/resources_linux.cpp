/*
 * Serves the skin and icon either from bytes linked into the program or from a package appended to
 * its own executable. The first lookup maps /proc/self/exe and parses it once: the ELF headers
 * give the end of the executable proper, the ZIP end record is sought backwards from the end of
 * the file, and the central directory entries are checked one by one before a span is handed out.
 * The mapping and the parsed result live in function-local statics, and the returned spans point
 * into that mapping or at the linked symbols, so callers own and free nothing.
 */
#include "platform/resources.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern "C" {
// Each end symbol lies one past the last byte, so a begin/end pair forms a span directly.
extern const uint8_t downloader_skin_zip_begin[];
extern const uint8_t downloader_skin_zip_end[];
extern const uint8_t downloader_icon_begin[];
extern const uint8_t downloader_icon_end[];
}

namespace platform {

namespace {

// Assembled byte by byte, so p needs no alignment and the host's byte order does not matter: 50 4b
// 05 06 reads as 0x06054b50. The caller must have checked that the bytes exist.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Sets *end to the highest file offset reached by the ELF header, the section header table or a
// segment's file data. A section table at 9000 with 10 entries of 64 bytes ends at 9640, which
// wins over a last segment ending at 8000. On failure only *error is set.
template <typename Ehdr, typename Phdr>
bool ElfEnd(std::span<const uint8_t> file, uint64_t* end, std::string* error) {
  if (file.size() < sizeof(Ehdr)) {
    *error = "the executable's header is cut short";
    return false;
  }
  Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  uint64_t result = sizeof(Ehdr);
  const uint64_t section_table = static_cast<uint64_t>(header.e_shoff) +
                                 static_cast<uint64_t>(header.e_shnum) * header.e_shentsize;
  result = std::max(result, section_table);
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    const uint64_t at = header.e_phoff + i * header.e_phentsize;
    if (header.e_phentsize < sizeof(Phdr) || at + sizeof(Phdr) > file.size()) {
      *error = "the executable's program headers lie outside the file";
      return false;
    }
    Phdr segment;
    // Copied out rather than cast, because the offset comes from the file and may be unaligned.
    std::memcpy(&segment, file.data() + at, sizeof segment);
    // Counts p_filesz, not the size in memory: zero-filled data takes no room in the file.
    result = std::max<uint64_t>(result, static_cast<uint64_t>(segment.p_offset) + segment.p_filesz);
  }
  // LocateAppendedPackage subtracts this result from the file size, which would wrap if it were
  // larger.
  if (result > file.size()) {
    *error = "the executable is cut short";
    return false;
  }
  *end = result;
  return true;
}

constexpr uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
// Sizes of the fixed part of each record; names, extra fields and comments of varying length
// follow it.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The program's own file, mapped once for the life of the process.
class OwnImage {
 public:
  // A failure at any step leaves data_ null and size_ 0, so bytes() is empty and the package
  // counts as absent.
  OwnImage() {
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      void* mapped = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        data_ = static_cast<const uint8_t*>(mapped);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
  }
  ~OwnImage() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
  }
  // A copy would unmap the same pages a second time.
  OwnImage(const OwnImage&) = delete;
  OwnImage& operator=(const OwnImage&) = delete;
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Both statics are built on the first call, which the language makes thread-safe. `image` comes
// first so that it exists before `appended` and is destroyed after it, since the spans in
// `appended` point into the mapping.
const AppendedPackage& OwnAppendedPackage() {
  static const OwnImage image;
  static const AppendedPackage appended = [] {
    if (image.bytes().empty()) return AppendedPackage{};
    return LocateAppendedPackage(image.bytes());
  }();
  return appended;
}

}  // namespace

// The result's spans alias `file`, which must outlive them. `present` is set before the package is
// checked, so a refusal from then on leaves it true with an empty package; FindResource relies on
// that difference.
AppendedPackage LocateAppendedPackage(std::span<const uint8_t> file) {
  AppendedPackage result;
  auto refuse = [&](std::string why) {
    result.package = {};
    result.icon = {};
    result.error = std::move(why);
    return result;
  };
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    return refuse("not an ELF executable");
  }
  uint64_t elf_end = 0;
  std::string why;
  // The last branch uses the comma operator to set the reason and yield false.
  const bool known = file[EI_CLASS] == ELFCLASS64   ? ElfEnd<Elf64_Ehdr, Elf64_Phdr>(file, &elf_end, &why)
                     : file[EI_CLASS] == ELFCLASS32 ? ElfEnd<Elf32_Ehdr, Elf32_Phdr>(file, &elf_end, &why)
                                                    : (why = "unknown ELF class", false);
  if (!known) return refuse(why);
  result.executable_size = elf_end;
  if (elf_end == file.size()) return result;  // nothing appended
  result.present = true;

  const uint64_t size = file.size();
  if (size - elf_end < kEndRecordSize) return refuse("the appended package is cut short");
  // The record is the last thing in the file, followed only by its comment.
  uint64_t record = 0;
  bool found = false;
  // A ZIP comment holds at most 0xffff bytes, which bounds how far back the record can start;
  // elf_end keeps the search out of the executable. With a size of 100000 and elf_end 20000,
  // lowest is 100000 - 22 - 65535 = 34443.
  const uint64_t lowest = std::max<uint64_t>(elf_end, size >= kEndRecordSize + 0xffff ? size - kEndRecordSize - 0xffff : 0);
  // The decrement sits in the condition, so the body first sees size - 22 (a record without a
  // comment) and last sees `lowest`, even when that is 0.
  for (uint64_t at = size - kEndRecordSize + 1; at-- > lowest;) {
    const uint8_t* p = file.data() + at;
    // The stated comment length must reach exactly the end of the file, so a signature that merely
    // occurs inside the comment is passed over unless its length fits too.
    if (Le32(p) == kEndOfCentralDirectory && at + kEndRecordSize + Le16(p + 20) == size) {
      record = at;
      found = true;
      break;
    }
  }
  if (!found) {
    return refuse("the appended bytes end in no ZIP end-of-central-directory record (cut short or not a ZIP)");
  }
  const uint8_t* end_record = file.data() + record;
  const uint16_t this_disk = Le16(end_record + 4);
  const uint16_t directory_disk = Le16(end_record + 6);
  const uint16_t entries_here = Le16(end_record + 8);
  const uint16_t entries = Le16(end_record + 10);
  const uint32_t directory_size = Le32(end_record + 12);
  const uint32_t directory_offset = Le32(end_record + 16);
  if (this_disk != 0 || directory_disk != 0 || entries_here != entries) {
    return refuse("the appended package spans several disks");
  }
  // All-ones fields are how ZIP64 marks that the real figures are kept in a separate record.
  if (directory_size == 0xffffffffu || directory_offset == 0xffffffffu || entries == 0xffff) {
    return refuse("the appended package is a ZIP64 archive, which a skin never needs");
  }
  // Compared before subtracting, so that `directory` can neither wrap nor fall inside the
  // executable.
  if (directory_size > record - elf_end) return refuse("the appended package's central directory starts before it");
  const uint64_t directory = record - directory_size;
  if (directory_offset > directory - elf_end) {
    return refuse("the appended package's central directory offset points before the package");
  }
  // The archive's start is the directory's position less its stated offset. With elf_end 1000, the
  // record at 5000, a directory size of 300 and an offset of 3500, the directory is at 4700 and
  // the archive starts at 1200, leaving 200 bytes for the icon.
  const uint64_t zip_start = directory - directory_offset;

  uint64_t at = directory;
  uint64_t total = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (at + kCentralHeaderSize > record || Le32(file.data() + at) != kCentralHeader) {
      return refuse("entry " + std::to_string(i) + " of the appended package's central directory is damaged");
    }
    const uint8_t* h = file.data() + at;
    const uint32_t packed = Le32(h + 20);
    const uint32_t unpacked = Le32(h + 24);
    // The name, extra field and comment vary in length, so the next header can be found only by
    // adding them up.
    const uint64_t header_size = kCentralHeaderSize + uint64_t{Le16(h + 28)} + Le16(h + 30) + Le16(h + 32);
    if (at + header_size > record) {
      return refuse("entry " + std::to_string(i) + " of the appended package's central directory runs past it");
    }
    const std::string name(reinterpret_cast<const char*>(h + kCentralHeaderSize), Le16(h + 28));
    const uint64_t local = zip_start + Le32(h + 42);
    if (local + kLocalHeaderSize > directory || Le32(file.data() + local) != kLocalHeader) {
      return refuse("entry \"" + name + "\" of the appended package has a wrong offset");
    }
    const uint8_t* l = file.data() + local;
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so the data's end is worked out from these.
    const uint64_t data_end = local + kLocalHeaderSize + Le16(l + 26) + Le16(l + 28) + packed;
    if (data_end > directory) return refuse("entry \"" + name + "\" of the appended package runs past its data");
    // A zero packed size is tested before the division. The division rounds down: 1000999 bytes
    // from 1000 pass, 1001000 are refused.
    if (unpacked > kMaxAppendedEntrySize ||
        (unpacked > 0 && (packed == 0 || unpacked / packed > kMaxAppendedEntryRatio))) {
      return refuse("entry \"" + name + "\" of the appended package claims " + std::to_string(unpacked) +
                    " bytes from " + std::to_string(packed) + ", more than a skin ever holds");
    }
    total += unpacked;
    at += header_size;
  }
  // The counted entries must fill the directory exactly, so a wrong count or stray bytes before
  // the end record are refused.
  if (at != record) return refuse("the appended package's central directory size does not match its entries");
  if (total > kMaxAppendedTotalSize) return refuse("the appended package unpacks to more than a skin ever holds");

  result.package = file.subspan(zip_start, size - zip_start);
  if (zip_start > elf_end) {
    const auto icon = file.subspan(elf_end, zip_start - elf_end);
    // The length is tested first because memcmp reads all eight signature bytes. A refusal here
    // also clears the package set just above.
    if (icon.size() < sizeof kPngSignature || std::memcmp(icon.data(), kPngSignature, sizeof kPngSignature) != 0) {
      return refuse("the bytes between the executable and its appended package are no PNG icon");
    }
    result.icon = icon;
  }
  return result;
}

// The skin is chosen by `present`, not by whether the package is empty, so a refused package gives
// an empty span and not the linked skin. The icon does fall back to the linked one when none was
// appended or the package was refused.
std::span<const uint8_t> FindResource(std::string_view type, int id) {
  const AppendedPackage& appended = OwnAppendedPackage();
  if (type == kSkinResourceType && id == kSkinResourceId) {
    if (appended.present) return appended.package;
    return {downloader_skin_zip_begin, downloader_skin_zip_end};
  }
  if (type == kIconResourceType && id == kIconResourceId) {
    if (!appended.icon.empty()) return appended.icon;
    return {downloader_icon_begin, downloader_icon_end};
  }
  return {};
}

std::string AppendedPackageError() { return OwnAppendedPackage().error; }

}  // namespace platform
