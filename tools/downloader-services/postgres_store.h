// The store in a PostgreSQL database, for several service instances behind
// one front end. One connection writes, one reads (measured on 2 cores,
// four writing connections were no faster than one and their 99th
// percentile was worse).
#pragma once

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
  const char* kind() const override { return "postgresql"; }

 private:
  struct Closer {
    void operator()(pg_conn* c) const;
  };
  using Connection = std::unique_ptr<pg_conn, Closer>;
  void Append(pg_conn* c, const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
              const std::string& day);
  Connection writer_;
  Connection reader_;
  std::mutex write_mutex_;
  std::mutex read_mutex_;
};

}  // namespace services
