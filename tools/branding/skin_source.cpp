/*
 * Turns a skin given as a folder or a file into the bytes of one ZIP package, and can replace one
 * entry in such bytes. Packing and editing both go through a temporary file: it is made first,
 * filled or edited through libzip, closed so that the changes reach the disk, read back whole and
 * unlinked. The ZIP handle sits in a smart pointer that discards unwritten changes, and leaves it
 * only once closing has succeeded.
 */
#include "branding/skin_source.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/output_file.h"

namespace branding {

namespace {

namespace fs = std::filesystem;

// Drops the archive without writing it, so an early return after a failure leaves the pending
// changes unapplied.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// The text belongs to the archive handle, so it is copied into a string while the handle is still
// open.
std::string ZipError(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

// Packs a folder into a ZIP file at `zip_path`.
bool PackFolder(const fs::path& folder, const std::string& zip_path, std::string* error) {
  int code = 0;
  // The temporary file already exists with zero bytes; ZIP_TRUNCATE starts a new archive whatever
  // the file holds.
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!z) {
    *error = "cannot create a package at " + zip_path;
    return false;
  }
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    paths.push_back(it->path());
  }
  // An error while walking also ends the loop, so only `ec` tells a partial listing from a
  // complete one.
  if (ec) {
    *error = "cannot list " + folder.string() + ": " + ec.message();
    return false;
  }
  std::sort(paths.begin(), paths.end());  // the same folder always packs the same way
  // Names are taken from the paths as written: resolving them would name a
  // link after its target.
  fs::path base = folder.lexically_normal();
  // A trailing slash leaves an empty last component: "skin/" becomes "skin", and
  // "skin/lang/en.txt" is packed as "lang/en.txt".
  if (base.filename().empty()) base = base.parent_path();
  for (const fs::path& p : paths) {
    const std::string name = p.lexically_normal().lexically_relative(base).generic_string();
    // Only what lies in the folder itself is packed: a link could bring in
    // any file of the machine the tool can read.
    const fs::file_status status = fs::symlink_status(p, ec);
    // symlink_status does not follow links, so a link counts as neither a folder nor a regular
    // file, and a single one fails the whole pack.
    if (ec || (!fs::is_directory(status) && !fs::is_regular_file(status))) {
      *error = "refused " + name + (fs::is_symlink(status) ? ": a symbolic link" : ": not a regular file") +
               " (a skin folder holds regular files and folders only)";
      return false;
    }
    if (fs::is_directory(status)) {
      if (zip_dir_add(z.get(), name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        *error = "cannot add " + name + ": " + ZipError(z.get());
        return false;
      }
    } else {
      // Length -1 takes the whole file. libzip reads it only in zip_close, so the files must stay
      // in place until then.
      zip_source_t* source = zip_source_file(z.get(), p.c_str(), 0, -1);
      if (!source || zip_file_add(z.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        // zip_file_add takes over the source only when it succeeds; after a failure it is still
        // ours to free.
        if (source) zip_source_free(source);
        *error = "cannot add " + name + ": " + ZipError(z.get());
        return false;
      }
    }
  }
  if (zip_close(z.get()) != 0) {
    *error = "cannot write the package: " + ZipError(z.get());
    return false;
  }
  z.release();  // zip_close freed it
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

namespace {

// A fresh temporary file (mkstemp, so no one else's file or link); empty and
// `error` set when none can be made.
std::string TemporaryPackageFile(std::string* error) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/downloader-skin-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return {};
  }
  // Only the name is needed from here on; the empty file stays behind to hold it, and the caller
  // must unlink it.
  close(fd);
  return name.data();
}

}  // namespace

std::optional<std::vector<uint8_t>> WithEntry(const std::vector<uint8_t>& package, const std::string& name,
                                              const std::string& content, std::string* error) {
  const std::string zip_path = TemporaryPackageFile(error);
  if (zip_path.empty()) return std::nullopt;
  std::optional<std::vector<uint8_t>> result;
  std::string written_error;
  if (!WriteFileAtomically(zip_path, package, 0600, &written_error)) {
    *error = written_error;
  } else {
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> z(zip_open(zip_path.c_str(), 0, &code));
    if (!z) {
      *error = "the skin package does not open to add " + name;
    } else {
      // The entry of that name in any letter case goes first.
      for (zip_int64_t at; (at = zip_name_locate(z.get(), name.c_str(), ZIP_FL_NOCASE)) >= 0;) {
        // A package may hold several entries that differ only in letter case; a deleted one is no
        // longer found, so the search goes on to the next.
        zip_delete(z.get(), static_cast<zip_uint64_t>(at));
      }
      // The last argument, 0, leaves the buffer with the caller: libzip reads `content` during
      // zip_close, so it must live until then.
      zip_source_t* source = zip_source_buffer(z.get(), content.data(), content.size(), 0);
      if (!source || zip_file_add(z.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        if (source) zip_source_free(source);
        *error = "cannot add " + name + " to the skin package: " + ZipError(z.get());
      } else if (zip_close(z.get()) != 0) {
        *error = "cannot write the skin package with " + name + ": " + ZipError(z.get());
      } else {
        z.release();  // zip_close freed it
        result = ReadWholeFile(zip_path);
        if (!result) *error = "cannot read back the skin package";
      }
    }
  }
  unlink(zip_path.c_str());
  return result;
}

std::optional<std::vector<uint8_t>> ReadSkinPackage(const std::string& path, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    const std::string zip_path = TemporaryPackageFile(error);
    if (zip_path.empty()) return std::nullopt;
    const bool packed = PackFolder(path, zip_path, error);
    auto bytes = packed ? ReadWholeFile(zip_path) : std::nullopt;
    unlink(zip_path.c_str());
    // Set only after a successful pack, so that PackFolder's own reason is not overwritten.
    if (packed && !bytes) *error = "cannot read back the packed skin";
    return bytes;
  }
  auto bytes = ReadWholeFile(path);
  if (!bytes) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  return bytes;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, unsigned mode,
                         std::string* error) {
  return platform::WriteOutputFile(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode, error);
}

}  // namespace branding
