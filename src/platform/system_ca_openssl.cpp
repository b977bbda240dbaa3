/*
 * Loads the bundle and the folder named by SystemCaLocations into an OpenSSL store; either one
 * succeeding is enough.
 */
#include <openssl/x509_vfy.h>

#include "platform/system_ca.h"

namespace platform {

bool LoadSystemCaCertificates(X509_STORE* store) {
  if (store == nullptr) return false;
  const CaLocations system = SystemCaLocations();
  bool loaded = false;
  if (!system.file.empty()) loaded = X509_STORE_load_file(store, system.file.c_str()) == 1;
  // The call precedes `|| loaded`, so the folder is added even when the bundle was loaded.
  if (!system.dir.empty()) loaded = X509_STORE_load_path(store, system.dir.c_str()) == 1 || loaded;
  return loaded;
}

}  // namespace platform
