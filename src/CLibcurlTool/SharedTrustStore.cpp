#include "CLibcurlTool/SharedTrustStore.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <memory>
#include <mutex>

#include "telemetry/curl_common.h"

namespace shared_trust {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// libcurl's built-in CA file and folder (empty when it has none).
void CurlDefaults(std::string& file, std::string& folder) {
  telemetry::CurlEasy probe(curl_easy_init());
  if (!probe) return;
  char* text = nullptr;
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) file = text;
  text = nullptr;
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) folder = text;
}

// The store libcurl would make for one connection, made once; null when any
// of its sources fails to load.
StorePtr MakeStore(const std::string& extra_ca) {
  std::string file, folder;
  CurlDefaults(file, folder);
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  // The extra file replaces libcurl's own CA file; the folder stays.
  const std::string& ca_file = extra_ca.empty() ? file : extra_ca;
  if (!ca_file.empty() && X509_STORE_load_file(store.get(), ca_file.c_str()) != 1) return nullptr;
  if (!folder.empty() && X509_STORE_load_path(store.get(), folder.c_str()) != 1) return nullptr;
  if (ca_file.empty() && folder.empty()) return nullptr;
  // The flags libcurl sets on its own store when it verifies the peer.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// One store per extra CA file, kept for the life of the process.
X509_STORE* StoreFor(const std::string& extra_ca) {
  static std::mutex mutex;
  static auto* stores = new std::map<std::string, StorePtr>();  // never freed: connections may outlive exit handlers
  std::lock_guard<std::mutex> lock(mutex);
  auto found = stores->find(extra_ca);
  if (found == stores->end()) found = stores->emplace(extra_ca, MakeStore(extra_ca)).first;
  return found->second.get();
}

CURLcode UseStore(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

void Apply(CURL* handle, const std::string& extra_ca) {
  X509_STORE* store = StoreFor(extra_ca);
  if (store == nullptr) return;
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &UseStore) != CURLE_OK) return;
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, store);
  // libcurl loads nothing of its own: the connection takes the shared store.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
}

}  // namespace shared_trust
