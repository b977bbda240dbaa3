/*
 * Presents the controls a GtkHost draws itself to assistive technology as ATK objects. A query
 * from ATK lands in a class slot, which finds the tree and control behind the object and reads the
 * answer live from the host. In the other direction, ControlChanged, Relayout and FocusMoved
 * compare each object handed out with the snapshot in its entry and emit signals for the
 * differences. The canvas is the root of these objects and the surface wraps the canvas. When the
 * tree is destroyed, its objects are cut loose and answer as defunct while clients still hold
 * them.
 */
#include "toolkit/gtk_accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "toolkit/accessibility.h"
#include "toolkit/gtk_host.h"
#include "toolkit/markup.h"
#include "toolkit/text_layout.h"
#include "toolkit/window.h"

using toolkit::AccessibleRole;
using toolkit::AccessibleTree;
using toolkit::Control;
using toolkit::ControlKind;

// One object per control (or link) handed to assistive technology. The tree
// owns it; `control` is cleared when the window goes away (the object is
// then defunct while clients still hold it).
struct ToolkitAccessible {
  // The parent instance has to come first: GObject casts the same pointer between the base and
  // derived structs. The variants below embed this struct first for the same reason, so Self can
  // cast any of them.
  AtkObject parent;
  // A plain back pointer without ownership; ~AccessibleTree sets it to null, and the callbacks
  // test it before they touch the host.
  AccessibleTree* tree;
  Control* control;
  // Index of the link within the control's text, or -1 when the object stands for the control
  // itself.
  int link;
};
struct ToolkitAccessibleClass {
  AtkObjectClass parent_class;
};
// Variants by the interfaces they offer.
struct ToolkitActionAccessible {
  ToolkitAccessible parent;
};
struct ToolkitActionAccessibleClass {
  ToolkitAccessibleClass parent_class;
};
struct ToolkitComboAccessible {
  ToolkitAccessible parent;
};
struct ToolkitComboAccessibleClass {
  ToolkitAccessibleClass parent_class;
};
struct ToolkitTextAccessible {
  ToolkitAccessible parent;
};
struct ToolkitTextAccessibleClass {
  ToolkitAccessibleClass parent_class;
};
struct ToolkitValueAccessible {
  ToolkitAccessible parent;
};
struct ToolkitValueAccessibleClass {
  ToolkitAccessibleClass parent_class;
};
// The drawing area and its accessible.
struct ToolkitCanvas {
  GtkDrawingArea parent;
};
struct ToolkitCanvasClass {
  GtkDrawingAreaClass parent_class;
};
struct ToolkitCanvasAccessible {
  GtkWidgetAccessible parent;
};
struct ToolkitCanvasAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};
// The fixed container holding the drawing area and the entries over edits:
// to assistive technology it holds the drawing area only, the entries
// standing in the controls' tree where their edits are.
struct ToolkitSurface {
  GtkFixed parent;
};
struct ToolkitSurfaceClass {
  GtkFixedClass parent_class;
};
struct ToolkitSurfaceAccessible {
  GtkContainerAccessible parent;
};
struct ToolkitSurfaceAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};

namespace {

// NewCanvas stores the GtkHost pointer on the canvas widget under this key and TreeOfCanvas reads
// it back.
constexpr const char* kHostKey = "toolkit-host";
// GTK's accessibility reports a widget's keyboard focus on the object this
// key of the widget's accessible names, when there is one.
constexpr const char* kFocusObjectKey = "gail-focus-object";
// Progress value events at most this often.
constexpr auto kValueEventPeriod = std::chrono::milliseconds(250);

// Declared ahead because the type macros below expand to registration code that names these
// functions.
void ComponentInit(AtkComponentIface* iface);
void ActionInit(AtkActionIface* iface);
void SelectionInit(AtkSelectionIface* iface);
void TextInit(AtkTextIface* iface);
void ValueInit(AtkValueIface* iface);

}  // namespace

