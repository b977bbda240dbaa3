/*
 * Maps a system language id to a country name and a display language, and picks the item a
 * language combo starts with. The first is a lookup in a fixed table; the second is one pass over
 * the combo's items, reading only their visibility.
 */
#include "ui/ui_language_country.h"

#include "toolkit/control.h"

#include <array>

namespace ui {
namespace {

struct Row {
  uint16_t id;
  const char* country;
  int index;
};

// The ids are Windows language identifiers: the low 10 bits are the language, the bits above the
// regional variant. The language alone does not settle the index: 0x0804 gives 2, while 0x0404 and
// 0x0C04 give 10. Nor does the country: Canada is 0 under 0x1009 and 5 under 0x0C0C. Each id
// occurs once, so the order of rows is free.
constexpr Row kRows[] = {
    {0x0409, "America", 0},     {0x0809, "Britain", 0},       {0x0C09, "Australia", 0},
    {0x1009, "Canada", 0},      {0x1409, "New Zealand", 0},   {0x1809, "Ireland", 0},
    {0x1C09, "S. Africa", 0},   {0x2009, "Jamaica", 0},       {0x2409, "Caribbean", 0},
    {0x2809, "Belize", 0},      {0x2C09, "Trinidad", 0},
    {0x0411, "Japan", 1},
    {0x0804, "China", 2},
    {0x040A, "Spain", 3},       {0x080A, "Mexico", 3},        {0x0C0A, "Spain", 3},
    {0x100A, "Guatemala", 3},   {0x140A, "Costa Rica", 3},    {0x180A, "Panama", 3},
    {0x1C0A, "Dominican Republic", 3},                        {0x200A, "Venezuela", 3},
    {0x240A, "Columbia", 3},    {0x280A, "Peru", 3},          {0x2C0A, "Argentina", 3},
    {0x300A, "Ecuador", 3},     {0x340A, "Chile", 3},         {0x380A, "Uruguay", 3},
    {0x3C0A, "Paraguay", 3},    {0x400A, "bolivia", 3},       {0x440A, "Salvatore", 3},
    {0x480A, "Honduras", 3},    {0x4C0A, "Nicaragua", 3},     {0x500A, "Puerto Rico", 3},
    {0x0407, "Germany", 4},     {0x0807, "Switzerland", 4},   {0x0C07, "Austria", 4},
    {0x1007, "Luxembourg", 4},  {0x1407, "Liechtenstein", 4},
    {0x040C, "France", 5},      {0x080C, "Belgium", 5},       {0x0C0C, "Canada", 5},
    {0x100C, "Switzerland", 5}, {0x140C, "Luxembourg", 5},
    {0x0419, "Russia", 6},
    {0x0816, "Portugal", 7},    {0x0416, "Brazil", 7},
    {0x0401, "Arab", 8},
    {0x0410, "Italy", 9},       {0x0810, "Swiss", 9},
    {0x0404, "Taiwan", 10},     {0x0C04, "HongKong", 10},
    {0x0412, "Korea", 11},      {0x0812, "Korea (Johab)", 11},
    {0x0413, "Dutch (Standard)", 12},                         {0x0813, "Dutch (Belgian)", 12},
    {0x0421, "Indonesia (Bahasa)", 13},
    {0x041F, "Turkey", 14},
    {0x0439, "India", 15},
    {0x041E, "Thailand", 16},
    {0x043E, "Malaysia", 17},   {0x083E, "Brunei Darussalam", 17},
    {0x041D, "Sweden", 18},     {0x081D, "Finland", 18},
    {0x0405, "Czech Republic", 19},
};

}  // namespace

UiLanguageChoice CountryOfUiLanguage(uint16_t ui_language_id) {
  for (const Row& row : kRows) {
    if (row.id == ui_language_id) return {row.country, row.index};
  }
  // Only whole ids match, with no fallback to the same language in another region: 0x0801 gives
  // "Unknown--2049" and index 0, although 0x0401 is listed.
  return {"Unknown--" + std::to_string(ui_language_id), 0};
}

int VisibleLanguageIndex(const toolkit::Control* combo, int preferred) {
  int first_visible = -1;
  bool preferred_visible = false;
  bool zero_visible = false;
  const int count = combo ? combo->ItemCount() : 0;
  for (int i = 0; i < count; ++i) {
    if (!combo->ItemAt(i)->IsVisible()) continue;
    if (first_visible < 0) first_visible = i;
    if (i == preferred) preferred_visible = true;
    if (i == 0) zero_visible = true;
  }
  // With only items 2 and 4 visible, preferred 4 gives 4 and preferred 7 gives 2; were item 0
  // visible too, 7 would give 0. A preferred index outside the combo is never seen by the loop, so
  // it counts as hidden.
  if (preferred_visible) return preferred;
  if (zero_visible || first_visible < 0) return 0;
  return first_visible;
}

}  // namespace ui
