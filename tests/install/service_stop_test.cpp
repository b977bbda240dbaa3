// Stopping a related product's service over a real D-Bus: a private bus
// daemon with a stand-in service manager on it (the system bus address is
// pointed at the private bus for the test).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/system_service.h"
#include "test_support.h"

// Runs platform::StopService against units whose behaviour the test scripts one by one, and checks
// both its answer and how many stop requests reached the bus. FakeManager answers on a thread with
// its own GLib main loop, while the test thread fills the unit table, so a mutex guards the table.
// The order of set-up matters: the daemon must have its socket before the manager connects, and
// the environment variable must be set before StopService is called. The objects are locals
// declared in that order, so they are torn down in reverse, with the daemon ending after its
// clients.
extern char** environ;

namespace {

using platform::ServiceStopResult;

// A bus daemon of its own, on a socket in a test folder.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& folder) {
    address_ = "unix:path=" + folder + "/bus";
    std::string address_arg = "--address=" + address_;
    // posix_spawnp wants writable char pointers and a null at the end. With --nofork the spawned
    // process stays the daemon itself, so pid_ is the right process to signal and wait for later.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    address_arg.data(), nullptr};
    // The result is an error number, not -1 with errno. Setting pid_ to -1 makes ok() false, skips
    // the wait below and keeps the destructor from signalling anything.
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // The socket file appearing is the sign that the daemon listens. The wait is bounded at 400
    // tries of 5 ms, about two seconds, and ends quietly when the file never appears.
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
      if (::access((folder + "/bus").c_str(), F_OK) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// The parts of systemd's manager the downloader asks for.
class FakeManager {
 public:
  // One scripted unit. With state "active" and polls_until_stopped 2, the first two reads after a
  // stop still give "active" and the third gives "inactive".
  struct Unit {
    std::string state;         // ActiveState; empty: the property cannot be read
    bool refuse_stop = false;
    int polls_until_stopped = 0;  // reads of the state after a stop before it is "inactive"; -1 never
    bool stop_requested = false;
  };

  explicit FakeManager(const std::string& address)
      : address_(address), node_(g_dbus_node_info_new_for_xml(kIntrospection, nullptr)) {
    // The thread starts in the constructor's body, not in the initializer list, because Serve()
    // uses members declared after thread_, such as the mutex and the condition variable, which
    // must exist by then.
    thread_ = std::thread([this] { Serve(); });
    std::unique_lock<std::mutex> lock(mutex_);
    ready_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return ready_; });
  }
  ~FakeManager() {
    // The loop is told to end first, then the thread is joined, and only then is node_ released,
    // since Introspect() reads it on that thread.
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_node_info_unref(node_);
  }
  void SetUnit(const std::string& name, Unit unit) {
    std::lock_guard<std::mutex> lock(mutex_);
    units_[name] = unit;
  }
  int stops() const { return stops_.load(); }
  bool ready() const { return ready_; }

 private:
  static std::string PathOf(const std::string& unit) {
    std::string path = "/org/freedesktop/systemd1/unit/";
    // D-Bus object paths allow no dot, so "Running.service" becomes "Running_2eservice", 2e being
    // the hexadecimal code of the dot. A dot is the one character in this test's unit names that
    // needs the escape.
    for (char c : unit) path += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : "_2e";
    return path;
  }

  static void OnCall(GDBusConnection*, const gchar*, const gchar* object_path, const gchar* interface,
                     const gchar* method, GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeManager*>(self)->Handle(object_path, interface, method, args, invocation);
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*,
                                 const gchar* property, GError** error, gpointer self) {
    return static_cast<FakeManager*>(self)->State(object_path, property, error);
  }

