/*
 * Stands in for the desktop services that the system utility tests talk to, so that no real
 * opener, session bus, file manager or proxy is needed. Each helper does its setup in its
 * constructor, and most undo it in their destructor. The bus and the file manager report a failed
 * setup through ok(), while the proxy throws. The file manager and the proxy each run a thread of
 * their own and hand their records to the test as copies taken under a mutex. A file manager needs
 * the address of a bus that is already listening.
 */
#include "system_test_support.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace system_test {

using namespace std::chrono_literals;

// Polls every 5 ms until the file exists. If it does not appear in time the stream fails to open,
// the loop reads nothing and the caller gets an empty report, whose value() then gives
// "<missing>".
ProbeReport ReadProbe(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ProbeReport report;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may hold more of them: "arg=--a=b" gives the key "arg"
    // and the value "--a=b". Lines without '=' are skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    // Arguments may repeat and keep their order in the list. For other keys a later line replaces
    // an earlier one.
    if (key == "arg") {
      report.args.push_back(value);
    } else {
      report.values[key] = value;
    }
  }
  return report;
}

FakeOpener::FakeOpener(const testing_support::TempDir& dir) : report_(dir.File("opener.txt")) {
  const std::string bin = dir.File("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(CHILD_PROBE, bin + "/xdg-open");
  const char* old_path = std::getenv("PATH");
  // The probe's folder goes in front so that it is found before a real xdg-open, and the old PATH
  // stays behind it for other programs.
  path_.emplace("PATH", bin + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin"));
  out_.emplace("PROBE_OUT", report_);
}

// The socket lies in the caller's folder, which keeps the tests off the user's own session bus. If
// the daemon can't be started, daemon_ stays empty and ok_ stays false.
PrivateSessionBus::PrivateSessionBus(const testing_support::TempDir& dir)
    : address_("unix:path=" + dir.File("bus")) {
  platform::SpawnRequest request;
  request.application = "dbus-daemon";
  request.search_path = true;
  // With --nofork the daemon stays the process that was spawned, so Kill and Wait in the
  // destructor reach it and not a parent that has already ended.
  request.arguments = {"--session", "--nofork", "--nopidfile", "--address=" + address_};
  auto started = platform::Spawn(request);
  if (!started.process) return;
  daemon_.emplace(std::move(*started.process));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The daemon creates the socket file when it starts to listen, so its appearance is the sign
  // that clients may connect.
  while (!std::filesystem::exists(dir.File("bus")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ok_ = std::filesystem::exists(dir.File("bus"));
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_) {
    daemon_->Kill();
    daemon_->Wait(10s);
  }
}

// Shared by the test's thread and the loop's thread. The mutex guards only shown; the other fields
// are set up before the thread starts and torn down after it is joined.
struct FakeFileManager::State {
  std::mutex mutex;
  std::vector<std::string> shown;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  std::thread thread;
};

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

// Runs on the loop's thread. GDBus checks a call's arguments against kInterface before it gets
// here, so the format string below must agree with the types declared there.
void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FakeFileManager::State*>(data);
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    // "as" allocates an iterator that must be freed, while "&s" only borrows from parameters. The
    // uris are therefore copied into shown.
    g_variant_get(parameters, "(as&s)", &iter, &startup);
    const gchar* uri = nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    while (g_variant_iter_next(iter, "&s", &uri)) state->shown.emplace_back(uri);
    g_variant_iter_free(iter);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

// The private context must be the thread's default while the object is registered, because GDBus
// delivers calls to the context that was the default then. The loop's thread later runs that same
// context.
FakeFileManager::FakeFileManager(const std::string& bus_address)
    : state_(std::make_shared<State>()) {
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  g_main_context_push_thread_default(state_->context);
  GError* error = nullptr;
  state_->connection = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (state_->connection != nullptr) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name on the
    // bus finds the object behind it.
    state_->registration = g_dbus_connection_register_object(
        state_->connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
        state_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      // An answer of 1 means this connection is now the primary owner of the name. A failed call
      // or a timeout of 5 s leaves reply null and ok_ false.
      ok_ = answer == 1 && state_->registration != 0;
      g_variant_unref(reply);
    }
  } else {
    g_error_free(error);
  }
  g_main_context_pop_thread_default(state_->context);
  // The thread starts even when the connection failed, so the destructor can quit and join without
  // a special case. The lambda holds its own reference to the state.
  state_->thread = std::thread([state = state_] {
    g_main_context_push_thread_default(state->context);
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
}

FakeFileManager::~FakeFileManager() {
  g_main_loop_quit(state_->loop);
  // After the join no OnCall can be running, so the object, the connection and the loop can be
  // taken down in turn.
  state_->thread.join();
  if (state_->connection != nullptr) {
    if (state_->registration != 0) {
      g_dbus_connection_unregister_object(state_->connection, state_->registration);
    }
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
  }
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::vector<std::string> FakeFileManager::shown() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->shown;
}

}  // namespace system_test

// ---- Forward proxy ------------------------------------------------------

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace system_test {

// The port is left at 0, so the kernel picks a free one and getsockname reads it back for port().
// The thread starts last, once both descriptors it polls exist.
ForwardProxy::ForwardProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("proxy socket failed");
  }
  port_ = ntohs(address.sin_port);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

// The write makes stop_ readable and wakes the poll in Serve. The descriptors are closed only
// after the join, as the thread uses them until then.
ForwardProxy::~ForwardProxy() {
  const uint64_t one = 1;
  if (::write(stop_, &one, sizeof one) < 0) {
    // The thread then ends with the process.
  }
  thread_.join();
  ::close(stop_);
  ::close(listener_);
}

std::vector<std::string> ForwardProxy::RequestLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Relay runs on this same thread, so a stop is noticed only between two connections.
void ForwardProxy::Serve() {
  while (true) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Relay(client);
    ::close(client);
  }
}

namespace {

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
// away into a false result instead of a SIGPIPE that would end the test program.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void ForwardProxy::Relay(int client) {
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  const size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the line is parsed, so a request that is not relayed, such as a CONNECT,
    // still shows up in RequestLines().
    lines_.push_back(line);
  }
  // "GET http://127.0.0.1:PORT/path HTTP/1.1"
  const size_t scheme = line.find("http://");
  if (scheme == std::string::npos) return;
  const size_t host_start = scheme + 7;
  const size_t path_start = line.find('/', host_start);
  const size_t version = line.rfind(' ');
  if (path_start == std::string::npos || version == std::string::npos || version < path_start) return;
  const std::string authority = line.substr(host_start, path_start - host_start);
  const size_t colon = authority.rfind(':');
  const int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
  std::string request = line.substr(0, scheme) + line.substr(path_start, version - path_start) +
                        line.substr(version) + "\r\n";
  size_t at = line_end + 2;
  while (true) {
    const size_t next = head.find("\r\n", at);
    if (next == std::string::npos || next == at) break;
    const std::string header = head.substr(at, next - at);
    at = next + 2;
    const std::string lower = [&] {
      std::string l = header;
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }();
    // Both headers concern only the client's link to the proxy. Leaving them out makes the
    // "Connection: close" added below the only one the origin sees.
    if (lower.rfind("proxy-connection:", 0) == 0 || lower.rfind("connection:", 0) == 0) continue;
    request += header + "\r\n";
  }
  request += "Connection: close\r\n\r\n";

  const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The host in the request is not looked up: the origin is always on the loopback address, and
  // only the port is taken from the line.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (origin < 0 || ::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !SendAll(origin, request)) {
    if (origin >= 0) ::close(origin);
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // Copies until the origin closes, which the "Connection: close" sent above asks for. With a
  // connection kept open this loop would go on waiting after the answer.
  while (true) {
    const ssize_t n = ::recv(origin, buffer, sizeof buffer, 0);
    if (n <= 0 || !SendAll(client, std::string_view(buffer, static_cast<size_t>(n)))) break;
  }
  ::close(origin);
}

}  // namespace system_test
