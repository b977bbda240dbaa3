// Which download address to use: an extra one named on a web page, the
// first address that is not a CDN's, and the machine's count of CDN
// failures that decides whether CDN addresses are still tried.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "CLibcurlTool/CLibcurlTool.h"
#include "Common/install_flow/install_flow.h"
#include "Common/install_flow/package_location.h"
#include "DownLoadImpl/CDownLoadImpl.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kPageMarker = "data-dl-url='";
constexpr const char* kUninstallKey = "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The value is read into 260 bytes: 129 UTF-16 characters and the
// terminator.
constexpr size_t kUninstallValueMaxUnits = 129;

// The stored form of a count: one character, '0' + count, so the tenth
// failure is ':', which reads back as 0. A count no character can carry
// (only a hand-edited value gets there) starts again at 1.
std::string CountText(int64_t count) {
  if (count >= 1 && count <= 0x10FFFF - '0') {
    std::string text = platform::CodePointToUtf8(static_cast<uint32_t>('0' + count));
    if (!text.empty()) return text;
  }
  return std::string(1, '1');
}

}  // namespace

std::string InstallFlow::GetDownloadUrlFromPage() {
  const std::string& page_url = request_.product.page_url;
  if (page_url.empty()) return {};
  CLibcurlTool tool;
  std::string page(kDownloadPageBufferSize, '\0');
  tool.getRangeContent(page_url, 0, static_cast<int64_t>(page.size()), page.data());
  page.resize(page.find('\0'));
  const size_t marker = page.find(kPageMarker);
  if (marker == std::string::npos) return {};
  const size_t begin = marker + kPageMarker.size();
  const size_t end = page.find('\'', begin);
  // A value without its closing apostrophe was cut off: no address.
  if (end == std::string::npos || end == begin) return {};
  const std::string candidate = page.substr(begin, end - begin);
  ProbeAnswer answer;
  if (tool.probe(candidate, answer) != CURLE_OK) return {};
  return candidate;
}

std::string InstallFlow::checkRemotePath(std::vector<std::string> urls) {
  LOGI << " isForbidCDN: " << (IsForbidCdn() ? 1 : 0);
  for (const std::string& url : urls) {
    if (!IsCdnUrl(url)) {
      LOGI << " UrlUsed: " << url;
      return url;
    }
  }
  LOGI << " checkRemotePath fail: " << -1;
  return {};
}

bool InstallFlow::IsForbidCdn() {
  std::string text;
  if (!ReadUninstallValue(kRequestTooMuchTimesValue, text)) return false;
  return platform::AtoI(text) > 3;
}

bool InstallFlow::AddRequestTooMuchTimes() {
  std::string text;
  int64_t count = 1;
  if (ReadUninstallValue(kRequestTooMuchTimesValue, text)) {
    const int64_t stored = platform::AtoI(text);
    count = stored < 1 ? 1 : stored + 1;
  }
  return WriteUninstallValue(kRequestTooMuchTimesValue, CountText(count));
}

bool InstallFlow::ReadUninstallValue(const std::string& name, std::string& value) {
  const auto key = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine,
                                               kUninstallKey + request_.product.software_name);
  if (!key) return false;
  const auto text = key->ReadString(name);
  if (!text || platform::Utf16Units(*text) > kUninstallValueMaxUnits) return false;
  value = *text;
  return true;
}

bool InstallFlow::WriteUninstallValue(const std::string& name, const std::string& value) {
  if (platform::Utf16Units(value) > kUninstallValueMaxUnits) return false;
  auto key = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                           kUninstallKey + request_.product.software_name);
  return key && key->WriteString(name, value);
}

void InstallFlow::DeleteDownloadFiles() {
  std::string folder;
  if (!PrepareDownloadFolder(request_.product, folder)) return;
  const std::string name = GetPackageFileName(request_.product);
  // An unusable name (refused and logged) would make the path the folder.
  if (name.empty()) return;
  const std::string package = platform::JoinPath(folder, name);
  std::error_code ignored;
  std::filesystem::remove(package, ignored);
  std::filesystem::remove(package + ".xml", ignored);
}
