// Where the setup package, its task file, stamp file and log live.
#include "Common/install_flow/package_location.h"

#include "logging/log.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace {

// A name from the configuration must stay one path piece.
bool CheckPathPiece(const std::string& piece, const char* what) {
  if (platform::IsSafePathPiece(piece)) return true;
  LOGI << " [Error]: refused " << what << " as a path piece: " << piece;
  return false;
}

// The package, its task file, stamp and log live in the private temporary
// folder: the folder holding them is the user's alone too.
bool MakePackageFolder(const std::string& folder) {
  std::string why;
  if (platform::MakePrivateFolder(folder, &why)) return true;
  LOGI << " [Error]: the package folder is refused: " << why;
  return false;
}

}  // namespace

std::string_view RunSuffix(std::string_view text) {
  // Windows setups end in ".exe"; Linux publishers name theirs otherwise.
  for (std::string_view suffix : {".exe", ".run", ".bin", ".sh", ".AppImage"}) {
    if (platform::EndsWith(text, suffix)) return suffix;
  }
  return {};
}

bool EndsWithExe(std::string_view text) { return !RunSuffix(text).empty(); }

std::string_view SystemPackageSuffix(std::string_view text) {
  for (std::string_view suffix : {".deb", ".rpm"}) {
    if (platform::EndsWith(text, suffix)) return suffix;
  }
  return {};
}

PackageKind PackageKindOf(std::string_view extra_download_url) {
  if (platform::EndsWith(extra_download_url, ".AppImage")) return PackageKind::kAppImage;
  if (EndsWithExe(extra_download_url)) return PackageKind::kSetup;
  if (!SystemPackageSuffix(extra_download_url).empty()) return PackageKind::kSystemPackage;
  return PackageKind::kKept;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The file part of an address: everything after its last "/".
std::string_view FilePartOf(std::string_view url) {
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// The name without its last suffix.
std::string_view StemOf(std::string_view name) { return name.substr(0, name.rfind('.')); }

// A name carries a dotted version when one of its dots stands between two
// digits ("Journal-2.0.4", "journal_2.0.4_all"); "name_tag" and "pkg.tar"
// do not.
bool CarriesDottedVersion(std::string_view stem) {
  for (size_t i = 1; i + 1 < stem.size(); ++i) {
    if (stem[i] == '.' && IsDigit(stem[i - 1]) && IsDigit(stem[i + 1])) return true;
  }
  return false;
}

// The version stands in the name as a piece of its own: no digit or dot
// right before or after it ("2.0.4" is in "Journal-2.0.4", not in
// "Journal-12.0.4" or "Journal-2.0.45").
bool CarriesVersion(std::string_view stem, std::string_view version) {
  if (version.empty()) return true;
  const auto part_of_number = [](char c) { return IsDigit(c) || c == '.'; };
  for (size_t at = stem.find(version); at != std::string_view::npos; at = stem.find(version, at + 1)) {
    const size_t end = at + version.size();
    if ((at == 0 || !part_of_number(stem[at - 1])) && (end == stem.size() || !part_of_number(stem[end]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string GetPackageFolderName(const ProductFacts& product) {
  if (!product.loaded) return {};
  const std::string& url = product.download_url;
  if (url.rfind('/') == std::string::npos) return product.software_name;
  const std::string_view name = FilePartOf(url);
  const size_t last_dot = name.rfind('.');
  // A versioned name keeps its version: cut at the first dot, every version
  // of the product would share "Journal-2".
  if (last_dot != std::string_view::npos && CarriesDottedVersion(name.substr(0, last_dot))) {
    return std::string(name.substr(0, last_dot));
  }
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return product.software_name;
  return std::string(name.substr(0, dot));
}

std::string GetPackageFileName(const ProductFacts& product) {
  if (!product.loaded) return {};
  const std::string_view stem = StemOf(FilePartOf(product.download_url));
  std::string name(stem);
  if (!CarriesDottedVersion(stem)) {
    name += product.software_version;
  } else if (!CarriesVersion(stem, product.software_version)) {
    // Digits against digits would read as one version ("2.0.42.0.5").
    name += "-" + product.software_version;
  }
  std::string_view suffix = RunSuffix(product.extra_download_url);
  if (suffix.empty()) suffix = SystemPackageSuffix(product.extra_download_url);
  name += suffix.empty() ? std::string_view(".apk") : suffix;
  if (!CheckPathPiece(name, "package file name")) return {};
  return name;
}

int GetPackageLocation(const ProductFacts& product, std::string& package_folder, std::string& product_folder_name,
                       std::string& download_url) {
  if (!product.loaded) return 0;
  const std::string folder_name = GetPackageFolderName(product);
  if (!CheckPathPiece(folder_name, "package folder name") ||
      !CheckPathPiece(product.software_name, "product folder name")) {
    return 0;
  }
  product_folder_name = product.software_name;

  std::optional<std::string> base;
  // Only a package kept for the user goes to the desktop: whatever the
  // downloader verifies lives in its private temporary folder.
  const bool in_temp =
      PackageKindOf(product.extra_download_url) != PackageKind::kKept && (base = platform::TempFolder());
  if (!base) base = platform::DesktopFolder();
  if (!base) return 0;
  const std::string long_base = platform::LongPathName(*base).value_or(*base);
  package_folder = platform::JoinPath(long_base, folder_name);
  if (in_temp) {
    MakePackageFolder(package_folder);
  } else {
    platform::CreateFolderTree(package_folder);
  }
  download_url = product.download_url;
  return 1;
}

bool PrepareDownloadFolder(const ProductFacts& product, std::string& folder) {
  const auto temp = platform::TempFolder();
  if (!temp) return false;
  const std::string folder_name = GetPackageFolderName(product);
  if (!CheckPathPiece(folder_name, "package folder name")) return false;
  folder = platform::JoinPath(platform::LongPathName(*temp).value_or(*temp), folder_name) + "/";
  return MakePackageFolder(folder);
}
