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

std::string GetPackageFolderName(const ProductFacts& product) {
  if (!product.loaded) return {};
  const std::string& url = product.download_url;
  const size_t slash = url.rfind('/');
  const size_t dot = slash == std::string::npos ? std::string::npos : url.find('.', slash);
  if (dot == std::string::npos) return product.software_name;
  return url.substr(slash + 1, dot - slash - 1);
}

std::string GetPackageFileName(const ProductFacts& product) {
  if (!product.loaded) return {};
  const std::string& url = product.download_url;
  const size_t slash = url.rfind('/');
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  name += product.software_version;
  const std::string_view suffix = RunSuffix(product.extra_download_url);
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
  const bool in_temp = EndsWithExe(product.extra_download_url) && (base = platform::TempFolder());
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
