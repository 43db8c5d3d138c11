// Look-ups in the print-schema vocabulary.
#include "ui/ticket/ptvocab.h"

namespace {

// Searches the constant table kPtVocabulary by linear scan and returns pointers to its rows, so
// callers own nothing and get null when no row fits. Text is compared exactly, including case, and
// a row without a name or parent never matches a given text. The static_asserts check the table's
// parent links and keyword uniqueness during compilation, so a bad row stops the build.
bool same(const WCHAR* text, std::u16string_view name) { return text && std::u16string_view(text) == name; }

// Compile-time checks of the table: every option and sub-feature names a
// feature of the table, and no keyword appears twice under one parent.
constexpr bool eq(const WCHAR* a, const WCHAR* b) {
  // Two nulls are equal, so rows without a parent can still collide in unique().
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  // Comparing the stopping characters rejects prefixes: "A4" against "A42" stops at 0 and '2'.
  return *a == *b;
}
constexpr bool parentsKnown() {
  for (const PtvEntry& e : kPtVocabulary) {
    if (!e.parent || e.kind == PtvKind::Parameter) continue;
    bool found = false;
    for (const PtvEntry& p : kPtVocabulary)
      found = found || (p.kind != PtvKind::Parameter && p.kind != PtvKind::Property && p.ns == e.parentNs &&
                        eq(p.name, e.parent));
    if (!found) return false;
  }
  return true;
}
constexpr bool unique() {
  for (size_t i = 0; i < kPtVocabulary.size(); ++i)
    for (size_t j = i + 1; j < kPtVocabulary.size(); ++j) {
      const PtvEntry& a = kPtVocabulary[i];
      const PtvEntry& b = kPtVocabulary[j];
      // The same keyword may recur under another parent, in another namespace or as another kind.
      if (a.kind == b.kind && a.ns == b.ns && eq(a.name, b.name) && a.parentNs == b.parentNs && eq(a.parent, b.parent))
        return false;
    }
  return true;
}
static_assert(parentsKnown(), "a vocabulary row names a parent the table does not hold");
static_assert(unique(), "a vocabulary keyword appears twice under one parent");

}  // namespace

const PtvEntry* ptvFind(PtvKind kind, PtvNs ns, std::u16string_view name, PtvNs parentNs, const WCHAR* parent) {
  for (const PtvEntry& e : kPtVocabulary) {
    if (e.kind != kind || e.ns != ns || !same(e.name, name)) continue;
    // With a null parent, parentNs is ignored and the first row in table order wins.
    if (parent && (e.parentNs != parentNs || !same(e.parent, parent))) continue;
    return &e;
  }
  return nullptr;
}

const PtvEntry* ptvOptionByValue(PtvNs featureNs, std::u16string_view feature, LONG value) {
  // unique() does not compare values, so if two options of a feature share one, the earlier row is
  // returned.
  for (const PtvEntry& e : kPtVocabulary)
    if (e.kind == PtvKind::Option && e.parentNs == featureNs && same(e.parent, feature) && e.value == value) return &e;
  return nullptr;
}

const PtvEntry* ptvUserField(BYTE field) {
  const WCHAR* name = field == PTV_USER_ID     ? u"DerUserID"
                      : field == PTV_PASSWORD  ? u"DerPassword"
                      : field == PTV_USER_NAME ? u"DerUserName"
                      : field == PTV_JOB_ID    ? u"DerJobID"
                      : field == PTV_USER_CODE ? u"DerUserCode"
                                               : nullptr;
  return name ? ptvFind(PtvKind::ScoredProperty, PtvNs::Private, name) : nullptr;
}
