#include "postgres_store.h"

#include <libpq-fe.h>

namespace services {

namespace {

struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// Runs a statement with text parameters; throws unless it ended as `wanted`.
Result Run(PGconn* c, const std::string& sql, const std::vector<std::string>& params, ExecStatusType wanted) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  Result r(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  if (!r || PQresultStatus(r.get()) != wanted) {
    throw StoreError(std::string("postgresql: ") + PQerrorMessage(c));
  }
  return r;
}

// "?" placeholders as "$1", "$2"... (the queries hold no "?" in literals).
std::string Numbered(const std::string& sql) {
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

constexpr size_t kRowsPerInsert = 1000;

}  // namespace

void PostgresStore::Closer::operator()(pg_conn* c) const { PQfinish(c); }

PostgresStore::PostgresStore(const std::string& address) {
  for (auto* slot : {&writer_, &reader_}) {
    slot->reset(PQconnectdb(address.c_str()));
    if (!*slot || PQstatus(slot->get()) != CONNECTION_OK) {
      throw StoreError(std::string("postgresql: cannot connect: ") +
                       (*slot ? PQerrorMessage(slot->get()) : "out of memory"));
    }
  }
  // Several instances may start together: one makes the tables at a time.
  Run(writer_.get(), "BEGIN", {}, PGRES_COMMAND_OK);
  Run(writer_.get(), "SELECT pg_advisory_xact_lock(7204331)", {}, PGRES_TUPLES_OK);
  for (const std::string& sql : SchemaStatements("id BIGSERIAL PRIMARY KEY")) {
    Run(writer_.get(), sql, {}, PGRES_COMMAND_OK);
  }
  Run(writer_.get(), "COMMIT", {}, PGRES_COMMAND_OK);
}

PostgresStore::~PostgresStore() = default;

void PostgresStore::Append(const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
                           const std::string& day) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  PGconn* c = writer_.get();
  Run(c, "BEGIN", {}, PGRES_COMMAND_OK);
  try {
    for (size_t first = 0; first < events.size(); first += kRowsPerInsert) {
      const size_t last = std::min(events.size(), first + kRowsPerInsert);
      std::string sql = "INSERT INTO events (";
      for (int i = 0; i < kEventColumnCount; ++i) sql += std::string(i ? ", " : "") + kEventColumns[i];
      sql += ") VALUES ";
      std::vector<std::string> params;
      params.reserve((last - first) * kEventColumnCount);
      for (size_t k = first; k < last; ++k) {
        sql += k == first ? "(" : ", (";
        std::vector<std::string> values = EventValues(events[k]);
        for (int i = 0; i < kEventColumnCount; ++i) {
          params.push_back(std::move(values[i]));
          sql += (i ? ", $" : "$") + std::to_string(params.size());
        }
        sql += ")";
      }
      Run(c, sql, params, PGRES_COMMAND_OK);
    }
    for (const auto& [reason, n] : refusals) {
      Run(c,
          "INSERT INTO refusals (day, reason, count) VALUES ($1, $2, $3) "
          "ON CONFLICT (day, reason) DO UPDATE SET count = refusals.count + excluded.count",
          {day, reason, std::to_string(n)}, PGRES_COMMAND_OK);
    }
    Run(c, "COMMIT", {}, PGRES_COMMAND_OK);
  } catch (...) {
    PQclear(PQexec(c, "ROLLBACK"));
    throw;
  }
}

std::vector<Row> PostgresStore::Select(const std::string& sql, const std::vector<std::string>& params) {
  std::lock_guard<std::mutex> lock(read_mutex_);
  const Result r = Run(reader_.get(), Numbered(sql), params, PGRES_TUPLES_OK);
  std::vector<Row> rows;
  const int n = PQntuples(r.get());
  const int columns = PQnfields(r.get());
  rows.reserve(n);
  for (int i = 0; i < n; ++i) {
    Row row;
    for (int k = 0; k < columns; ++k) row.emplace_back(PQgetvalue(r.get(), i, k));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace services
