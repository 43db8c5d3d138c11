// The compositing tables of the transparency renderers and their names.
#include "core/xrender/dlxcomposite.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace {

// ---------------------------------------------------------------------------
// Names: the member, the row's kind, the colour source and alpha form, and
// Blend in the blending half of rows 0-2.

struct RoutineName {
  char text[64];
};

constexpr const char* kRowKind[DLX_COMPOSITE_ROWS] = {"", "Knockout", "NoBackdrop", "KnockoutNoBackdrop"};
constexpr const char* kEntryKind[DLX_COMPOSITE_BLEND] = {
    "Const",  "ConstShape",  "ConstAlphas",  "ConstAlphasShape",  "ConstAlphasShapes",
    "Pixels", "PixelsShape", "PixelsAlphas", "PixelsAlphasShape", "PixelsAlphasShapes"};

constexpr void Append(RoutineName& name, size_t& at, const char* text) {
  for (; *text; ++text) name.text[at++] = *text;
  name.text[at] = 0;
}

constexpr RoutineName MakeName(const char* member, int index) {
  int row = index / DLX_COMPOSITE_ROW_ENTRIES, entry = index % DLX_COMPOSITE_ROW_ENTRIES;
  RoutineName name{};
  size_t at = 0;
  Append(name, at, member);
  Append(name, at, "Composite");
  Append(name, at, kRowKind[row]);
  Append(name, at, kEntryKind[entry % DLX_COMPOSITE_BLEND]);
  if (entry >= DLX_COMPOSITE_BLEND && row != 3) Append(name, at, "Blend");
  return name;
}

template <size_t... I>
constexpr std::array<RoutineName, DLX_COMPOSITE_ENTRIES> MakeNames(const char* member, std::index_sequence<I...>) {
  return {MakeName(member, (int)I)...};
}

constexpr auto kNames1c8 = MakeNames("DLXRender1c8", std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());
constexpr auto kNames3c8 = MakeNames("DLXRender3c8", std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());
constexpr auto kNames4c8 = MakeNames("DLXRender4c8", std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());

static_assert(std::string_view(kNames3c8[37].text) == "DLXRender3c8CompositeKnockoutPixelsAlphasBlend");
static_assert(std::string_view(kNames3c8[64].text) == "DLXRender3c8CompositeKnockoutNoBackdropConstAlphasShapes");
static_assert(std::string_view(kNames3c8[74].text) == "DLXRender3c8CompositeKnockoutNoBackdropConstAlphasShapes");

// Until the routines are in, every entry holds this one.
void Pending(DLXRender*) {}

constexpr DLXCompositeTable PendingTable() {
  DLXCompositeTable t{};
  for (auto& e : t.entries) e = Pending;
  return t;
}

struct Member {
  const DLXCompositeTable* table;
  const std::array<RoutineName, DLX_COMPOSITE_ENTRIES>* names;
};

}  // namespace

const DLXCompositeTable DLXRender1c8CompositeTable = PendingTable();
const DLXCompositeTable DLXRender3c8CompositeTable = PendingTable();
const DLXCompositeTable DLXRender4c8CompositeTable = PendingTable();

namespace {
const Member kMembers[] = {{&DLXRender1c8CompositeTable, &kNames1c8},
                           {&DLXRender3c8CompositeTable, &kNames3c8},
                           {&DLXRender4c8CompositeTable, &kNames4c8}};
}  // namespace

const char* DLXCompositeEntryName(const DLXCompositeTable* table, int entry) {
  if (entry < 0 || entry >= DLX_COMPOSITE_ENTRIES) return nullptr;
  for (const Member& m : kMembers)
    if (m.table == table) return (*m.names)[entry].text;
  return nullptr;
}

const char* DLXCompositeName(DLXCompositeFn routine) {
  if (!routine || routine == Pending) return nullptr;
  for (const Member& m : kMembers)
    for (int e = 0; e < DLX_COMPOSITE_ENTRIES; ++e)
      if (m.table->entries[e] == routine) return (*m.names)[e].text;
  return nullptr;
}
