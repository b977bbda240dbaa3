/*
 * Opens a ZIP archive held in memory and answers lookups from a map built once. Open walks the
 * entries and files each number under its normalised name; Contains and Read put the asked name
 * through the same function, so both sides agree. After Open the map is only read, so it needs no
 * lock, while calls on the shared zip handle made after opening go through the mutex.
 */
#include "toolkit/archive.h"

#include <zip.h>

#include "platform/text.h"

namespace toolkit {

namespace {
// No entry of a skin package comes near this; a larger claim is refused.
constexpr zip_uint64_t kMaxEntrySize = 256u << 20;
}  // namespace

void Archive::ZipCloser::operator()(zip_t* z) const { zip_discard(z); }

// Turns "\Skin\Images\" into "skin/images". A name of nothing but separators becomes the empty
// string.
std::string Archive::NormaliseName(std::string_view name) {
  std::string out = platform::ToLowerAscii(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  size_t start = out.find_first_not_of('/');
  if (start == std::string::npos) return {};
  out.erase(0, start);
  // Folder entries end in "/"; look them up without it.
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::unique_ptr<Archive> Archive::Open(std::span<const uint8_t> bytes, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Archive> {
    if (error) *error = why;
    return nullptr;
  };
  if (bytes.empty()) return fail("the archive is empty");
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The 0 tells libzip not to free the buffer; it reads from the caller's memory for as long as
  // the archive is open.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  if (!source) {
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return fail(why);
  }
  zip_t* z = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (!z) {
    // libzip takes over the source only when opening succeeds, so it is freed here and nowhere
    // else.
    zip_source_free(source);
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return fail(why);
  }
  zip_error_fini(&zerr);
  std::unique_ptr<Archive> archive(new Archive());
  archive->zip_.reset(z);
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    // The first entry of a name wins, as a lookup by name would find it.
    archive->index_.emplace(NormaliseName(name), static_cast<uint64_t>(i));
  }
  return archive;
}

Archive::~Archive() = default;

bool Archive::Contains(std::string_view name) const {
  return index_.count(NormaliseName(name)) != 0;
}

std::optional<std::string> Archive::Read(std::string_view name) const {
  auto it = index_.find(NormaliseName(name));
  if (it == index_.end()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return std::nullopt;
  }
  // Checked before the buffer is allocated, because the size is what the archive claims and not
  // what has been unpacked.
  if (st.size > kMaxEntrySize) return std::nullopt;
  zip_file_t* file = zip_fopen_index(zip_.get(), it->second, 0);
  if (!file) return std::nullopt;
  std::string data(static_cast<size_t>(st.size), '\0');
  zip_int64_t got = 0;
  // zip_fread may return fewer bytes than asked for, so reading goes on until the stated size is
  // reached, or an end or error stops it.
  while (static_cast<zip_uint64_t>(got) < st.size) {
    const zip_int64_t n = zip_fread(file, data.data() + got, st.size - static_cast<zip_uint64_t>(got));
    if (n <= 0) break;
    got += n;
  }
  zip_fclose(file);
  // A short entry counts as unreadable; a caller never gets truncated data.
  if (static_cast<zip_uint64_t>(got) != st.size) return std::nullopt;
  return data;
}

std::vector<std::string> Archive::EntryNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), 0)) {
      names.emplace_back(name);
    }
  }
  return names;
}

}  // namespace toolkit
