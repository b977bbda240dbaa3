/*
 * Builds the result under a temporary name and renames it last, so a reader of the final name
 * finds the old content or the complete new one. Create, rename and unlink go through one folder
 * descriptor, so they act in the same folder even if its path changes meanwhile. Failures after
 * the temporary exists go through `fail`, which removes it.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/private_file.h"

namespace platform {

namespace {

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// A name no one can guess ahead: ".<result>.<16 hex digits>.partial".
std::string TemporaryName(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  uint64_t bits = random();
  for (int i = 0; i < 16; ++i, bits >>= 4) suffix.push_back(kHex[bits & 0xf]);
  return "." + name + "." + suffix + ".partial";
}

}  // namespace

// `error` must not be null: the failure paths write to it unchecked.
bool WriteOutputFile(const std::string& path, std::string_view bytes, unsigned mode, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = BaseNameOf(path);
  if (name.empty() || name == "." || name == "..") {
    *error = "no file name in " + path;
    return false;
  }
  FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) {
    *error = Reason("cannot open the folder " + folder);
    return false;
  }
  std::string temporary;
  FileHandle file;
  // Only a name already taken is worth another try; other errors end the loop at once.
  for (int attempt = 0; attempt < 16 && !file.is_open(); ++attempt) {
    temporary = TemporaryName(name);
    file = FileHandle(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600));
    if (!file.is_open() && errno != EEXIST) break;
  }
  if (!file.is_open()) {
    *error = Reason("cannot create a temporary file in " + folder);
    return false;
  }
  // The reason is built before unlinkat, which may overwrite errno.
  const auto fail = [&](const std::string& what) {
    *error = Reason(what);
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return false;
  };
  if (!WriteAll(file.get(), bytes)) return fail("cannot write " + folder + "/" + temporary);
  // Unlike the mode given to openat, this one is not cut down by the umask.
  if (::fchmod(file.get(), mode) != 0) return fail("cannot set the mode of " + folder + "/" + temporary);
  // Flushed before the rename, so that a crash cannot leave the final name on unwritten data.
  if (::fsync(file.get()) != 0) return fail("cannot flush " + folder + "/" + temporary);
  if (::close(file.Release()) != 0) return fail("cannot close " + folder + "/" + temporary);
  if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
    return fail("cannot put the result at " + path);
  }
  ::fsync(dir.get());
  return true;
}

}  // namespace platform
