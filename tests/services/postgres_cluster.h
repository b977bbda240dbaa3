// A real PostgreSQL server for the tests: a cluster made in a temporary
// folder, served on a loopback port (as the user nobody when the tests run
// as root, since the server refuses root), stopped at the end.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "test_support.h"

namespace services_test {

class PostgresCluster {
 public:
  // Starts the server; ok() tells whether it runs (error() says why not).
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // A fresh, empty database's address.
  std::string NewDatabase();

  // The cluster shared by one test program, started at first use; null when
  // PostgreSQL is not installed.
  static PostgresCluster* Shared();

 private:
  std::unique_ptr<testing_support::TempDir> dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int databases_ = 0;
  bool ok_ = false;
  std::string error_;
};

}  // namespace services_test
