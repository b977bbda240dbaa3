/*
 * Starts a private bus daemon, points the AT-SPI client at it, and turns the client's C calls into
 * owned C++ values that tests can poll. The order is fixed: a SessionBus first, then UseBus, and
 * only then FindApplication and the tree walks from the Object it returns. Reads clear the
 * client's cache before asking, and the waiting functions repeat whole reads until a deadline,
 * because between calls nothing runs a main loop. Events are the exception: EventRecorder pumps
 * the default GLib context itself, and its callback appends to one process-wide list. Failed
 * AT-SPI calls surface as empty strings, empty optionals, empty Objects or false, with the GError
 * freed on the spot.
 */
#include "atspi_client.h"

#include <atspi/atspi.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace a11y {
namespace {

using namespace std::chrono_literals;

// Takes ownership of a string from the library: it is copied and then freed, and null becomes an
// empty string. Use it only for results the caller must free; Locale() gets a const string and
// copies it directly.
std::string Take(gchar* text) {
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// Frees the error but cannot reset the caller's pointer, which is passed by value. A caller that
// reuses its variable must set it to nullptr first, since GLib expects an empty error on entry.
void Drop(GError* error) {
  if (error) g_error_free(error);
}

}  // namespace

// Writes a configuration listening on a socket in the temporary directory, runs dbus-daemon with
// it and waits for the socket file to appear. The outcome is read through ok(), as nothing is
// thrown here.
SessionBus::SessionBus() {
  const std::string socket = dir_.File("bus");
  address_ = "unix:path=" + socket;
  testing_support::WriteFile(dir_.File("bus.conf"),
                             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>" + address_ + "</listen>\n"
                             "  <standard_session_servicedirs/>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n");
  const std::string config = "--config-file=" + dir_.File("bus.conf");
  const std::string home = dir_.path();
  pid_ = fork();
  if (pid_ == 0) {
    // Services the bus starts on demand inherit this environment, so their files under HOME land
    // in the temporary directory and not in the user's own.
    setenv("HOME", home.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    execlp("dbus-daemon", "dbus-daemon", "--nofork", config.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and stream flushing that the
    // child copied from the test program.
    _exit(127);
  }
  // At most 400 rounds of 5 ms, so about 2 seconds. The socket file is the sign of readiness; a
  // daemon that exits early ends the wait at once.
  for (int i = 0; i < 400 && pid_ > 0; ++i) {
    if (access(socket.c_str(), F_OK) == 0) return;
    // This also reaps the exited child, so its pid must not be kept: the system may give the
    // number to another process, which the destructor would then signal.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
}

SessionBus::~SessionBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits for the daemon to be gone before dir_, which holds its socket and configuration, is
    // destroyed after this body.
    waitpid(pid_, nullptr, 0);
  }
}

bool Node::Has(const std::string& state) const {
  for (const auto& s : states) {
    if (s == state) return true;
  }
  return false;
}

Object::~Object() {
  if (object_) g_object_unref(object_);
}

// Releases the reference held so far before taking over the other's, and leaves the other empty so
// that one reference is never dropped twice. The self-check keeps a self-move from releasing the
// object it is meant to keep.
Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    if (object_) g_object_unref(object_);
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

// Takes a snapshot by several separate calls, so a program changing meanwhile can yield a role and
// states from different moments. An empty Object gives an empty Node, which matches no role.
Node Object::Read() const {
  Node node;
  if (!object_) return node;
  atspi_accessible_clear_cache(object_);
  GError* error = nullptr;
  node.role = Take(atspi_accessible_get_role_name(object_, &error));
  Drop(error);
  error = nullptr;
  node.name = Take(atspi_accessible_get_name(object_, &error));
  Drop(error);
  if (AtspiStateSet* set = atspi_accessible_get_state_set(object_)) {
    GArray* states = atspi_state_set_get_states(set);
    auto* klass = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
    for (guint i = 0; states && i < states->len; ++i) {
      // States are kept by their enum nick, so ATSPI_STATE_SHOWING becomes "showing", the form
      // Node::Has compares exactly. A value the enum does not know is skipped.
      const GEnumValue* v = g_enum_get_value(klass, g_array_index(states, AtspiStateType, i));
      if (v) node.states.push_back(v->value_nick);
    }
    g_type_class_unref(klass);
    if (states) g_array_free(states, TRUE);
    g_object_unref(set);
  }
  return node;
}

std::vector<Object> Object::Children() const {
  std::vector<Object> out;
  if (!object_) return out;
  // Read live: the test runs no main loop that would keep the client's
  // cache up to date with the program's events.
  atspi_accessible_clear_cache(object_);
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(object_, &error);
  Drop(error);
  for (gint i = 0; i < count; ++i) {
    error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object_, i, &error);
    Drop(error);
    // A child that vanished after the count was read comes back null and is left out, so a
    // position in the result need not equal the child's index in the tree.
    if (child) out.emplace_back(child);
  }
  return out;
}

bool Object::DoAction() const {
  AtspiAction* action = object_ ? atspi_accessible_get_action_iface(object_) : nullptr;
  if (!action) return false;
  GError* error = nullptr;
  // The second call runs only if the first found an action and left the error null, which is why
  // one error variable can serve both.
  const bool done = atspi_action_get_n_actions(action, &error) > 0 && !error &&
                    atspi_action_do_action(action, 0, &error) && !error;
  Drop(error);
  g_object_unref(action);
  return done;
}

std::string Object::ActionName() const {
  AtspiAction* action = object_ ? atspi_accessible_get_action_iface(object_) : nullptr;
  if (!action) return {};
  GError* error = nullptr;
  std::string name = Take(atspi_action_get_action_name(action, 0, &error));
  Drop(error);
  g_object_unref(action);
  return name;
}

// The optional separates a real value of 0 from a missing interface or a failed call.
std::optional<double> Object::Value() const {
  AtspiValue* value = object_ ? atspi_accessible_get_value_iface(object_) : nullptr;
  if (!value) return std::nullopt;
  GError* error = nullptr;
  const double v = atspi_value_get_current_value(value, &error);
  const bool ok = !error;
  Drop(error);
  g_object_unref(value);
  return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<std::string> Object::Text() const {
  AtspiText* text = object_ ? atspi_accessible_get_text_iface(object_) : nullptr;
  if (!text) return std::nullopt;
  GError* error = nullptr;
  // An end offset of -1 means up to the end of the text. An object with no characters gives an
  // empty string, not an empty optional.
  std::string s = Take(atspi_text_get_text(text, 0, -1, &error));
  const bool ok = !error;
  Drop(error);
  g_object_unref(text);
  return ok ? std::optional<std::string>(s) : std::nullopt;
}

std::optional<Object::Box> Object::Extents() const {
  AtspiComponent* component = object_ ? atspi_accessible_get_component_iface(object_) : nullptr;
  if (!component) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  std::optional<Box> box;
  if (rect && !error) box = Box{rect->x, rect->y, rect->width, rect->height};
  if (rect) g_boxed_free(ATSPI_TYPE_RECT, rect);
  Drop(error);
  g_object_unref(component);
  return box;
}

// Compares the relation's enum nick with `type`, so the spelling is "labelled-by" with a hyphen.
// Targets of several matching relations are joined in order, without removing duplicates.
std::vector<Object> Object::Related(const std::string& type) const {
  std::vector<Object> out;
  if (!object_) return out;
  GError* error = nullptr;
  GArray* relations = atspi_accessible_get_relation_set(object_, &error);
  Drop(error);
  if (!relations) return out;
  auto* klass = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_RELATION_TYPE));
  for (guint i = 0; i < relations->len; ++i) {
    AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
    const GEnumValue* v = g_enum_get_value(klass, atspi_relation_get_relation_type(relation));
    if (v && type == v->value_nick) {
      for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
        out.emplace_back(atspi_relation_get_target(relation, t));
      }
    }
    // The array holds plain pointers, so each relation is released here; freeing the array below
    // releases only its storage.
    g_object_unref(relation);
  }
  g_type_class_unref(klass);
  g_array_free(relations, TRUE);
  return out;
}

