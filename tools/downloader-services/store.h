// Where events are kept: one interface, a SQLite file or a PostgreSQL
// database behind it. Values reach SQL only as bound parameters.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "event.h"

namespace services {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Row = std::vector<std::string>;

class Store {
 public:
  virtual ~Store() = default;
  // Appends the events and adds the refusal counts (reason → count, for
  // `day`) in one transaction; durable when it returns. Throws StoreError.
  virtual void Append(const std::vector<Event>& events, const std::map<std::string, int64_t>& refusals,
                      const std::string& day) = 0;
  // A read query written with "?" placeholders, given text parameters; the
  // rows as text (NULL as ""). Throws StoreError.
  virtual std::vector<Row> Select(const std::string& sql, const std::vector<std::string>& params) = 0;
  // "sqlite" or "postgresql".
  virtual const char* kind() const = 0;
};

// Opens "sqlite:PATH" or "postgresql://..." (a libpq address) and makes the
// tables when missing. Throws StoreError with the reason.
std::unique_ptr<Store> OpenStore(const std::string& address);

// The table definitions both stores share; `id_column` is the store's own
// auto-numbered key.
std::vector<std::string> SchemaStatements(const std::string& id_column);
// The event columns in insertion order, and one event's values as text.
extern const char* const kEventColumns[];
inline constexpr int kEventColumnCount = 21;
std::vector<std::string> EventValues(const Event& e);

}  // namespace services
