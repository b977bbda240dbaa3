// The check of the downloaded setup package's own signature before it is
// run, with its diagnostic log line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_digests.h"

// Longest message, in UTF-16 code units: what a 256-unit buffer with its
// terminator holds.
inline constexpr size_t kSignatureMessageLimit = 255;

// The log message for a check's result and last error. A path that would
// make it longer than kSignatureMessageLimit is shortened in its middle
// ("head...tail"), so both the folder it starts with and the file name stay
// readable.
std::string SignatureMessage(uint32_t result, uint32_t last_error, const std::string& path);

// The PEM files the setting trusted_publishers names (separated by ':').
std::vector<std::string> TrustedPublisherFiles();

// True only when the file carries a signature that verifies up to a trusted
// root (the setting trusted_publishers, or the system store when it is
// unset) from a signer allowed to sign code. Logs " VerifyEmbeddedSignature
// result is <result>, <message>", and when the check fails, the reason in
// words on the next line: " VerifyEmbeddedSignature reason: <reason>".
// `digests` (computed while the file downloaded) spare reading the signed
// content again when they describe the file as it is.
bool VerifyEmbeddedSignature(const std::string& path, const platform::FileDigests* digests = nullptr);
