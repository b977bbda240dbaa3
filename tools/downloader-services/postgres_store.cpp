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
  for (Connection* slot : {&writer_, &reader_}) {
    slot->reset(PQconnectdb(address.c_str()));
    if (!*slot || PQstatus(slot->get()) != CONNECTION_OK) {
      throw StoreError(std::string("postgresql: cannot connect: ") +
                       (*slot ? PQerrorMessage(slot->get()) : "out of memory"));
    }
  }
  // Several instances may start together: one makes the tables at a time.
  PGconn* c = writer_.get();
  Run(c, "BEGIN", {}, PGRES_COMMAND_OK);
  Run(c, "SELECT pg_advisory_xact_lock(7204331)", {}, PGRES_TUPLES_OK);
  for (const std::string& sql : SchemaStatements("id BIGSERIAL PRIMARY KEY")) {
    Run(c, sql, {}, PGRES_COMMAND_OK);
  }
  Run(c, "COMMIT", {}, PGRES_COMMAND_OK);
}

PostgresStore::~PostgresStore() = default;

// One group in one round trip: BEGIN, the multi-row INSERTs (values as bound
// parameters), the refusal counts and COMMIT are sent as one pipeline and
// only then are the answers read. Returns once COMMIT has answered, so the
// events are durable; if any statement fails, the statements after it are
// skipped by the server and the transaction is rolled back, so nothing of
// the group is stored.
void PostgresStore::Append(const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
                           const std::string& day) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Append(writer_.get(), events, refusals, day);
}

void PostgresStore::Append(PGconn* c, const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
                           const std::string& day) {
  if (PQenterPipelineMode(c) != 1) throw StoreError(std::string("postgresql: ") + PQerrorMessage(c));
  int sent = 0;
  std::string send_error;
  const auto send = [&](const std::string& sql, const std::vector<std::string>& params) {
    if (!send_error.empty()) return;
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) values.push_back(p.c_str());
    if (PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                          nullptr, 0) != 1) {
      send_error = PQerrorMessage(c);
      return;
    }
    ++sent;
  };
  send("BEGIN", {});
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
    send(sql, params);
  }
  for (const auto& [reason, n] : refusals) {
    send("INSERT INTO refusals (day, reason, count) VALUES ($1, $2, $3) "
         "ON CONFLICT (day, reason) DO UPDATE SET count = refusals.count + excluded.count",
         {day, reason, std::to_string(n)});
  }
  send("COMMIT", {});
  // Reads every answer up to the sync point; the first failure is kept.
  // COMMIT counts only when every statement was sent and it is the last
  // answer.
  std::string failure = send_error;
  bool committed = false;
  const bool synced = PQstatus(c) != CONNECTION_BAD && PQpipelineSync(c) == 1;
  if (!synced && failure.empty()) failure = PQerrorMessage(c);
  if (synced) {
    for (int answered = 0; answered < sent;) {
      Result r(PQgetResult(c));
      if (!r) {
        ++answered;  // the end of one statement's results
        continue;
      }
      const ExecStatusType status = PQresultStatus(r.get());
      if (status == PGRES_FATAL_ERROR && failure.empty()) {
        const char* message = PQresultErrorMessage(r.get());
        failure = message && *message ? message : PQerrorMessage(c);
      } else if (status == PGRES_PIPELINE_ABORTED && failure.empty()) {
        failure = "pipeline aborted";
      } else if (status == PGRES_COMMAND_OK && answered == sent - 1 && failure.empty()) {
        committed = true;
      }
      if (PQstatus(c) == CONNECTION_BAD) {
        if (failure.empty()) failure = PQerrorMessage(c);
        break;
      }
    }
    if (PQstatus(c) != CONNECTION_BAD) {
      // The sync point's own result.
      for (;;) {
        Result r(PQgetResult(c));
        if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
      }
    }
  }
  if (PQstatus(c) != CONNECTION_BAD) PQexitPipelineMode(c);
  if (!committed) {
    if (PQstatus(c) != CONNECTION_BAD && PQtransactionStatus(c) != PQTRANS_IDLE) PQclear(PQexec(c, "ROLLBACK"));
    throw StoreError("postgresql: " + (failure.empty() ? std::string("the group was not committed") : failure));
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
