/*
 * Turns XML layout text into trees of Control, parsing with tinyxml2. A loader makes one
 * ParseState and passes it through the recursion, where AddChildren and Include call each other so
 * that included content lands where the Include element stands. The state gathers fonts, defaults,
 * the element count and the first error across the entries read. A false result travels straight
 * back up, and the loader then returns null and copies the error if the caller asked for it.
 * LoadWindow hands fonts and defaults to the Window; the fragment loaders return only the tree.
 */
#include "toolkit/layout_parser.h"

#include <tinyxml2.h>

#include <map>

#include "platform/text.h"
#include "toolkit/archive.h"

namespace toolkit {
namespace {

using platform::EqualsNoCase;
// Stops entries that include themselves: an Include at depth 0 to 15 is expanded, one at depth 16
// fails.
constexpr int kMaxIncludeDepth = 16;
// Elements one window may expand to, includes counted as often as they are
// expanded: the whole shipped skin has about 1300, while a part included
// twice on each level would double the tree with every level.
constexpr int kMaxLayoutElements = 20000;

struct ParseState {
  // Stays null for ParseFragment, which makes an Include there an error.
  const Archive* archive = nullptr;
  std::vector<Font> fonts;
  int next_font_index = 0;
  std::map<std::string, std::vector<Attribute>, std::less<>> defaults;
  LayoutError error;
  bool failed = false;
  int elements = 0;

  // Keeps the first error only, and returns false so that callers can record and fail in one
  // return statement.
  bool Fail(std::string entry, int line, std::string message) {
    if (!failed) error = LayoutError{std::move(entry), line, std::move(message)};
    failed = true;
    return false;
  }
};

bool ParseDocument(tinyxml2::XMLDocument& doc, std::string_view xml, const std::string& entry,
                   ParseState& state) {
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
    return state.Fail(entry, doc.ErrorLineNum(), doc.ErrorStr() ? doc.ErrorStr() : "malformed XML");
  }
  // Callers dereference RootElement() without a check once this has passed.
  if (!doc.RootElement()) return state.Fail(entry, 0, "no root element");
  return true;
}

void CopyAttributes(const tinyxml2::XMLElement& e, Control& control) {
  for (const tinyxml2::XMLAttribute* a = e.FirstAttribute(); a; a = a->Next()) {
    control.SetAttribute(a->Name(), a->Value());
  }
}

void ReadFont(const tinyxml2::XMLElement& e, ParseState& state) {
  Font f;
  const char* id = e.Attribute("id");
  // A font without an id follows the one read before it, also across includes: id 5, then two
  // without, gives 5, 6 and 7.
  f.index = id ? platform::AtoI(id) : state.next_font_index;
  state.next_font_index = f.index + 1;
  if (const char* name = e.Attribute("name")) f.family = name;
  f.size = e.IntAttribute("size", 12);
  f.bold = e.BoolAttribute("bold", false);
  f.italic = e.BoolAttribute("italic", false);
  f.underline = e.BoolAttribute("underline", false);
  f.is_default = e.BoolAttribute("default", false);
  state.fonts.push_back(std::move(f));
}

bool AddChildren(const tinyxml2::XMLElement& parent_element, Control& parent,
                 const std::string& entry, ParseState& state, int depth);

// Inserts the controls of an included layout. Its root may be a <Window>
// (fonts and defaults are merged, its controls inserted) or a control.
bool Include(const tinyxml2::XMLElement& e, Control& parent, const std::string& entry,
             ParseState& state, int depth) {
  const char* source = e.Attribute("source");
  if (!source || !*source) return state.Fail(entry, e.GetLineNum(), "Include without source");
  if (!state.archive) return state.Fail(entry, e.GetLineNum(), "Include outside the skin package");
  if (depth >= kMaxIncludeDepth) {
    return state.Fail(entry, e.GetLineNum(), std::string("Include of ") + source + " nests too deep");
  }
  auto xml = state.archive->Read(source);
  if (!xml) return state.Fail(entry, e.GetLineNum(), std::string("included entry ") + source + " is missing");
  // doc owns the nodes that root points into, so it must outlive the AddChildren call below.
  tinyxml2::XMLDocument doc;
  if (!ParseDocument(doc, *xml, source, state)) return false;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (EqualsNoCase(root->Name(), "Window")) return AddChildren(*root, parent, source, state, depth + 1);
  // A control as root: insert it with its subtree.
  auto control = std::make_unique<Control>(root->Name(), root->GetLineNum());
  CopyAttributes(*root, *control);
  Control* added = parent.AddChild(std::move(control));
  return AddChildren(*root, *added, source, state, depth + 1);
}

// Font and Default elements change only the state, an Include expands in place, and any other
// element becomes a child control whose own children follow by recursion. depth grows with
// includes, not with element nesting. After a failure the parent keeps what was added so far, and
// the loaders discard that tree.
bool AddChildren(const tinyxml2::XMLElement& parent_element, Control& parent,
                 const std::string& entry, ParseState& state, int depth) {
  for (const tinyxml2::XMLElement* e = parent_element.FirstChildElement(); e;
       e = e->NextSiblingElement()) {
    // Counts Font, Default and Include elements too; the 20000th passes and the next one fails.
    if (++state.elements > kMaxLayoutElements) {
      return state.Fail(entry, e->GetLineNum(),
                        "the layout expands to more than " + std::to_string(kMaxLayoutElements) + " elements");
    }
    const std::string_view name = e->Name();
    if (EqualsNoCase(name, "Font")) {
      ReadFont(*e, state);
    } else if (EqualsNoCase(name, "Default")) {
      const char* key = e->Attribute("name");
      const char* value = e->Attribute("value");
      // A later Default of the same name replaces the earlier list, so document order matters,
      // also between includes.
      if (key) state.defaults[key] = ParseAttributeList(value ? value : "");
    } else if (EqualsNoCase(name, "Include")) {
      if (!Include(*e, parent, entry, state, depth)) return false;
    } else {
      auto control = std::make_unique<Control>(std::string(name), e->GetLineNum());
      CopyAttributes(*e, *control);
      Control* added = parent.AddChild(std::move(control));
      if (!AddChildren(*e, *added, entry, state, depth)) return false;
    }
  }
  return true;
}

// The root becomes a control whatever its name, and does not count towards the element limit. On
// failure the partial tree is freed with the unique_ptr.
std::unique_ptr<Control> BuildTree(const tinyxml2::XMLElement& root, const std::string& entry,
                                   ParseState& state) {
  auto control = std::make_unique<Control>(root.Name(), root.GetLineNum());
  CopyAttributes(root, *control);
  if (!AddChildren(root, *control, entry, state, 0)) return nullptr;
  return control;
}

}  // namespace

