/*
 * Maps registry keys and values onto two SQLite tables, one row per key and one per value, both
 * looked up by lower-cased names. A key object holds only its hive and stored path, so each
 * operation opens its own connection, and a key may vanish between two calls. Reads go straight to
 * a query and treat a store that won't open as empty. Changes run as a body inside
 * WriteTransaction, which commits when the body returns true and rolls back otherwise.
 */
#include <sqlite3.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/trusted_path.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace platform {
namespace {

// How long a call waits for a lock held by another connection before it fails as busy: 10 seconds.
constexpr int kBusyTimeoutMs = 10000;

const char* HiveFile(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? "machine.db" : "user.db";
}

// "A\\\\B\\" -> "A\\B": empty names between separators are dropped.
std::string NormalisePath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out.push_back('\\');
      out.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// One connection to one hive, open for the length of one operation.
class Hive {
 public:
  // Any failure here leaves the connection null, so callers must check ok() before they use the
  // object.
  Hive(RegistryHive hive, bool for_writing) {
    const std::string folder = RegistryFolder();
    file_ = JoinPath(folder, HiveFile(hive));
    // Every folder of the store's path must be root's or the user's and
    // closed to others (made 0700 where missing), checked at each opening.
    std::string folder_why;
    if (for_writing && !OpenTrustedFolder(folder, true, &folder_why).is_open()) {
      std::cerr << "registry: folder refused: " << folder_why << "\n";
      return;
    }
    // SQLite would make a missing store 0644 and follow a link to it: the
    // store is made (or checked) as a private file first, and SQLite itself
    // refuses a link in its place.
    std::string why;
    if (for_writing && !EnsurePrivateFile(file_, &why)) {
      std::cerr << "registry: store refused: " << why << "\n";
      return;
    }
    // Without the create flag, reading a missing store fails to open instead of leaving a new file
    // behind.
    const int flags = SQLITE_OPEN_READWRITE | (for_writing ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file_.c_str(), &raw, flags, nullptr);
    // Owned before the result is checked: SQLite usually gives a handle even when opening fails,
    // and it must be closed. Report also takes its error text from it.
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      // A missing store when reading is simply empty.
      if (for_writing) Report("cannot be opened");
      db_.reset();
      return;
    }
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    // SQLite reads the file's content only when first needed, so this is also where a file that is
    // not a database shows itself. No foreign key ties vals to keys: the code that writes and
    // deletes has to keep the two in step.
    if (!Exec("CREATE TABLE IF NOT EXISTS keys(path_lower TEXT PRIMARY KEY, path TEXT NOT NULL);"
              "CREATE TABLE IF NOT EXISTS vals(key_lower TEXT NOT NULL, name_lower TEXT NOT NULL,"
              " name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
              " PRIMARY KEY(key_lower, name_lower));")) {
      Report("is not a usable registry store; treated as empty");
      db_.reset();
    }
  }

  bool ok() const { return db_ != nullptr; }

  bool Exec(const char* sql) {
    return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  Statement Prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    // Callers get a null statement on failure and must test for it before binding.
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
      Report("cannot be queried");
      return nullptr;
    }
    return Statement(raw);
  }

  void Report(const char* what) const {
    std::cerr << "registry: store " << file_ << " " << what;
    if (db_) std::cerr << " (" << sqlite3_errmsg(db_.get()) << ")";
    std::cerr << "\n";
  }

 private:
  struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::string file_;
  std::unique_ptr<sqlite3, DbCloser> db_;
};