// Each macro defines the type's get_type function and the parent_class pointer used for chaining
// up. The four variants derive from ToolkitAccessible, so they inherit AtkComponent and add only
// their own interfaces.
G_DEFINE_TYPE_WITH_CODE(ToolkitAccessible, toolkit_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, ComponentInit))
G_DEFINE_TYPE_WITH_CODE(ToolkitActionAccessible, toolkit_action_accessible, toolkit_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, ActionInit))
G_DEFINE_TYPE_WITH_CODE(ToolkitComboAccessible, toolkit_combo_accessible, toolkit_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, ActionInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, SelectionInit))
G_DEFINE_TYPE_WITH_CODE(ToolkitTextAccessible, toolkit_text_accessible, toolkit_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, TextInit))
G_DEFINE_TYPE_WITH_CODE(ToolkitValueAccessible, toolkit_value_accessible, toolkit_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, ValueInit))
G_DEFINE_TYPE(ToolkitCanvas, toolkit_canvas, GTK_TYPE_DRAWING_AREA)
G_DEFINE_TYPE(ToolkitCanvasAccessible, toolkit_canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE(ToolkitSurface, toolkit_surface, GTK_TYPE_FIXED)
G_DEFINE_TYPE(ToolkitSurfaceAccessible, toolkit_surface_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE)

namespace {

// Checks the type at run time and gives nullptr for an object of another class, such as the
// accessible of a GTK entry, which also appears in the children lists.
ToolkitAccessible* Self(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_TYPE(object, toolkit_accessible_get_type()) ? static_cast<ToolkitAccessible*>(object)
                                                                          : nullptr;
}

// The live control of an object; nullptr once the window is gone.
Control* ControlOf(gpointer object) {
  // Tests the tree as well as the control, so a caller that gets a control back may use self->tree
  // without a further check.
  ToolkitAccessible* self = Self(object);
  return self && self->tree ? self->control : nullptr;
}

// There is no default label, so a compiler can warn when a new role is not handled. None leaves
// the switch and is reported as a panel.
AtkRole AtkRoleOf(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::CheckBox: return ATK_ROLE_CHECK_BOX;
    case AccessibleRole::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case AccessibleRole::ComboBox: return ATK_ROLE_COMBO_BOX;
    case AccessibleRole::ListItem: return ATK_ROLE_LIST_ITEM;
    case AccessibleRole::Entry: return ATK_ROLE_ENTRY;
    case AccessibleRole::Label: return ATK_ROLE_LABEL;
    case AccessibleRole::Text: return ATK_ROLE_TEXT;
    case AccessibleRole::Link: return ATK_ROLE_LINK;
    case AccessibleRole::ProgressBar: return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::Panel: return ATK_ROLE_PANEL;
    case AccessibleRole::Image: return ATK_ROLE_IMAGE;
    case AccessibleRole::None: break;
  }
  return ATK_ROLE_PANEL;
}

// ---- AtkObject -------------------------------------------------------------

const gchar* GetName(AtkObject* object) {
  ToolkitAccessible* self = Self(object);
  // A defunct object still answers with the last name stored on it.
  if (!self || !self->tree || !self->control) return ATK_OBJECT_CLASS(toolkit_accessible_parent_class)->get_name(object);
  // The tree keeps the string until the name changes.
  self->tree->Name(object);
  // Read back from the AtkObject, because Name() returns a temporary string while the caller is
  // given a pointer that must outlive this call.
  return ATK_OBJECT_CLASS(toolkit_accessible_parent_class)->get_name(object);
}

// Counting goes through Children(), which also records the list as known; from then on changes to
// it are signalled.
gint GetNChildren(AtkObject* object) {
  ToolkitAccessible* self = Self(object);
  if (!self || !self->tree || !self->control) return 0;
  return static_cast<gint>(self->tree->Children(object).size());
}

AtkObject* RefChild(AtkObject* object, gint i) {
  ToolkitAccessible* self = Self(object);
  if (!self || !self->tree || !self->control || i < 0) return nullptr;
  const auto children = self->tree->Children(object);
  if (i >= static_cast<gint>(children.size())) return nullptr;
  // ATK expects ref_child to hand over a reference. The tree's own reference is separate, so the
  // caller's unref does not end the object.
  return static_cast<AtkObject*>(g_object_ref(children[static_cast<size_t>(i)]));
}

gint GetIndexInParent(AtkObject* object) {
  ToolkitAccessible* self = Self(object);
  if (!self || !self->tree || !self->control) return -1;
  AtkObject* parent = atk_object_get_parent(object);
  // Children() takes nullptr for the canvas level, so a parent equal to the canvas is translated
  // first. The result is -1 when the parent does not list the object at present.
  const auto siblings = self->tree->Children(parent == self->tree->canvas() ? nullptr : parent);
  const auto at = std::find(siblings.begin(), siblings.end(), object);
  return at == siblings.end() ? -1 : static_cast<gint>(at - siblings.begin());
}

AtkRelationSet* RefRelationSet(AtkObject* object) {
  AtkRelationSet* set = ATK_OBJECT_CLASS(toolkit_accessible_parent_class)->ref_relation_set(object);
  ToolkitAccessible* self = Self(object);
  // The relations are worked out on each request and not kept up to date by events.
  if (self && self->tree && self->control) self->tree->AddRelations(object, set);
  return set;
}

const gchar* GetObjectLocale(AtkObject* object) {
  ToolkitAccessible* self = Self(object);
  if (!self || !self->tree || !self->control) return nullptr;
  return self->tree->Locale();
}

AtkStateSet* RefStateSet(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(toolkit_accessible_parent_class)->ref_state_set(object);
  ToolkitAccessible* self = Self(object);
  if (!self || !self->tree || !self->control) {
    // A defunct object gets this state in place of those of its control. A live one has its states
    // computed now, not taken from the snapshot that Refresh compares with.
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
  } else {
    self->tree->AddStates(object, set);
  }
  return set;
}

// ---- AtkComponent ----------------------------------------------------------

void GetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  *x = *y = *width = *height = 0;
  ToolkitAccessible* self = Self(component);
  Control* c = ControlOf(component);
  if (!c) return;
  // The rectangle is relative to the drawing area and already clipped to what is shown. When it is
  // empty the four outputs stay 0.
  const toolkit::Rect r = self->tree->Extents(*c, self->link);
  if (r.empty()) return;
  toolkit::GtkHost& host = self->tree->host();
  int ox = 0, oy = 0;
  // Screen coordinates add the origin of the drawing area's GDK window: a control at 10,20 to
  // 110,50 with the origin at 300,200 is reported at 310,220 with size 100 by 30. Before the
  // widget is realized there is no GDK window and the offset stays 0.
  if (coords == ATK_XY_SCREEN) {
    if (GdkWindow* window = gtk_widget_get_window(host.drawing_area())) gdk_window_get_origin(window, &ox, &oy);
  }
  *x = r.left + ox;
  *y = r.top + oy;
  *width = r.width();
  *height = r.height();
}

// A link can be focused only while part of it is on the screen and its control is enabled. For a
// control the host's TakesFocus decides.
gboolean GrabFocus(AtkComponent* component) {
  ToolkitAccessible* self = Self(component);
  Control* c = ControlOf(component);
  if (!c) return FALSE;
  toolkit::GtkHost& host = self->tree->host();
  if (self->link >= 0) {
    if (self->tree->Extents(*c, self->link).empty() || !c->IsEnabled()) return FALSE;
    host.SetFocusLink(*c, self->link);
    return TRUE;
  }
  if (!host.TakesFocus(*c)) return FALSE;
  host.SetFocus(c);
  return TRUE;
}

void ComponentInit(AtkComponentIface* iface) {
  iface->get_extents = GetExtents;
  iface->grab_focus = GrabFocus;
}

// ---- AtkAction -------------------------------------------------------------

// Actions run from the main loop, as a click does: the caller (a screen
// reader waiting on the bus) is answered first, and a modal box the click
// opens does not hold its answer.
gboolean RunAction(gpointer data) {
  ToolkitAccessible* self = Self(data);
  // Looked up again here, because the window may have gone between the request and this run; the
  // reference held by the idle source keeps only the object alive.
  Control* c = ControlOf(data);
  if (!c) return G_SOURCE_REMOVE;
  toolkit::GtkHost& host = self->tree->host();
  // Tested first, since a link object carries the control whose text holds it and would otherwise
  // click that control.
  if (self->link >= 0) {
    host.FollowLink(*c, self->link);
  } else if (c->kind() == ControlKind::ListElement) {
    // ChooseItem is given the item's index in the combo's full list, so the item is searched with
    // ItemAt. Its position among the accessible children may differ when some items are left out
    // there.
    Control* combo = c->parent();
    for (int i = 0; combo && i < combo->ItemCount(); ++i) {
      if (combo->ItemAt(i) == c) host.ChooseItem(*combo, i);
    }
  } else {
    host.ClickControl(*c);
  }
  return G_SOURCE_REMOVE;
}

// Only the label told to the user; RunAction decides by itself what happens.
const gchar* ActionName(Control* c, int link) {
  if (link >= 0) return "click";
  switch (c->kind()) {
    case ControlKind::CheckBox:
    case ControlKind::Option: return "toggle";
    case ControlKind::Combo: return "press";
    case ControlKind::ListElement: return "select";
    default: return "click";
  }
}

