/*
 * Runs a private PostgreSQL server as a child of the test program. The constructor finds the
 * server's programs, prepares a data folder, runs initdb to its end and then starts the server;
 * the first step that fails leaves its reason in error_ and ok_ false. NewDatabase hands out
 * addresses on the port chosen there, so it needs a cluster whose ok() is true. The destructor
 * ends the child while the temporary folder still exists.
 */
#include "postgres_cluster.h"
#include "test_support.h"

#include <glob.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace services_test {

namespace {

std::string PostgresBinDir() {
  glob_t found{};
  std::string dir;
  // glob returns its matches sorted, so with several installed versions the last path is used; no
  // match leaves the result empty.
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    dir = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
  }
  globfree(&found);
  return dir;
}

// Starts a program as `user` (when not -1), output to `log`.
pid_t Spawn(const std::vector<std::string>& argv, const passwd* user, const std::string& log) {
  const pid_t pid = fork();
  // The parent leaves here with the child's pid. The child never returns to the caller: it becomes
  // the program or ends with 126 (user not changed) or 127 (program not run).
  if (pid != 0) return pid;
  // Opened before the user changes, since that user may not create files in the folder.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  if (user) {
    // The uid goes last: without root's rights the groups could no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) _exit(126);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

PostgresCluster::PostgresCluster() {
  const std::string bin = PostgresBinDir();
  if (bin.empty()) {
    error_ = "PostgreSQL is not installed (/usr/lib/postgresql/*/bin)";
    return;
  }
  dir_ = std::make_unique<testing_support::TempDir>();
  const passwd* user = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  const std::string data = dir_->File("data");
  const std::string log = dir_->File("postgres.log");
  ::chmod(dir_->path().c_str(), 0755);
  std::filesystem::create_directory(data);
  ::chmod(data.c_str(), 0700);
  if (user) {
    if (::chown(data.c_str(), user->pw_uid, user->pw_gid) != 0) {
      error_ = "cannot give the data folder to nobody";
      return;
    }
  }
  int status = 0;
  const pid_t initdb = Spawn({bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                              "--no-sync", "--locale=C"},
                             user, log + ".initdb");
  waitpid(initdb, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error_ = "initdb failed: " + testing_support::ReadFile(log + ".initdb");
    return;
  }
  port_ = testing_support::FreeLoopbackPort();
  pid_ = Spawn({bin + "/postgres", "-D", data, "-p", std::to_string(port_), "-c", "listen_addresses=127.0.0.1", "-c",
                "unix_socket_directories=", "-c", "max_connections=40", "-c", "shared_buffers=64MB"},
               user, log);
  const std::string address = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
  // A started process does not take connections yet, so the server is asked until it accepts them
  // or 20 seconds pass.
  ok_ = testing_support::WaitFor([&] { return PQping(address.c_str()) == PQPING_OK; }, std::chrono::seconds(20));
  if (!ok_) error_ = "the server did not start: " + testing_support::ReadFile(log);
}

PostgresCluster::~PostgresCluster() {
  // pid_ is still -1 when the constructor stopped early, and kill(-1) would signal every process
  // it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGINT);  // fast shutdown
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string PostgresCluster::NewDatabase() {
  const std::string name = "t" + std::to_string(++databases_);
  const std::string base = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/";
  PGconn* c = PQconnectdb((base + "postgres").c_str());
  PQclear(PQexec(c, ("CREATE DATABASE " + name).c_str()));
  PQfinish(c);
  return base + name;
}

PostgresCluster* PostgresCluster::Shared() {
  // Built once per process. A failed start is kept as well, so later calls return null without
  // trying again.
  static std::unique_ptr<PostgresCluster> shared = std::make_unique<PostgresCluster>();
  return shared->ok() ? shared.get() : nullptr;
}

}  // namespace services_test
