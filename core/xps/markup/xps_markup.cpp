// The markup parser over expat: parse stack, content automata, attribute
// conversion, hand-over of objects to parents, stopping and unwinding.
#include "core/xps/markup/xps_markup.h"

#include <expat.h>

#include <cstring>

#include "core/xps/markup/xps_mc.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/page/xps_resdict.h"
#include "core/xps/xps_job.h"

#define REPORT(parser, code, ...) \
  XPSErrorReport(XPSParserLog(parser), (code), XPS_PARSER_SOURCE, __LINE__, __VA_ARGS__)

// ---------------------------------------------------------------- namespaces

const char XPSNS_PSF[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const char XPSNS_PSK[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
const char XPSNS_XPS[] = "http://schemas.microsoft.com/xps/2005/06";
const char XPSNS_DC[] = "http://schemas.microsoft.com/xps/2005/06/discard-control";
const char XPSNS_DS[] = "http://schemas.microsoft.com/xps/2005/06/documentstructure";
const char XPSNS_KEY[] = "http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key";
const char XPSNS_MC[] = "http://schemas.openxmlformats.org/markup-compatibility/2006";
const char XPSNS_CT[] = "http://schemas.openxmlformats.org/package/2006/content-types";
const char XPSNS_CP[] = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
const char XPSNS_REL[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char XPSNS_PRIVATE[] = KESH_PRIVATE_NAMESPACE;
const char XPSNS_PRIVATE_IGNORABLE[] = KESH_PRIVATE_IGNORABLE_NAMESPACE;
const char XPSNS_XSD[] = "http://www.w3.org/2001/XMLSchema";
const char XPSNS_XSI[] = "http://www.w3.org/2001/XMLSchema-instance";
const char XPSNS_XML[] = "http://www.w3.org/XML/1998/namespace";

#define NS_ENTRY(text) {text, sizeof(text) - 1}
// The address of each name stands for its namespace: the element and attribute lookups below
// compare namespaces as pointers, not as text. The length leaves out the terminating NUL.
const XPSKnownNamespace XPSKnownNamespaces[XPS_KNOWN_NAMESPACE_COUNT] = {
    NS_ENTRY(XPSNS_PSF), NS_ENTRY(XPSNS_PSK), NS_ENTRY(XPSNS_XPS),     NS_ENTRY(XPSNS_DC),
    NS_ENTRY(XPSNS_DS),  NS_ENTRY(XPSNS_KEY), NS_ENTRY(XPSNS_MC),      NS_ENTRY(XPSNS_CT),
    NS_ENTRY(XPSNS_CP),  NS_ENTRY(XPSNS_REL), NS_ENTRY(XPSNS_PRIVATE), NS_ENTRY(XPSNS_PRIVATE_IGNORABLE),
    NS_ENTRY(XPSNS_XSD), NS_ENTRY(XPSNS_XSI), NS_ENTRY(XPSNS_XML),
};
#undef NS_ENTRY

bool XPSNamespaceIsKnown(const char* ns) {
  if (!ns) return false;
  // Compares addresses, so ns has to come from XPSNamespaceInternText; a copy with the same text
  // gives false.
  for (const XPSKnownNamespace& k : XPSKnownNamespaces)
    if (k.name == ns) return true;
  return false;
}

XPSErrorLog* XPSParserLog(XPSParser* parser) {
  return parser && parser->job ? parser->job->errorLog : nullptr;
}

// Turns text into a pointer that can be compared. The known table is searched first, then the
// ignorable lists of the open elements from the innermost outwards. Null means that the namespace
// is neither known nor declared ignorable on an open element.
const char* XPSNamespaceInternText(XPSParser* parser, const char* ns, size_t length) {
  for (const XPSKnownNamespace& k : XPSKnownNamespaces)
    if (k.length == length && memcmp(k.name, ns, length) == 0) return k.name;
  for (ParseStackEntry* e = parser ? parser->top : nullptr; e; e = e->parent) {
    if (!e->ignorable) continue;
    for (const char** it = e->ignorable; *it; ++it)
      if (strlen(*it) == length && memcmp(*it, ns, length) == 0) return *it;
  }
  return nullptr;
}

int32_t XPSNamespaceIntern(XPSParser* parser, const char* expandedName, XPSInternedName* out) {
  // Split at the last colon, because a namespace may itself contain colons: urn:a:Box gives urn:a
  // and Box. The element handlers ignore the return value and test namespaceName, which is null in
  // both failure cases; localName is set in either case.
  const char* colon = strrchr(expandedName, ':');
  if (!colon) {
    out->namespaceName = nullptr;
    out->localName = expandedName;
    return XPS_E_NO_NAMESPACE;
  }
  out->localName = colon + 1;
  out->namespaceName = XPSNamespaceInternText(parser, expandedName, size_t(colon - expandedName));
  return out->namespaceName ? 0 : XPS_E_NAMESPACE;
}

bool XPSParserLookupPrefix(XPSParser* parser, const char* prefix, size_t prefixLength, const char** uri,
                           uint32_t* uriLength) {
  // Goes from the newest binding to the oldest, so an inner declaration hides an outer one of the
  // same prefix. A binding with a null URI ends the search without falling back to the outer one.
  // The prefix comes with its length and needs no terminator.
  for (XPSNamespaceBinding* b = parser->bindings; b; b = b->previous) {
    if (strlen(b->prefix) == prefixLength && memcmp(b->prefix, prefix, prefixLength) == 0) {
      if (!b->uri) break;
      *uri = b->uri;
      *uriLength = b->uriLength;
      return true;
    }
  }
  if (prefixLength == 3 && memcmp(prefix, "xml", 3) == 0) {
    *uri = XPSNS_XML;
    *uriLength = sizeof(XPSNS_XML) - 1;
    return true;
  }
  *uri = nullptr;
  *uriLength = 0;
  return false;
}

// ---------------------------------------------------------------- memory suite

namespace {

// expat's memory suite passes no context: the context of the parser being
// created or fed is set around those calls; realloc and free find the context
// from the block itself.
thread_local PMContext* t_expatContext = nullptr;

// Sets the context for one expat call and puts the earlier one back afterwards, so a parser run
// from inside another parser's handler on the same thread does not take away the outer one's
// context.
struct ExpatContextScope {
  PMContext* saved;
  explicit ExpatContextScope(PMContext* ctx) : saved(t_expatContext) { t_expatContext = ctx; }
  ~ExpatContextScope() { t_expatContext = saved; }
};

}  // namespace

static void* XPSParserAlloc(size_t size) {
  if (!t_expatContext) return nullptr;
  return CoreHeapAlloc(t_expatContext, size, PM_CLASS_XPS, PM_HERE);
}

static void* XPSParserRealloc(void* block, size_t size) {
  if (!block) return XPSParserAlloc(size);
  // The PMBlockHeader lies directly before the block and names its owner, so a block stays in the
  // context it came from, whatever t_expatContext holds at the time.
  PMContext* owner = (static_cast<PMBlockHeader*>(block) - 1)->owner;
  return PMRealloc(owner, block, size, PM_CLASS_XPS, PM_HERE);
}

static void XPSParserFreeBlock(void* block) {
  if (block) CoreHeapFree(block);
}

static void* MarkupAlloc(XPSParser* parser, size_t size) {
  return CoreHeapAlloc(parser->job->memoryContext, size, PM_CLASS_XPS, PM_HERE);
}

// ---------------------------------------------------------------- helpers

static void Stop(XPSParser* parser, int32_t code) {
  // Kept in the parser because expat itself reports only that it was aborted; XPSParseBuffer picks
  // the code up from here. XML_FALSE makes the stop final instead of a pause. Expat may still make
  // some callbacks after this, and a later Stop overwrites the code.
  parser->result = uint32_t(code);
  XML_StopParser(parser->xml, XML_FALSE);
}

static bool Finished(XPSParser* parser) {
  XML_ParsingStatus status;
  XML_GetParsingStatus(parser->xml, &status);
  return status.parsing == XML_FINISHED;
}

void XPSReleaseObject(CoreRefObject* object) { XPSRelease(object); }

static void ReportPossible(XPSParser* parser, const XPSContentState* state) {
  if (!state || state->count == 0) {
    REPORT(parser, 0, "No Child elements expected.");
    return;
  }
  for (uint32_t i = 0; i < state->count; ++i) {
    const XPSElementDescriptor* d = state->transitions[i].element;
    REPORT(parser, 0, "Possible Element \"%s\" namespace \"%s\"", d->name, XPSText(d->namespaceName));
  }
}

static void FreeEntryLists(XPSParser* parser, ParseStackEntry* entry) {
  (void)parser;
  if (entry->ignorable) {
    CoreHeapFree(entry->ignorable);
    entry->ignorable = nullptr;
  }
  if (entry->processContent) {
    CoreHeapFree(entry->processContent);
    entry->processContent = nullptr;
  }
}

// ---------------------------------------------------------------- callbacks

static void Push(XPSParser* parser, const XPSElementDescriptor* d, const char* name, const char** atts) {
  // The record is the tail of the entry and as long as the element type needs, so recordSize has
  // to cover XPSElementRecord itself as well as the type's own fields.
  size_t size = offsetof(ParseStackEntry, record) + d->attributes->recordSize;
  auto* entry = static_cast<ParseStackEntry*>(MarkupAlloc(parser, size));
  if (!entry) {
    REPORT(parser, XPS_E_MEMORY, "Failed to allocate ParseStackEntry for Element \"%s\" ", name);
    Stop(parser, XPS_E_MEMORY);
    return;
  }
  // The zeros matter to the cleanup code: an empty present mask, a null resource and null lists
  // say that there is nothing to release yet.
  memset(entry, 0, size);
  entry->parent = parser->top;
  entry->state = d->attributes->initial;
  entry->record.descriptor = d;
  // Linked in before start runs, so that start finds its own element on top and a failing start
  // leaves an entry that Unwind can end and free.
  parser->top = entry;
  if (d->start) {
    int32_t r = d->start(parser, &entry->record, atts);
    if (r != 0) {
      if (r != XPS_END_OF_DATA) REPORT(parser, r, "Error from Element \"%s\" Start", name);
      Stop(parser, r);
    }
  }
}

// Decides in a fixed order what becomes of an element. Inside a skipped subtree it is only
// counted. Then the parent's content state is searched, then AlternateContent is taken by its
// local name. After that a known namespace, or none, is an error. An element named in the
// ProcessContent list of an open element is pushed; what is left has an ignorable namespace and is
// skipped with its children.
static void XMLCALL XPSStartElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  auto* parser = static_cast<XPSParser*>(userData);
  if (parser->skipDepth != 0) {
    ++parser->skipDepth;
    return;
  }
  if (!parser->top) {
    REPORT(parser, XPS_E_INTERNAL, "Fatal Error: Corruption detected");
    Stop(parser, XPS_E_INTERNAL);
    return;
  }
  XPSInternedName in;
  XPSNamespaceIntern(parser, name, &in);
  const XPSContentState* state = parser->top->state;
  if (state) {
    for (uint32_t i = 0; i < state->count; ++i) {
      const XPSContentTransition& t = state->transitions[i];
      if (t.element->namespaceName == in.namespaceName && strcmp(t.element->name, in.localName) == 0) {
        // The parent's state moves on while the parent is still on top; Push replaces parser->top.
        parser->top->state = t.next;
        Push(parser, t.element, name, atts);
        return;
      }
    }
  }
  if (strcmp(in.localName, "AlternateContent") == 0) {
    Push(parser, &XPSDesc_MCAlternateContent, name, atts);
    return;
  }
  if (!in.namespaceName || XPSNamespaceIsKnown(in.namespaceName)) {
    REPORT(parser, XPS_E_XML_TAG, "Unknown Element \"%s\"", name);
    ReportPossible(parser, state);
    Stop(parser, XPS_E_XML_TAG);
    return;
  }
  for (ParseStackEntry* e = parser->top; e; e = e->parent) {
    if (!e->processContent) continue;
    for (const XPSElementDescriptor** it = e->processContent; *it; ++it) {
      if (strcmp((*it)->name, in.localName) == 0) {
        Push(parser, *it, name, atts);
        return;
      }
    }
  }
  // skipDepth counts the open elements of the skipped subtree: for an ignorable element with one
  // child it goes 1, 2, 1, 0. skipUnpushed records that the outermost one has no stack entry, so
  // XPSEndElement must not pop anything when the count is back at 0.
  parser->skipDepth = 1;
  parser->skipUnpushed = 1;
}

static void XMLCALL XPSEndElement(void* userData, const XML_Char* name) {
  auto* parser = static_cast<XPSParser*>(userData);
  // After a stop expat may still deliver the end of an empty element. Its entry stays on the
  // stack, so that Unwind ends it once, with the recorded result.
  if (Finished(parser)) return;
  int32_t status = int32_t(parser->result);
  if (parser->skipDepth != 0) {
    --parser->skipDepth;
    if (parser->skipDepth != 0) return;
    if (parser->skipUnpushed) {
      parser->skipUnpushed = 0;
      return;
    }
  }
  ParseStackEntry* entry = parser->top;
  // The root entry is embedded in the parser and is not a block of its own, so it must not reach
  // the free below.
  if (!entry || entry == &parser->root) {
    REPORT(parser, XPS_E_INTERNAL, "Fatal Error: Corruption detected");
    Stop(parser, XPS_E_INTERNAL);
    return;
  }
  XPSElementRecord* record = &entry->record;
  const XPSElementDescriptor* d = record->descriptor;
  XPSInternedName in;
  XPSNamespaceIntern(parser, name, &in);
  if (strcmp(in.localName, d->name) != 0) {
    REPORT(parser, XPS_E_XML_TAG, "EndElement \"%s\" doesn't match StartElement \"%s\"", in.localName, d->name);
    status = XPS_E_XML_TAG;
  }
  if (in.namespaceName != d->namespaceName) {
    REPORT(parser, XPS_E_XML_TAG, "EndElement \"%s\" namespace \"%s\" doesn't match StartElement namespace \"%s\"",
           in.localName, XPSText(in.namespaceName), XPSText(d->namespaceName));
    status = 0;
  }
  // An element may end only where its automaton accepts, and a null state counts as not accepting.
  // Pass-through entries are exempt.
  if (!entry->passThrough && !(entry->state && entry->state->accepting)) {
    REPORT(parser, XPS_E_XML_TAG, "Expecting Child Element before EndElement \"%s\" namespace \"%s\"",
           in.localName, XPSText(in.namespaceName));
    ReportPossible(parser, entry->state);
    status = XPS_E_XML_TAG;
  }
  if (d->end) {
    // The handler gets the status so far and its return value replaces it, so it can turn an error
    // into success and has to pass on an error it does not mean to clear.
    status = d->end(parser, record, status);
    if (status != 0 && status != XPS_END_OF_DATA) REPORT(parser, status, "EndElement \"%s\" returned error", name);
  }
  if (status != 0 && record->resource) {
    REPORT(parser, status, "EndElement still has resource \"%p\" after returning error, resetting to NULL",
           static_cast<void*>(record->resource));
    // Released here: nothing else holds the reference once the slot is cleared.
    XPSReleaseObject(record->resource);
    record->resource = nullptr;
  }
  ParseStackEntry* parent = entry->parent;
  FreeEntryLists(parser, entry);
  // Read before the free, because the record is part of the entry.
  CoreRefObject* resource = record->resource;
  CoreHeapFree(entry);
  if (resource) {
    // Pass-through entries keep no objects: the resource goes to the nearest ancestor that is not
    // one.
    ParseStackEntry* receiver = parent;
    while (receiver && receiver->passThrough) receiver = receiver->parent;
    if (!receiver) {
      REPORT(parser, XPS_E_INTERNAL, "Corruption detected: No parent found for resource created.");
      XPSReleaseObject(resource);
      status = XPS_E_INTERNAL;
    } else {
      // The child callback runs with the receiving element on top, even when pass-through entries
      // lie in between; the direct parent is put back after the hand-over.
      parser->top = receiver;
      const XPSElementDescriptor* rd = receiver->record.descriptor;
      if (rd && rd->child) {
        // The reference goes to the callback along with the object: it is not released here, not
        // even when the callback returns an error.
        status = rd->child(parser, &receiver->record, resource);
        if (status != 0)
          REPORT(parser, status, "Child callback from element \"%s\" to element \"%s\" returned error", name,
                 rd->name);
      } else if (rd) {
        REPORT(parser, status, "Element \"%s\" created resource but parent \"%s\" does not have Child callback function",
               name, rd->name);
        XPSReleaseObject(resource);
      } else {
        // A receiver without a descriptor is the root entry, from which XPSParse collects the
        // result. A second object takes the place of the first, which is released, and the parse
        // stops with an error.
        if (receiver->record.resource) {
          REPORT(parser, XPS_E_XML_STRUCTURE,
                 "Corruption detected: root resource already exists - overriding with new resource.");
          XPSReleaseObject(receiver->record.resource);
          status = XPS_E_XML_STRUCTURE;
        }
        receiver->record.resource = resource;
      }
    }
  }
  parser->top = parent;
  if (status != 0) Stop(parser, status);
}

static void XMLCALL XPSXmlDeclaration(void* userData, const XML_Char* version, const XML_Char* encoding, int) {
  auto* parser = static_cast<XPSParser*>(userData);
  if (version && strcmp(version, "1.0") != 0) {
    REPORT(parser, XPS_E_UNSUPPORTED_ATTRIBUTE, "Fatal Error: expected XML Version 1.0 - got %s", version);
    Stop(parser, XPS_E_UNSUPPORTED_ATTRIBUTE);
    return;
  }
  if (encoding && strcasecmp(encoding, "UTF-8") != 0 && strcasecmp(encoding, "UTF-16") != 0) {
    REPORT(parser, XPS_E_UNSUPPORTED_ATTRIBUTE, "Fatal Error: expected encoding UTF-8 or UTF-16 - got %s", encoding);
    Stop(parser, XPS_E_UNSUPPORTED_ATTRIBUTE);
  }
}

static void XMLCALL XPSDoctypeDeclaration(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* parser = static_cast<XPSParser*>(userData);
  REPORT(parser, XPS_E_XML_TAG, "Fatal Error: DTD not allowed in XPS markup");
  Stop(parser, XPS_E_XML_TAG);
}

// Prefix bindings: expat announces a declaration before the start of the element
// that carries it and its end after that element's end, which is exactly the
// scope in which attribute conversion needs it.
static void XMLCALL XPSStartNamespaceDecl(void* userData, const XML_Char* prefix, const XML_Char* uri) {
  auto* parser = static_cast<XPSParser*>(userData);
  if (!prefix) prefix = "";
  size_t plen = strlen(prefix);
  size_t ulen = uri ? strlen(uri) : 0;
  // One block holds the struct, the prefix and the URI, both strings with their NUL, so one free
  // releases it all. A prefix of 1 character and a URI of 10 add 2 + 11 = 13 bytes to the offset.
  size_t size = offsetof(XPSNamespaceBinding, prefix) + plen + 1 + (uri ? ulen + 1 : 0);
  auto* b = static_cast<XPSNamespaceBinding*>(MarkupAlloc(parser, size));
  if (!b) {
    REPORT(parser, XPS_E_MEMORY, "Failed to allocate namespace binding for prefix \"%s\"", prefix);
    Stop(parser, XPS_E_MEMORY);
    return;
  }
  memcpy(b->prefix, prefix, plen + 1);
  if (uri) {
    char* u = b->prefix + plen + 1;
    memcpy(u, uri, ulen + 1);
    b->uri = u;
  } else {
    b->uri = nullptr;
  }
  b->uriLength = uint32_t(ulen);
  b->previous = parser->bindings;
  parser->bindings = b;
}

static void XMLCALL XPSEndNamespaceDecl(void* userData, const XML_Char* prefix) {
  auto* parser = static_cast<XPSParser*>(userData);
  if (!prefix) prefix = "";
  // Removes the newest binding of this prefix, which need not be the head of the list when one
  // element declares several. Working on the link instead of the node makes the head an ordinary
  // case.
  for (XPSNamespaceBinding** link = &parser->bindings; *link; link = &(*link)->previous) {
    if (strcmp((*link)->prefix, prefix) == 0) {
      XPSNamespaceBinding* b = *link;
      *link = b->previous;
      CoreHeapFree(b);
      return;
    }
  }
}

// ---------------------------------------------------------------- life cycle

int32_t XPSParserCreate(const char* partName, XPSJob* job, const XPSElementDescriptor* root, XPSParser** out) {
  *out = nullptr;
  if (!job || !job->memoryContext) return XPS_E_PARAM;
  auto* parser = static_cast<XPSParser*>(CoreHeapAlloc(job->memoryContext, sizeof(XPSParser), PM_CLASS_XPS, PM_HERE));
  if (!parser) return XPS_E_MEMORY;
  memset(parser, 0, sizeof(*parser));
  parser->job = job;
  parser->handlers = job->schemaHandlers;
  // The name is not copied, so it has to stay valid as long as the parser does.
  parser->partName = partName;
  parser->streamName = partName;
  parser->top = &parser->root;
  // Buffers fed directly count from the document start (expat's line 1, column 0).
  parser->streamStartLine = 1;
  parser->streamStartColumn = 0;
  // The document level is an automaton too, with a single transition: it takes the root element
  // and moves root.state to null, so a second root element finds no match. XPSParseBuffer reads
  // the null state as the sign that a root element was seen.
  parser->rootTransition.element = root;
  parser->rootTransition.next = nullptr;
  parser->rootState.accepting = 0;
  parser->rootState.count = 1;
  parser->rootState.transitions = &parser->rootTransition;
  parser->root.state = &parser->rootState;
  static const XML_Memory_Handling_Suite suite = {XPSParserAlloc, XPSParserRealloc, XPSParserFreeBlock};
  {
    ExpatContextScope scope(job->memoryContext);
    // The separator makes expat deliver names as namespace, colon, local name, the form that
    // XPSNamespaceIntern splits. Creating the parser allocates, hence the scope.
    parser->xml = XML_ParserCreate_MM(nullptr, &suite, ":");
  }
  if (!parser->xml) {
    REPORT(parser, XPS_E_MEMORY, "XML_ParserCreate_MM failed");
    CoreHeapFree(parser);
    return XPS_E_MEMORY;
  }
  XML_SetUserData(parser->xml, parser);
  XML_SetElementHandler(parser->xml, XPSStartElement, XPSEndElement);
  XML_SetXmlDeclHandler(parser->xml, XPSXmlDeclaration);
  XML_SetStartDoctypeDeclHandler(parser->xml, XPSDoctypeDeclaration);
  XML_SetNamespaceDeclHandler(parser->xml, XPSStartNamespaceDecl, XPSEndNamespaceDecl);
  *out = parser;
  return 0;
}

// Pops every open element; `runHandlers` false only when a caller destroys a
// parser that was never finished (nothing may leak either way).
static int32_t Unwind(XPSParser* parser, int32_t result, bool runHandlers) {
  // Goes from the innermost element outwards and stops at the embedded root entry. With handlers,
  // each end gets the result left by the one before and may change it; without them the attribute
  // values are freed directly. Objects still held are released, not passed to a parent.
  while (parser->top && parser->top != &parser->root) {
    ParseStackEntry* entry = parser->top;
    XPSElementRecord* record = &entry->record;
    const XPSElementDescriptor* d = record->descriptor;
    if (runHandlers && d->end) {
      int32_t r = d->end(parser, record, result);
      if (r != result) {
        REPORT(parser, r, "Parser EndElement routine for element \"%s\" changed result from %u", d->name,
               uint32_t(result));
        result = r;
      }
    } else if (!runHandlers) {
      XPSParserFreeAttributes(parser, record);
    }
    if (record->resource) {
      XPSReleaseObject(record->resource);
      record->resource = nullptr;
    }
    FreeEntryLists(parser, entry);
    parser->top = entry->parent;
    CoreHeapFree(entry);
  }
  parser->skipDepth = 0;
  parser->skipUnpushed = 0;
  return result;
}

int32_t XPSParserDestroy(XPSParser* parser) {
  if (!parser) return 0;
  Unwind(parser, XPS_E_INTERNAL, false);
  // Levels a parse left open (it was abandoned before its end handlers ran).
  XPSRMDictionaryStackFree(parser);
  while (parser->bindings) {
    XPSNamespaceBinding* b = parser->bindings;
    parser->bindings = b->previous;
    CoreHeapFree(b);
  }
  if (parser->xml) XML_ParserFree(parser->xml);
  if (parser->root.record.resource) XPSReleaseObject(parser->root.record.resource);
  CoreHeapFree(parser);
  return 0;
}

// Feeds one piece and, on failure, turns expat's error into an XPS code, logs it and unwinds the
// open elements. A return of 0 says that the piece was accepted, not that the document is
// complete; that takes a call with isFinal set, for which null data of length 0 is allowed.
int32_t XPSParseBuffer(XPSParser* parser, const char* data, int32_t inputBytesAvailable, int32_t isFinal) {
  if ((!data && inputBytesAvailable != 0) || inputBytesAvailable < 0) {
    REPORT(parser, XPS_E_INTERNAL, "XPSParseBuffer called with NULL pointer but non-zero inputBytesAvailable\n");
    return XPS_E_INTERNAL;
  }
  if (!parser->xmlFailed) {
    enum XML_Status st;
    {
      ExpatContextScope scope(parser->job->memoryContext);
      st = XML_Parse(parser->xml, data ? data : "", inputBytesAvailable, isFinal ? 1 : 0);
    }
    if (st == XML_STATUS_OK) return 0;
    // The first failure is kept with its position and expat is not fed again: later calls report
    // from these fields.
    parser->xmlFailed = 1;
    parser->xmlError = int32_t(XML_GetErrorCode(parser->xml));
    parser->xmlErrorLine = uint32_t(XML_GetCurrentLineNumber(parser->xml));
    parser->xmlErrorColumn = uint32_t(XML_GetCurrentColumnNumber(parser->xml));
  } else if (parser->xmlError == XML_ERROR_ABORTED) {
    parser->xmlError = XML_ERROR_FINISHED;  // what expat answers once stopped
  }
  enum XML_Error code = static_cast<enum XML_Error>(parser->xmlError);
  uint32_t L = parser->xmlErrorLine;
  uint32_t C = parser->xmlErrorColumn;
  uint32_t line, column;
  if (L > parser->streamStartLine) {
    line = L - parser->streamStartLine + 1;
    column = C;
  } else {
    line = L;
    column = C - parser->streamStartColumn + 1;
  }
  const char* part = XPSText(parser->partName);
  int32_t result;
  if (code == XML_ERROR_NO_ELEMENTS) {
    // A null state means that the root element was started, so the document is incomplete;
    // otherwise it held no element at all.
    if (parser->root.state == nullptr) {
      result = XPS_E_XML_STRUCTURE;
      REPORT(parser, result, "XML_Parse found incomplete XML data stream while processing \"%s\" line %u column %u",
             part, line, column);
    } else {
      result = XPS_E_EMPTY_XML;
    }
  } else if (code == XML_ERROR_ABORTED || code == XML_ERROR_FINISHED) {
    // A callback stopped the parse, so the code recorded by Stop is the real cause.
    // XPS_END_OF_DATA is an early stop that is returned without a log entry.
    result = int32_t(parser->result);
    if (result == 0) result = XPS_E_INTERNAL;  // stopped without a recorded cause
    if (result != XPS_END_OF_DATA)
      REPORT(parser, result, "XML_Parse returned error while processing \"%s\" line %u column %u", part, line, column);
  } else {
    result = XPS_E_XML_STRUCTURE;
    const XML_LChar* text = XML_ErrorString(code);
    if (text)
      REPORT(parser, result, "XML_Parse returned error \"%s\" while processing \"%s\" line %u column %u", text, part,
             line, column);
    else
      REPORT(parser, result, "XML_Parse returned unkown error %d while processing \"%s\" line %u column %u", int(code),
             part, line, column);
  }
  // Runs the end handlers of the elements still open, which may change the result. On a repeated
  // call the stack is already empty and the result passes through as it is.
  return Unwind(parser, result, true);
}

// Takes over one reference to the part and releases it on success and failure alike. No piece is
// marked as final here: the caller ends the document with XPSParseBuffer and isFinal set, as
// XPSParse does.
int32_t XPSParseStream(XPSParser* parser, XPSPart* part) {
  XPSInputStream* stream = nullptr;
  const XPSJob* job = parser->job;
  XPSPartSetLimit(part, job && job->markupPartLimit ? job->markupPartLimit : XPS_PART_LIMIT_MARKUP);
  int32_t result = XPSPartOpenStream(part, &stream);
  if (result != 0) {
    REPORT(parser, result, "XPSParseStream failed to open input stream \"%s\"", XPSText(parser->streamName));
  } else {
    parser->streamName = XPSPartName(part);
    parser->streamStartLine = uint32_t(XML_GetCurrentLineNumber(parser->xml));
    parser->streamStartColumn = uint32_t(XML_GetCurrentColumnNumber(parser->xml));
    for (;;) {
      const uint8_t* bytes = nullptr;
      uint32_t count = 0;
      int32_t r = XPSInputStreamRequest(stream, &bytes, &count);
      if (r != 0) {
        REPORT(parser, r, "XPSInputStreamRequest for stream \"%s\" returned error", XPSText(parser->streamName));
        result = r;
        break;
      }
      if (count == 0 || count > 0x7FFFFFFFu) break;
      result = XPSParseBuffer(parser, reinterpret_cast<const char*>(bytes), int32_t(count), 0);
      if (result != 0) break;
      r = XPSInputStreamConsume(stream, int32_t(count));
      if (r != 0) {
        REPORT(parser, r, "XPSInputStreamConsume for stream \"%s\" returned error", XPSText(parser->streamName));
        result = r;
        break;
      }
    }
    XPSRelease(stream);
  }
  parser->streamName = "";
  XPSRelease(part);
  return result;
}

int32_t XPSParse(XPSPart* part, XPSJob* job, const XPSElementDescriptor* root, void* userContext,
                 CoreRefObject** rootResource) {
  *rootResource = nullptr;
  XPSParser* parser = nullptr;
  int32_t r = XPSParserCreate(XPSPartName(part), job, root, &parser);
  if (r != 0) {
    XPSRelease(part);
    XPSErrorReport(job ? job->errorLog : nullptr, r, XPS_PARSER_SOURCE, __LINE__, "XPSParse failed to create parser");
    return r;
  }
  parser->userContext = userContext;
  // The parser is named by the part: the part lives as long as the parser.
  XPSRefAdd(part);
  int32_t a = XPSParseStream(parser, part);
  // Made even when the stream failed: it ends the document for expat, and a failure here unwinds
  // the elements left open.
  int32_t b = XPSParseBuffer(parser, nullptr, 0, 1);
  *rootResource = parser->root.record.resource;
  // Cleared so that XPSParserDestroy does not release what now belongs to the caller. The caller
  // can receive an object together with an error code and has to look at both.
  parser->root.record.resource = nullptr;
  XPSParserDestroy(parser);
  XPSRelease(part);
  // A stream that failed (a part refused by its limit, a damaged entry) is
  // the cause; the incomplete XML the final parse then finds is not.
  if (a != 0 && a != XPS_END_OF_DATA && (b == 0 || b == XPS_E_EMPTY_XML || b == XPS_E_XML_STRUCTURE)) return a;
  return (b != 0 && b != XPS_END_OF_DATA) ? b : a;
}

// ---------------------------------------------------------------- attributes

namespace {
// The position in this table is the index handed to XPSMCConvertAttribute, so the order has to
// match what that function expects.
const char* const kMCAttributeNames[5] = {"Ignorable", "MustUnderstand", "ProcessContent", "PreserveElements",
                                          "PreserveAttributes"};
}

int32_t XPSParseAttributes(XPSParser* parser, XPSElementRecord* record, const char** attributes,
                           uint32_t allowedMask) {
  // Each match is written at its descriptor's offset in the record and marked in record->present,
  // one bit per position in the set. A value that fails to convert ends the loop; those converted
  // earlier stay marked, so XPSParserFreeAttributes can still release them.
  const XPSElementDescriptor* d = record->descriptor;
  const XPSAttributeSet* set = d->attributes;
  XPSMCScratch mc;
  memset(&mc, 0, sizeof(mc));
  int32_t result = 0;
  bool unexpected = false;
  for (size_t i = 0; attributes && attributes[i]; i += 2) {
    const char* name = attributes[i];
    const char* value = attributes[i + 1];
    if (!value) {
      REPORT(parser, XPS_E_ATTRIBUTE, "Attribute \"%s\" value not provided for element \"%s\"", name, d->name);
      result = XPS_E_ATTRIBUTE;
      break;
    }
    const char* colon = strrchr(name, ':');
    const char* local = colon ? colon + 1 : name;
    const char* ns = colon ? XPSNamespaceInternText(parser, name, size_t(colon - name)) : nullptr;
    if (d == &XPSDesc_MCAlternateContent || d == &XPSDesc_MCFallback) {
      if (!ns) {
        REPORT(parser, XPS_E_XML_TAG, "Attribute \"%s\" of element \"%s\" must be prefixed", name, d->name);
        result = XPS_E_XML_TAG;
        break;
      }
    } else if (d == &XPSDesc_MCChoice) {
      if (strcmp(local, "Requires") == 0 && colon) {
        REPORT(parser, XPS_E_XML_TAG, "Attribute \"%s\" of element \"%s\" must not be prefixed", name, d->name);
        result = XPS_E_XML_TAG;
        break;
      }
      if (!ns && strcmp(local, "Requires") != 0) {
        REPORT(parser, XPS_E_XML_TAG, "Attribute \"%s\" of element \"%s\" must be prefixed", name, d->name);
        result = XPS_E_XML_TAG;
        break;
      }
    }
    // XML gives an unprefixed attribute no namespace, whereas the descriptors list it under the
    // namespace of its element.
    const char* lookupNs = ns ? ns : d->namespaceName;
    bool handled = false;
    for (uint32_t j = 0; j < set->count; ++j) {
      const XPSAttributeDescriptor& a = set->attributes[j];
      if (a.namespaceName != lookupNs || strcmp(a.name, local) != 0) continue;
      handled = true;
      int32_t r = a.parse(parser, value, reinterpret_cast<char*>(record) + a.offset);
      if (r == 0)
        record->present |= 1u << j;
      else
        REPORT(parser, r, "Error from Attribute \"%s\" Parse of value \"%s\" for element \"%s\"", name, value, d->name);
      // An attribute outside the mask is still converted, stored and marked, and the loop goes on,
      // so several can be reported in one pass. With a mask of 5, positions 0 and 2 are allowed
      // and position 1 is reported. The error is returned at the end unless another one takes its
      // place.
      if (!(allowedMask & (1u << (j % 32)))) {
        REPORT(parser, XPS_E_UNSUPPORTED_ATTRIBUTE, "Unexpected Attribute \"%s\" with value \"%s\" for element \"%s\"",
               name, value, d->name);
        unexpected = true;
      }
      if (r != 0) result = r;
      break;
    }
    if (result != 0) break;
    if (handled) continue;
    if (ns == XPSNS_MC) {
      int k = 0;
      while (k < 5 && strcmp(kMCAttributeNames[k], local) != 0) ++k;
      if (k < 5) {
        int32_t r = XPSMCConvertAttribute(parser, &mc, k, value);
        if (r != 0) {
          REPORT(parser, r, "Error from Attribute \"%s\" Parse of value \"%s\" for element \"%s\"", name, value,
                 d->name);
          result = r;
          break;
        }
        continue;
      }
    }
    if (!ns || XPSNamespaceIsKnown(ns)) {
      REPORT(parser, XPS_E_ATTRIBUTE, "Attribute \"%s\" not valid for element \"%s\"", name, d->name);
      result = XPS_E_ATTRIBUTE;
      break;
    }
    REPORT(parser, 0, "Ignoring Attribute \"%s\" with ignorable namespace \"%s\"", local, ns);
  }
  // Called after a failed loop as well, so that what mc collected is dealt with either way; an
  // error from here replaces the earlier one.
  int32_t after = XPSMCFinishAttributes(parser, &mc, d->name);
  if (after != 0) result = after;
  if (result != 0) return result;
  return unexpected ? XPS_E_UNSUPPORTED_ATTRIBUTE : 0;
}

int32_t XPSParserFreeAttributes(XPSParser* parser, XPSElementRecord* record) {
  const XPSAttributeSet* set = record->descriptor->attributes;
  int32_t last = 0;
  // Goes through the values marked as present and carries on after a failure, returning the last
  // error. The marks are not cleared, so a second call on the same record would free the values
  // again.
  for (uint32_t i = 0; i < set->count && i < 32; ++i) {
    if (!(record->present & (1u << i))) continue;
    const XPSAttributeDescriptor& a = set->attributes[i];
    int32_t r = a.free(parser, reinterpret_cast<char*>(record) + a.offset);
    if (r != 0) last = r;
  }
  return last;
}

int32_t XPSWarnUnsupportedAttributes(XPSParser* parser, XPSElementRecord* record, uint32_t supportedMask) {
  const XPSAttributeSet* set = record->descriptor->attributes;
  int32_t result = 0;
  // Logs each present attribute outside the mask before returning. With a supportedMask of 3,
  // positions 0 and 1 pass and position 2 is reported. The values stay in the record.
  for (uint32_t i = 0; i < set->count && i < 32; ++i) {
    if ((record->present & (1u << i)) && !(supportedMask & (1u << i))) {
      REPORT(parser, XPS_E_UNSUPPORTED_ATTRIBUTE, "Attribute \"%s\" of element \"%s\" is not supported",
             set->attributes[i].name, record->descriptor->name);
      result = XPS_E_UNSUPPORTED_ATTRIBUTE;
    }
  }
  return result;
}

int32_t XPSFreeNothing(XPSParser*, void*) { return 0; }
int32_t XPSChildNothing(XPSParser*, XPSElementRecord*, CoreRefObject*) { return 0; }