// A live object has exactly one action, at index 0; a defunct one has none.
gint GetNActions(AtkAction* action) { return ControlOf(action) ? 1 : 0; }

const gchar* GetActionName(AtkAction* action, gint i) {
  Control* c = ControlOf(action);
  return c && i == 0 ? ActionName(c, Self(action)->link) : nullptr;
}

gboolean DoAction(AtkAction* action, gint i) {
  if (!ControlOf(action) || i != 0) return FALSE;
  // The source owns a reference to the object and drops it through g_object_unref when it is
  // removed. G_PRIORITY_DEFAULT ranks it with ordinary events, not below them as g_idle_add would.
  // TRUE therefore means the action was queued, not that it has been carried out.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunAction, g_object_ref(action), g_object_unref);
  return TRUE;
}

void ActionInit(AtkActionIface* iface) {
  iface->get_n_actions = GetNActions;
  iface->get_name = GetActionName;
  iface->do_action = DoAction;
}

// ---- AtkSelection (a combo's items) ----------------------------------------

std::vector<Control*> VisibleItems(Control* combo) { return toolkit::AccessibleChildren(*combo); }

// The index counts the combo's accessible children, the same list RefChild uses. If the items are
// A, B and C and B is left out, index 1 means C. C's own object is queued, and RunAction then
// finds its full index, 2.
gboolean AddSelection(AtkSelection* selection, gint i) {
  Control* combo = ControlOf(selection);
  if (!combo) return FALSE;
  const auto items = VisibleItems(combo);
  if (i < 0 || i >= static_cast<gint>(items.size())) return FALSE;
  AtkObject* item = Self(selection)->tree->Get(*items[static_cast<size_t>(i)]);
  g_idle_add_full(G_PRIORITY_DEFAULT, RunAction, g_object_ref(item), g_object_unref);
  return TRUE;
}

// A combo has at most one selected item, so only index 0 can succeed. The null test covers a
// selection index for which ItemAt has no item.
AtkObject* RefSelection(AtkSelection* selection, gint i) {
  Control* combo = ControlOf(selection);
  if (!combo || i != 0) return nullptr;
  Control* item = combo->ItemAt(combo->CurrentSelection());
  if (!item || !item->IsVisible()) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(Self(selection)->tree->Get(*item)));
}

// Applies the same visibility test as RefSelection, so a count of 1 goes with an item that
// RefSelection can return.
gint GetSelectionCount(AtkSelection* selection) {
  Control* combo = ControlOf(selection);
  if (!combo) return 0;
  const Control* item = combo->ItemAt(combo->CurrentSelection());
  return item && item->IsVisible() ? 1 : 0;
}

gboolean IsChildSelected(AtkSelection* selection, gint i) {
  Control* combo = ControlOf(selection);
  if (!combo) return FALSE;
  const auto items = VisibleItems(combo);
  // The range is tested before the element is read; an index outside the list counts as not
  // selected.
  return i >= 0 && i < static_cast<gint>(items.size()) &&
         items[static_cast<size_t>(i)] == combo->ItemAt(combo->CurrentSelection());
}

void SelectionInit(AtkSelectionIface* iface) {
  iface->add_selection = AddSelection;
  iface->ref_selection = RefSelection;
  iface->get_selection_count = GetSelectionCount;
  iface->is_child_selected = IsChildSelected;
}

// ---- AtkText (labels and texts, read only) ---------------------------------

std::string TextOf(gpointer text) {
  // Fetched anew for each AtkText call, so offsets refer to the text as it is now. A defunct
  // object reads as empty text.
  Control* c = ControlOf(text);
  return c ? toolkit::AccessibleText(*c) : std::string();
}

// Offsets count characters, not bytes, and the text must be valid UTF-8. A negative or too large
// end means the end of the text, and start is clamped to 0..end, so a reversed range gives an
// empty string. For "Größe", 1 to 3 gives "rö", which is three bytes. The caller frees the result
// with g_free.
gchar* Slice(const std::string& text, gint start, gint end) {
  const glong count = g_utf8_strlen(text.c_str(), -1);
  if (end < 0 || end > count) end = static_cast<gint>(count);
  start = std::clamp<gint>(start, 0, end);
  const char* from = g_utf8_offset_to_pointer(text.c_str(), start);
  const char* to = g_utf8_offset_to_pointer(text.c_str(), end);
  return g_strndup(from, static_cast<gsize>(to - from));
}

gchar* GetText(AtkText* text, gint start, gint end) { return Slice(TextOf(text), start, end); }

gint GetCharacterCount(AtkText* text) {
  return static_cast<gint>(g_utf8_strlen(TextOf(text).c_str(), -1));
}

gunichar GetCharacterAtOffset(AtkText* text, gint offset) {
  const std::string s = TextOf(text);
  // The offset just past the last character is also refused: there is no character there, and 0
  // says so.
  if (offset < 0 || offset >= g_utf8_strlen(s.c_str(), -1)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(s.c_str(), offset));
}

gint GetCaretOffset(AtkText*) { return 0; }

// The character, word or line (sentences and paragraphs are read as lines)
// around an offset.
gchar* GetStringAtOffset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  const std::string s = TextOf(text);
  std::vector<gunichar> chars;
  // Decoded into code points so the scan below can step backwards and forwards by character index,
  // the unit in which start and end are reported.
  for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
  const gint count = static_cast<gint>(chars.size());
  offset = std::clamp<gint>(offset, 0, count);
  gint from = offset, to = offset;
  if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
    // At the end of the text this gives an empty range, since offset + 1 is cut to count.
    to = std::min(count, offset + 1);
  } else {
    // For "one two" read by words, offset 1 gives 0 to 4, "one " with its space, and offset 5
    // gives 4 to 7, "two". Offset 3, the space itself, also gives 0 to 4, because a boundary
    // belongs to the word before it. Lines work the same way with the newline as the boundary.
    auto boundary = [&](gunichar ch) {
      return granularity == ATK_TEXT_GRANULARITY_WORD ? g_unichar_isspace(ch) : ch == '\n';
    };
    while (from > 0 && !boundary(chars[static_cast<size_t>(from - 1)])) --from;
    while (to < count && !boundary(chars[static_cast<size_t>(to)])) ++to;
    if (to < count) ++to;  // the boundary belongs to what it ends
  }
  *start = from;
  *end = to;
  return Slice(s, from, to);
}

