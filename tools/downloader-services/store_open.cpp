/*
 * Picks the store by the address's prefix: SQLite gets the path after the seven characters of
 * "sqlite:", PostgreSQL the whole address, and an empty path or unknown prefix throws.
 */
#include "postgres_store.h"
#include "sqlite_store.h"

namespace services {

std::unique_ptr<Store> OpenStore(const std::string& address) {
  if (address.rfind("sqlite:", 0) == 0) {
    const std::string path = address.substr(7);
    if (path.empty()) throw StoreError("the store address sqlite: names no file");
    return std::make_unique<SqliteStore>(path);
  }
  if (address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0) {
    return std::make_unique<PostgresStore>(address);
  }
  throw StoreError("the store address is neither sqlite:PATH nor postgresql://...: " + address);
}

}  // namespace services
