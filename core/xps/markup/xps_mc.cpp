// Markup compatibility: ignorable namespaces, alternate content, processed
// content and must-understand namespaces, in the reduced form the parser keeps.
#include "core/xps/markup/xps_mc.h"

#include <cstring>

#include "core/xps/markup/xps_schema.h"
#include "core/xps/xps_job.h"

// Converts markup-compatibility attribute values into lists and runs the start and end handlers of
// the wrapper elements that have no place in the schema's content model. An ignorable list goes
// straight onto the top parse stack entry, because later attributes of the same element are
// checked against it; the other lists wait in the scratch record until XPSMCFinishAttributes
// installs, checks or frees them. Choice, Fallback and processed elements take over the content
// state of the element around them at start and write it back at end, so the automaton sees their
// children as if the wrappers were absent.
#define REPORT(parser, code, ...) \
  XPSErrorReport(XPSParserLog(parser), (code), XPS_PARSER_SOURCE, __LINE__, __VA_ARGS__)

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Calls visit(item, length) for every blank-separated item; stops at the first
// non-zero result and returns it.
template <typename Visit>
int32_t ForEachItem(const char* value, Visit visit) {
  // Items are handed over as pointer and length into the value itself, without a terminator, so
  // visitors must not treat them as C strings. A blank value gives no visit and returns 0, which
  // callers turn into a list holding just its NULL terminator.
  const char* p = value;
  for (;;) {
    while (*p && IsBlank(*p)) ++p;
    if (!*p) return 0;
    const char* start = p;
    while (*p && !IsBlank(*p)) ++p;
    int32_t r = visit(start, size_t(p - start));
    if (r != 0) return r;
  }
}

void* Alloc(XPSParser* parser, size_t size) {
  return CoreHeapAlloc(parser->job->memoryContext, size, PM_CLASS_XPS, PM_HERE);
}

// Rounds up to a multiple of 16, so 24 becomes (24 + 15) & ~15 = 32; the records placed after a
// pointer array then start aligned.
size_t AlignUp(size_t n) { return (n + 15) & ~size_t(15); }

// The namespace a qualified-name item stands for: the bound namespace, else the
// prefix text itself.
void ItemNamespace(XPSParser* parser, const char* item, size_t prefixLength, const char** ns, uint32_t* nsLength) {
  // Either way the result may lack a terminator at nsLength, so it has to be used with its length.
  // For "x:Foo" with x unbound the namespace becomes the text "x" with length 1.
  if (!XPSParserLookupPrefix(parser, item, prefixLength, ns, nsLength)) {
    *ns = item;
    *nsLength = uint32_t(prefixLength);
  }
}

// The entry of the element being parsed whose ignorable list holds the name.
const char* OwnIgnorable(XPSParser* parser, const char* ns, uint32_t length) {
  // Looks at the top entry alone and not at its ancestors, so the ignorable list of the same
  // element must already be installed when this runs.
  const char** list = parser->top ? parser->top->ignorable : nullptr;
  if (!list) return nullptr;
  // Returns the list's own terminated entry rather than the text passed in. Records that keep this
  // pointer depend on the list staying allocated.
  for (; *list; ++list)
    if (strlen(*list) == length && memcmp(*list, ns, length) == 0) return *list;
  return nullptr;
}

