/*
 * Describes the events table in three places that must change together: the column names, the
 * CREATE TABLE text and the values of an event. Names and values are paired by position alone, so
 * a swap in one list would put data in the wrong column.
 */
#include "store.h"

namespace services {

// The length must equal kEventColumnCount, 21, which loops over this array use as their bound.
const char* const kEventColumns[] = {"at_ms", "day",   "source",  "client_id", "downloader_id", "site", "product",
                                     "version", "category", "action", "label", "value",         "cd1",  "cd2",
                                     "cd3",   "cd4",   "cd5",     "cd6",       "cd7",           "step", "failure"};

// Each statement does nothing when its table or index exists, so they can run at every start. For
// the same reason a column added here does not reach an existing table.
std::vector<std::string> SchemaStatements(const std::string& id_column) {
  return {
      "CREATE TABLE IF NOT EXISTS events (" + id_column +
          ", at_ms BIGINT NOT NULL, day TEXT NOT NULL, source TEXT NOT NULL, client_id TEXT NOT NULL,"
          " downloader_id BIGINT NOT NULL, site TEXT NOT NULL, product TEXT NOT NULL, version TEXT NOT NULL,"
          " category TEXT NOT NULL, action TEXT NOT NULL, label TEXT NOT NULL, value BIGINT NOT NULL,"
          " cd1 TEXT NOT NULL, cd2 TEXT NOT NULL, cd3 TEXT NOT NULL, cd4 TEXT NOT NULL, cd5 TEXT NOT NULL,"
          " cd6 TEXT NOT NULL, cd7 TEXT NOT NULL, step INTEGER NOT NULL, failure TEXT NOT NULL)",
      // The funnel reads only this index.
      "CREATE INDEX IF NOT EXISTS events_funnel ON events (step, day, product, site, version, failure)",
      "CREATE INDEX IF NOT EXISTS events_failure ON events (failure, day, product, site, version) WHERE failure <> ''",
      "CREATE INDEX IF NOT EXISTS events_report ON events (category, action, day, label)",
      "CREATE INDEX IF NOT EXISTS events_time ON events (at_ms)",
      "CREATE TABLE IF NOT EXISTS refusals (day TEXT NOT NULL, reason TEXT NOT NULL, count BIGINT NOT NULL,"
      " PRIMARY KEY (day, reason))",
  };
}

// Numbers are written as text, and cd[0] to cd[6] go to cd1 to cd7.
std::vector<std::string> EventValues(const Event& e) {
  return {std::to_string(e.at_ms),
          e.day,
          e.source,
          e.client_id,
          std::to_string(e.downloader_id),
          e.site,
          e.product,
          e.version,
          e.category,
          e.action,
          e.label,
          std::to_string(e.value),
          e.cd[0],
          e.cd[1],
          e.cd[2],
          e.cd[3],
          e.cd[4],
          e.cd[5],
          e.cd[6],
          std::to_string(static_cast<int>(e.step)),
          e.failure};
}

}  // namespace services