void TextInit(AtkTextIface* iface) {
  iface->get_text = GetText;
  iface->get_character_count = GetCharacterCount;
  iface->get_character_at_offset = GetCharacterAtOffset;
  iface->get_caret_offset = GetCaretOffset;
  iface->get_string_at_offset = GetStringAtOffset;
}

// ---- AtkValue (progress bars) ----------------------------------------------

void GetValueAndText(AtkValue* value, gdouble* current, gchar** text) {
  Control* c = ControlOf(value);
  *current = c ? c->Value() : 0;
  // No textual form of the value is offered. The pointer may be null when the caller does not want
  // one.
  if (text) *text = nullptr;
}

AtkRange* GetRange(AtkValue* value) {
  Control* c = ControlOf(value);
  // The caller owns the new range; the last argument is an optional description, left out here.
  return c ? atk_range_new(c->Minimum(), c->Maximum(), nullptr) : nullptr;
}

void SetDouble(GValue* out, double v) {
  // g_value_init needs a zeroed GValue, so callers must pass one that has not been initialised
  // yet.
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, v);
}

void GetCurrentValue(AtkValue* value, GValue* out) {
  Control* c = ControlOf(value);
  SetDouble(out, c ? c->Value() : 0);
}
void GetMinimumValue(AtkValue* value, GValue* out) {
  Control* c = ControlOf(value);
  SetDouble(out, c ? c->Minimum() : 0);
}
void GetMaximumValue(AtkValue* value, GValue* out) {
  Control* c = ControlOf(value);
  SetDouble(out, c ? c->Maximum() : 0);
}

void ValueInit(AtkValueIface* iface) {
  iface->get_value_and_text = GetValueAndText;
  iface->get_range = GetRange;
  // The three single-value slots are deprecated in ATK in favour of the two above. They are filled
  // as well for clients that still call them, with the compiler warnings silenced around them.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  iface->get_current_value = GetCurrentValue;
  iface->get_minimum_value = GetMinimumValue;
  iface->get_maximum_value = GetMaximumValue;
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// ---- The canvas ------------------------------------------------------------

AccessibleTree* TreeOfCanvas(AtkObject* canvas) {
  // The widget is null once GTK has detached it from its accessible, and the canvas then has no
  // children and no locale. The tree is reached through the host on every call and not remembered
  // here.
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(canvas));
  auto* host = widget ? static_cast<toolkit::GtkHost*>(g_object_get_data(G_OBJECT(widget), kHostKey)) : nullptr;
  return host ? &host->Accessibles() : nullptr;
}

// Passing nullptr to Children() asks for the top level, the objects directly under the canvas.
gint CanvasNChildren(AtkObject* canvas) {
  AccessibleTree* tree = TreeOfCanvas(canvas);
  return tree ? static_cast<gint>(tree->Children(nullptr).size()) : 0;
}

std::vector<GtkWidget*> SurfaceChildren(AtkObject* surface) {
  std::vector<GtkWidget*> out;
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(surface));
  if (!widget) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) {
    // Keeps only canvas widgets, so the entries laid over edits are not counted twice, here and in
    // the controls' tree.
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, toolkit_canvas_get_type())) out.push_back(GTK_WIDGET(l->data));
  }
  // Frees only the list cells; the widgets belong to the container.
  g_list_free(children);
  return out;
}

gint SurfaceNChildren(AtkObject* surface) { return static_cast<gint>(SurfaceChildren(surface).size()); }

AtkObject* SurfaceRefChild(AtkObject* surface, gint i) {
  const auto children = SurfaceChildren(surface);
  if (i < 0 || i >= static_cast<gint>(children.size())) return nullptr;
  // gtk_widget_get_accessible returns a borrowed object, so a reference is added for the caller.
  return static_cast<AtkObject*>(g_object_ref(gtk_widget_get_accessible(children[static_cast<size_t>(i)])));
}

const gchar* SurfaceLocale(AtkObject* surface) {
  const auto children = SurfaceChildren(surface);
  // The surface has no host key of its own and takes the locale from its canvas.
  return children.empty() ? nullptr : atk_object_get_object_locale(gtk_widget_get_accessible(children.front()));
}

// Entries come and go without changing the surface's children.
gint SurfaceWidgetAddedOrRemoved(GtkContainer*, GtkWidget*, gpointer) { return 1; }

AtkObject* CanvasRefChild(AtkObject* canvas, gint i) {
  AccessibleTree* tree = TreeOfCanvas(canvas);
  if (!tree || i < 0) return nullptr;
  const auto children = tree->Children(nullptr);
  if (i >= static_cast<gint>(children.size())) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(children[static_cast<size_t>(i)]));
}

const gchar* CanvasLocale(AtkObject* canvas) {
  AccessibleTree* tree = TreeOfCanvas(canvas);
  return tree ? tree->Locale() : nullptr;
}

// The drawing area takes the keyboard for the controls it draws: the
// controls' objects hold the focus, never the frame around them.
AtkStateSet* CanvasRefStateSet(AtkObject* canvas) {
  AtkStateSet* set = ATK_OBJECT_CLASS(toolkit_canvas_accessible_parent_class)->ref_state_set(canvas);
  atk_state_set_remove_state(set, ATK_STATE_FOCUSABLE);
  atk_state_set_remove_state(set, ATK_STATE_FOCUSED);
  return set;
}

void CanvasInitialize(AtkObject* canvas, gpointer data) {
  // The parent's initialize runs first, so it cannot overwrite the role set below.
  ATK_OBJECT_CLASS(toolkit_canvas_accessible_parent_class)->initialize(canvas, data);
  // Not a picture to be described: a plain frame around the controls.
  canvas->role = ATK_ROLE_FILLER;
}

}  // namespace

// Slots that are not set here keep the behaviour of GtkWidgetAccessible.
void toolkit_canvas_accessible_class_init(ToolkitCanvasAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = CanvasInitialize;
  atk->get_n_children = CanvasNChildren;
  atk->ref_child = CanvasRefChild;
  atk->get_object_locale = CanvasLocale;
  atk->ref_state_set = CanvasRefStateSet;
}
void toolkit_canvas_accessible_init(ToolkitCanvasAccessible*) {}

void toolkit_surface_accessible_class_init(ToolkitSurfaceAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = SurfaceNChildren;
  atk->ref_child = SurfaceRefChild;
  atk->get_object_locale = SurfaceLocale;
  GtkContainerAccessibleClass* container = GTK_CONTAINER_ACCESSIBLE_CLASS(klass);
  container->add_gtk = SurfaceWidgetAddedOrRemoved;
  container->remove_gtk = SurfaceWidgetAddedOrRemoved;
}
void toolkit_surface_accessible_init(ToolkitSurfaceAccessible*) {}
void toolkit_surface_class_init(ToolkitSurfaceClass* klass) {
  // GTK creates an accessible of this type when the widget is first asked for one, so it has to be
  // set while the class is initialised.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), toolkit_surface_accessible_get_type());
}
void toolkit_surface_init(ToolkitSurface*) {}

