// A TCP relay that makes a loopback server look like a distant one: every
// chunk is held back by a one-way delay in each direction, a new connection
// pays the handshake's round trip, and an optional rate cap shared by all
// connections stands for the bottleneck link. Used by bench/wan.sh.
//
//   latency_proxy --listen 127.0.0.1:PORT --upstream 127.0.0.1:PORT
//                 --delay-ms D [--rate-mbit R] [--window-kib W] [--port-file F]
//
// What it does not emulate: loss, slow start and a sender's congestion
// window. A connection's throughput is bounded by the rate cap and by its
// window (the bytes it may hold in the delay line) divided by the delay.
// With a cap, the link also has a buffer of one round trip's worth of data
// shared by all connections, as a router's queue would be: beyond it the
// proxy stops reading, so a new request's answer queues behind at most a
// round trip of other connections' data, not behind all of their windows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// Small enough that the rate cap releases data smoothly, large enough that a
// 500 Mbit/s link costs about a thousand reads and writes a second.
constexpr size_t kChunkBytes = 64 * 1024;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Options {
  sockaddr_in listen{};
  sockaddr_in upstream{};
  Duration delay{};
  double rate_bytes_per_second = 0;  // 0: no cap
  size_t window_bytes = 0;           // per connection and direction
  std::string port_file;
};

// A plain number ("40", "0.5"), read the same in every locale. (A stream,
// not from_chars: older standard libraries have no floating-point from_chars.)
std::optional<double> ParseNumber(std::string_view text) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) {
    return std::nullopt;
  }
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  double value = 0;
  if (!(in >> value) || in.peek() != std::char_traits<char>::eof() || !(value >= 0)) return std::nullopt;
  return value;
}

std::optional<sockaddr_in> ParseAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  const std::string host(text.substr(0, colon));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  unsigned port = 0;
  const std::string_view port_text = text.substr(colon + 1);
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
  Options options;
  bool have_listen = false, have_upstream = false, have_delay = false;
  std::optional<double> window_kib;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) {
      *error = "missing value after " + std::string(name);
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    const auto bad = [&] {
      *error = "bad value for " + std::string(name) + ": " + std::string(value);
      return std::nullopt;
    };
    if (name == "--listen" || name == "--upstream") {
      auto address = ParseAddress(value);
      if (!address) return bad();
      (name == "--listen" ? options.listen : options.upstream) = *address;
      (name == "--listen" ? have_listen : have_upstream) = true;
    } else if (name == "--delay-ms") {
      auto ms = ParseNumber(value);
      if (!ms || *ms > 60000) return bad();
      options.delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(*ms));
      have_delay = true;
    } else if (name == "--rate-mbit") {
      auto mbit = ParseNumber(value);
      if (!mbit || *mbit == 0) return bad();
      options.rate_bytes_per_second = *mbit * 1e6 / 8;
    } else if (name == "--window-kib") {
      window_kib = ParseNumber(value);
      if (!window_kib || *window_kib < 1) return bad();
    } else if (name == "--port-file") {
      options.port_file = value;
    } else {
      *error = "unknown option " + std::string(name);
      return std::nullopt;
    }
  }
  if (!have_listen || !have_upstream || !have_delay) {
    *error = "--listen, --upstream and --delay-ms are required";
    return std::nullopt;
  }
  if (window_kib) {
    options.window_bytes = static_cast<size_t>(*window_kib * 1024);
  } else {
    // Twice the link's bandwidth-delay product never limits one connection
    // below the cap; without a cap, assume a fast local network.
    const double rate = options.rate_bytes_per_second > 0 ? options.rate_bytes_per_second : 10e9 / 8;
    const double seconds = std::chrono::duration<double>(options.delay).count();
    options.window_bytes = static_cast<size_t>(rate * seconds * 2) + (1 << 20);
  }
  return options;
}

