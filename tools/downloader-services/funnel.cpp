/*
 * Turns a filter into SQL conditions, reads grouped counts from the store and shapes them for the
 * dashboard or as JSON. Filter values travel as bound parameters and never become part of the SQL
 * text. QueryFunnel builds the days first and derives the totals from them, so the two agree.
 * FunnelJson only formats a Funnel that was already queried.
 */
#include "funnel.h"

#include <algorithm>
#include <cstdio>

namespace services {

namespace {

// " AND ..." conditions and their parameters for a filter.
std::string Where(const FunnelFilter& f, std::vector<std::string>& params) {
  // Each condition adds its placeholder and its parameter together, after those the caller has
  // already put in params. The order of the two must stay the same, as the placeholders are
  // matched by position.
  std::string sql;
  if (!f.from_day.empty()) {
    // Days written as "YYYY-MM-DD" sort as text in calendar order, so plain comparison works.
    sql += " AND day >= ?";
    params.push_back(f.from_day);
  }
  if (!f.to_day.empty()) {
    sql += " AND day <= ?";
    params.push_back(f.to_day);
  }
  if (!f.product.empty()) {
    sql += " AND product = ?";
    params.push_back(f.product);
  }
  if (!f.version.empty()) {
    sql += " AND version = ?";
    params.push_back(f.version);
  }
  if (!f.site.empty()) {
    sql += " AND site = ?";
    params.push_back(f.site);
  }
  return sql;
}

// Empty text counts as 0; text that does not begin with a number makes std::stoll throw.
int64_t Number(const std::string& text) { return text.empty() ? 0 : std::stoll(text); }

// Expects the label in the first column and its count in the second, and keeps the order the query
// gave.
Counts CountsOf(const std::vector<Row>& rows) {
  Counts out;
  for (const Row& r : rows) out.emplace_back(r[0], Number(r[1]));
  return out;
}

// A null action accepts every action of the category. Ordering ties by label makes it definite
// which rows the limit of 30 keeps.
Counts Report(Store& store, const FunnelFilter& f, const char* category, const char* action) {
  std::vector<std::string> params = {category};
  std::string sql = "SELECT label, COUNT(*) AS n FROM events WHERE category = ?";
  if (action) {
    sql += " AND action = ?";
    params.push_back(action);
  }
  sql += Where(f, params) + " GROUP BY label ORDER BY n DESC, label LIMIT 30";
  return CountsOf(store.Select(sql, params));
}

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  // The bytes must be unsigned: as signed char, UTF-8 bytes above 0x7f would be negative and be
  // taken for control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

Funnel QueryFunnel(Store& store, const FunnelFilter& filter) {
  Funnel funnel;
  std::vector<std::string> params;
  const std::string where = Where(filter, params);
  const std::vector<Row> rows = store.Select(
      "SELECT day, step, COUNT(*) FROM events WHERE step > 0" + where + " GROUP BY day, step ORDER BY day", params);
  for (const Row& r : rows) {
    const int step = static_cast<int>(Number(r[1]));
    const int64_t n = Number(r[2]);
    // The step becomes an array index, so values outside 1 to 6 are dropped.
    if (step < 1 || step > 6) continue;
    // Rows arrive ordered by day, so comparing with the last entry is enough to detect a new one.
    // It starts with six zeros, which remain for steps without a row.
    if (funnel.days.empty() || funnel.days.back().first != r[0]) funnel.days.push_back({r[0], {}});
    auto& day = funnel.days.back().second;
    day[step - 1] += n;
  }
  for (auto& [day, steps] : funnel.days) {
    // A verified package was downloaded whole too; step 3 alone counts the
    // downloads the verification refused.
    steps[2] += steps[3];
    // Summed after the addition above: 2 refused and 8 verified downloads count as 10 downloaded
    // and 8 verified.
    for (int i = 0; i < 6; ++i) funnel.steps[i] += steps[i];
  }
  std::vector<std::string> failure_params;
  const std::string failure_where = Where(filter, failure_params);
  funnel.failures = CountsOf(store.Select("SELECT failure, COUNT(*) AS n FROM events WHERE failure <> ''" +
                                              failure_where + " GROUP BY failure ORDER BY n DESC, failure",
                                          failure_params));
  return funnel;
}

// The four reports obey the whole filter. The product, version and site lists ignore it, so they
// go on showing the other values while one is selected. Refusals obey only the days.
Breakdowns QueryBreakdowns(Store& store, const FunnelFilter& filter) {
  Breakdowns b;
  b.download_times = Report(store, filter, "DownloadTime", nullptr);
  b.speeds = Report(store, filter, "DownloadSpeed", nullptr);
  b.languages = Report(store, filter, "Other", "SetLanguage");
  b.systems = Report(store, filter, "PC", "SysOS");
  // A column name cannot be a bound parameter, so it is joined into the SQL; it comes only from
  // this fixed list.
  for (auto [column, out] : {std::pair{"product", &b.products}, {"version", &b.versions}, {"site", &b.sites}}) {
    *out = CountsOf(store.Select(std::string("SELECT ") + column + ", COUNT(*) AS n FROM events WHERE step = 1 GROUP BY " +
                                     column + " ORDER BY n DESC LIMIT 50",
                                 {}));
  }
  std::vector<std::string> params;
  // The condition that is true for every row lets each later one start with AND.
  std::string sql = "SELECT reason, SUM(count) AS n FROM refusals WHERE 1 = 1";
  if (!filter.from_day.empty()) {
    sql += " AND day >= ?";
    params.push_back(filter.from_day);
  }
  if (!filter.to_day.empty()) {
    sql += " AND day <= ?";
    params.push_back(filter.to_day);
  }
  b.refusals = CountsOf(store.Select(sql + " GROUP BY reason ORDER BY n DESC", params));
  return b;
}

std::string FunnelJson(const FunnelFilter& filter, const Funnel& funnel) {
  std::string out = "{";
  for (int i = 0; i < 6; ++i) {
    AppendJsonString(out, kStepKeys[i]);
    // The trailing comma is right even after the last step, because the filter object follows.
    out += ":" + std::to_string(funnel.steps[i]) + ",";
  }
  out += "\"filter\":{";
  const std::pair<const char*, const std::string*> fields[] = {{"from", &filter.from_day},
                                                               {"to", &filter.to_day},
                                                               {"product", &filter.product},
                                                               {"version", &filter.version},
                                                               {"site", &filter.site}};
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ",";
    first = false;
    AppendJsonString(out, key);
    out += ":";
    AppendJsonString(out, *value);
  }
  out += "},\"failures\":{";
  first = true;
  for (const auto& [reason, n] : funnel.failures) {
    if (!first) out += ",";
    first = false;
    AppendJsonString(out, reason);
    out += ":" + std::to_string(n);
  }
  out += "},\"days\":[";
  first = true;
  for (const auto& [day, steps] : funnel.days) {
    if (!first) out += ",";
    first = false;
    out += "{\"day\":";
    AppendJsonString(out, day);
    for (int i = 0; i < 6; ++i) {
      out += ",";
      AppendJsonString(out, kStepKeys[i]);
      out += ":" + std::to_string(steps[i]);
    }
    out += "}";
  }
  return out + "]}\n";
}

}  // namespace services
