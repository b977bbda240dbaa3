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

#include "toolkit/geometry.h"

typedef struct _AtkObject AtkObject;
typedef struct _AtkStateSet AtkStateSet;
typedef struct _AtkRelationSet AtkRelationSet;
typedef struct _GtkWidget GtkWidget;

namespace toolkit {

class Control;
class GtkHost;

// The drawing area of a GtkHost: a GtkDrawingArea whose accessible is the
// root of the controls' tree.
GtkWidget* NewCanvas(GtkHost* host);
// The fixed container of the drawing area and the entries over edits; its
// accessible shows the drawing area only (each entry stands in the tree
// where its edit is).
GtkWidget* NewSurface();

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
  // Labelled-by / described-by (and their inverses) from the skin's
  // acclabel and accdescription attributes.
  void AddRelations(AtkObject* object, AtkRelationSet* set);
  // The locale of the window's texts; nullptr when the window names none.
  const char* Locale();
  // Where the control (or a link of its text) is on the window: its part
  // inside the visible area, a combo item's row of the open list; empty
  // when it is not on the screen.
  Rect Extents(const Control& control, int link) const;

  // The window changed: names, states, values and children of objects
  // already handed out are brought up to date, with their events.
  void ControlChanged(Control& control);
  void FocusMoved(Control* from, Control* to);
  // The window was laid out anew (a resize folding a panel away, a scroll,
  // a combo's list opening): what is on the screen, and so states and
  // children, may have changed everywhere.
  void Relayout();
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
    bool making = false;  // being made: not brought up to date meanwhile
    std::vector<AtkObject*> children;
  };
  using Key = std::pair<const Control*, int>;

  Entry* Find(AtkObject* object);
  unsigned StateBits(const Control& control, int link) const;
  void Refresh(Entry& entry, const Control* control);
  // Gives the object the parent its control has in the tree now.
  void Reparent(AtkObject* object, const Control& control);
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
  std::string locale_;
  bool relayout_running_ = false;
  bool relayout_again_ = false;
};

}  // namespace toolkit