// The rate cap of one direction, shared by every connection.
class TokenBucket {
 public:
  explicit TokenBucket(double rate) : rate_(rate), burst_(kChunkBytes + rate * 0.002), tokens_(burst_) {}
  bool capped() const { return rate_ > 0; }
  // Whether a write may start now; when not, *ready says when it may.
  bool MayWrite(Time now, Time* ready) {
    if (!capped()) return true;
    Refill(now);
    if (tokens_ > 0) return true;
    *ready = now + std::chrono::duration_cast<Duration>(std::chrono::duration<double>((1 - tokens_) / rate_));
    return false;
  }
  // A write may overdraw the bucket by one chunk; the next ones wait for it.
  void Spend(size_t bytes) {
    if (capped()) tokens_ -= static_cast<double>(bytes);
  }

 private:
  void Refill(Time now) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    tokens_ = std::min(burst_, tokens_ + seconds * rate_);
  }
  double rate_;
  double burst_;
  double tokens_;
  Time last_ = Clock::now();
};

// The bottleneck of one direction: its rate, and the bytes all connections
// hold in its delay line and queue. Reading pauses at `high` and resumes at
// `low`, far enough apart that the pause changes few sockets' interest.
struct Link {
  explicit Link(const Options& options) : bucket(options.rate_bytes_per_second) {
    if (!bucket.capped()) return;
    const double in_flight = options.rate_bytes_per_second * std::chrono::duration<double>(options.delay).count();
    // Resuming with a round trip still queued keeps the link busy until the
    // newly read data has crossed the delay line.
    low = static_cast<size_t>(in_flight * 2) + (512 << 10);
    high = static_cast<size_t>(in_flight * 3) + (1 << 20);
  }
  TokenBucket bucket;
  size_t queued = 0;
  size_t low = SIZE_MAX, high = SIZE_MAX;
  bool full = false;
};

struct Chunk {
  Time due;
  std::vector<char> bytes;  // empty: the source's end of stream
  size_t sent = 0;
};

// One socket of a connection and what the loop waits for on it.
struct Endpoint {
  Fd fd;
  uint32_t registered = 0;  // the events epoll watches; 0: not in epoll
  bool write_blocked = false;
};

// Bytes travelling from one endpoint to the other through the delay line.
struct Flow {
  std::deque<Chunk> queue;
  size_t queued_bytes = 0;
  bool source_ended = false;   // end of stream read (or the source failed)
  bool delivered_end = false;  // the destination's write side was shut down
};

struct Connection {
  uint64_t id = 0;
  Time accepted;
  bool connecting = true;  // the upstream connect() has not completed
  Endpoint client, upstream;
  Flow to_upstream, to_client;
  bool dead = false;
};

enum class Direction { kToUpstream, kToClient };

class Proxy {
 public:
  explicit Proxy(Options options)
      : options_(std::move(options)),
        to_upstream_link_(options_),
        to_client_link_(options_) {}

  bool Start(std::string* error);
  int Run();

 private:
  // epoll keys: a connection's sockets are (id << 1) and (id << 1 | 1), so
  // ids start where they cannot meet the listener's, signals' or timer's key.
  static constexpr uint64_t kListenKey = 0, kSignalKey = 1, kTimerKey = 2, kFirstConnection = 4;

  void Accept(Time now);
  void HandleEvent(uint64_t key, uint32_t events, Time now);
  void ReadInto(Connection& c, Direction d, Time now);
  // Writes every due chunk the links allow, in order of due time across
  // connections; returns when the loop must wake up next.
  std::optional<Time> Release(Direction d, Time now);
  bool WriteHead(Connection& c, Direction d);
  void UpdateInterest(Connection& c);
  void SetInterest(Endpoint& e, uint64_t key, uint32_t events);
  void Drop(Connection& c, bool reset);
  void ArmTimer(std::optional<Time> when);

