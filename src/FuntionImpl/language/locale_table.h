// The table of Windows language identifiers and their names.
#pragma once

#include <cstdint>
#include <span>

struct LocaleEntry {
  uint16_t language_id;
  const char* name;
};

// 143 entries in ascending identifier order.
const std::span<const LocaleEntry> LocaleTable();
