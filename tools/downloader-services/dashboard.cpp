/*
 * Builds the sign-in page and the dashboard as complete HTML strings from figures that were
 * queried beforehand; nothing here reads the store. DashboardPage appends its sections in display
 * order and hands counted lists to the chart and table helpers. Labels, days and filter values
 * pass through MarkupEscape, while titles, element ids and step names are constants of the program
 * and go in unescaped.
 */
#include "dashboard.h"

#include <algorithm>
#include <cstdio>

#include "markup_escape.h"

namespace services {

namespace {

const char* kStyle =
    "<style>body{font-family:sans-serif;margin:24px;color:#222;background:#fff}"
    "h1{font-size:22px}h2{font-size:17px;margin-top:28px}table{border-collapse:collapse}"
    "td,th{border:1px solid #ccc;padding:4px 8px;text-align:right}th{background:#f2f2f2}"
    "td.l,th.l{text-align:left}form.f input{width:110px;margin-right:8px}"
    ".grid{display:flex;flex-wrap:wrap;gap:32px}</style>";

// A whole of zero has no share, so a dash stands in and the division is never reached. Otherwise
// the result has one decimal: 1 of 3 gives "33.3%". It is not capped at 100, because each step is
// counted from its own reports: 3 of 2 gives "150.0%".
std::string Share(int64_t part, int64_t whole) {
  if (whole <= 0) return "–";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// Horizontal bars, one per (label, count).
// A label cut to fit the chart (at a character boundary), the whole text in
// the element's title.
std::string ChartLabel(const std::string& text) {
  // The limit counts bytes, not characters, so text in a multi-byte script is cut after fewer
  // characters.
  constexpr size_t kMaxBytes = 34;
  if (text.empty()) return "(none)";
  if (text.size() <= kMaxBytes) return MarkupEscape(text);
  // text[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut moves
  // back, so no character is split. With a two-byte character at offsets 33 and 34, the cut moves
  // from 34 to 33 and the character is dropped whole.
  size_t cut = kMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // Cutting comes before escaping, since a cut through escaped text could leave half an entity.
  return "<title>" + MarkupEscape(text) + "</title>" + MarkupEscape(text.substr(0, cut)) + "…";
}

std::string BarChart(const std::string& id, const Counts& counts) {
  if (counts.empty()) return "<p>No reports yet.</p>";
  // Starting at 1 keeps the division below defined when every count is zero.
  int64_t top = 1;
  for (const auto& c : counts) top = std::max(top, c.second);
  // The extra 80 in the total width leaves room for the number printed after the longest bar. The
  // height is 26 for each row plus 8 of margin.
  const int row = 26, label_width = 260, bar_width = 360;
  std::string svg = "<svg id=\"" + id + "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(label_width + bar_width + 80) + "\" height=\"" +
                    std::to_string(row * counts.size() + 8) + "\">";
  int y = 4;
  for (const auto& [label, n] : counts) {
    // Bars are scaled to the largest count: with a top of 20, a count of 5 gets 360 * 5 / 20 = 90
    // pixels. The product is computed in 64 bits because n is an int64_t, and only the quotient is
    // narrowed.
    const int w = static_cast<int>(bar_width * n / top);
    svg += "<text x=\"" + std::to_string(label_width - 6) + "\" y=\"" + std::to_string(y + 17) +
           "\" text-anchor=\"end\" font-size=\"13\">" + ChartLabel(label) + "</text>";
    // A count too small for a whole pixel still shows as a one-pixel bar, and the number beside it
    // is placed with the same minimum.
    svg += "<rect x=\"" + std::to_string(label_width) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" +
           std::to_string(std::max(w, 1)) + "\" height=\"18\" fill=\"#3b7dd8\"/>";
    svg += "<text x=\"" + std::to_string(label_width + std::max(w, 1) + 6) + "\" y=\"" + std::to_string(y + 17) +
           "\" font-size=\"13\">" + std::to_string(n) + "</text>";
    y += row;
  }
  return svg + "</svg>";
}

// Empty counts give a table with only its header row, where BarChart would print a sentence
// instead.
std::string CountsTable(const char* what, const Counts& counts) {
  std::string html = "<table><tr><th class=\"l\">" + std::string(what) + "</th><th>Count</th></tr>";
  for (const auto& [label, n] : counts) {
    html += "<tr><td class=\"l\">" + MarkupEscape(label.empty() ? "(none)" : label) + "</td><td>" + std::to_string(n) +
            "</td></tr>";
  }
  return html + "</table>";
}

std::string Section(const char* title, const std::string& id, const Counts& counts) {
  return "<section><h2>" + std::string(title) + "</h2>" + BarChart(id, counts) + "</section>";
}

}  // namespace

// The form posts the token in the request body, which keeps it out of the address. The alert
// appears only when failed is true.
std::string LoginPage(bool failed) {
  return std::string("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Downloader services: sign "
                     "in</title>") +
         kStyle + "</head><body><h1>Install funnel</h1>" +
         (failed ? "<p role=\"alert\">That token is not right.</p>" : "") +
         "<form method=\"post\" action=\"/login\"><label>Token <input type=\"password\" name=\"token\" "
         "autocomplete=\"current-password\" required></label> <button type=\"submit\">Sign in</button></form>"
         "</body></html>\n";
}

std::string DashboardPage(const FunnelFilter& filter, const Funnel& funnel, const Breakdowns& b) {
  std::string html =
      std::string("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Install funnel</title>") +
      kStyle + "</head><body><h1>Install funnel</h1>";
  // The filter form: a plain GET, no script.
  html += "<form class=\"f\" method=\"get\" action=\"/\">";
  // The pairs point into filter instead of copying its strings. The names become the query
  // parameters of the submitted form, so they must agree with what the route reads.
  const std::pair<const char*, const std::string*> fields[] = {{"from", &filter.from_day},
                                                               {"to", &filter.to_day},
                                                               {"product", &filter.product},
                                                               {"version", &filter.version},
                                                               {"site", &filter.site}};
  for (const auto& [name, value] : fields) {
    // The current value is written back into its field, so the next submission keeps the filter
    // unless the user edits it.
    html += "<label>" + std::string(name) + " <input name=\"" + name + "\" value=\"" + MarkupEscape(*value) + "\"" +
            (std::string(name) == "from" || std::string(name) == "to" ? " placeholder=\"YYYY-MM-DD\"" : "") +
            "></label>";
  }
  html += "<button type=\"submit\">Show</button></form>";

  // The steps, each with its share of the one before.
  html += "<section><h2>Steps</h2><table id=\"funnel\"><tr><th class=\"l\">Step</th><th>Count</th><th>Of the step "
          "before</th><th>Of launches</th></tr>";
  for (int i = 0; i < 6; ++i) {
    // The first row has no step before it and leaves that cell empty. With steps of 200, 150 and
    // 120, the third row shows 80.0% of the step before and 60.0% of launches.
    html += "<tr><td class=\"l\">" + std::string(kStepNames[i]) + "</td><td id=\"step-" + kStepKeys[i] + "\">" +
            std::to_string(funnel.steps[i]) + "</td><td>" + (i ? Share(funnel.steps[i], funnel.steps[i - 1]) : "") +
            "</td><td>" + Share(funnel.steps[i], funnel.steps[0]) + "</td></tr>";
  }
  html += "</table>";
  // The funnel drawn: one bar per step, as wide as its count.
  const int64_t top = std::max<int64_t>(1, *std::max_element(funnel.steps.begin(), funnel.steps.end()));
  html += "<svg id=\"funnel-chart\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"200\">";
  for (int i = 0; i < 6; ++i) {
    // The widest step fills 440 pixels and the others are in proportion to it, whichever step that
    // is; launches need not be the largest.
    const int w = static_cast<int>(440 * funnel.steps[i] / top);
    // Half of the unused width goes on each side, so the bars are centred on x = 390, where the
    // count is written. A width of 220 starts at 280 and ends at 500.
    const int x = 170 + (440 - w) / 2;
    // Six rows of 32 put the last bar at 164 to 190, inside the height of 200. Another step would
    // need a taller drawing.
    const int y = 4 + i * 32;
    html += "<text x=\"160\" y=\"" + std::to_string(y + 19) + "\" text-anchor=\"end\" font-size=\"13\">" +
            kStepNames[i] + "</text><rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
            std::to_string(std::max(w, 2)) + "\" height=\"26\" fill=\"#2e8b57\"/><text x=\"390\" y=\"" +
            std::to_string(y + 19) + "\" text-anchor=\"middle\" font-size=\"13\" fill=\"#000\">" +
            std::to_string(funnel.steps[i]) + "</text>";
  }
  html += "</svg></section>";

  html += Section("Failure endings", "failures-chart", funnel.failures);

  // Per day.
  html += "<section><h2>Per day</h2><table id=\"days\"><tr><th class=\"l\">Day</th>";
  // The header cells follow kStepNames and the cells below follow the array of each day, so both
  // must keep the same step order.
  for (const char* name : kStepNames) html += "<th>" + std::string(name) + "</th>";
  html += "</tr>";
  for (const auto& [day, steps] : funnel.days) {
    html += "<tr><td class=\"l\">" + MarkupEscape(day) + "</td>";
    for (int64_t n : steps) html += "<td>" + std::to_string(n) + "</td>";
    html += "</tr>";
  }
  html += "</table></section>";

  html += "<div class=\"grid\">";
  html += Section("Download times", "download-times-chart", b.download_times);
  html += Section("Download speeds", "speeds-chart", b.speeds);
  html += Section("Languages chosen", "languages-chart", b.languages);
  html += Section("Systems", "systems-chart", b.systems);
  html += "</div>";
  // These tables sit under a heading of launches because their counts come from launch events
  // alone.
  html += "<section><h2>Launches by product, version and site</h2><div class=\"grid\">" +
          CountsTable("Product", b.products) + CountsTable("Version", b.versions) + CountsTable("Site", b.sites) +
          "</div></section>";
  html += "<section><h2>Refused requests</h2>" + CountsTable("Reason", b.refusals) + "</section>";
  html += "<p>The same figures as JSON: <a href=\"/api/funnel\">/api/funnel</a>. "
          "<form method=\"post\" action=\"/logout\" style=\"display:inline\"><button type=\"submit\">Sign out</button>"
          "</form></p></body></html>\n";
  return html;
}

}  // namespace services