std::string LayoutError::ToString() const {
  std::string out = entry;
  // Gives "main.xml:12: message", or "main.xml: message" when line is 0.
  if (line > 0) out += ":" + std::to_string(line);
  return out + ": " + message;
}

// The first malformed pair ends the parse and the pairs before it are kept: a="1" b c="2" yields
// only a, because no equals sign follows b.
std::vector<Attribute> ParseAttributeList(std::string_view text) {
  std::vector<Attribute> out;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  };
  while (true) {
    skip_blanks();
    const size_t key_start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ' ') ++i;
    if (i == key_start) break;
    std::string key(text.substr(key_start, i - key_start));
    skip_blanks();
    if (i >= text.size() || text[i] != '=') break;
    ++i;
    skip_blanks();
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) break;
    const char quote = text[i++];
    // The value runs to the same quote character that opened it, so the other kind may appear
    // inside; an unclosed value is dropped.
    const size_t end = text.find(quote, i);
    if (end == std::string_view::npos) break;
    out.emplace_back(std::move(key), std::string(text.substr(i, end - i)));
    i = end + 1;
  }
  return out;
}

std::unique_ptr<Window> LoadWindow(const Archive& archive, std::string_view entry_view,
                                   LayoutError* error) {
  const std::string entry(entry_view);
  ParseState state;
  state.archive = &archive;
  auto fail = [&]() -> std::unique_ptr<Window> {
    if (error) *error = state.error;
    return nullptr;
  };
  auto xml = archive.Read(entry);
  if (!xml) {
    state.Fail(entry, 0, "layout is missing from the skin package");
    return fail();
  }
  tinyxml2::XMLDocument doc;
  if (!ParseDocument(doc, *xml, entry, state)) return fail();
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!EqualsNoCase(root->Name(), "Window")) {
    state.Fail(entry, root->GetLineNum(), std::string("root element is <") + root->Name() + ">, not <Window>");
    return fail();
  }
  std::vector<Attribute> window_attributes;
  for (const tinyxml2::XMLAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
    // These go to the Window itself; the root control below gets none of them.
    window_attributes.emplace_back(a->Name(), a->Value());
  }
  // The window's controls hang below one invisible root.
  auto tree = std::make_unique<Control>("Window", root->GetLineNum());
  if (!AddChildren(*root, *tree, entry, state, 0)) return fail();
  // The moves take fonts and defaults out of state, so nothing may read them from it afterwards.
  return std::make_unique<Window>(entry, std::move(window_attributes), std::move(state.fonts),
                                  std::move(state.defaults), std::move(tree), &archive);
}

std::unique_ptr<Control> ParseFragment(std::string_view xml, std::string_view entry_name,
                                       LayoutError* error) {
  ParseState state;
  const std::string entry(entry_name);
  tinyxml2::XMLDocument doc;
  std::unique_ptr<Control> tree;
  // tree stays null if either step fails, and each has recorded its error in state by then.
  if (ParseDocument(doc, xml, entry, state)) tree = BuildTree(*doc.RootElement(), entry, state);
  if (!tree && error) *error = state.error;
  return tree;
}

std::unique_ptr<Control> LoadFragment(const Archive& archive, std::string_view entry,
                                      LayoutError* error) {
  auto xml = archive.Read(entry);
  if (!xml) {
    // No ParseState exists yet, so the error is built directly.
    if (error) *error = LayoutError{std::string(entry), 0, "entry is missing from the skin package"};
    return nullptr;
  }
  ParseState state;
  state.archive = &archive;
  tinyxml2::XMLDocument doc;
  std::unique_ptr<Control> tree;
  if (ParseDocument(doc, *xml, std::string(entry), state)) {
    tree = BuildTree(*doc.RootElement(), std::string(entry), state);
  }
  if (!tree && error) *error = state.error;
  return tree;
}

}  // namespace toolkit
