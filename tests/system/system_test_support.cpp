#include "system_test_support.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace system_test {

using namespace std::chrono_literals;

ProbeReport ReadProbe(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ProbeReport report;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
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
  path_.emplace("PATH", bin + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin"));
  out_.emplace("PROBE_OUT", report_);
}

PrivateSessionBus::PrivateSessionBus(const testing_support::TempDir& dir)
    : address_("unix:path=" + dir.File("bus")) {
  platform::SpawnRequest request;
  request.application = "dbus-daemon";
  request.search_path = true;
  request.arguments = {"--session", "--nofork", "--nopidfile", "--address=" + address_};
  auto started = platform::Spawn(request);
  if (!started.process) return;
  daemon_.emplace(std::move(*started.process));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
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

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FakeFileManager::State*>(data);
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &startup);
    const gchar* uri = nullptr;
    std::lock_guard<std::mutex> lock(state->mutex);
    while (g_variant_iter_next(iter, "&s", &uri)) state->shown.emplace_back(uri);
    g_variant_iter_free(iter);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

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
      ok_ = answer == 1 && state_->registration != 0;
      g_variant_unref(reply);
    }
  } else {
    g_error_free(error);
  }
  g_main_context_pop_thread_default(state_->context);
  state_->thread = std::thread([state = state_] {
    g_main_context_push_thread_default(state->context);
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
}

FakeFileManager::~FakeFileManager() {
  g_main_loop_quit(state_->loop);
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
