// The store in a PostgreSQL database, for several service instances behind
// one front end. kWriters connections write (Append runs on each at once;
// measured on 2 cores, four were no faster than one and their 99th
// percentile was worse, so it is one), one reads.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "store.h"

struct pg_conn;

namespace services {

class PostgresStore : public Store {
 public:
  // `address` is a libpq connection address ("postgresql://...").
  explicit PostgresStore(const std::string& address);
  ~PostgresStore() override;
  void Append(const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
              const std::string& day) override;
  std::vector<Row> Select(const std::string& sql, const std::vector<std::string>& params) override;
  size_t concurrent_appends() const override { return kWriters; }
  const char* kind() const override { return "postgresql"; }
  static constexpr size_t kWriters = 1;

 private:
  struct Closer {
    void operator()(pg_conn* c) const;
  };
  using Connection = std::unique_ptr<pg_conn, Closer>;
  void Append(pg_conn* c, const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
              const std::string& day);
  std::vector<Connection> writers_;
  Connection reader_;
  std::mutex write_mutex_;
  std::condition_variable writer_free_;
  std::vector<pg_conn*> free_writers_;
  std::mutex read_mutex_;
};

}  // namespace services
