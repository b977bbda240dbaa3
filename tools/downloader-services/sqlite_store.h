// The store in one SQLite file (write-ahead log, so readers never wait for
// the writer and a committed transaction survives the process being killed).
#pragma once

#include <memory>
#include <mutex>

#include "store.h"

struct sqlite3;

namespace services {

class SqliteStore : public Store {
 public:
  explicit SqliteStore(const std::string& path);
  ~SqliteStore() override;
  void Append(const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
              const std::string& day) override;
  std::vector<Row> Select(const std::string& sql, const std::vector<std::string>& params) override;
  const char* kind() const override { return "sqlite"; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> writer_;
  std::unique_ptr<sqlite3, Closer> reader_;
  std::mutex write_mutex_;
  std::mutex read_mutex_;
};

}  // namespace services