std::string Object::Locale() const {
  if (!object_) return {};
  GError* error = nullptr;
  const gchar* locale = atspi_accessible_get_object_locale(object_, &error);
  std::string s = locale && !error ? locale : "";
  Drop(error);
  return s;
}

Object Object::Parent() const {
  if (!object_) return {};
  atspi_accessible_clear_cache(object_);
  GError* error = nullptr;
  AtspiAccessible* parent = atspi_accessible_get_parent(object_, &error);
  Drop(error);
  return Object(parent);
}

bool Object::Is(const Object& other) const {
  // Two proxies of one remote object: the same application and path.
  if (!object_ || !other.object_) return false;
  if (object_ == other.object_) return true;
  const AtspiObject* a = ATSPI_OBJECT(object_);
  const AtspiObject* b = ATSPI_OBJECT(other.object_);
  // Paths are unique only within one application, so both parts must match. A missing path counts
  // as different.
  return a->app == b->app && a->path && b->path && g_str_equal(a->path, b->path);
}

// Only the first call has an effect; a later one with another bus is ignored. The environment must
// be set before atspi_init, since the library finds its bus from it.
void UseBus(const SessionBus& bus) {
  static bool initialised = false;
  if (initialised) return;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // The accessibility bus is asked from the session bus, not read from a
  // property of the X server's root window.
  unsetenv("AT_SPI_BUS_ADDRESS");
  atspi_init();
  initialised = true;
}