  // Finds the unit by building each name's path again and comparing. An unknown path, another
  // property or a unit with an empty state all fall through to the D-Bus error below, which is how
  // "Unreadable" is played.
  GVariant* State(const std::string& object_path, const std::string& property, GError** error) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, unit] : units_) {
      if (PathOf(name) != object_path || property != "ActiveState" || unit.state.empty()) continue;
      // Reads count down only after a stop was accepted, so reading the state beforehand uses up
      // none of them. A count of -1 skips this block, and the unit keeps its first state for good.
      if (unit.stop_requested && unit.polls_until_stopped >= 0) {
        if (unit.polls_until_stopped == 0) unit.state = "inactive";
        else --unit.polls_until_stopped;
      }
      return g_variant_new_string(unit.state.c_str());
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "state not readable");
    return nullptr;
  }

  void Handle(const std::string&, const std::string&, const std::string& method, GVariant* args,
              GDBusMethodInvocation* invocation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (method == "GetUnit" || method == "StopUnit") {
      // The & in the format strings borrows the text from args instead of copying it, so name and
      // mode are not freed and hold only while args does.
      const gchar* name = nullptr;
      if (method == "GetUnit") {
        g_variant_get(args, "(&s)", &name);
      } else {
        const gchar* mode = nullptr;
        g_variant_get(args, "(&s&s)", &name, &mode);
      }
      auto it = units_.find(name);
      if (it == units_.end()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.systemd1.NoSuchUnit", "not loaded");
        return;
      }
      if (method == "StopUnit") {
        // Counted before the refusal check, so a refused stop is counted too. The expected totals
        // in the test rely on this.
        ++stops_;
        if (it->second.refuse_stop) {
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "no");
          return;
        }
        // The stop is only noted here. The reply names a job at once, as systemd does, and the
        // state changes later through the reads in State().
        it->second.stop_requested = true;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/freedesktop/systemd1/job/1"));
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", PathOf(name).c_str()));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
  }

  // Answers every unit's path (a subtree below the manager's).
  static gchar** Enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    // An empty list ending in null: no unit is enumerated. Calls still reach the units because the
    // subtree is registered with the flag for unenumerated nodes.
    return g_new0(gchar*, 1);
  }
  static GDBusInterfaceInfo** Introspect(GDBusConnection*, const gchar*, const gchar*, const gchar*, gpointer self) {
    GDBusNodeInfo* node = static_cast<FakeManager*>(self)->node_;
    GDBusInterfaceInfo** infos = g_new0(GDBusInterfaceInfo*, 2);
    // interfaces[1] is the Unit interface, second in kIntrospection. GDBus releases the returned
    // array and its entries, so a reference of its own is handed over and node_ keeps its own.
    infos[0] = g_dbus_interface_info_ref(node->interfaces[1]);
    return infos;
  }
  static const GDBusInterfaceVTable* Dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar*, gpointer* out_data, gpointer self) {
    // Static because GDBus uses the returned pointer after this function has ended.
    static const GDBusInterfaceVTable vtable = {OnCall, OnGetProperty, nullptr, {}};
    *out_data = self;
    return &vtable;
  }

  void Serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers callbacks to the context that is the thread's default at registration. It
    // must be pushed before the objects are registered, and the loop below must run this same
    // context.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus) {
      static const GDBusSubtreeVTable subtree = {Enumerate, Introspect, Dispatch, {}};
      static const GDBusInterfaceVTable manager = {OnCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/systemd1", node_->interfaces[0], &manager, this,
                                        nullptr, nullptr);
      g_dbus_connection_register_subtree(bus, "/org/freedesktop/systemd1/unit", &subtree,
                                         G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.systemd1", 0u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      // loop_ is set before ready_ is published under the lock, so a constructor that saw ready_
      // also sees the loop its destructor has to quit.
      loop_ = g_main_loop_new(context, FALSE);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = reply != nullptr;
      }
      ready_cv_.notify_all();
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    } else {
      g_error_free(error);
      std::lock_guard<std::mutex> lock(mutex_);
      ready_cv_.notify_all();
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static constexpr const char* kIntrospection =
      "<node>"
      "<interface name='org.freedesktop.systemd1.Manager'>"
      "<method name='GetUnit'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='StopUnit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='o' direction='out'/></method>"
      "</interface>"
      "<interface name='org.freedesktop.systemd1.Unit'>"
      "<property name='ActiveState' type='s' access='read'/>"
      "</interface>"
      "</node>";

  std::string address_;
  GDBusNodeInfo* node_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::map<std::string, Unit> units_;
  std::atomic<int> stops_{0};
};

TEST(ServiceStop, AnswersOfTheServiceManagerOverTheBus) {
  testing_support::TempDir dir;
  PrivateBus bus(dir.path());
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not installed";
  // StopService takes no address, so the private bus reaches it through this variable.
  testing_support::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  FakeManager manager(bus.address());
  ASSERT_TRUE(manager.ready());
  manager.SetUnit("Running.service", {"active", false, 2});
  manager.SetUnit("Stopped.service", {"inactive", false, 0});
  manager.SetUnit("Refusing.service", {"active", true, 0});
  manager.SetUnit("Unreadable.service", {"", false, 0});
  manager.SetUnit("Starting.service", {"activating", false, 1});

  // The first figure bounds the whole wait, as the "Stuck" case below measures; the second is far
  // smaller, so several reads fit into it.
  const platform::ServiceStopLimits fast{std::chrono::milliseconds(300), std::chrono::milliseconds(10)};
  const struct {
    const char* name;
    ServiceStopResult result;
    // A running total, so the order of the rows matters: "Running" brings it to 1, "Refusing" to 2
    // and "Starting" to 3, while the first three rows must send no stop at all.
    int stops;  // StopUnit calls made so far
  } cases[] = {
      {"Missing", ServiceStopResult::kNotFound, 0},
      {"Stopped", ServiceStopResult::kStopped, 0},
      {"Unreadable", ServiceStopResult::kStatusUnreadable, 0},
      {"Running", ServiceStopResult::kStopped, 1},
      {"Refusing", ServiceStopResult::kStopRefused, 2},
      {"Starting", ServiceStopResult::kStopped, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::StopService(c.name, fast), c.result) << c.name;
    EXPECT_EQ(manager.stops(), c.stops) << c.name;
  }
  // A service that never stops holds the caller no longer than the limit.
  manager.SetUnit("Stuck.service", {"active", false, -1});
  ASSERT_EQ(manager.stops(), 3);
  const auto start = std::chrono::steady_clock::now();
  // Once the stop was accepted, running out of time still gives kStopped. The time bounds show
  // that the limit was waited out and not much more.
  EXPECT_EQ(platform::StopService("Stuck", fast), ServiceStopResult::kStopped);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(ServiceStop, NoBusMeansNoManager) {
  testing_support::TempDir dir;
  // The address names a socket that does not exist, so connecting fails and the answer must be
  // kNoManager, not kNotFound.
  testing_support::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.File("nothing"));
  EXPECT_EQ(platform::StopService("Anything"), ServiceStopResult::kNoManager);
}

}  // namespace
