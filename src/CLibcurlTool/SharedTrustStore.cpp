#include "CLibcurlTool/SharedTrustStore.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/system_ca.h"

namespace shared_trust {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// The files a connection would trust: the system's CA bundle and folder
// wherever this distribution keeps them (platform/system_ca.h), the extra
// file in place of the bundle; the folder stays.
struct Sources {
  std::string file;
  std::string folder;
  bool operator<(const Sources& other) const {
    return std::tie(file, folder) < std::tie(other.file, other.folder);
  }
};

Sources SourcesFor(const std::string& extra_ca) {
  const platform::CaLocations system = platform::SystemCaLocations();
  return Sources{extra_ca.empty() ? system.file : extra_ca, system.dir};
}

// The store libcurl would make for one connection, made once; null when any
// of its sources fails to load.
StorePtr MakeStore(const Sources& sources) {
  if (sources.file.empty() && sources.folder.empty()) return nullptr;
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  if (!sources.file.empty() && X509_STORE_load_file(store.get(), sources.file.c_str()) != 1) return nullptr;
  if (!sources.folder.empty() && X509_STORE_load_path(store.get(), sources.folder.c_str()) != 1) return nullptr;
  // The flags libcurl sets on its own store when it verifies the peer.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// One store per set of sources, kept for the life of the process.
X509_STORE* StoreFor(const std::string& extra_ca) {
  static std::mutex mutex;
  static auto* stores = new std::map<Sources, StorePtr>();  // never freed: connections may outlive exit handlers
  const Sources sources = SourcesFor(extra_ca);
  std::lock_guard<std::mutex> lock(mutex);
  auto found = stores->find(sources);
  if (found == stores->end()) found = stores->emplace(sources, MakeStore(sources)).first;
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
