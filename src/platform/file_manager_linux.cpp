/*
 * Tries the desktop's file manager over the session bus first, and opens the containing folder
 * through OpenAddress when any step of that fails. The bus call is synchronous, so the caller
 * waits for a reply or the timeout before the fallback starts. GLib errors are only freed, never
 * reported.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>

#include "platform/desktop_user.h"
#include "platform/open_address.h"

namespace platform {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

bool AskFileManager(const std::string& path) {
  // Running as root for another user, the session bus found would be
  // root's; the folder is then opened as that user instead.
  if (DesktopUserId()) return false;
  // A private connection: the shared one of g_bus_get ends the whole
  // process when the bus goes away.
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, GFree> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!address) return false;
  // GLib wants the error pointer null on entry, so it is cleared before each call; `error` already
  // owns the earlier one.
  raw_error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  error.reset(raw_error);
  if (!bus) return false;
  raw_error = nullptr;
  // A relative path has no file URI: this fails and the folder is opened instead.
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
  error.reset(raw_error);
  if (!uri) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  raw_error = nullptr;
  // g_variant_new consumes the builder and the call takes the floating tuple, leaving only the
  // reply to release. Waits at most 5000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw_error);
  error.reset(raw_error);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool ShowFileInFileManager(const std::string& path) {
  if (path.empty()) return false;
  if (AskFileManager(path)) return true;
  // Keeping the slash makes "/a.txt" give "/" rather than an empty folder; "/d/a.txt" gives "/d/".
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return OpenAddress(folder) == 0;
}

}  // namespace platform