void toolkit_accessible_class_init(ToolkitAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = GetName;
  atk->get_n_children = GetNChildren;
  atk->ref_child = RefChild;
  atk->get_index_in_parent = GetIndexInParent;
  atk->ref_state_set = RefStateSet;
  atk->ref_relation_set = RefRelationSet;
  atk->get_object_locale = GetObjectLocale;
}
// Runs inside g_object_new, before Get() fills in the fields. Until then the null pointers make
// each callback treat the object as having no control.
void toolkit_accessible_init(ToolkitAccessible* self) {
  self->tree = nullptr;
  self->control = nullptr;
  self->link = -1;
}
// The variants need no set-up of their own: GObject copies the parent's class slots into them, and
// their interfaces are filled by the type macros.
void toolkit_action_accessible_class_init(ToolkitActionAccessibleClass*) {}
void toolkit_action_accessible_init(ToolkitActionAccessible*) {}
void toolkit_combo_accessible_class_init(ToolkitComboAccessibleClass*) {}
void toolkit_combo_accessible_init(ToolkitComboAccessible*) {}
void toolkit_text_accessible_class_init(ToolkitTextAccessibleClass*) {}
void toolkit_text_accessible_init(ToolkitTextAccessible*) {}
void toolkit_value_accessible_class_init(ToolkitValueAccessibleClass*) {}
void toolkit_value_accessible_init(ToolkitValueAccessible*) {}

void toolkit_canvas_class_init(ToolkitCanvasClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), toolkit_canvas_accessible_get_type());
}
void toolkit_canvas_init(ToolkitCanvas*) {}

