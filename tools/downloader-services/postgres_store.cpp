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

// The writing connection's statements, prepared once: a group then costs
// the server no parsing or planning, whatever its size.
constexpr const char* kBegin = "begin_group";
constexpr const char* kInsertEvent = "insert_event";
// Large groups go in blocks of this many rows, so that a pipeline holds at
// most a few hundred statements and their answers fit the socket buffers.
constexpr const char* kInsertBlock = "insert_block";
constexpr size_t kRowsPerBlock = 64;
constexpr const char* kCountRefusal = "count_refusal";
constexpr const char* kCommit = "commit_group";

void Prepare(PGconn* c, const char* name, const std::string& sql) {
  const Result r(PQprepare(c, name, sql.c_str(), 0, nullptr));
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    throw StoreError(std::string("postgresql: cannot prepare ") + name + ": " + PQerrorMessage(c));
  }
}

// INSERT INTO events of `rows` rows of numbered parameters.
std::string InsertSql(size_t rows) {
  std::string sql = "INSERT INTO events (";
  for (int i = 0; i < kEventColumnCount; ++i) sql += std::string(i ? ", " : "") + kEventColumns[i];
  sql += ") VALUES ";
  for (size_t row = 0, n = 0; row < rows; ++row) {
    sql += row ? ", (" : "(";
    for (int i = 0; i < kEventColumnCount; ++i) sql += (i ? ", $" : "$") + std::to_string(++n);
    sql += ")";
  }
  return sql;
}

void PrepareWriting(PGconn* c) {
  Prepare(c, kBegin, "BEGIN");
  Prepare(c, kInsertEvent, InsertSql(1));
  Prepare(c, kInsertBlock, InsertSql(kRowsPerBlock));
  Prepare(c, kCountRefusal,
          "INSERT INTO refusals (day, reason, count) VALUES ($1, $2, $3) "
          "ON CONFLICT (day, reason) DO UPDATE SET count = refusals.count + excluded.count");
  Prepare(c, kCommit, "COMMIT");
}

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
  PrepareWriting(c);
}

PostgresStore::~PostgresStore() = default;

// One group in one round trip: BEGIN, the INSERTs (blocks of rows, then
// one per event left; values as bound parameters), the refusal counts and COMMIT are sent as one pipeline and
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
  const auto send = [&](const char* statement, const std::vector<std::string>& params) {
    if (!send_error.empty()) return;
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) values.push_back(p.c_str());
    if (PQsendQueryPrepared(c, statement, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0) != 1) {
      send_error = PQerrorMessage(c);
      return;
    }
    ++sent;
  };
  send(kBegin, {});
  size_t next = 0;
  for (; events.size() - next >= kRowsPerBlock; next += kRowsPerBlock) {
    std::vector<std::string> params;
    params.reserve(kRowsPerBlock * kEventColumnCount);
    for (size_t k = next; k < next + kRowsPerBlock; ++k) {
      for (std::string& value : EventValues(events[k])) params.push_back(std::move(value));
    }
    send(kInsertBlock, params);
  }
  for (; next < events.size(); ++next) send(kInsertEvent, EventValues(events[next]));
  for (const auto& [reason, n] : refusals) send(kCountRefusal, {day, reason, std::to_string(n)});
  send(kCommit, {});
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
