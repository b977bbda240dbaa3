/*
 * Keeps events and refusal counts in a SQLite file through two connections, one for Append and one
 * for Select, each behind its own mutex, so a long query does not hold up a commit. Append writes
 * a whole batch in one transaction or leaves nothing of it. SQLite errors in opening, preparing or
 * running a statement surface as StoreError.
 */
#include "sqlite_store.h"

#include <sqlite3.h>

namespace services {

namespace {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// `db` is null when SQLite could not even allocate the connection. Otherwise the message is that
// of the connection's latest failed call, so call this before using it again.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw StoreError("sqlite: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message belongs to SQLite; it is copied before being freed, and freed before the throw.
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw StoreError("sqlite: " + text + " (" + sql.substr(0, 60) + ")");
  }
}

Statement Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    Fail(db, "prepare");
  }
  return Statement(raw);
}

// SQLITE_TRANSIENT makes SQLite copy the text, so `value` may go away before the statement runs.
// Indexes start at 1.
void BindText(sqlite3* db, sqlite3_stmt* s, int index, const std::string& value) {
  if (sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    Fail(db, "bind");
  }
}

}  // namespace

void SqliteStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

SqliteStore::SqliteStore(const std::string& path) {
  // NOMUTEX turns off SQLite's own locking of a connection, so each must be used only under its
  // mutex.
  for (auto* slot : {&writer_, &reader_}) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // Stored before the result is checked, because SQLite usually returns a handle even on
    // failure. Fail reads its message, and it must still be closed.
    slot->reset(raw);
    if (rc != SQLITE_OK) Fail(raw, "cannot open " + path);
    // Waits up to five seconds for another connection's lock before reporting the file as busy.
    sqlite3_busy_timeout(raw, 5000);
  }
  // The journal mode is kept in the file, so one connection sets it; `synchronous` belongs to a
  // connection and is set on both.
  Exec(writer_.get(), "PRAGMA journal_mode=WAL");
  // In WAL mode a commit is in the log file before sqlite3_step returns:
  // a killed process loses nothing; only a power cut may lose the last
  // commits.
  Exec(writer_.get(), "PRAGMA synchronous=NORMAL");
  Exec(reader_.get(), "PRAGMA synchronous=NORMAL");
  for (const std::string& sql : SchemaStatements("id INTEGER PRIMARY KEY")) Exec(writer_.get(), sql);
}

SqliteStore::~SqliteStore() = default;

void SqliteStore::Append(const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
                         const std::string& day) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  sqlite3* db = writer_.get();
  // Takes the write lock at once, so waiting happens here and not midway. It stands outside the
  // try because a failed BEGIN leaves nothing to roll back.
  Exec(db, "BEGIN IMMEDIATE");
  try {
    std::string sql = "INSERT INTO events (";
    // Names and placeholders both follow kEventColumns, the order in which EventValues returns its
    // values.
    for (int i = 0; i < kEventColumnCount; ++i) sql += std::string(i ? ", " : "") + kEventColumns[i];
    sql += ") VALUES (";
    for (int i = 0; i < kEventColumnCount; ++i) sql += i ? ", ?" : "?";
    sql += ")";
    const Statement insert = Prepare(db, sql);
    for (const Event& e : events) {
      const std::vector<std::string> values = EventValues(e);
      // A stepped statement must be reset before it takes new values; every parameter is then
      // bound again.
      sqlite3_reset(insert.get());
      for (int i = 0; i < kEventColumnCount; ++i) {
        const char* column = kEventColumns[i];
        // The values arrive as text, and these four are turned back into numbers. A new integer
        // column belongs in this list too.
        const bool integer = std::string_view(column) == "at_ms" || std::string_view(column) == "downloader_id" ||
                             std::string_view(column) == "value" || std::string_view(column) == "step";
        if (integer) {
          sqlite3_bind_int64(insert.get(), i + 1, std::stoll(values[i]));
        } else {
          BindText(db, insert.get(), i + 1, values[i]);
        }
      }
      if (sqlite3_step(insert.get()) != SQLITE_DONE) Fail(db, "insert");
    }
    if (!refusals.empty()) {
      // Adds to a row that already exists: 3 stored and 2 new give 5.
      const Statement count = Prepare(db,
                                      "INSERT INTO refusals (day, reason, count) VALUES (?, ?, ?) "
                                      "ON CONFLICT (day, reason) DO UPDATE SET count = refusals.count + excluded.count");
      for (const auto& [reason, n] : refusals) {
        sqlite3_reset(count.get());
        BindText(db, count.get(), 1, day);
        BindText(db, count.get(), 2, reason);
        sqlite3_bind_int64(count.get(), 3, n);
        if (sqlite3_step(count.get()) != SQLITE_DONE) Fail(db, "count refusal");
      }
    }
    Exec(db, "COMMIT");
  } catch (...) {
    // Called directly and not through Exec, so a failing rollback cannot replace the error being
    // rethrown. The statements above are already finalized here.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<Row> SqliteStore::Select(const std::string& sql, const std::vector<std::string>& params) {
  std::lock_guard<std::mutex> lock(read_mutex_);
  sqlite3* db = reader_.get();
  const Statement s = Prepare(db, sql);
  for (size_t i = 0; i < params.size(); ++i) BindText(db, s.get(), static_cast<int>(i + 1), params[i]);
  std::vector<Row> rows;
  for (;;) {
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(db, "select");
    Row row;
    const int columns = sqlite3_column_count(s.get());
    for (int c = 0; c < columns; ++c) {
      // The pointer is valid only until the next step, so the text is copied; NULL comes back as a
      // null pointer.
      const unsigned char* text = sqlite3_column_text(s.get(), c);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace services
