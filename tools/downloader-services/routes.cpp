/*
 * Answers the downloader's requests and the dashboard's. Routes that carry an event parse it,
 * check the sender's rate and hand it to the writer, which holds the request thread until the
 * commit, so a success answer means the event is kept. Bad or too frequent requests on these
 * routes go through Refuse, which counts them without waiting. The dashboard routes check a token
 * or session cookie and read the store directly, past the writer. Bind must come before Listen,
 * which blocks until Stop; the handlers run on pool threads and share the writer and both rate
 * limits.
 */
#include "routes.h"

#include <httplib.h>
#include <sys/socket.h>

#include <iostream>
#include <regex>

#include "dashboard.h"
#include "funnel.h"
#include "request_parsing.h"

namespace services {

namespace {

// The longest request body the server accepts: 65536 bytes.
constexpr size_t kMaxPayload = 64 * 1024;

std::string TransparentGif() {
  static const unsigned char kGif[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff,
      0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c,
      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  // The length is passed because the image contains zero bytes, at which a string built from the
  // pointer alone would end.
  return std::string(reinterpret_cast<const char*>(kGif), sizeof kGif);
}

// Compares text, not parsed addresses: all of 127.x.x.x matches by its prefix, but of the
// IPv4-mapped forms only the one for 127.0.0.1.
bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "::ffff:127.0.0.1";
}

// The client's address: the front end's X-Real-IP when the request came
// from a front end on this machine, else the peer.
std::string ClientAddress(const httplib::Request& request) {
  // A direct peer could write anything in this header and so pick its own rate-limit key; it
  // counts only when the connection itself comes from this machine.
  if (IsLoopback(request.remote_addr) && request.has_header("X-Real-IP")) {
    const std::string real = request.get_header_value("X-Real-IP");
    // A value that is too long or not clean is ignored rather than refused, and the peer's address
    // is used.
    if (real.size() <= 64 && IsCleanText(real)) return real;
  }
  return request.remote_addr;
}

// Walks the Cookie header pair by pair and returns the first match, or "" when there is none. For
// "a=1; b=2" and the name b, the second pair " b=2" loses its space and gives "2". The "=" is part
// of the comparison, so a longer name that starts with `name` does not match.
std::string CookieValue(const httplib::Request& request, const std::string& name) {
  const std::string cookies = request.get_header_value("Cookie");
  size_t start = 0;
  while (start < cookies.size()) {
    size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(start, end - start);
    // After the last pair `end` is the header's size, so this steps past it and ends the loop.
    start = end + 1;
    const size_t first = pair.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    pair = pair.substr(first);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
  }
  return {};
}

// The query fields as the downloader encodes them ("+" for a space); empty
// when the query is malformed.
std::optional<Fields> QueryFields(const httplib::Request& request) {
  // Works on the raw target, so that ParseForm does the decoding and not the library. Without a
  // "?" it parses an empty string. The error text is dropped, as the caller answers with a fixed
  // reason.
  const size_t q = request.target.find('?');
  std::string error;
  return ParseForm(q == std::string::npos ? std::string() : request.target.substr(q + 1), &error,
                   kMaxLongFieldBytes);
}

// This server speaks plain HTTP itself, so only a front end on this machine can report that the
// client came over HTTPS. The answer decides the scheme in softwarelog.txt and the cookie's Secure
// attribute.
bool SecureFront(const httplib::Request& request) {
  return IsLoopback(request.remote_addr) && request.get_header_value("X-Forwarded-Proto") == "https";
}

// The policy lets a page load nothing but its inline styles and send forms only to this server,
// and no site may frame it. A script or image added to the pages would need a change here.
void PageHeaders(httplib::Response& response) {
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace

// The writer's thread starts while the members are built. `server_` is declared last in the class,
// so it is destroyed first, while the writer and the limits its handlers use still exist.
ServicesServer::ServicesServer(Products& products, Store& store, Access& access, Limits limits)
    : products_(products),
      store_(store),
      access_(access),
      limits_(limits),
      writer_(store),
      clients_(limits.client_per_second, limits.client_burst),
      sign_ins_(limits.sign_in_per_second, limits.sign_in_burst),
      server_(std::make_unique<httplib::Server>()) {
  // The library calls this factory when it begins to listen and owns the pool it returns. A thread
  // waiting in Writer::Write serves nobody else, so the pool's size also bounds how many events
  // one commit can gather: 256 by default.
  const int threads = limits_.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server_->set_payload_max_length(kMaxPayload);
  // Small answers on kept-alive connections go out at once, not after the
  // peer's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // A kept-alive connection occupies a pool thread even while idle, so it is dropped after ten
  // quiet seconds; a busy one may carry 10000 requests.
  server_->set_keep_alive_max_count(10000);
  server_->set_keep_alive_timeout(10);
  server_->set_read_timeout(10, 0);
  server_->set_write_timeout(10, 0);
  // Setting this callback replaces the library's own, hence the call to the default options first.
  // It is also where the socket's descriptor becomes known, which Bind needs.
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_socket_ = sock;
  });
  Route();
}

ServicesServer::~ServicesServer() { Stop(); }

int ServicesServer::Bind(const std::string& host, int port) {
  // The two library calls report differently, one with the port or -1, the other with true or
  // false; both become the port or -1 here.
  const int bound = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  // The library listens with a queue of five: a burst of new connections
  // (a front end's pool, clients starting together) would see dropped
  // handshakes, retried a second later or not at all. Listening again on
  // the bound socket only widens its queue.
  if (bound > 0 && listen_socket_ >= 0) ::listen(listen_socket_, SOMAXCONN);
  return bound;
}

// Needs a successful Bind first.
void ServicesServer::Listen() { server_->listen_after_bind(); }

// Makes a running Listen return. The destructor calls it too, so an earlier call by the owner does
// no harm.
void ServicesServer::Stop() {
  if (server_) server_->stop();
}

bool ServicesServer::running() const { return server_->is_running(); }

// A template because the header only declares httplib::Server and knows no request type; the
// request argument serves just to deduce it. The definition can stay here as long as only this
// file calls it. The reason becomes a key of the refusals table, so keep the set of reasons small.
template <typename Request, typename Response>
void ServicesServer::Refuse(const Request&, Response& response, int status, const std::string& reason) {
  ++refused_;
  writer_.CountRefusal(reason);
  response.status = status;
  response.set_content(reason + "\n", "text/plain");
}

// Registers the handlers. They outlive this call, so the helper lambdas below are copied into them
// by [=] and hold nothing local by reference.
void ServicesServer::Route() {
  using httplib::Request;
  using httplib::Response;

  // Stores an event; false (and the answer set) when it was not stored.
  auto store = [this](Event event, Response& response) {
    // Blocks until the event's batch is committed or has failed. Both bad outcomes give 503, but
    // only a full or stopping queue asks the client to retry after a second.
    switch (writer_.Write(std::move(event))) {
      case Writer::Outcome::kStored: return true;
      case Writer::Outcome::kBusy:
        response.status = 503;
        response.set_header("Retry-After", "1");
        response.set_content("busy\n", "text/plain");
        return false;
      case Writer::Outcome::kFailed:
        response.status = 503;
        response.set_content("not stored\n", "text/plain");
        return false;
    }
    return false;
  };
  // The words "client " and "address " keep the two kinds of key apart, so a client id that looks
  // like an address does not share that address's allowance.
  auto allowed = [this](const Request& request, Response& response, const std::string& client) {
    const std::string key = client.empty() ? "address " + ClientAddress(request) : "client " + client;
    if (clients_.Allow(key)) return true;
    Refuse(request, response, 429, "too many requests from one client");
    return false;
  };

  // Parsing comes before the rate check because the client id is inside the hit; a malformed hit
  // therefore uses up no allowance.
  server_->Post("/collect", [=, this](const Request& request, Response& response) {
    std::string error;
    std::optional<Event> event = ParseHit(request.body, NowMs(), &error);
    // Only the part before the first colon is counted, which keeps details of single requests out
    // of the table's keys: "bad field: xyz" is counted as "malformed hit: bad field".
    if (!event) return Refuse(request, response, 400, "malformed hit: " + error.substr(0, error.find(':')));
    if (!allowed(request, response, event->client_id)) return;
    if (store(std::move(*event), response)) response.set_content(TransparentGif(), "image/gif");
  });

  // The web-log service's queries and the update service's configuration
  // query: stored as events, answered as the downloader expects.
  for (const char* path : {"/queryDownloader", "/QueryDownloader", "/AddUserLog", "/ReportLog", "/QueryUser",
                           "/QueryTools"}) {
    // A std::string, so that the comparisons with literals in the handler compare text and not
    // pointers.
    const std::string route = path;
    server_->Get(route, [=, this](const Request& request, Response& response) {
      std::string error;
      const std::optional<Fields> fields = QueryFields(request);
      if (!fields) return Refuse(request, response, 400, "malformed service request");
      const Fields& query = *fields;
      std::optional<Event> event = ParseServiceRequest(route, query, NowMs(), &error);
      if (!event) return Refuse(request, response, 400, "malformed service request");
      if (!allowed(request, response, event->client_id)) return;
      // These are read now because the event is moved away when stored. An absent site or language
      // becomes 0. The array counts from 0, so cd[5] is the column cd6.
      const int64_t downloader = event->downloader_id;
      const int64_t site = event->site.empty() ? 0 : std::stoll(event->site);
      const int64_t language = event->cd[5].empty() ? 0 : std::stoll(event->cd[5]);
      if (!store(std::move(*event), response)) return;
      if (route == "/queryDownloader" || route == "/QueryDownloader") {
        const std::optional<std::string> block = products_.Answer(downloader, site, language);
        // The query was stored above, so one without an answer still leaves an event.
        if (!block) {
          response.status = 404;
          return;
        }
        // The two spellings get the same block and differ only in content type.
        response.set_content(*block, route == "/queryDownloader" ? "text/html" : "text/plain");
      } else if (route == "/QueryUser") {
        // The identity stays the one the machine made.
        const auto guid = query.find("guid");
        response.set_content(guid == query.end() ? "" : guid->second, "text/plain");
      } else if (route == "/QueryTools") {
        response.set_content("<Tools></Tools>", "text/plain");
      } else {
        // Left for /AddUserLog and /ReportLog.
        response.set_content("1", "text/plain");
      }
    });
  }

  // The service-address file names this server as seen by the client.
  server_->Get("/downloads/service/softwarelog.txt", [=, this](const Request& request, Response& response) {
    if (!allowed(request, response, "")) return;
    const std::string host = request.get_header_value("Host");
    // The Host header is repeated in the answer, so its characters are restricted; the brackets
    // admit an IPv6 address with a port. The length is tested first, which also bounds the work of
    // the regular expression.
    if (host.empty() || host.size() > 255 || !std::regex_match(host, std::regex("[A-Za-z0-9.:\\[\\]-]+"))) {
      return Refuse(request, response, 400, "malformed service request");
    }
    response.set_content(std::string(SecureFront(request) ? "https://" : "http://") + host, "text/plain");
  });

  // Stores nothing. Behind a front end on this machine the place is that of X-Real-IP.
  server_->Get("/csv", [=, this](const Request& request, Response& response) {
    if (!allowed(request, response, "")) return;
    response.set_content(products_.Geolocation(ClientAddress(request)), "text/plain");
  });

  // Limited by address, not by client id.
  server_->Post("/api/exception/send", [=, this](const Request& request, Response& response) {
    std::string error;
    std::optional<Event> event = ParseExceptionReport(request.body, NowMs(), &error);
    if (!event) return Refuse(request, response, 400, "malformed exception report");
    if (!allowed(request, response, "")) return;
    if (store(std::move(*event), response)) response.set_content("{\"code\":0}", "application/json");
  });

  // The dashboard, behind the token.
  auto signed_in = [this](const Request& request) {
    // A Bearer header decides alone: with a wrong token in it, a valid cookie is not looked at.
    const std::string authorization = request.get_header_value("Authorization");
    if (authorization.rfind("Bearer ", 0) == 0) return access_.TokenMatches(authorization.substr(7));
    const std::string cookie = CookieValue(request, Access::kCookieName);
    // CookieValue gives "" for a missing cookie, which must not reach the session comparison.
    return !cookie.empty() && access_.SessionMatches(cookie);
  };
  // Fills the caller's filter through pointers, so after a false return it may be half filled and
  // must not be used.
  auto filter_of = [](const Request& request, FunnelFilter& filter) {
    // Static, so the pattern is compiled once and not for each request.
    static const std::regex kDay("[0-9]{4}-[0-9]{2}-[0-9]{2}");
    const std::pair<const char*, std::string*> fields[] = {{"from", &filter.from_day},
                                                           {"to", &filter.to_day},
                                                           {"product", &filter.product},
                                                           {"version", &filter.version},
                                                           {"site", &filter.site}};
    for (const auto& [name, out] : fields) {
      *out = request.get_param_value(name);
      if (out->size() > kMaxFieldBytes || !IsCleanText(*out)) return false;
    }
    // An empty day is let through. The fixed width matters because days are stored as text, and in
    // this shape text order is date order.
    for (const std::string* day : {&filter.from_day, &filter.to_day}) {
      if (!day->empty() && !std::regex_match(*day, kDay)) return false;
    }
    return true;
  };

  server_->Get("/", [=, this](const Request& request, Response& response) {
    PageHeaders(response);
    // A visitor who is not signed in gets the sign-in form with status 200, not an error.
    if (!signed_in(request)) return response.set_content(LoginPage(false), "text/html; charset=utf-8");
    FunnelFilter filter;
    if (!filter_of(request, filter)) {
      response.status = 400;
      return response.set_content("bad filter\n", "text/plain");
    }
    // The store's message goes to the log only; the browser gets a fixed sentence.
    try {
      const Funnel funnel = QueryFunnel(store_, filter);
      const Breakdowns breakdowns = QueryBreakdowns(store_, filter);
      response.set_content(DashboardPage(filter, funnel, breakdowns), "text/html; charset=utf-8");
    } catch (const StoreError& e) {
      std::cerr << "downloader-services: " << e.what() << "\n";
      response.status = 503;
      response.set_content("the store cannot be read now\n", "text/plain");
    }
  });

  server_->Post("/login", [=, this](const Request& request, Response& response) {
    PageHeaders(response);
    // Taken before the token is looked at, so right and wrong attempts both use the address's
    // allowance.
    if (!sign_ins_.Allow(ClientAddress(request))) {
      response.status = 429;
      return response.set_content(LoginPage(true), "text/html; charset=utf-8");
    }
    std::string error;
    const std::optional<Fields> form = ParseForm(request.body, &error);
    // Without a form this is an empty iterator that must not be compared; the test of `form` comes
    // first in the next condition for that reason.
    const auto token = form ? form->find("token") : Fields::const_iterator();
    if (!form || token == form->end() || !access_.TokenMatches(token->second)) {
      response.status = 401;
      return response.set_content(LoginPage(true), "text/html; charset=utf-8");
    }
    // The cookie holds the session value, not the token. Secure is added only behind HTTPS, since
    // a browser would drop such a cookie over plain HTTP.
    response.set_header("Set-Cookie", std::string(Access::kCookieName) + "=" + access_.session() +
                                          "; Path=/; HttpOnly; SameSite=Strict" +
                                          (SecureFront(request) ? "; Secure" : ""));
    // Status 303 makes the browser fetch the page with GET, so a reload does not send the token
    // again.
    response.set_redirect("/", 303);
  });

  server_->Post("/logout", [](const Request&, Response& response) {
    PageHeaders(response);
    // Max-Age=0 makes the browser delete the cookie; the name and path must match those set at
    // sign-in.
    response.set_header("Set-Cookie",
                        std::string(Access::kCookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    response.set_redirect("/", 303);
  });

  server_->Get("/api/funnel", [=, this](const Request& request, Response& response) {
    response.set_header("Cache-Control", "no-store");
    // Meant for programs: a 401 in JSON instead of the sign-in form.
    if (!signed_in(request)) {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Bearer");
      return response.set_content("{\"error\":\"unauthorized\"}\n", "application/json");
    }
    FunnelFilter filter;
    if (!filter_of(request, filter)) {
      response.status = 400;
      return response.set_content("{\"error\":\"bad filter\"}\n", "application/json");
    }
    try {
      response.set_content(FunnelJson(filter, QueryFunnel(store_, filter)), "application/json");
    } catch (const StoreError& e) {
      std::cerr << "downloader-services: " << e.what() << "\n";
      response.status = 503;
      response.set_content("{\"error\":\"store\"}\n", "application/json");
    }
  });

  // Does not touch the store, so "ok" says only that the server answers.
  server_->Get("/healthz", [](const Request&, Response& response) { response.set_content("ok\n", "text/plain"); });
}

}  // namespace services
