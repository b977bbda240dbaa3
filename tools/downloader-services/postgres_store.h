// The store in a PostgreSQL database, for several service instances behind
// one front end. One connection writes, one reads.
#pragma once

#include <memory>
#include <mutex>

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
  std::unique_ptr<pg_conn, Closer> writer_;
  std::unique_ptr<pg_conn, Closer> reader_;
  std::mutex write_mutex_;
  std::mutex read_mutex_;
};

}  // namespace services