// Element-name and attribute lists share one shape: pointer array, records,
// local names. `Record` is XPSElementDescriptor or XPSAttributeDescriptor.
template <typename Record>
int32_t ParseQNameList(XPSParser* parser, const char* value, void* field, bool attributes) {
  *static_cast<void**>(field) = nullptr;
  // The first pass checks every item and measures the text; nothing is allocated until the whole
  // value is accepted, so a bad item leaves the field NULL with nothing to free.
  size_t count = 0, textBytes = 0;
  int32_t r = ForEachItem(value, [&](const char* item, size_t len) -> int32_t {
    const char* colon = static_cast<const char*>(memchr(item, ':', len));
    if (!colon) {
      if (attributes)
        REPORT(parser, XPS_E_ATTRIBUTE, "PreserveAttributes of attribute \"%.*s\" has no namespace", int(len), item);
      else
        REPORT(parser, XPS_E_ATTRIBUTE, "ProcessContent or PreserveElements of element \"%.*s\" has no namespace",
               int(len), item);
      return XPS_E_ATTRIBUTE;
    }
    const char* ns;
    uint32_t nsLength;
    ItemNamespace(parser, item, size_t(colon - item), &ns, &nsLength);
    if (!OwnIgnorable(parser, ns, nsLength)) {
      if (attributes)
        REPORT(parser, XPS_E_ATTRIBUTE, "PreserveAttributes namespace \"%.*s\" must be declared ignorable in the same element",
               int(nsLength), ns);
      else
        REPORT(parser, XPS_E_ATTRIBUTE,
               "ProcessContent or PreserveElements namespace \"%.*s\" must be declared ignorable in the same element",
               int(nsLength), ns);
      return XPS_E_ATTRIBUTE;
    }
    ++count;
    // Local name plus terminator: "x:Foo" has length 5 and its colon at index 1, so it adds 5 - 2
    // + 1 = 4 bytes.
    textBytes += len - size_t(colon + 1 - item) + 1;
    return 0;
  });
  if (r != 0) return r;
  // One block holds pointers, padding, records and names in that order, so freeing the field's
  // single pointer releases everything. With 8-byte pointers, two names need 3 * 8 = 24 bytes,
  // padded to 32.
  size_t pointers = AlignUp((count + 1) * sizeof(Record*));
  size_t records = count * sizeof(Record);
  auto* block = static_cast<char*>(Alloc(parser, pointers + records + textBytes));
  if (!block) {
    if (!attributes) REPORT(parser, XPS_E_MEMORY, "Out of memory allocating namespace list");
    return XPS_E_MEMORY;
  }
  auto** list = reinterpret_cast<Record**>(block);
  auto* rec = reinterpret_cast<Record*>(block + pointers);
  char* text = block + pointers + records;
  size_t i = 0;
  // The second pass repeats the lookups of the first on unchanged input, so the colon and the
  // ignorable entry are known to exist and the result needs no test.
  ForEachItem(value, [&](const char* item, size_t len) -> int32_t {
    const char* colon = static_cast<const char*>(memchr(item, ':', len));
    const char* ns;
    uint32_t nsLength;
    ItemNamespace(parser, item, size_t(colon - item), &ns, &nsLength);
    size_t localLength = len - size_t(colon + 1 - item);
    memcpy(text, colon + 1, localLength);
    text[localLength] = 0;
    // Leaves the handlers and attribute set of an element descriptor NULL; XPSMCFinishAttributes
    // fills them in for the ProcessContent list before the parser entry receives it.
    memset(&rec[i], 0, sizeof(Record));
    rec[i].namespaceName = OwnIgnorable(parser, ns, nsLength);
    rec[i].name = text;
    list[i] = &rec[i];
    text += localLength + 1;
    ++i;
    return 0;
  });
  list[count] = nullptr;
  *static_cast<void**>(field) = block;
  return 0;
}

// Clearing the slot makes a second call on it do nothing, which the repeated frees in
// XPSMCConvertAttribute and XPSMCFinishAttributes rely on. The slot must hold NULL or the start of
// a heap block.
int32_t FreeBlock(void* field) {
  void** slot = static_cast<void**>(field);
  if (*slot) CoreHeapFree(*slot);
  *slot = nullptr;
  return 0;
}

// The ProcessContent attribute set: no attributes, the three common fields, a
// content model that accepts and has no transitions (it is replaced at start).
const XPSContentState kProcessContentState = {1, 0, nullptr};
const XPSAttributeSet kProcessContentSet = {&kProcessContentState, sizeof(XPSElementRecord), 0, nullptr};

}  // namespace

int32_t XPSMCParseRequires(XPSParser* parser, const char* value, void* field) {
  *static_cast<void**>(field) = nullptr;
  size_t count = 0, textBytes = 0;
  // Items here are bare prefixes, and one that is not bound is an error, unlike in ItemNamespace,
  // where the prefix text stands in for the namespace.
  int32_t r = ForEachItem(value, [&](const char* item, size_t len) -> int32_t {
    const char* ns;
    uint32_t nsLength;
    if (!XPSParserLookupPrefix(parser, item, len, &ns, &nsLength)) {
      REPORT(parser, XPS_E_ATTRIBUTE, "Unrecognized namespace \"%.*s\"", int(len), item);
      return XPS_E_ATTRIBUTE;
    }
    ++count;
    // Only namespaces that are not interned need room for a copy. The second pass makes the same
    // call with the same arguments, so the bytes counted here match the bytes written there.
    if (!XPSNamespaceInternText(nullptr, ns, nsLength)) textBytes += nsLength + 1;
    return 0;
  });
  if (r != 0) return r;
  // No padding is needed, since only characters follow the pointers.
  size_t pointers = (count + 1) * sizeof(const char*);
  auto* block = static_cast<char*>(Alloc(parser, pointers + textBytes));
  if (!block) return XPS_E_MEMORY;
  auto** list = reinterpret_cast<const char**>(block);
  char* text = block + pointers;
  size_t i = 0;
  ForEachItem(value, [&](const char* item, size_t len) -> int32_t {
    const char* ns;
    uint32_t nsLength;
    XPSParserLookupPrefix(parser, item, len, &ns, &nsLength);
    const char* known = XPSNamespaceInternText(nullptr, ns, nsLength);
    if (known) {
      // The list mixes interned pointers with pointers into its own block, so entries must not be
      // freed one by one.
      list[i++] = known;
    } else {
      memcpy(text, ns, nsLength);
      text[nsLength] = 0;
      list[i++] = text;
      text += nsLength + 1;
    }
    return 0;
  });
  list[count] = nullptr;
  *static_cast<void**>(field) = block;
  return 0;
}