namespace toolkit {

namespace {

// A snapshot of an object's states in one integer, so that Refresh can find what changed with a
// single exclusive or.
enum StateBit : unsigned {
  kVisible = 1u << 0,
  kShowing = 1u << 1,
  kEnabled = 1u << 2,
  kFocusable = 1u << 3,
  kFocused = 1u << 4,
  kCheckable = 1u << 5,
  kChecked = 1u << 6,
  kSelectable = 1u << 7,
  kSelected = 1u << 8,
  kMultiLine = 1u << 9,
  kExpandable = 1u << 10,
  kExpanded = 1u << 11,
};

struct StateMap {
  StateBit bit;
  AtkStateType state;
};
// One bit may stand for several ATK states: kEnabled appears twice and is reported as both ENABLED
// and SENSITIVE. A new bit needs a row here, or it is neither reported nor announced.
constexpr StateMap kStates[] = {
    {kVisible, ATK_STATE_VISIBLE},     {kShowing, ATK_STATE_SHOWING},       {kEnabled, ATK_STATE_ENABLED},
    {kEnabled, ATK_STATE_SENSITIVE},   {kFocusable, ATK_STATE_FOCUSABLE},   {kFocused, ATK_STATE_FOCUSED},
    {kCheckable, ATK_STATE_CHECKABLE}, {kChecked, ATK_STATE_CHECKED},       {kSelectable, ATK_STATE_SELECTABLE},
    {kSelected, ATK_STATE_SELECTED},   {kMultiLine, ATK_STATE_MULTI_LINE},  {kExpandable, ATK_STATE_EXPANDABLE},
    {kExpanded, ATK_STATE_EXPANDED},
};

// Picks the GObject type by the interfaces the object must offer. The type is fixed at creation,
// so a later change of role does not change it. Links come first: they need an action even where
// the control around them is a plain text.
GType TypeFor(const Control& c, int link) {
  if (link >= 0) return toolkit_action_accessible_get_type();
  switch (RoleOf(c)) {
    case AccessibleRole::PushButton:
    case AccessibleRole::CheckBox:
    case AccessibleRole::RadioButton:
    case AccessibleRole::ListItem: return toolkit_action_accessible_get_type();
    case AccessibleRole::ComboBox: return toolkit_combo_accessible_get_type();
    case AccessibleRole::Label:
    case AccessibleRole::Text: return toolkit_text_accessible_get_type();
    case AccessibleRole::ProgressBar: return toolkit_value_accessible_get_type();
    default: return toolkit_accessible_get_type();
  }
}

}  // namespace

GtkWidget* NewSurface() { return GTK_WIDGET(g_object_new(toolkit_surface_get_type(), nullptr)); }

GtkWidget* NewCanvas(GtkHost* host) {
  GtkWidget* canvas = GTK_WIDGET(g_object_new(toolkit_canvas_get_type(), nullptr));
  // Stored as a raw pointer without a destroy notification, so the host must stay alive for as
  // long as the canvas can still be asked for its tree.
  g_object_set_data(G_OBJECT(canvas), kHostKey, host);
  return canvas;
}

AccessibleTree::AccessibleTree(GtkHost& host, AtkObject* canvas) : host_(host), canvas_(canvas) {
  // The focus may have been set before anyone asked for the tree, and no FocusMoved will come for
  // it, so the canvas is pointed at its object now.
  if (Control* focus = const_cast<Control*>(host_.focus())) RedirectFocus(Get(*focus));
}

AccessibleTree::~AccessibleTree() {
  // Removed first, because the timer callback holds a raw pointer to this tree.
  if (value_timer_) g_source_remove(value_timer_);
  // The canvas must not go on naming an object that is about to be released.
  g_object_set_data(G_OBJECT(canvas_), kFocusObjectKey, nullptr);
  for (auto& [key, entry] : entries_) {
    if (!entry.object) continue;
    auto* self = Self(entry.object);
    // Both pointers are cleared before the notification, so a listener that queries the object in
    // reply already finds it defunct and does not reach into the tree.
    self->control = nullptr;
    self->tree = nullptr;
    atk_object_notify_state_change(entry.object, ATK_STATE_DEFUNCT, TRUE);
    // Drops only the tree's reference; the object lives on while a client holds its own.
    g_object_unref(entry.object);
  }
}

// Returns the one object for a control, or for one of its links, and makes it on first use. The
// pointer is borrowed; a caller that hands it out adds a reference.
AtkObject* AccessibleTree::Get(Control& control, int link) {
  auto [it, added] = entries_.try_emplace(Key{&control, link});
  // This reference is used after nested Get() calls have added further entries, so the container
  // must not move its elements on insertion.
  Entry& entry = it->second;
  if (!added) return entry.object;
  auto* object = ATK_OBJECT(g_object_new(TypeFor(control, link), nullptr));
  auto* self = Self(object);
  self->tree = this;
  self->control = &control;
  self->link = link;
  // Handed out at once to whatever asks while it is made (making it may lay
  // the window out, and the tree is then brought up to date).
  entry.object = object;
  entry.making = true;
  atk_object_initialize(object, nullptr);
  object->role = link >= 0 ? ATK_ROLE_LINK : AtkRoleOf(RoleOf(control));
  if (link >= 0) {
    // A link sits under its control's object, which is made here if needed. The recursion ends
    // because that call has no link and Reparent climbs towards the canvas.
    atk_object_set_parent(object, Get(control));
  } else {
    Reparent(object, control);
  }
  // The starting point for Refresh: only later differences are announced, not the state the object
  // was made with.
  entry.states = StateBits(control, link);
  // Holds the selected index for a combo and the value for other kinds; Refresh compares it with
  // the same source.
  entry.value = control.kind() == ControlKind::Combo ? control.CurrentSelection() : control.Value();
  entry.making = false;
  return object;
}

// Rebuilds the key from the object's own fields. Foreign and defunct objects give nullptr.
AccessibleTree::Entry* AccessibleTree::Find(AtkObject* object) {
  auto* self = Self(object);
  if (!self || !self->control) return nullptr;
  auto it = entries_.find(Key{self->control, self->link});
  return it == entries_.end() ? nullptr : &it->second;
}

// Lists an object's children, or those under the canvas for nullptr. The pointers are borrowed,
// and each call renews the cached list that RefreshChildren compares with.
std::vector<AtkObject*> AccessibleTree::Children(AtkObject* object) {
  std::vector<AtkObject*> out;
  Control* c = object ? ControlOf(object) : host_.window().root();
  if (!c || (object && Self(object)->link >= 0)) return out;
  // At the canvas level an invisible root means no children. A root that is accessible itself is
  // the single child; otherwise its accessible children take its place.
  if (object || c->IsVisible()) {
    for (Control* child : object ? AccessibleChildren(*c) : (IsAccessible(*c) ? std::vector<Control*>{c}
                                                                                : AccessibleChildren(*c))) {
      if (child->kind() == ControlKind::Edit) {
        // The edit is the GTK entry over it, while that is shown.
        GtkWidget* entry = host_.EntryOf(*child);
        if (!entry || !gtk_widget_get_visible(entry)) continue;
        AtkObject* native = gtk_widget_get_accessible(entry);
        // GTK would place the entry under its container widget, so its parent is corrected to
        // match the list it appears in. It is set only when different, which avoids needless
        // notifications.
        if (atk_object_get_parent(native) != (object ? object : canvas_)) {
          atk_object_set_parent(native, object ? object : canvas_);
        }
        out.push_back(native);
        continue;
      }
      out.push_back(Get(*child));
    }
  }
  if (object && HasLinks(*c)) {
    // Links follow the child controls in the order of the markup: with two child controls and
    // three links, link 0 is at index 2.
    const size_t links = ParseMarkup(c->Text()).links.size();
    for (size_t i = 0; i < links; ++i) out.push_back(Get(*c, static_cast<int>(i)));
  }
  // The remembered list is what the client has been told. A list nobody has asked for stays
  // unknown and causes no events.
  if (!object) {
    canvas_children_ = out;
    canvas_children_known_ = true;
  } else if (Entry* entry = Find(object)) {
    entry->children = out;
    entry->children_known = true;
  }
  return out;
}

std::string AccessibleTree::Name(AtkObject* object) {
  auto* self = Self(object);
  Control* c = ControlOf(object);
  if (!c) return {};
  std::string name;
  if (self->link >= 0) {
    const MarkupText text = ParseMarkup(c->Text());
    // The text may have changed and hold fewer links than when the object was made; the name is
    // then empty.
    if (self->link < static_cast<int>(text.links.size())) {
      const MarkupLink& l = text.links[static_cast<size_t>(self->link)];
      name = text.text.substr(l.start, l.end - l.start);
    }
  } else {
    name = AccessibleName(*c);
  }
  if (Entry* entry = Find(object); entry && entry->name != name) {
    // Recorded before atk_object_set_name, whose notification may make a listener ask for the name
    // again. That nested call finds it unchanged and stops.
    entry->name = name;
    // Stored on the object itself: the change is announced to listeners.
    atk_object_set_name(object, name.c_str());
  }
  return name;
}

// Gives the visible part in drawing area coordinates, empty when nothing of it is on the screen.
// StateBits takes an empty result to mean not showing.
Rect AccessibleTree::Extents(const Control& c, int link) const {
  if (!host_.visible() || host_.minimised()) return {};
  if (c.kind() == ControlKind::ListElement) {
    // An item is on the screen while its combo's list is open, in its row.
    const DropList* drop = host_.drop_list();
    if (!drop || drop->combo != c.parent()) return {};
    for (size_t i = 0; i < drop->items.size(); ++i) {
      // The drop list stores item indices, so each is turned back into a control to find the row.
      if (drop->combo->ItemAt(drop->items[i]) != &c) continue;
      // The list may be scrolled: with first at 3, the item at position 5 is in row 2. If the list
      // starts at y 100 and rows are 20 high, it covers 140 to 160. Rows above the first or past
      // the last shown one give an empty rectangle.
      const int row = static_cast<int>(i) - drop->first;
      if (row < 0 || row >= drop->ShownCount()) return {};
      const int top = drop->rect.top + row * drop->item_height;
      return Rect{drop->rect.left, top, drop->rect.right, top + drop->item_height}.Intersect(
          {0, 0, host_.size().width, host_.size().height});
    }
    return {};
  }
  const Rect on_screen = host_.OnScreenPart(c);
  // A link is cut to the visible part of its control, so one scrolled out of view comes out empty.
  if (link < 0 || on_screen.empty()) return on_screen;
  return host_.LinkRect(c, link).Intersect(on_screen);
}

// Computes the states afresh and changes nothing, so the stored snapshot stays as last announced
// until Refresh replaces it.
unsigned AccessibleTree::StateBits(const Control& c, int link) const {
  unsigned bits = 0;
  if (c.IsVisible()) bits |= kVisible;
  if (!Extents(c, link).empty()) bits |= kShowing;
  if (c.IsEnabled() && host_.input_enabled()) bits |= kEnabled;
  if (link >= 0) {
    // A link is a Tab stop while it is on the screen.
    if ((bits & kShowing) && c.IsEnabled()) bits |= kFocusable;
    // The host holds the focus as a control plus a link index. While a link has it, the control's
    // own object does not report FOCUSED, so the two never claim it together.
    if (host_.focus() == &c && host_.focus_link() == link) bits |= kFocused;
    return bits;
  }
  if (c.kind() == ControlKind::ListElement) {
    bits |= kSelectable;
    const Control* combo = c.parent();
    if (combo && combo->ItemAt(combo->CurrentSelection()) == &c) bits |= kSelected;
    // Items end here: they are selected, and never reported as focusable, checkable or expandable.
    return bits;
  }
  // Only what Tab reaches takes the focus: enabled, and inside the window's
  // visible area.
  if (host_.TakesFocus(c) && c.kind() != ControlKind::Edit) bits |= kFocusable;
  if (host_.focus() == &c && host_.focus_link() < 0) bits |= kFocused;
  if (c.IsSelectable()) {
    bits |= kCheckable;
    if (c.IsSelected()) bits |= kChecked;
  }
  // A combo is expanded while the open drop list is its own. For other kinds an empty optional
  // means the control cannot expand, and neither state is reported.
  const std::optional<bool> expanded =
      c.kind() == ControlKind::Combo ? std::optional<bool>(host_.drop_list() && host_.drop_list()->combo == &c)
                                     : c.Expanded();
  if (expanded) bits |= kExpandable | (*expanded ? kExpanded : 0u);
  if (RoleOf(c) == AccessibleRole::Text) bits |= kMultiLine;
  return bits;
}

void AccessibleTree::AddRelations(AtkObject* object, AtkRelationSet* set) {
  auto* self = Self(object);
  if (!self || self->link >= 0 || !self->control) return;
  Control& c = *self->control;
  auto add = [&](AtkRelationType type, Control* target) {
    if (!target) return;
    AtkObject* other = Get(*target);
    // The set may already hold this target, from the parent class or an earlier request, and is
    // not given it twice.
    if (!atk_relation_set_contains_target(set, type, other)) atk_relation_set_add_relation_by_type(set, type, other);
  };
  add(ATK_RELATION_LABELLED_BY, LabelOf(c));
  add(ATK_RELATION_DESCRIBED_BY, LabelOf(c, kAccessibleDescriptionAttribute));
  // The other way round: the controls this one labels or describes.
  std::function<void(Control&)> walk = [&](Control& other) {
    if (LabelOf(other) == &c && IsAccessible(other)) add(ATK_RELATION_LABEL_FOR, &other);
    if (LabelOf(other, kAccessibleDescriptionAttribute) == &c && IsAccessible(other)) {
      add(ATK_RELATION_DESCRIPTION_FOR, &other);
    }
    for (const auto& child : other.children()) walk(*child);
  };
  if (Control* root = host_.window().root()) walk(*root);
}

const char* AccessibleTree::Locale() {
  const Control* root = host_.window().root();
  const std::string locale = root ? root->AttributeOr(kAccessibleLocaleAttribute, "") : std::string();
  if (locale.empty()) return nullptr;
  // Assigned only on a change, so pointers returned earlier stay valid while the locale remains
  // the same. An empty attribute is reported as no locale.
  if (locale != locale_) locale_ = locale;
  return locale_.c_str();
}

void AccessibleTree::AddStates(AtkObject* object, AtkStateSet* set) {
  auto* self = Self(object);
  // The control is used without a check; RefStateSet calls this only for a live object.
  const unsigned bits = StateBits(*self->control, self->link);
  for (const StateMap& s : kStates) {
    if (bits & s.bit) atk_state_set_add_state(set, s.state);
  }
}

// A null entry stands for the canvas level. The list is compared only if a client has asked for it
// before.
void AccessibleTree::RefreshChildren(AtkObject* parent, Entry* entry, const Control* control) {
  const bool known = entry ? entry->children_known : canvas_children_known_;
  if (!known || (entry && !control)) return;
  // Copied first, because Children() overwrites the cached list.
  const std::vector<AtkObject*> before = entry ? entry->children : canvas_children_;
  const std::vector<AtkObject*> after = Children(entry ? entry->object : nullptr);
  if (before == after) return;
  AtkObject* target = parent ? parent : canvas_;
  // Removals carry the old position and additions the new one. Going from A, B, C to A, C, D sends
  // a removal of B at 1, then an addition of D at 2.
  for (size_t i = 0; i < before.size(); ++i) {
    if (std::find(after.begin(), after.end(), before[i]) == after.end()) {
      g_signal_emit_by_name(target, "children-changed::remove", static_cast<guint>(i), before[i]);
    }
  }
  for (size_t i = 0; i < after.size(); ++i) {
    if (std::find(before.begin(), before.end(), after[i]) == before.end()) {
      g_signal_emit_by_name(target, "children-changed::add", static_cast<guint>(i), after[i]);
    }
  }
}

// Brings one object up to date and announces only what differs from its entry, so repeated calls
// without a change are silent.
void AccessibleTree::Refresh(Entry& entry, const Control* control) {
  // An object still being made (a layout it set off brought us here) is
  // up to date once it is made.
  if (!entry.object || entry.making) return;
  auto* self = Self(entry.object);
  // A link always stays under its own control, so only controls are moved.
  if (self->link < 0) Reparent(entry.object, *control);
  // Called for its effect: it stores and announces a changed name, and the result is not needed.
  Name(entry.object);
  const unsigned states = StateBits(*control, self->link);
  for (const StateMap& s : kStates) {
    // The exclusive or leaves the bits that changed. From kVisible and kEnabled (5) to kVisible
    // (1) it gives 4, so ENABLED and SENSITIVE are both announced as lost and VISIBLE is not
    // mentioned.
    if ((states ^ entry.states) & s.bit) atk_object_notify_state_change(entry.object, s.state, (states & s.bit) != 0);
  }
  entry.states = states;
  if (control->kind() == ControlKind::Combo && self->link < 0 && entry.value != control->CurrentSelection()) {
    entry.value = control->CurrentSelection();
    g_signal_emit_by_name(entry.object, "selection-changed");
  }
  if (control->kind() == ControlKind::Progress && self->link < 0 && entry.value != control->Value()) {
    entry.value = control->Value();
    AnnounceValue(entry);
  }
}

// Limits value events across the whole tree, since all progress bars share one last event time and
// one timer.
void AccessibleTree::AnnounceValue(Entry& entry) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_value_event_ >= kValueEventPeriod) {
    last_value_event_ = now;
    g_object_notify(G_OBJECT(entry.object), "accessible-value");
    return;
  }
  // Too soon after the last one: the latest value is told when the period
  // is over.
  if (value_timer_) return;
  // With the last event 100 ms ago, 150 ms remain and the timer is set to 151. The cast drops
  // fractions, and the extra millisecond keeps it from firing early. Changes that arrive meanwhile
  // find the timer pending and add nothing.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kValueEventPeriod - (now - last_value_event_));
  value_timer_ = g_timeout_add(static_cast<guint>(wait.count()) + 1, FlushValues, this);
}

