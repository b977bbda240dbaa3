// One store of trusted certificates for all TLS connections of the process.
//
// libcurl loads its CA file into a fresh store for every new connection:
// with the system bundle (about 140 certificates) that is a costly parse per
// connection, and a package download opens eleven. Here the same store (the
// system's CA bundle and certificate folder wherever the distribution keeps
// them, the deployment's extra CA file in place of the bundle) is made once
// per set of files and handed to each connection; what is trusted does not
// change.
#pragma once

#include <curl/curl.h>

#include <string>

namespace shared_trust {

// Makes `handle`'s TLS connections verify against the shared store with
// `extra_ca` (may be empty) added. When the store cannot be made (a file that
// does not load), nothing is changed: libcurl then loads the files itself
// and reports the failure as before.
void Apply(CURL* handle, const std::string& extra_ca);

}  // namespace shared_trust