int32_t XPSMCFreeRequires(XPSParser*, void* field) { return FreeBlock(field); }

int32_t XPSMCParseProcessContent(XPSParser* parser, const char* value, void* field) {
  return ParseQNameList<XPSElementDescriptor>(parser, value, field, false);
}

int32_t XPSMCFreeProcessContent(XPSParser*, void* field) { return FreeBlock(field); }

int32_t XPSMCParsePreserveAttributes(XPSParser* parser, const char* value, void* field) {
  return ParseQNameList<XPSAttributeDescriptor>(parser, value, field, true);
}

int32_t XPSMCFreePreserveAttributes(XPSParser*, void* field) { return FreeBlock(field); }

// The caller must convert the ignorable list (k = 0) before the qualified-name lists (k = 2 to 4),
// which accept only namespaces already in the top entry's list. Case 0 changes the parse stack at
// once; the others only fill the scratch record.
int32_t XPSMCConvertAttribute(XPSParser* parser, XPSMCScratch* scratch, int k, const char* value) {
  switch (k) {
    case 0: {
      const char** list = nullptr;
      int32_t r = XPSMCParseRequires(parser, value, &list);
      // The XPS vocabulary is the one every consumer understands: a package
      // that declares it ignorable asks for its own content to be dropped.
      for (const char** it = list; r == 0 && it && *it; ++it) {
        if (std::strcmp(*it, XPSNS_XPS) != 0) continue;
        REPORT(parser, XPS_E_NAMESPACE, "The XPS namespace \"%s\" must not be declared ignorable", XPSNS_XPS);
        // A non-zero r also ends the loop, so this is reported once. The new list is then freed
        // and the entry keeps the one it had.
        r = XPS_E_NAMESPACE;
      }
      if (r != 0) FreeBlock(&list);
      if (r == 0 && parser->top) {
        // The list governs the attributes after it and everything inside.
        if (parser->top->ignorable) CoreHeapFree(parser->top->ignorable);
        // The stack entry owns the list from here on.
        parser->top->ignorable = list;
      } else if (r == 0) {
        FreeBlock(&list);
      }
      return r;
    }
    case 1:
      // Drops the result of an earlier conversion into the same slot; the scratch slots must
      // therefore start out as NULL.
      FreeBlock(&scratch->mustUnderstand);
      return XPSMCParseRequires(parser, value, &scratch->mustUnderstand);
    case 2:
      FreeBlock(&scratch->processContent);
      return XPSMCParseProcessContent(parser, value, &scratch->processContent);
    case 3:
      FreeBlock(&scratch->preserveElements);
      return XPSMCParseProcessContent(parser, value, &scratch->preserveElements);
    case 4:
      FreeBlock(&scratch->preserveAttributes);
      return XPSMCParsePreserveAttributes(parser, value, &scratch->preserveAttributes);
  }
  return XPS_E_INTERNAL;
}

// Runs once the element's attributes are converted. Scratch lists that are not handed to the stack
// entry are freed on success and failure alike.
int32_t XPSMCFinishAttributes(XPSParser* parser, XPSMCScratch* scratch, const char* elementName) {
  int32_t result = 0;
  if (scratch->processContent) {
    for (const XPSElementDescriptor** it = scratch->processContent; *it; ++it) {
      // Casting away const is sound because ParseQNameList built these descriptors in writable
      // heap memory.
      auto* d = const_cast<XPSElementDescriptor*>(*it);
      d->attributes = &kProcessContentSet;
      d->start = XPSDesc_MCProcessContent.start;
      d->child = XPSDesc_MCProcessContent.child;
      d->end = XPSDesc_MCProcessContent.end;
    }
    if (parser->top) {
      if (parser->top->processContent) CoreHeapFree(parser->top->processContent);
      parser->top->processContent = scratch->processContent;
      // Ownership has moved to the stack entry; without this the FreeBlock below would release a
      // list still in use.
      scratch->processContent = nullptr;
    }
  }
  if (scratch->mustUnderstand) {
    for (const char** it = scratch->mustUnderstand; *it; ++it) {
      if (!XPSNamespaceIsKnown(*it)) {
        REPORT(parser, XPS_E_XML_STRUCTURE, "Element \"%s\" requires unsupported namespace \"%s\"", elementName, *it);
        // The loop goes on after a failure, so each unsupported namespace gets its own report.
        result = XPS_E_XML_STRUCTURE;
      }
    }
  }
  FreeBlock(&scratch->mustUnderstand);
  FreeBlock(&scratch->processContent);
  FreeBlock(&scratch->preserveElements);
  FreeBlock(&scratch->preserveAttributes);
  return result;
}

