// One running copy per product: the guard "ZRN_Downloader_<id>", and the
// window class name a later copy looks for to hand over to this one.
#pragma once

#include <optional>
#include <string>

#include "platform/named_mutex.h"

// "QX_UI_Frame_" + the downloader id text the entry found in the skin, or
// "QX_UI_Frame" without one.
std::string MainWindowClassName(const std::optional<std::string>& downloader_id_text);

class InstanceGuard {
 public:
  // Takes the guard for this product; false, with nothing held, when
  // another copy holds it.
  bool Claim(int downloader_id);
  // Gives the guard up (the close does once the work is finished).
  void Release() { mutex_.Release(); }
  bool held() const { return mutex_.held(); }

 private:
  platform::NamedMutex mutex_;
};