void Bind(sqlite3_stmt* s, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers can bind a temporary such as
  // the result of ToLowerAscii.
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  // The text must be fetched before its byte count, since fetching may convert the value and
  // change its length.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// Expects a path already through NormalisePath; a doubled or trailing separator would match no
// row.
std::optional<std::string> StoredKeyPath(Hive& db, const std::string& normalised) {
  Statement s = db.Prepare("SELECT path FROM keys WHERE path_lower = ?1");
  if (!s) return std::nullopt;
  Bind(s.get(), 1, ToLowerAscii(normalised));
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  return ColumnText(s.get(), 0);
}

// Runs a write in one immediate transaction.
template <typename Body>
bool WriteTransaction(RegistryHive hive, Body body) {
  Hive db(hive, true);
  if (!db.ok()) return false;
  // IMMEDIATE takes the write lock at the start, so what the body reads, such as whether a key
  // exists, cannot be changed by another process before it writes.
  if (!db.Exec("BEGIN IMMEDIATE")) {
    db.Report("is busy or read-only");
    return false;
  }
  // Statements local to the body are finalised when it returns, before the commit or rollback
  // runs.
  if (!body(db)) {
    db.Exec("ROLLBACK");
    return false;
  }
  if (!db.Exec("COMMIT")) {
    db.Report("could not commit");
    db.Exec("ROLLBACK");
    return false;
  }
  return true;
}

// Fits only statements that return no rows; a null statement counts as a failure.
bool StepDone(sqlite3_stmt* s) { return s && sqlite3_step(s) == SQLITE_DONE; }

std::optional<std::pair<int, std::string>> ReadValue(RegistryHive hive, const std::string& key,
                                                     std::string_view name) {
  Hive db(hive, false);
  if (!db.ok()) return std::nullopt;
  Statement s = db.Prepare("SELECT type, data FROM vals WHERE key_lower = ?1 AND name_lower = ?2");
  if (!s) return std::nullopt;
  Bind(s.get(), 1, ToLowerAscii(key));
  Bind(s.get(), 2, ToLowerAscii(name));
  if (sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
  const int type = sqlite3_column_int(s.get(), 0);
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(s.get(), 1));
  const int size = sqlite3_column_bytes(s.get(), 1);
  // SQLite gives a null pointer for a blob of no bytes, so an empty value comes back as an empty
  // string, not as a missing value.
  return std::make_pair(type, blob ? std::string(blob, static_cast<size_t>(size)) : std::string());
}

bool WriteValue(RegistryHive hive, const std::string& key, std::string_view name,
                RegistryType type, const std::string& data) {
  return WriteTransaction(hive, [&](Hive& db) {
    if (!StoredKeyPath(db, key)) return false;  // the key was deleted meanwhile
    // A conflict updates the type and data but not the name, so the case of the first write stays:
    // after writing Path and then PATH, ValueNames still lists Path.
    Statement s = db.Prepare(
        "INSERT INTO vals(key_lower, name_lower, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(key_lower, name_lower) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!s) return false;
    Bind(s.get(), 1, ToLowerAscii(key));
    Bind(s.get(), 2, ToLowerAscii(name));
    Bind(s.get(), 3, name);
    sqlite3_bind_int(s.get(), 4, static_cast<int>(type));
    sqlite3_bind_blob(s.get(), 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    return StepDone(s.get());
  });
}

}  // namespace

std::string RegistryFolder() {
  const std::string configured = GetSettings().registry_dir;
  if (!configured.empty()) return configured;
  return JoinPath(StateFolder(), "registry");
}

std::optional<RegistryKey> RegistryKey::Open(RegistryHive hive, std::string_view path) {
  const std::string normalised = NormalisePath(path);
  if (normalised.empty()) return std::nullopt;
  Hive db(hive, false);
  if (!db.ok()) return std::nullopt;
  auto stored = StoredKeyPath(db, normalised);
  if (!stored) return std::nullopt;
  // The stored path is handed on rather than the caller's spelling, so path() shows the case of
  // creation.
  return RegistryKey(hive, *stored);
}

std::optional<RegistryKey> RegistryKey::Create(RegistryHive hive, std::string_view path) {
  const std::string normalised = NormalisePath(path);
  if (normalised.empty()) return std::nullopt;
  std::string stored;
  const bool ok = WriteTransaction(hive, [&](Hive& db) {
    Statement s = db.Prepare("INSERT OR IGNORE INTO keys(path_lower, path) VALUES(?1, ?2)");
    if (!s) return false;
    // Every ancestor, then the key itself; existing keys keep their case.
    for (size_t pos = normalised.find('\\');; pos = normalised.find('\\', pos + 1)) {
      const std::string prefix = normalised.substr(0, pos);
      // A statement that has been stepped must be reset before it takes new bindings.
      sqlite3_reset(s.get());
      Bind(s.get(), 1, ToLowerAscii(prefix));
      Bind(s.get(), 2, prefix);
      if (!StepDone(s.get())) return false;
      if (pos == std::string::npos) break;
    }
    // Read back because the insert is ignored for an existing key, whose stored case may differ
    // from the one asked for.
    auto found = StoredKeyPath(db, normalised);
    if (!found) return false;
    stored = *found;
    return true;
  });
  if (!ok) return std::nullopt;
  return RegistryKey(hive, stored);
}

bool RegistryKey::Delete(RegistryHive hive, std::string_view path) {
  const std::string lower = ToLowerAscii(NormalisePath(path));
  if (lower.empty()) return false;
  bool existed = false;
  const bool ok = WriteTransaction(hive, [&](Hive& db) {
    // Escape LIKE wildcards so that a key named "a_b" matches only itself.
    std::string pattern;
    for (char c : lower) {
      if (c == '%' || c == '_' || c == '^') pattern.push_back('^');
      pattern.push_back(c);
    }
    // The separator before the wildcard limits the match to subkeys: a_b becomes a^_b\%, which
    // finds a_b\c but not a_bc. The key itself is matched by the equality in the queries.
    pattern += "\\%";
    Statement keys = db.Prepare(
        "DELETE FROM keys WHERE path_lower = ?1 OR path_lower LIKE ?2 ESCAPE '^'");
    Statement vals = db.Prepare(
        "DELETE FROM vals WHERE key_lower = ?1 OR key_lower LIKE ?2 ESCAPE '^'");
    if (!keys || !vals) return false;
    for (sqlite3_stmt* s : {keys.get(), vals.get()}) {
      Bind(s, 1, lower);
      Bind(s, 2, pattern);
    }
    if (!StepDone(keys.get())) return false;
    // sqlite3_changes tells of the latest finished statement, so it must be read before the values
    // are deleted.
    existed = sqlite3_changes(sqlite3_db_handle(keys.get())) > 0;
    return StepDone(vals.get());
  });
  return ok && existed;
}

std::optional<std::string> RegistryKey::ReadString(std::string_view name) const {
  auto value = ReadValue(hive_, path_, name);
  if (!value || value->first != static_cast<int>(RegistryType::String)) return std::nullopt;
  return value->second;
}

std::optional<std::vector<std::string>> RegistryKey::ReadMultiString(std::string_view name) const {
  auto value = ReadValue(hive_, path_, name);
  // A value of the wrong type looks the same to the caller as a missing one; ValueType tells them
  // apart.
  if (!value || value->first != static_cast<int>(RegistryType::MultiString)) return std::nullopt;
  // Stored as Windows stores it: each string followed by a NUL, then a NUL.
  std::vector<std::string> out;
  const std::string& data = value->second;
  size_t start = 0;
  // For a, NUL, bc, NUL, NUL the names are cut at 0 and 2; at 5 the NUL found is at the start
  // itself, which marks the end of the list. A tail without its NUL is dropped.
  while (start < data.size()) {
    const size_t end = data.find('\0', start);
    if (end == start || end == std::string::npos) break;
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<RegistryType> RegistryKey::ValueType(std::string_view name) const {
  auto value = ReadValue(hive_, path_, name);
  if (!value) return std::nullopt;
  return static_cast<RegistryType>(value->first);
}

bool RegistryKey::WriteString(std::string_view name, std::string_view value) {
  return WriteValue(hive_, path_, name, RegistryType::String, std::string(value));
}

bool RegistryKey::WriteMultiString(std::string_view name, const std::vector<std::string>& values) {
  std::string data;
  for (const std::string& v : values) {
    // An empty string would read back as the end of the list, and one holding a NUL as two
    // strings, so both are refused before anything is written.
    if (v.empty() || v.find('\0') != std::string::npos) return false;
    data += v;
    data.push_back('\0');
  }
  // An empty list is stored as this single NUL and reads back as an empty list, distinct from a
  // missing value.
  data.push_back('\0');
  return WriteValue(hive_, path_, name, RegistryType::MultiString, data);
}

bool RegistryKey::DeleteValue(std::string_view name) {
  bool existed = false;
  const bool ok = WriteTransaction(hive_, [&](Hive& db) {
    Statement s = db.Prepare("DELETE FROM vals WHERE key_lower = ?1 AND name_lower = ?2");
    if (!s) return false;
    Bind(s.get(), 1, ToLowerAscii(path_));
    Bind(s.get(), 2, ToLowerAscii(name));
    if (!StepDone(s.get())) return false;
    existed = sqlite3_changes(sqlite3_db_handle(s.get())) > 0;
    return true;
  });
  // Deleting a value that isn't there still commits, but reports false.
  return ok && existed;
}

std::vector<std::string> RegistryKey::ValueNames() const {
  std::vector<std::string> names;
  Hive db(hive_, false);
  if (!db.ok()) return names;
  Statement s = db.Prepare("SELECT name FROM vals WHERE key_lower = ?1 ORDER BY name_lower");
  if (!s) return names;
  Bind(s.get(), 1, ToLowerAscii(path_));
  while (sqlite3_step(s.get()) == SQLITE_ROW) names.push_back(ColumnText(s.get(), 0));
  return names;
}

std::vector<std::string> RegistryKey::SubkeyNames() const {
  std::vector<std::string> names;
  Hive db(hive_, false);
  if (!db.ok()) return names;
  // Compared as bytes: substr of a text counts characters, the prefix length
  // is in bytes.
  Statement s = db.Prepare("SELECT path FROM keys WHERE substr(CAST(path_lower AS BLOB), 1, ?2) = CAST(?1 AS BLOB) "
                           "ORDER BY path_lower");
  if (!s) return names;
  // The trailing separator keeps out siblings that merely begin with the same letters. For
  // Software the prefix is 9 bytes long.
  const std::string prefix = ToLowerAscii(path_) + "\\";
  Bind(s.get(), 1, prefix);
  sqlite3_bind_int(s.get(), 2, static_cast<int>(prefix.size()));
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    // The prefix length comes from the lower-cased path but cuts the path in its stored case,
    // which relies on lowering not changing the byte length.
    const std::string rest = ColumnText(s.get(), 0).substr(prefix.size());
    // A remaining separator means a deeper descendant: under Software, Software\A gives A, while
    // Software\A\B leaves A\B and is skipped.
    if (rest.find('\\') == std::string::npos) names.push_back(rest);
  }
  return names;
}

}  // namespace platform