// ---------------------------------------------------------------- elements

namespace {

ParseStackEntry* EnclosingAlternateContent(XPSParser* parser) {
  // Meant to be called while a Choice or Fallback is the top entry. Only the direct parent counts,
  // and NULL means the branch stands outside an AlternateContent.
  ParseStackEntry* ac = parser->top ? parser->top->parent : nullptr;
  return ac && ac->record.descriptor == &XPSDesc_MCAlternateContent ? ac : nullptr;
}

// The cast holds only for an entry whose descriptor was checked, as EnclosingAlternateContent
// does.
XPSMCAlternateContentRecord* ACRecord(ParseStackEntry* ac) {
  return reinterpret_cast<XPSMCAlternateContentRecord*>(&ac->record);
}

// Choice and Fallback continue the content model of the element that encloses
// the AlternateContent.
ParseStackEntry* Enclosing(XPSParser* parser) {
  ParseStackEntry* ac = parser->top ? parser->top->parent : nullptr;
  return ac ? ac->parent : nullptr;
}

}  // namespace

int32_t XPSMCAlternateContentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  int32_t result = XPSParseAttributes(parser, record, attributes, 0);
  if (result != 0) REPORT(parser, result, "Error from XPSParseAttributes");
  // Starts at the parent because the top entry is this element itself. The walk reaches the root,
  // so nesting is refused at any depth, even with ordinary elements in between.
  for (ParseStackEntry* e = parser->top->parent; e; e = e->parent) {
    if (e->record.descriptor == &XPSDesc_MCAlternateContent) {
      REPORT(parser, XPS_E_XML_STRUCTURE, "Nested AlternateContent element is illegal.");
      return XPS_E_XML_STRUCTURE;
    }
  }
  auto* ac = reinterpret_cast<XPSMCAlternateContentRecord*>(record);
  ac->selected = 0;
  ac->fallbackSeen = 0;
  ac->choiceCount = 0;
  // Objects produced inside then reach the child handler of the element around the
  // AlternateContent.
  parser->top->passThrough = 1;
  return result;
}

int32_t XPSMCAlternateContentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* ac = reinterpret_cast<XPSMCAlternateContentRecord*>(record);
  // choiceCount includes choices that were not taken, so an element whose choices all fail is
  // still valid, while one with only a Fallback is not. An earlier error is passed on without this
  // second report.
  if (status == 0 && ac->choiceCount == 0) {
    REPORT(parser, XPS_E_XML_TAG, "Alternate Content Element without any Choice Elements");
    return XPS_E_XML_TAG;
  }
  return status;
}

// Shared tail of Choice and Fallback: state take-over, skipping, pass-through.
static int32_t EnterBranch(XPSParser* parser, bool taken) {
  int32_t result = 0;
  ParseStackEntry* enclosing = Enclosing(parser);
  if (!enclosing) {
    REPORT(parser, XPS_E_XML_STRUCTURE, "Expected parent not found in parseStack");
    result = XPS_E_XML_STRUCTURE;
  } else {
    // Set for a skipped branch too, because LeaveBranch copies the state back in both cases.
    parser->top->state = enclosing->state;
  }
  if (!taken) {
    parser->skipDepth = 1;
    parser->skipUnpushed = 0;
  }
  parser->top->passThrough = 1;
  return result;
}

static int32_t LeaveBranch(XPSParser* parser) {
  ParseStackEntry* enclosing = Enclosing(parser);
  if (!enclosing) {
    REPORT(parser, XPS_E_XML_STRUCTURE, "Expected parent not found in parseStack");
    return XPS_E_XML_STRUCTURE;
  }
  // Hands the position reached inside the branch back, so siblings after the AlternateContent
  // continue from there. The branch must still be the top entry at this point.
  enclosing->state = parser->top->state;
  return 0;
}