int AccessibleTree::FlushValues(void* data) {
  auto* tree = static_cast<AccessibleTree*>(data);
  // Cleared at once, because returning G_SOURCE_REMOVE ends this source; the destructor must not
  // remove an id that is gone.
  tree->value_timer_ = 0;
  tree->last_value_event_ = std::chrono::steady_clock::now();
  // The timer does not remember which bar asked for it, so each progress object is notified, and
  // listeners read the current value from it.
  for (auto& [key, entry] : tree->entries_) {
    if (key.second < 0 && entry.object && key.first->kind() == ControlKind::Progress) {
      g_object_notify(G_OBJECT(entry.object), "accessible-value");
    }
  }
  return G_SOURCE_REMOVE;
}

void AccessibleTree::ControlChanged(Control& control) {
  // The control, the links of its text, and what it shows or hides: every
  // object handed out below the control's accessible parent is looked at.
  Control* parent = AccessibleParent(control);
  // Starting at the accessible parent also covers siblings and the parent itself. Without such a
  // parent the scope is the whole window.
  const Control* scope = parent ? parent : host_.window().root();
  for (auto& [key, entry] : entries_) {
    for (const Control* c = key.first; c; c = c->parent()) {
      if (c == scope || c == &control) {
        Refresh(entry, key.first);
        break;
      }
    }
  }
  // Clients see an edit as its GTK entry, so a changed name has to be set there too.
  if (control.kind() == ControlKind::Edit) {
    if (GtkWidget* entry = host_.EntryOf(control)) NameEntry(control, entry);
  }
  // Children lists that may have changed: the control's own, its parent's,
  // and those of the objects in between that the change may hide or show.
  std::vector<std::pair<AtkObject*, Entry*>> lists;
  for (auto& [key, entry] : entries_) {
    // Links have no children, and a list that was never asked for has nothing to compare.
    if (key.second >= 0 || !entry.object || !entry.children_known) continue;
    for (const Control* c = &control; c; c = c->parent()) {
      if (c == key.first) {
        lists.emplace_back(entry.object, &entry);
        break;
      }
    }
  }
  for (auto& [object, entry] : lists) RefreshChildren(object, entry, Self(object)->control);
  // The canvas has no entry of its own, so its list is compared separately.
  RefreshChildren(nullptr, nullptr, host_.window().root());
}