  Flow& FlowOf(Connection& c, Direction d) { return d == Direction::kToUpstream ? c.to_upstream : c.to_client; }
  Endpoint& SourceOf(Connection& c, Direction d) { return d == Direction::kToUpstream ? c.client : c.upstream; }
  Endpoint& DestinationOf(Connection& c, Direction d) {
    return d == Direction::kToUpstream ? c.upstream : c.client;
  }
  Link& LinkOf(Direction d) { return d == Direction::kToUpstream ? to_upstream_link_ : to_client_link_; }
  void Queued(Direction d, size_t bytes);
  void Dequeued(Direction d, size_t bytes);

  Options options_;
  Fd epoll_, listener_, signals_, timer_;
  std::optional<Time> armed_;
  Link to_upstream_link_, to_client_link_;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  uint64_t next_id_ = kFirstConnection;
  std::vector<char> scratch_ = std::vector<char>(kChunkBytes);
  bool stopping_ = false;
};

bool Proxy::Start(std::string* error) {
  const auto fail = [&](const char* what) {
    *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  epoll_ = Fd(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) return fail("epoll_create1");
  listener_ = Fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) return fail("socket");
  const int on = 1;
  setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&options_.listen), sizeof options_.listen) != 0)
    return fail("bind");
  if (listen(listener_.get(), 1024) != 0) return fail("listen");

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signals_ = Fd(signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_.valid()) return fail("signalfd");
  timer_ = Fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer_.valid()) return fail("timerfd_create");

  for (auto [fd, key] : {std::pair{listener_.get(), kListenKey}, std::pair{signals_.get(), kSignalKey},
                         std::pair{timer_.get(), kTimerKey}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return fail("epoll_ctl");
  }

  if (!options_.port_file.empty()) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    // Written aside and renamed, so whoever waits for the file never reads half of it.
    const std::string partial = options_.port_file + ".partial";
    std::ofstream(partial) << ntohs(bound.sin_port) << "\n";
    if (std::rename(partial.c_str(), options_.port_file.c_str()) != 0) return fail("port file");
  }
  return true;
}

int Proxy::Run() {
  std::vector<epoll_event> events(64);
  while (!stopping_) {
    const Time now = Clock::now();
    std::optional<Time> wake;
    for (Direction d : {Direction::kToUpstream, Direction::kToClient}) {
      auto when = Release(d, now);
      if (when && (!wake || *when < *wake)) wake = when;
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      it = it->second->dead ? connections_.erase(it) : std::next(it);
    }
    ArmTimer(wake);
    const int n = epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
    if (n < 0 && errno != EINTR) {
      std::perror("epoll_wait");
      return 1;
    }
    const Time after = Clock::now();
    for (int i = 0; i < n; ++i) HandleEvent(events[i].data.u64, events[i].events, after);
  }
  return 0;
}

void Proxy::ArmTimer(std::optional<Time> when) {
  if (when == armed_) return;
  armed_ = when;
  itimerspec spec{};
  if (when) {
    // steady_clock is CLOCK_MONOTONIC on Linux, so its count is the timer's absolute time.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count();
    spec.it_value.tv_sec = std::max<int64_t>(ns, 1) / 1000000000;
    spec.it_value.tv_nsec = std::max<int64_t>(ns, 1) % 1000000000;
  }
  timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void Proxy::HandleEvent(uint64_t key, uint32_t events, Time now) {
  if (key == kListenKey) return Accept(now);
  if (key == kSignalKey) {
    stopping_ = true;
    return;
  }
  if (key == kTimerKey) {
    uint64_t expirations = 0;
    [[maybe_unused]] auto got = read(timer_.get(), &expirations, sizeof expirations);
    armed_.reset();
    return;
  }
  auto it = connections_.find(key >> 1);
  if (it == connections_.end() || it->second->dead) return;
  Connection& c = *it->second;
  const bool is_upstream = key & 1;
  Endpoint& e = is_upstream ? c.upstream : c.client;
  if (is_upstream && c.connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(e.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    // A refused upstream looks to the client like a server that reset the connection.
    if (error != 0) return Drop(c, true);
    c.connecting = false;
  } else if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
    // After an error the next write tells what happened.
    e.write_blocked = false;
  }
  if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
    ReadInto(c, is_upstream ? Direction::kToClient : Direction::kToUpstream, now);
  }
  if (!c.dead) UpdateInterest(c);
}

