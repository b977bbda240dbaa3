// The accessible tree of a GTK window (ATK, read by screen readers over
// AT-SPI): the drawing area's accessible holds one object per control that
// stands in the tree (see accessibility.h), with its role, name, states,
// actions, text and value, and the links of markup texts. Nothing is built
// until assistive technology asks for the drawing area's children; from
// then on the tree follows the window's changes with events.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _AtkObject AtkObject;
typedef struct _AtkStateSet AtkStateSet;
typedef struct _GtkWidget GtkWidget;

namespace toolkit {

class Control;
class GtkHost;

// The drawing area of a GtkHost: a GtkDrawingArea whose accessible is the
// root of the controls' tree.
GtkWidget* NewCanvas(GtkHost* host);

class AccessibleTree {
 public:
  AccessibleTree(GtkHost& host, AtkObject* canvas);
  ~AccessibleTree();
  AccessibleTree(const AccessibleTree&) = delete;
  AccessibleTree& operator=(const AccessibleTree&) = delete;

  GtkHost& host() const { return host_; }
  AtkObject* canvas() const { return canvas_; }

  // The accessible of a control (link -1) or of a link of its text (kept by
  // the tree; callers take their own reference).
  AtkObject* Get(Control& control, int link = -1);
  // The children of an object of the tree, nullptr standing for the canvas;
  // remembered, so that later changes are announced.
  std::vector<AtkObject*> Children(AtkObject* object);
  std::string Name(AtkObject* object);
  void AddStates(AtkObject* object, AtkStateSet* set);

  // The window changed: names, states, values and children of objects
  // already handed out are brought up to date, with their events.
  void ControlChanged(Control& control);
  void FocusMoved(Control* from, Control* to);
  // Tells that the control has the focus (again): the window came back to
  // the front, or a box over it closed.
  void AnnounceFocus(Control& control);
  // Names the native entry placed over an edit.
  void NameEntry(Control& edit, GtkWidget* entry);

 private:
  struct Entry {
    AtkObject* object = nullptr;
    std::string name;
    unsigned states = 0;
    int value = 0;
    bool children_known = false;
    std::vector<AtkObject*> children;
  };
  using Key = std::pair<const Control*, int>;

  Entry* Find(AtkObject* object);
  unsigned StateBits(const Control& control, int link) const;
  void Refresh(Entry& entry, const Control* control);
  void RefreshChildren(AtkObject* parent, Entry* entry, const Control* control);
  void AnnounceValue(Entry& entry);
  // The drawing area's keyboard focus is reported on this object.
  void RedirectFocus(AtkObject* object);
  static int FlushValues(void* data);

  GtkHost& host_;
  AtkObject* canvas_;
  std::map<Key, Entry> entries_;
  std::vector<AtkObject*> canvas_children_;
  bool canvas_children_known_ = false;
  std::chrono::steady_clock::time_point last_value_event_{};
  unsigned value_timer_ = 0;
};

}  // namespace toolkit