// Matches by process id, so an application's name does not matter. The list is read at least once
// even with a zero timeout, then every 100 ms with a fresh desktop object.
Object FindApplication(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    Object desktop(atspi_get_desktop(0));
    for (Object& app : desktop.Children()) {
      GError* error = nullptr;
      const guint app_pid = atspi_accessible_get_process_id(app.get(), &error);
      Drop(error);
      if (static_cast<pid_t>(app_pid) == pid) {
        return std::move(app);
      }
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

// An object is tested before its descendants but stored after them: if A contains B and both
// match, the result is B, A. Callers taking front() therefore get the innermost match of the first
// matching branch.
std::vector<Object> FindAll(const Object& root, const std::function<bool(const Node&)>& keep) {
  std::vector<Object> out;
  std::function<void(const Object&)> walk = [&](const Object& o) {
    for (Object& child : o.Children()) {
      const bool kept = keep(child.Read());
      walk(child);
      // Moving the child out empties it, so this must follow the walk below it, or its descendants
      // would be lost.
      if (kept) out.push_back(std::move(child));
    }
  };
  walk(root);
  return out;
}

// Accepts only objects in the "showing" state, so a hidden page's control with the same name is
// passed over. The deadline is checked between scans, so a slow scan can run past it.
Object WaitFor(const Object& root, const std::string& role, const std::string& name,
               std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    auto found = FindAll(root, [&](const Node& n) {
      return n.role == role && (name.empty() || n.name == name) && n.Has("showing");
    });
    if (!found.empty()) return std::move(found.front());
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

// Looks at the application's direct children only, without waiting; a caller expecting a new
// window must poll.
std::vector<Object> Windows(const Object& app, const std::string& role) {
  std::vector<Object> out;
  for (Object& w : app.Children()) {
    if (w.Read().role == role) out.push_back(std::move(w));
  }
  return out;
}

}  // namespace a11y

namespace a11y {
namespace {

// Shared by all recorders because the C callback is registered without user data. Two recorders
// alive together would mix their events, and creating the second clears what the first had
// gathered.
std::vector<std::string>& Recorded() {
  static std::vector<std::string> events;
  return events;
}

void OnEvent(const AtspiEvent* event) {
  std::string name;
  if (event->source) {
    GError* error = nullptr;
    gchar* n = atspi_accessible_get_name(event->source, &error);
    if (error) g_error_free(error);
    name = n ? n : "";
    g_free(n);
  }
  // The three parts are joined by single blanks. An event without a source, or with an unnamed
  // one, ends in a blank after the number, so predicates should not expect a name there.
  Recorded().push_back(std::string(event->type ? event->type : "") + " " + std::to_string(event->detail1) + " " +
                       name);
}

// One listener for the process's life, so that deregistering passes the same object that was
// registered.
AtspiEventListener* Listener() {
  static AtspiEventListener* listener = atspi_event_listener_new_simple(OnEvent, nullptr);
  return listener;
}

}  // namespace

EventRecorder::EventRecorder(const std::vector<std::string>& types) : types_(types) {
  Recorded().clear();
  for (const std::string& type : types_) {
    GError* error = nullptr;
    atspi_event_listener_register(Listener(), type.c_str(), &error);
    if (error) g_error_free(error);
  }
  // The program learns of the listeners from the registry.
  const auto end = std::chrono::steady_clock::now() + 500ms;
  // Pumps the context for the full half second, draining what is ready without blocking. Events
  // arriving during this time are already recorded and count for WaitFor.
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(20ms);
  }
}

EventRecorder::~EventRecorder() {
  for (const std::string& type : types_) {
    GError* error = nullptr;
    atspi_event_listener_deregister(Listener(), type.c_str(), &error);
    if (error) g_error_free(error);
  }
}

// Checks the whole list each round, including events from before the call. Waiting twice for the
// same event thus succeeds at once the second time; to see a new occurrence, compare events() or
// use a new recorder.
bool EventRecorder::WaitFor(const std::function<bool(const std::string& event)>& seen,
                            std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (std::any_of(Recorded().begin(), Recorded().end(), seen)) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Refers to the live shared list: it grows while WaitFor pumps and is emptied by the next
// recorder, so copy it to keep it.
const std::vector<std::string>& EventRecorder::events() const { return Recorded(); }

// True means the program accepted the request. The focus change may show up later, so poll for the
// "focused" state before relying on it.
bool GrabFocus(const Object& object) {
  AtspiComponent* component = object ? atspi_accessible_get_component_iface(object.get()) : nullptr;
  if (!component) return false;
  GError* error = nullptr;
  const bool done = atspi_component_grab_focus(component, &error) && !error;
  if (error) g_error_free(error);
  g_object_unref(component);
  return done;
}

}  // namespace a11y
