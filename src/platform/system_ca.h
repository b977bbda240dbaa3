// Where the system keeps its trusted CA certificates. The release links its
// own TLS library, which knows no distribution's layout, so the program
// names the files itself, for transfers and signature checks alike.
#pragma once

#include <string>

typedef struct x509_store_st X509_STORE;

namespace platform {

struct CaLocations {
  std::string file;  // a PEM bundle; empty when none was found
  std::string dir;   // a folder of hashed certificates; empty when none
};

// SSL_CERT_FILE and SSL_CERT_DIR when set; otherwise the first bundle of the
// known layouts that exists (Debian, Ubuntu and Arch
// /etc/ssl/certs/ca-certificates.crt; Fedora and RHEL
// /etc/pki/tls/certs/ca-bundle.crt and
// /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem; openSUSE
// /etc/ssl/ca-bundle.pem; Alpine /etc/ssl/cert.pem) and /etc/ssl/certs when
// it is a folder. `root` prefixes every path (tests); "" is the system.
CaLocations SystemCaLocations(const std::string& root = "");

// Adds the system's CA certificates to `store`. False when none was found
// (the store then trusts only what else is added to it).
bool LoadSystemCaCertificates(X509_STORE* store);

}  // namespace platform
