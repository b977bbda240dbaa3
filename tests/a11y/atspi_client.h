// Reading a running program the way a screen reader does: a private D-Bus
// session bus (with its accessibility bus and registry started on demand by
// at-spi2-core) and the AT-SPI client library walking the program's
// accessible tree.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

typedef struct _AtspiAccessible AtspiAccessible;

namespace a11y {

// A session bus of the test's own; the accessibility bus and registry it
// starts on demand end with it. The program and the test run as one user:
// the program's accessibility bridge answers only its own user.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  testing_support::TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// One object of the tree, read at once.
struct Node {
  std::string role;  // AT-SPI's role name: "push button", "check box" ...
  std::string name;
  std::vector<std::string> states;  // "enabled", "showing", "checked" ...
  bool Has(const std::string& state) const;
};

// A reference to an accessible object (owned).
class Object {
 public:
  Object() = default;
  explicit Object(AtspiAccessible* object) : object_(object) {}
  ~Object();
  Object(Object&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Object& operator=(Object&& other) noexcept;
  explicit operator bool() const { return object_ != nullptr; }
  AtspiAccessible* get() const { return object_; }

  Node Read() const;
  std::vector<Object> Children() const;
  // Runs the first action; false when the object offers none.
  bool DoAction() const;
  std::string ActionName() const;
  // The value interface's current value; empty without one.
  std::optional<double> Value() const;
  // The text interface's whole text; empty without one.
  std::optional<std::string> Text() const;
  // The component's extents in screen coordinates; empty without one.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool Inside(const Box& outer) const {
      return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width &&
             y + height <= outer.y + outer.height;
    }
  };
  std::optional<Box> Extents() const;
  // The targets of the object's relations of a type ("labelled-by",
  // "described-by", "label-for" ...), as objects.
  std::vector<Object> Related(const std::string& type) const;
  std::string Locale() const;
  Object Parent() const;
  bool Is(const Object& other) const;

 private:
  AtspiAccessible* object_ = nullptr;
};

// Connects the test process to the bus (once per process: the client
// library keeps its connection).
void UseBus(const SessionBus& bus);

// The application of that process on the desktop, waited for.
Object FindApplication(pid_t pid, std::chrono::milliseconds timeout);

// Every object below `root` (depth first, `root` excluded) for which `keep`
// is true.
std::vector<Object> FindAll(const Object& root, const std::function<bool(const Node&)>& keep);
// The first object below `root` with that role and name (any name when
// `name` is empty), waited for; an empty Object when none came.
Object WaitFor(const Object& root, const std::string& role, const std::string& name,
               std::chrono::milliseconds timeout);
// The top-level windows of the application with that role ("frame",
// "dialog", "alert").
std::vector<Object> Windows(const Object& app, const std::string& role);

}  // namespace a11y

namespace a11y {

// Events the program sends while the recorder lives, as
// "type detail1 name-of-source" ("object:state-changed:checked 0 Install").
class EventRecorder {
 public:
  explicit EventRecorder(const std::vector<std::string>& types);
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;
  // Delivers what arrived, until `seen` is true of a recorded event or the
  // time is up.
  bool WaitFor(const std::function<bool(const std::string& event)>& seen, std::chrono::milliseconds timeout);
  const std::vector<std::string>& events() const;

 private:
  std::vector<std::string> types_;
};

bool GrabFocus(const Object& object);

}  // namespace a11y