void AccessibleTree::Relayout() {
  // A layout set off while the tree is brought up to date (reading a
  // control's place) asks again: once more when this round is done.
  if (relayout_running_) {
    relayout_again_ = true;
    return;
  }
  relayout_running_ = true;
  // Repeats until a whole round passes without a new request. Any number of requests during one
  // round leads to a single further round.
  do {
    relayout_again_ = false;
    // Names, states and parents are updated before the children lists, so a listener that follows
    // a children event finds existing objects already under their new parents.
    for (auto& [key, entry] : entries_) Refresh(entry, key.first);
    for (auto& [key, entry] : entries_) {
      if (key.second < 0 && entry.object && entry.children_known) RefreshChildren(entry.object, &entry, key.first);
    }
    RefreshChildren(nullptr, nullptr, host_.window().root());
  } while (relayout_again_);
  relayout_running_ = false;
}

void AccessibleTree::FocusMoved(Control* from, Control* to) {
  // An object the reader already has tells the change through its state;
  // one made only now is told by AnnounceFocus.
  const bool told = to && entries_.count(Key{to, host_.focus_link()}) != 0;
  // The controls and the links of their texts: the focus is lost before
  // it is gained.
  for (const bool losing : {true, false}) {
    for (auto& [key, entry] : entries_) {
      if (!key.first || (key.first != from && key.first != to)) continue;
      // The first pass takes the entries last announced as focused, the second those that were
      // not. When the focus moves from link 0 to link 1 of the same text, from and to are equal
      // and this order still announces the loss on link 0 first.
      if (((entry.states & kFocused) != 0) == losing) Refresh(entry, key.first);
    }
  }
  if (!to) return;
  if (told) {
    RedirectFocus(Get(*to, host_.focus_link()));
  } else {
    AnnounceFocus(*to);
  }
}

// Makes the object if needed and announces its focus even if its snapshot already says focused. If
// the host's focus is elsewhere, only the canvas's redirection is set.
void AccessibleTree::AnnounceFocus(Control& control) {
  // A link of the control's text may hold the focus: then its object.
  const int link = host_.focus() == &control ? host_.focus_link() : -1;
  AtkObject* object = Get(control, link);
  RedirectFocus(object);
  if (host_.focus() != &control) return;
  // Told even when the object was made focused (or was focused before the
  // window came back): the reader follows the focus from this event.
  Entry& entry = entries_[Key{&control, link}];
  // The focused bit is taken out of the snapshot on purpose: Refresh then sees it as newly gained
  // and emits the event, while the other bits match and stay silent.
  entry.states = StateBits(control, link) & ~kFocused;
  Refresh(entry, &control);
}

void AccessibleTree::Reparent(AtkObject* object, const Control& control) {
  // The nearest ancestor standing in the tree. It can change: a page given
  // a name stands in the tree from then on, the controls on it move under
  // it, and a reader asking one of them for its place must find it among
  // its parent's children.
  Control* parent = AccessibleParent(control);
  // Making the parent can make its own ancestors in turn, up to the canvas.
  AtkObject* wanted = parent ? Get(*parent) : canvas_;
  if (atk_object_get_parent(object) != wanted) atk_object_set_parent(object, wanted);
}

void AccessibleTree::RedirectFocus(AtkObject* object) {
  // Stores a plain pointer without a reference. That holds because the tree owns the object and
  // clears this key before releasing it.
  g_object_set_data(G_OBJECT(canvas_), kFocusObjectKey, object);
}

void AccessibleTree::NameEntry(Control& edit, GtkWidget* entry) {
  const std::string name = AccessibleName(edit);
  AtkObject* object = gtk_widget_get_accessible(entry);
  // An entry without a name counts as having an empty one. Setting the name only when it differs
  // avoids repeated notifications.
  if (object && name != (atk_object_get_name(object) ? atk_object_get_name(object) : "")) {
    atk_object_set_name(object, name.c_str());
  }
}

}  // namespace toolkit
