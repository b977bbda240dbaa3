// The release under test in a minimal system of another Debian release:
// scripts/release/e2e.sh makes the root, runs its X server and names the
// root and dist/'s downloader in RELEASE_ROOT and RELEASE_DOWNLOADER; the
// publisher's kit (downloader-brand, downloader-skin, sign-package) lies
// beside that downloader in dist/.
#pragma once

#include <optional>
#include <string>

#include "e2e_support.h"

namespace e2e {

struct ReleaseUnderTest {
  std::string root;        // the Debian root
  std::string downloader;  // dist/'s downloader
  std::string dist;        // the folder holding it and the publisher's kit
  std::string Tool(const std::string& name) const { return dist + "/" + name; }
};

// The release the environment names; empty, and why in `missing`, when
// there is none or this process cannot enter a root (not root, no nginx to
// serve over HTTPS).
std::optional<ReleaseUnderTest> ReleaseFromEnvironment(std::string* missing);

// Makes the run start `program`, a file inside the run's folder, in the
// root as the unprivileged user the run's files belong to: the root sees
// the run's folder at the same path (scripts/release/run-in-root.sh).
void StartInRoot(Installation& run, const std::string& root, const std::string& program);

}  // namespace e2e
