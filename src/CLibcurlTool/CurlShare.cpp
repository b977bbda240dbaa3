/*
 * Sets up a libcurl share for DNS answers and TLS sessions, with one mutex for each kind of data
 * so that threads using different kinds do not wait for each other.
 */
#include "CLibcurlTool/CurlShare.h"

#include "CLibcurlTool/curl_common.h"

CurlShare::CurlShare() {
  curl_common::EnsureCurlReady();
  share_ = curl_share_init();
  if (share_ == nullptr) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::Unlock);
  // The callbacks get this pointer back, so the object must stay in place while the share exists.
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void CurlShare::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  auto* share = static_cast<CurlShare*>(self);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) share->locks_[data].lock();
}

void CurlShare::Unlock(CURL*, curl_lock_data data, void* self) {
  auto* share = static_cast<CurlShare*>(self);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) share->locks_[data].unlock();
}
