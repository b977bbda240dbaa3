// Window layouts: the input is the window's layout "main.xml" inside a small
// package that also holds "part.xml", so that Include expansion (of the part,
// or of the layout itself) is exercised too.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/archive.h"
#include "toolkit/layout_parser.h"

namespace {

// Builds the zip in memory through a libzip buffer source and returns its bytes. The result is
// empty when the archive cannot be opened, closed or read back in full.
std::vector<uint8_t> PackageOf(const std::string& layout) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  std::vector<uint8_t> bytes;
  if (zip == nullptr) {
    if (buffer) zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
  }
  // zip_close drops the archive's reference to the source. This extra one keeps the buffer alive
  // for reading back the finished bytes, until the zip_source_free at the end.
  zip_source_keep(buffer);
  static const std::string kPart = "<Window><HorizontalLayout name=\"part\"><Label text=\"a\" /></HorizontalLayout></Window>";
  const std::pair<const char*, const std::string*> entries[] = {{"main.xml", &layout}, {"part.xml", &kPart}};
  for (const auto& [name, text] : entries) {
    // The final 0 leaves the text with the caller. libzip reads it only in zip_close, so both
    // strings must live until then.
    zip_source_t* entry = zip_source_buffer(zip, text->data(), text->size(), 0);
    if (!entry) continue;
    const zip_int64_t index = zip_file_add(zip, name, entry, ZIP_FL_OVERWRITE);
    if (index < 0) {
      // zip_file_add takes over the source only on success, so a refused entry is freed here.
      zip_source_free(entry);
      continue;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);  // quicker per run
  }
  if (zip_close(zip) == 0 && zip_source_open(buffer) == 0) {
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      bytes.resize(st.size);
      if (zip_source_read(buffer, bytes.data(), st.size) != static_cast<zip_int64_t>(st.size)) bytes.clear();
    }
    zip_source_close(buffer);
  } else {
    zip_discard(zip);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string layout(reinterpret_cast<const char*>(data), size);
  // The raw text is parsed as a fragment first, so the parser sees the input even if packaging or
  // loading gives up later.
  toolkit::LayoutError error;
  (void)toolkit::ParseFragment(layout, "fragment.xml", &error);
  const std::vector<uint8_t> package = PackageOf(layout);
  if (package.empty()) return 0;
  auto archive = toolkit::Archive::Open(package);
  if (!archive) return 0;
  auto window = toolkit::LoadWindow(*archive, "main.xml", &error);
  if (window) (void)window->FindControl("progress");
  return 0;
}
