/*
 * Derives a product's two names from its downloader id, the guard's from the number and the window
 * class's from the raw text.
 */
#include "Common/startup_session/instance_guard.h"

namespace {
constexpr const char* kPlainClassName = "QX_UI_Frame";
}  // namespace

std::string MainWindowClassName(const std::optional<std::string>& downloader_id_text) {
  return downloader_id_text ? kPlainClassName + ("_" + *downloader_id_text) : kPlainClassName;
}

bool InstanceGuard::Claim(int downloader_id) {
  const std::string name = "ZRN_Downloader_" + std::to_string(downloader_id);
  // Only kAlreadyExists refuses the claim; any other result lets the start go on.
  if (mutex_.Create(name) != platform::NamedMutex::Result::kAlreadyExists) return true;
  mutex_.Release();
  return false;
}
