// A language file: parsed as the language texts are, then a text looked up
// by page and key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/layout_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto tree = toolkit::ParseFragment(text, "language\\english.xml");
  if (!tree) return 0;
  for (const char* page : {"setting", "install", "messagebox"}) {
    const toolkit::Control* container = tree->Find(page);
    const toolkit::Control* label = container ? container->Find("title") : nullptr;
    if (label) (void)label->Text();
  }
  return 0;
}
