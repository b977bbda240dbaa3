// systemd over the system D-Bus (GIO): GetUnit finds only loaded units, so
// a service that is not installed answers "not found" without being loaded.
#include <gio/gio.h>

#include <memory>
#include <thread>

#include "platform/system_service.h"

namespace platform {
namespace {

constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
// Bounds a single D-Bus call; the wait for the stop has its own limit in StopService.
constexpr int kCallTimeoutMs = 5000;

// A private connection: the shared one of g_bus_get would end the whole
// process when the bus goes away, and would outlive a changed bus address.
struct ConnectionClose {
  // Closing comes before dropping the reference, because the close call still needs the object.
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Makes one blocking call to systemd and returns null on any failure, including a reply of another
// type than `reply_type`. The error text is freed here, so callers learn only that the call
// failed. `args` arrives as a floating reference that the call consumes; callers must not release
// it.
Variant Call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
             GVariant* args, const char* reply_type) {
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kManagerName, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error);
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  return Variant(reply);
}

// The unit's ActiveState, empty when it cannot be read.
std::string ActiveState(GDBusConnection* bus, const std::string& unit_path) {
  Variant reply = Call(bus, unit_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kUnitInterface, "ActiveState"), "(v)");
  if (!reply) return {};
  GVariant* boxed = nullptr;
  // Properties.Get wraps the value in a variant. Unpacking it yields a new reference, which
  // `value` releases after the text has been copied into the returned string.
  g_variant_get(reply.get(), "(v)", &boxed);
  Variant value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(value.get(), nullptr);
}

// A unit still starting or reloading counts as running, so it gets a stop request too.
bool Running(const std::string& state) { return state == "active" || state == "activating" || state == "reloading"; }

}  // namespace

ServiceStopResult StopService(const std::string& name, ServiceStopLimits limits) {
  GError* raw_error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw_error);
  // GLib expects a null error pointer on entry, and raw_error is used again for the connection
  // below.
  if (raw_error) g_clear_error(&raw_error);
  if (!address) return ServiceStopResult::kNoManager;
  // A connection made by address is not set up for a bus by itself: the flags make it authenticate
  // as a client and register with the message bus before it is used.
  Connection bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  g_free(address);
  if (raw_error) g_clear_error(&raw_error);
  if (!bus) return ServiceStopResult::kNoManager;
  const std::string unit = name + ".service";

  Variant found = Call(bus.get(), kManagerPath, kManagerInterface, "GetUnit", g_variant_new("(s)", unit.c_str()), "(o)");
  if (!found) return ServiceStopResult::kNotFound;
  const gchar* path = nullptr;
  // "&o" lends a pointer into `found` without copying; the string made next is independent of it.
  g_variant_get(found.get(), "(&o)", &path);
  const std::string unit_path = path;

  std::string state = ActiveState(bus.get(), unit_path);
  if (state.empty()) return ServiceStopResult::kStatusUnreadable;
  if (!Running(state)) return ServiceStopResult::kStopped;

  // "replace" lets the stop job displace a conflicting job already queued. The reply arrives once
  // the job is queued, not when the unit has stopped, hence the polling below.
  Variant job = Call(bus.get(), kManagerPath, kManagerInterface, "StopUnit",
                     g_variant_new("(ss)", unit.c_str(), "replace"), "(o)");
  if (!job) return ServiceStopResult::kStopRefused;

  // The wait is bounded: a service that never stops must not hold the
  // window's thread.
  const auto deadline = std::chrono::steady_clock::now() + limits.overall;
  for (;;) {
    // The state is read before the deadline is checked, so even a zero limit gives one reading.
    // With an overall limit of 1000 ms and a poll of 250 ms, quick replies allow about five
    // readings.
    state = ActiveState(bus.get(), unit_path);
    if (state.empty() || state == "inactive" || state == "failed") break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(limits.poll);
  }
  return ServiceStopResult::kStopped;
}

}  // namespace platform