int32_t XPSMCChoiceStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  int32_t r = XPSParseAttributes(parser, record, attributes, 1);
  if (r != 0) {
    REPORT(parser, r, "Error from XPSParseAttributes");
    return r;
  }
  ParseStackEntry* acEntry = EnclosingAlternateContent(parser);
  bool candidate = false;
  if (acEntry) {
    XPSMCAlternateContentRecord* ac = ACRecord(acEntry);
    // The first matching Choice wins: once selected is 1, later ones are no candidates whatever
    // they require.
    candidate = ac->selected == 0;
    ++ac->choiceCount;
    if (ac->fallbackSeen) {
      REPORT(parser, XPS_E_XML_STRUCTURE, "Fallback must be after all Choice elements.");
      return XPS_E_XML_STRUCTURE;
    }
  }
  auto* choice = reinterpret_cast<XPSMCChoiceRecord*>(record);
  // Bit 0 stands for Requires, the one attribute admitted by the mask 1 above.
  if (!(record->present & 1u)) {
    REPORT(parser, XPS_E_ATTRIBUTE, "Required Attribute Requires for Element Choice is missing");
    return XPS_E_ATTRIBUTE;
  }
  bool taken = candidate;
  // Every required namespace must be known. A list of one known and one unknown namespace rejects
  // the Choice and leaves selected at 0 for the next; an empty list rejects nothing.
  for (const char** it = choice->Requires; taken && it && *it; ++it)
    if (!XPSNamespaceIsKnown(*it)) taken = false;
  // acEntry cannot be NULL here, since candidate becomes true only when it was found.
  if (taken) ACRecord(acEntry)->selected = 1;
  return EnterBranch(parser, taken);
}

int32_t XPSMCChoiceEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  if (status != 0) REPORT(parser, status, "XPSMCChoiceEnd function received error");
  XPSParserFreeAttributes(parser, record);
  // With no bit left set, the record no longer claims a converted attribute whose memory has just
  // been released.
  record->present = 0;
  // Runs even when status reports an error, and its own failure takes precedence over that status.
  int32_t r = LeaveBranch(parser);
  return r != 0 ? r : status;
}

int32_t XPSMCFallbackStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  int32_t result = XPSParseAttributes(parser, record, attributes, 0);
  // Unlike in Choice, an attribute error does not return early: the branch is still entered so its
  // state and pass-through flag are set, and the error is returned at the end.
  if (result != 0) REPORT(parser, result, "Error from XPSParseAttributes");
  ParseStackEntry* acEntry = EnclosingAlternateContent(parser);
  bool taken = false;
  if (acEntry) {
    XPSMCAlternateContentRecord* ac = ACRecord(acEntry);
    taken = ac->selected == 0;
    ac->fallbackSeen = 1;
    // Set even when this Fallback is skipped; a second Fallback then finds selected at 1 and is
    // not taken.
    ac->selected = 1;
  }
  int32_t r = EnterBranch(parser, taken);
  return result != 0 ? result : r;
}

int32_t XPSMCFallbackEnd(XPSParser* parser, XPSElementRecord*, int32_t status) {
  if (status != 0) REPORT(parser, status, "XPSMCFallbackEnd function received error");
  int32_t r = LeaveBranch(parser);
  return r != 0 ? r : status;
}

int32_t XPSMCProcessContentStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  int32_t result = XPSParseAttributes(parser, record, attributes, 0);
  if (result != 0) REPORT(parser, result, "Error from XPSParseAttributes");
  // A processed element is a single wrapper, so the state comes from the direct parent, not from
  // two levels up as for Choice and Fallback.
  ParseStackEntry* parent = parser->top->parent;
  int32_t r = 0;
  if (!parent) {
    REPORT(parser, XPS_E_XML_STRUCTURE, "Expected parent not found in parseStack");
    r = XPS_E_XML_STRUCTURE;
  } else {
    parser->top->state = parent->state;
  }
  parser->top->passThrough = 1;
  return result != 0 ? result : r;
}

int32_t XPSMCProcessContentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  if (status != 0)
    REPORT(parser, status, "ProcessContent element end \"%s\" passing through error", record->descriptor->name);
  ParseStackEntry* parent = parser->top->parent;
  if (!parent) {
    REPORT(parser, XPS_E_XML_STRUCTURE, "Expected parent not found in parseStack");
    return XPS_E_XML_STRUCTURE;
  }
  // Moves the parent on past the children matched inside the wrapper, also when an error is being
  // passed through.
  parent->state = parser->top->state;
  return status;
}