void Proxy::Accept(Time now) {
  for (;;) {
    Fd client(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client.valid()) return;  // EAGAIN, or a connection gone before we took it
    Fd upstream(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!upstream.valid()) continue;
    // Delays are the proxy's business: Nagle's wait for an ACK would add its own.
    const int on = 1;
    setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(upstream.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(upstream.get(), reinterpret_cast<const sockaddr*>(&options_.upstream), sizeof options_.upstream) != 0 &&
        errno != EINPROGRESS) {
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->id = next_id_++;
    c->accepted = now;
    c->client.fd = std::move(client);
    c->upstream.fd = std::move(upstream);
    Connection& ref = *c;
    connections_.emplace(c->id, std::move(c));
    UpdateInterest(ref);
  }
}

void Proxy::ReadInto(Connection& c, Direction d, Time now) {
  Flow& flow = FlowOf(c, d);
  Endpoint& source = SourceOf(c, d);
  // What the client sends leaves only once the emulated handshake is over.
  const Time start = d == Direction::kToUpstream ? std::max(now, c.accepted + 2 * options_.delay) : now;
  const Time due = start + options_.delay;
  if (flow.source_ended || flow.queued_bytes >= options_.window_bytes || LinkOf(d).full) return;
  // One read per wake-up: the loop comes back while the socket stays
  // readable, and connections ready together share the link's buffer fairly.
  const ssize_t got = read(source.fd.get(), scratch_.data(), scratch_.size());
  if (got > 0) {
    // Sized to what arrived, so the window bounds memory as well as bytes.
    flow.queue.push_back(Chunk{due, std::vector<char>(scratch_.data(), scratch_.data() + got)});
    flow.queued_bytes += static_cast<size_t>(got);
    Queued(d, static_cast<size_t>(got));
    return;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got < 0) return Drop(c, true);
  flow.source_ended = true;
  flow.queue.push_back(Chunk{due, {}});
}

void Proxy::Queued(Direction d, size_t bytes) {
  Link& link = LinkOf(d);
  link.queued += bytes;
  if (link.full || link.queued < link.high) return;
  link.full = true;
  for (auto& [id, c] : connections_) UpdateInterest(*c);
}

void Proxy::Dequeued(Direction d, size_t bytes) {
  Link& link = LinkOf(d);
  link.queued -= bytes;
  if (!link.full || link.queued > link.low) return;
  link.full = false;
  for (auto& [id, c] : connections_) UpdateInterest(*c);
}

std::optional<Time> Proxy::Release(Direction d, Time now) {
  TokenBucket& link = LinkOf(d).bucket;
  std::optional<Time> wake;
  for (;;) {
    // The connection whose head chunk has waited longest goes first.
    Connection* next = nullptr;
    for (auto& [id, c] : connections_) {
      Flow& flow = FlowOf(*c, d);
      if (c->dead || flow.queue.empty()) continue;
      if (DestinationOf(*c, d).write_blocked || (d == Direction::kToUpstream && c->connecting)) continue;
      const Time due = flow.queue.front().due;
      if (due > now) {
        if (!wake || due < *wake) wake = due;
        continue;
      }
      if (!next || due < FlowOf(*next, d).queue.front().due) next = c.get();
    }
    if (!next) return wake;
    Time ready = now;
    if (!FlowOf(*next, d).queue.front().bytes.empty() && !link.MayWrite(now, &ready)) {
      return wake && *wake < ready ? wake : ready;
    }
    if (!WriteHead(*next, d)) UpdateInterest(*next);
  }
}

// Writes (part of) the head chunk of one flow; false when the destination
// cannot take more now or the connection ended.
bool Proxy::WriteHead(Connection& c, Direction d) {
  Flow& flow = FlowOf(c, d);
  Endpoint& destination = DestinationOf(c, d);
  Chunk& head = flow.queue.front();
  if (head.bytes.empty()) {
    shutdown(destination.fd.get(), SHUT_WR);
    flow.queue.pop_front();
    flow.delivered_end = true;
    if (c.to_upstream.delivered_end && c.to_client.delivered_end) Drop(c, false);
    return false;
  }
  const ssize_t wrote =
      send(destination.fd.get(), head.bytes.data() + head.sent, head.bytes.size() - head.sent, MSG_NOSIGNAL);
  if (wrote < 0) {
    if (errno == EAGAIN || errno == EINTR) {
      destination.write_blocked = true;
      return false;
    }
    Drop(c, true);
    return false;
  }
  LinkOf(d).bucket.Spend(static_cast<size_t>(wrote));
  head.sent += static_cast<size_t>(wrote);
  if (head.sent < head.bytes.size()) return true;
  const bool was_full = flow.queued_bytes >= options_.window_bytes;
  flow.queued_bytes -= head.bytes.size();
  Dequeued(d, head.bytes.size());
  flow.queue.pop_front();
  return !was_full;  // a flow that had stopped reading needs its interest back
}

void Proxy::UpdateInterest(Connection& c) {
  if (c.dead) return;
  const auto wants_read = [&](Direction d) {
    const Flow& flow = FlowOf(c, d);
    return !flow.source_ended && flow.queued_bytes < options_.window_bytes && !LinkOf(d).full;
  };
  uint32_t client = 0, upstream = 0;
  if (wants_read(Direction::kToUpstream)) client |= EPOLLIN;
  if (c.client.write_blocked) client |= EPOLLOUT;
  if (c.connecting || c.upstream.write_blocked) upstream |= EPOLLOUT;
  if (!c.connecting && wants_read(Direction::kToClient)) upstream |= EPOLLIN;
  SetInterest(c.client, c.id << 1, client);
  SetInterest(c.upstream, (c.id << 1) | 1, upstream);
}

// A socket with nothing to wait for leaves epoll, or a hang-up that epoll
// always reports would wake the loop again and again until the flow drains.
void Proxy::SetInterest(Endpoint& e, uint64_t key, uint32_t events) {
  if (events == e.registered) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  const int op = events == 0 ? EPOLL_CTL_DEL : e.registered == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  epoll_ctl(epoll_.get(), op, e.fd.get(), &event);
  e.registered = events;
}

// Closing with reset makes the peer see the failure instead of a clean end.
void Proxy::Drop(Connection& c, bool reset) {
  if (c.dead) return;
  c.dead = true;
  Dequeued(Direction::kToUpstream, std::exchange(c.to_upstream.queued_bytes, 0));
  Dequeued(Direction::kToClient, std::exchange(c.to_client.queued_bytes, 0));
  for (Endpoint* e : {&c.client, &c.upstream}) {
    if (reset) {
      const linger abort{1, 0};
      setsockopt(e->fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    e->fd.Reset();  // closing removes it from epoll
    e->registered = 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = ParseOptions(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr,
                 "latency_proxy: %s\nusage: latency_proxy --listen HOST:PORT --upstream HOST:PORT --delay-ms MS "
                 "[--rate-mbit MBIT] [--window-kib KIB] [--port-file FILE]\n",
                 error.c_str());
    return 2;
  }
  Proxy proxy(std::move(*options));
  if (!proxy.Start(&error)) {
    std::fprintf(stderr, "latency_proxy: %s\n", error.c_str());
    return 1;
  }
  return proxy.Run();
}
