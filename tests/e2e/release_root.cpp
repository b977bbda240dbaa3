/*
 * Decides from the environment and the process's rights whether a release can be tested, and
 * redirects a run into the release's root through a generated shell script. StartInRoot changes
 * the run it is given, so it has to come before that run's start.
 */
#include "release_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "nginx_server.h"

namespace e2e {

namespace fs = std::filesystem;

std::optional<ReleaseUnderTest> ReleaseFromEnvironment(std::string* missing) {
  const char* root = getenv("RELEASE_ROOT");
  const char* downloader = getenv("RELEASE_DOWNLOADER");
  if (root == nullptr || downloader == nullptr) {
    *missing = "RELEASE_ROOT and RELEASE_DOWNLOADER not set";
    return std::nullopt;
  }
  if (geteuid() != 0) {
    *missing = "needs root to enter the release root";
    return std::nullopt;
  }
  if (engine_test::NginxBinary().empty()) {
    *missing = "nginx is not installed";
    return std::nullopt;
  }
  // Made absolute first: a bare file name has an empty parent path, and the tools beside it would
  // be sought under "/".
  return ReleaseUnderTest{root, downloader, fs::absolute(downloader).parent_path().string()};
}

void StartInRoot(Installation& run, const std::string& root, const std::string& program) {
  const std::string wrapper = run.root() + "/run-in-root";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // chmod and any start. exec leaves no waiting shell in between.
  std::ofstream(wrapper) << "#!/bin/sh\nexec /bin/bash " << RUN_IN_ROOT << " '" << root << "' '" << run.root()
                         << "' '" << program << "' \"$@\"\n";
  ::chmod(wrapper.c_str(), 0755);
  run.program = wrapper;
  // run-in-root.sh changes to that user itself.
  run.run_as_user.reset();
}

}  // namespace e2e
