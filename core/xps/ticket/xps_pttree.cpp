// The print-ticket parse tree: the element handlers build one node per element
// while the ticket is read; ParameterInits are applied as they end; everything
// else is applied when the PrintTicket element ends, and the tree is freed.
#include <expat.h>

#include <cctype>
#include <cstring>

#include "core/xps/markup/xps_schema.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/xps_job.h"

// Builds a tree from the elements of a print ticket and applies it to the job's settings.
// XPSPTPrintTicketStart hangs a new tree on the settings record; the named start handlers go
// through NamedStart and XPSPTAddNode, which append a node and step down to it, and the end
// handlers step back up by one. That pairing has to hold, since features are applied only if
// tree->current is back at the root when the ticket ends. Character data gathers on Value nodes
// and is shared with their parents. The XPSPTExpect functions check the shape of a finished
// subtree and return 0 or the error they reported.
#define PTREPORT(parser, code, ...) XPSErrorReport(XPSParserLog(parser), code, XPS_PT_SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Shared names for nodes whose name did not come from the markup. FreeNode knows them by address,
// so a node has to point at these arrays and not at another literal with the same text.
char kEmpty[] = "";
char kString[] = "string";

// Every ticket element but PrintTicket keeps its one name attribute here.
struct PTNamedRecord {
  XPSElementRecord common;
  XPSQName name;
};
// The handlers cast their records to PTNamedRecord, so the name must sit at the same offset in the
// real ones; a layout change in these three stops the build.
static_assert(offsetof(PTNamedRecord, name) == offsetof(XPSPTFeatureRecord, name));
static_assert(offsetof(PTNamedRecord, name) == offsetof(XPSPTValueRecord, xsi_type));
static_assert(offsetof(PTNamedRecord, name) == offsetof(XPSPTParameterRefRecord, name));

// Null means no settings record or no open ticket, and callers take it as nothing to build.
XPSPTTree* TreeOf(XPSParser* parser) {
  XPSPrintTicketSettings* s = XPSPTSettingsOf(parser);
  return s ? s->parseTree : nullptr;
}

// A Value node owns its text and its parent merely borrows the pointer, so the kind decides who
// frees it. Without that test the same text would be freed twice.
void FreeNode(XPSPTNode* node) {
  if (node->nameLocal && node->nameLocal != kString && node->nameLocal != kEmpty) CoreHeapFree(node->nameLocal);
  if (node->kind == XPS_PT_VALUE && node->text) CoreHeapFree(node->text);
  CoreHeapFree(node);
}

int32_t NamedStart(XPSParser* parser, XPSElementRecord* record, const char** attributes, uint32_t kind,
                   const XPSPTKeyword* table, const char* label, bool nameRequired) {
  auto* r = reinterpret_cast<PTNamedRecord*>(record);
  // Cleared first, so that after a failed parse a non-null name shows that there is a string to
  // free.
  r->name.name = nullptr;
  int32_t result = XPSParseAttributes(parser, record, attributes, 1);
  if (result != 0) {
    PTREPORT(parser, result, "Error from XPSParseAttributes\n");
    if (r->name.name) XPSFreeQName(parser, &r->name);
    record->present = 0;
    return result;
  }
  // Bit 0 of present stands for the one name attribute, which for a Value is its type.
  if (nameRequired && !(record->present & 1)) {
    PTREPORT(parser, XPS_E_XML_STRUCTURE, "%s element requires a name attribute", label);
    return XPS_E_XML_STRUCTURE;
  }
  if (!TreeOf(parser)) {
    // Checked but kept nowhere: the job has no settings record to apply it to.
    if (record->present & 1) XPSFreeQName(parser, &r->name);
    record->present = 0;
    return 0;
  }
  // Character data is delivered from here until XPSPTValueEnd removes the handler, so text outside
  // Value elements does not reach the tree.
  if (kind == XPS_PT_VALUE) XML_SetCharacterDataHandler(parser->xml, XPSPTValueText);
  result = XPSPTAddNode(parser, kind, (record->present & 1) ? &r->name : nullptr, table, label);
  // The node took the local name over (or the add failed and freed it).
  r->name.name = nullptr;
  r->name.namespaceName = nullptr;
  // With the name cleared as well, the record no longer claims the string, and the end handler
  // does not free what the node owns.
  record->present = 0;
  return result;
}

// Climbs one level. An element whose start failed added no node, so its end
// climbs past where it stood and the ticket ends unbalanced (nothing applied).
void Climb(XPSParser* parser) {
  // The root has no parent, so climbing from it leaves current null. Later nodes then cannot be
  // added, and the comparison with the root in XPSPTPrintTicketEnd fails.
  XPSPTTree* tree = TreeOf(parser);
  if (tree && tree->current) tree->current = tree->current->parent;
}

const char* TypeName(int32_t typeId) { return XPSText(XPSPTKeywordName(XPSPTValueTypes, typeId)); }

}  // namespace

XPSPrintTicketSettings* XPSPTSettingsOf(XPSParser* parser) {
  return parser && parser->job ? parser->job->ticketSettings : nullptr;
}

// Translates an error code into the action set for tickets; callers return that action and not the
// code. Jobs without a table of their own share one default table, which is filled on first use.
int32_t XPSPTErrorAction(XPSJob* job, int32_t code) {
  static XPSErrorActionTable defaults;
  static bool ready = false;
  if (!job || !job->errorActions) {
    if (!ready) {
      XPSErrorActionTableInit(&defaults);
      ready = true;
    }
    return int32_t(XPSGetErrorAction(&defaults, XPS_ACTION_CONTEXT_TICKET, code));
  }
  return int32_t(XPSGetErrorAction(job->errorActions, XPS_ACTION_CONTEXT_TICKET, code));
}

// A missing text counts as 0, which is what a ParameterInit without a Value gets.
int32_t XPSPTTextToInt(const char* text) { return text ? XPSStrToInt32(text) : 0; }

// ---------------------------------------------------------------- buffer entry

int32_t XPSParsePrintTicketBuffer(XPSJob* job, const char* data, int32_t length) {
  // The values go to the level last stored by XPSPrintTicketSetLevel, so the caller has to set the
  // level before parsing.
  if (!job) return XPS_E_PARAM;
  XPSParser* parser = nullptr;
  int32_t r = XPSParserCreate(nullptr, job, &XPSDesc_PTPrintTicket, &parser);
  if (r != 0) {
    XPSErrorReport(job->errorLog, r, XPS_PT_SOURCE, __LINE__, "Error from XPSParserCreate\n");
    return r;
  }
  r = XPSParseBuffer(parser, data, length, 1);
  if (r != 0) {
    XPSErrorReport(job->errorLog, r, XPS_PT_SOURCE, __LINE__, "Error from XPSParseBuffer\n");
    // The result of the destroy is dropped here so that the caller sees the parse error.
    XPSParserDestroy(parser);
    return r;
  }
  r = XPSParserDestroy(parser);
  if (r != 0) XPSErrorReport(job->errorLog, r, XPS_PT_SOURCE, __LINE__, "Error from XPSParserDestroy\n");
  return r;
}

// ---------------------------------------------------------------- start handlers

int32_t XPSPTPrintTicketStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  int32_t r = XPSParseAttributes(parser, record, attributes, 1);
  if (r != 0) {
    PTREPORT(parser, r, "Error from XPSParseAttributes\n");
    return r;
  }
  XPSPrintTicketSettings* settings = XPSPTSettingsOf(parser);
  // Without a settings record (a parse of the markup alone) the ticket is
  // checked and nothing is applied.
  if (!settings) return 0;
  PMContext* memory = parser->job->memoryContext;
  // Both blocks are allocated before the settings are touched, so a failure leaves an earlier tree
  // in place.
  auto* tree = static_cast<XPSPTTree*>(CoreHeapAlloc(memory, sizeof(XPSPTTree), PM_CLASS_XPS, PM_HERE));
  if (!tree) return XPS_E_MEMORY;
  auto* root = static_cast<XPSPTNode*>(CoreHeapAlloc(memory, sizeof(XPSPTNode), PM_CLASS_XPS, PM_HERE));
  if (!root) {
    CoreHeapFree(tree);
    return XPS_E_MEMORY;
  }
  // Zeroing gives the root a null parent and an empty child list.
  memset(root, 0, sizeof *root);
  root->elementNamespace = XPSNS_PSK;
  root->elementName = "PrintTicket";
  root->kind = XPS_PT_PRINTTICKET;
  root->nameNamespace = kEmpty;
  root->nameLocal = kEmpty;
  tree->root = root;
  tree->current = root;
  // A tree a broken ticket left behind goes before the new one takes its place.
  if (settings->parseTree) XPSPTTreeFree(settings);
  settings->parseTree = tree;
  return 0;
}

// The seven wrappers differ in the node kind, the keyword table that supplies the id, the label
// and whether the name may be missing.
int32_t XPSPTFeatureStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return NamedStart(p, r, a, XPS_PT_FEATURE, XPSPTFeatureKeywords, "Feature", true);
}
// An Option may come without a name. Its id is then 0, the same as for a name the table does not
// know.
int32_t XPSPTOptionStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return NamedStart(p, r, a, XPS_PT_OPTION, XPSPTOptionKeywords, "Option", false);
}
int32_t XPSPTParameterInitStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return NamedStart(p, r, a, XPS_PT_PARAMETERINIT, XPSPTParameterKeywords, "ParameterInit", true);
}
int32_t XPSPTPropertyStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return NamedStart(p, r, a, XPS_PT_PROPERTY, XPSPTPropertyKeywords, "Property", true);
}
// Uses the table of Property, so a name has the same id under both and the kind alone tells them
// apart.
int32_t XPSPTScoredPropertyStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return NamedStart(p, r, a, XPS_PT_SCOREDPROPERTY, XPSPTPropertyKeywords, "ScoredProperty", true);
}
// The type attribute takes the place of the name, and the id is that of the type.
int32_t XPSPTValueStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return NamedStart(p, r, a, XPS_PT_VALUE, XPSPTValueTypes, "Value", false);
}
// Shares the table of ParameterInit, so a reference carries the id of the parameter it names;
// XPSPTResolveParameterRef compares that id.
int32_t XPSPTParameterRefStart(XPSParser* p, XPSElementRecord* r, const char** a) {
  return NamedStart(p, r, a, XPS_PT_PARAMETERREF, XPSPTParameterKeywords, "ParameterRef", true);
}

// ---------------------------------------------------------------- tree services

int32_t XPSPTAddNode(XPSParser* parser, uint32_t kind, XPSQName* name, const XPSPTKeyword* table,
                     const char* label) {
  // Takes over the local name: the node owns it on success, and it is freed here on failure.
  // Either way name->name is null on return.
  XPSPTTree* tree = TreeOf(parser);
  const char* nameNamespace = nullptr;
  char* nameLocal = nullptr;
  int32_t id = 0;
  if (name) {
    nameNamespace = name->namespaceName;
    nameLocal = name->name;
    // Namespaces are compared by pointer, so they must be the same strings the table uses, while
    // local names are compared by text. Without a match the id stays 0.
    for (const XPSPTKeyword* row = table; row && row->name; ++row)
      if (nameLocal && row->namespaceName == nameNamespace && strcmp(row->name, nameLocal) == 0) id = row->id;
  } else if (kind == XPS_PT_VALUE) {
    // A Value without a type attribute is treated as an xsd string.
    nameNamespace = XPSNS_XSD;
    nameLocal = kString;
    id = PTT_string;
  }
  // A missing tree or a null current takes the same failure path as an allocation that fails.
  auto* node = tree && tree->current ? static_cast<XPSPTNode*>(CoreHeapAlloc(parser->job->memoryContext, sizeof(XPSPTNode),
                                                               PM_CLASS_XPS, PM_HERE))
                    : nullptr;
  if (!node) {
    PTREPORT(parser, XPS_E_MEMORY, "Failed to add %s to parse tree \"%s\"", label,
             XPSText(name ? name->name : nullptr));
    if (name && name->name) CoreHeapFree(name->name);
    if (name) name->name = nullptr;
    return XPSPTErrorAction(parser->job, XPS_E_MEMORY);
  }
  memset(node, 0, sizeof *node);
  node->elementNamespace = XPSNS_PSF;
  // The label is kept by pointer and has to outlive the tree, as the literals from the start
  // handlers do.
  node->elementName = label;
  node->kind = kind;
  node->nameNamespace = nameNamespace;
  node->nameLocal = nameLocal;
  node->id = id;
  node->parent = tree->current;
  // Appending at the tail keeps the nodes in markup order, the order in which XPSPTPrintTicketEnd
  // applies them.
  if (tree->current->lastChild)
    tree->current->lastChild->next = node;
  else
    tree->current->firstChild = node;
  tree->current->lastChild = node;
  // The new node is the parent of whatever starts next, until its end handler climbs back.
  tree->current = node;
  if (name) name->name = nullptr;
  return 0;
}

int32_t XPSPTTreeFree(XPSPrintTicketSettings* settings) {
  if (!settings || !settings->parseTree) return 0;
  XPSPTTree* tree = settings->parseTree;
  XPSPTNode* root = tree->root;
  // Post-order without recursion: tickets may nest deeply.
  XPSPTNode* node = root ? root->firstChild : nullptr;
  // For a Feature holding an Option with a Value, followed by a Property, the order is Value,
  // Option, Feature, Property. The walk ends when the last child of the root is gone, and the root
  // is freed after it.
  while (node) {
    while (node->firstChild) node = node->firstChild;
    XPSPTNode* parent = node->parent;
    XPSPTNode* next = node->next;
    // The node is the first child of its parent at this point, so moving firstChild on unlinks it.
    // When no sibling is left the parent is childless, and the descent above stops at it.
    parent->firstChild = next;
    if (!next) parent->lastChild = nullptr;
    FreeNode(node);
    if (next)
      node = next;
    else
      node = parent == root ? nullptr : parent;
  }
  if (root) FreeNode(root);
  CoreHeapFree(tree);
  settings->parseTree = nullptr;
  return 0;
}

void XPSPTValueText(void* userData, const char* data, int length) {
  auto* parser = static_cast<XPSParser*>(userData);
  XPSPTTree* tree = TreeOf(parser);
  // Text is dropped unless the current node is a Value, which also covers a Value whose node could
  // not be added.
  if (!tree || !tree->current || tree->current->kind != XPS_PT_VALUE || length <= 0) return;
  XPSPTNode* value = tree->current;
  // Expat may deliver one text in several pieces without a terminator, so each piece is appended.
  // "100" arriving as "10" and "0" first takes 3 bytes and then 4.
  size_t have = value->text ? strlen(value->text) : 0;
  char* grown;
  if (value->text)
    grown = static_cast<char*>(
        PMRealloc(parser->job->memoryContext, value->text, have + size_t(length) + 1, PM_CLASS_XPS, PM_HERE));
  else
    grown = static_cast<char*>(CoreHeapAlloc(parser->job->memoryContext, size_t(length) + 1, PM_CLASS_XPS, PM_HERE));
  if (!grown) {
    PTREPORT(parser, XPS_E_MEMORY, "Unable to copy Value text");
    return;
  }
  memcpy(grown + have, data, size_t(length));
  grown[have + size_t(length)] = 0;
  value->text = grown;
  // Growing the text may move it, so the parent's pointer has to be renewed after each piece.
  if (value->parent) value->parent->text = grown;
}

// ---------------------------------------------------------------- end handlers

int32_t XPSPTNodeEnd(XPSParser* parser, XPSElementRecord* record, int32_t) {
  auto* r = reinterpret_cast<PTNamedRecord*>(record);
  if (r->name.name) XPSFreeQName(parser, &r->name);
  // Nothing is applied at this point; the node stays in the tree until the ticket ends.
  Climb(parser);
  return 0;
}

int32_t XPSPTValueEnd(XPSParser* parser, XPSElementRecord* record, int32_t) {
  auto* r = reinterpret_cast<PTNamedRecord*>(record);
  if (r->name.name) XPSFreeQName(parser, &r->name);
  if (parser->xml) XML_SetCharacterDataHandler(parser->xml, nullptr);
  XPSPTTree* tree = TreeOf(parser);
  // A Value that never received character data reads as the empty text.
  if (tree && tree->current && tree->current->kind == XPS_PT_VALUE && !tree->current->text) {
    // A heap byte is used and not kEmpty, because FreeNode frees the text of a Value without
    // looking at its address.
    char* empty = static_cast<char*>(CoreHeapAlloc(parser->job->memoryContext, 1, PM_CLASS_XPS, PM_HERE));
    if (empty) {
      empty[0] = 0;
      tree->current->text = empty;
      if (tree->current->parent) tree->current->parent->text = empty;
    }
  }
  Climb(parser);
  return 0;
}

int32_t XPSPTParameterInitEnd(XPSParser* parser, XPSElementRecord* record, int32_t) {
  auto* r = reinterpret_cast<PTNamedRecord*>(record);
  if (r->name.name) XPSFreeQName(parser, &r->name);
  XPSPTTree* tree = TreeOf(parser);
  if (!tree || !tree->current) return 0;
  int32_t result = 0;
  // Applied before the climb, while the node is still current. The kind test passes over an
  // element whose start added no node, since current is then another element's node.
  if (tree->current->kind == XPS_PT_PARAMETERINIT) result = XPSPTApplyParameterInit(parser, tree->current);
  Climb(parser);
  // The climb has already happened, so a refused parameter still leaves the tree balanced.
  return result == 0 ? 0 : XPSPTErrorAction(parser->job, result);
}

int32_t XPSPTPrintTicketEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  XPSPrintTicketSettings* settings = XPSPTSettingsOf(parser);
  int32_t result = 0;
  if (settings && settings->parseTree) {
    XPSPTTree* tree = settings->parseTree;
    // This error stands unless every node that was opened has been closed again.
    result = XPS_E_XML_TAG;
    if (tree->current == tree->root) {
      result = 0;
      // Stops at the first error. ParameterInits are passed over because they were applied as they
      // ended, so features are processed with those values in place wherever the parameters stood
      // in the ticket.
      for (XPSPTNode* child = tree->root->firstChild; child && result == 0; child = child->next) {
        if (child->kind == XPS_PT_FEATURE)
          result = XPSPTProcessFeature(parser, child);
        else if (child->kind == XPS_PT_PROPERTY)
          result = XPSPTProcessProperty(parser, child);
      }
    }
    // Freed after a failure too, so nothing of this ticket reaches the next one.
    XPSPTTreeFree(settings);
  }
  auto* r = reinterpret_cast<XPSPTPrintTicketRecord*>(record);
  if ((record->present & 1) && r->version) XPSFreeString(parser, &r->version);
  record->present = 0;
  // An error found here takes precedence over the status passed in.
  return result != 0 ? result : status;
}

// ---------------------------------------------------------------- checks

int32_t XPSPTExpectNode(XPSParser* parser, const XPSPTNode* node, uint32_t kind, const char* label) {
  // The node itself must be of the wanted kind, so callers pass the first child. Option then
  // Property passes, while Property then Option and two Options are refused.
  if (!node || node->kind != kind) {
    PTREPORT(parser, XPS_E_XML_STRUCTURE, "%s not found where expected", label);
    return XPS_E_XML_STRUCTURE;
  }
  for (const XPSPTNode* n = node->next; n; n = n->next) {
    if (n->kind == kind) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE, "%s %s node found with an invalid sibling", XPSText(node->nameLocal),
               label);
      return XPS_E_XML_STRUCTURE;
    }
  }
  return 0;
}

int32_t XPSPTExpectSingleOption(XPSParser* parser, const XPSPTNode* feature) {
  return XPSPTExpectNode(parser, feature ? feature->firstChild : nullptr, XPS_PT_OPTION, "Option");
}

int32_t XPSPTReportInvalidName(XPSParser* parser, const XPSPTNode* node) {
  // The search starts at the node itself, so a Feature with a bad name is reported under its own
  // name.
  const XPSPTNode* feature = node;
  while (feature && feature->kind != XPS_PT_FEATURE) feature = feature->parent;
  const char* featureName = feature ? XPSText(feature->nameLocal) : "";
  if (node && node->nameLocal && node->nameLocal[0]) {
    PTREPORT(parser, XPS_E_UNKNOWN_NAME, "Invalid %s %s name: \"%s:%s\"", featureName, node->elementName,
             XPSText(node->nameNamespace), node->nameLocal);
  } else {
    PTREPORT(parser, XPS_E_UNKNOWN_NAME, "%s requires named %s", featureName, node ? node->elementName : "");
  }
  return XPS_E_UNKNOWN_NAME;
}

// Structure is checked before type, so XPS_E_DATA_TYPE means that the parent has exactly one Value
// and its type is another one.
int32_t XPSPTExpectSingleValue(XPSParser* parser, const XPSPTNode* parent, int32_t typeId) {
  const XPSPTNode* value = parent ? parent->firstChild : nullptr;
  const char* pName = parent ? XPSText(parent->nameLocal) : "";
  const char* pLabel = parent ? parent->elementName : "";
  if (!value || value->kind != XPS_PT_VALUE) {
    PTREPORT(parser, XPS_E_XML_STRUCTURE, "Expected %s Value not found below %s %s", TypeName(typeId), pName,
             pLabel);
    return XPS_E_XML_STRUCTURE;
  }
  for (const XPSPTNode* n = value->next; n; n = n->next) {
    if (n->kind == XPS_PT_VALUE) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE, "Unexpected sibling Value for a Value element under %s %s", pName,
               pLabel);
      return XPS_E_XML_STRUCTURE;
    }
  }
  if (value->id != typeId) {
    PTREPORT(parser, XPS_E_DATA_TYPE, "%s Value found where %s was expected below %s %s",
             XPSText(value->nameLocal), TypeName(typeId), pName, pLabel);
    return XPS_E_DATA_TYPE;
  }
  return 0;
}

int32_t XPSPTResolveParameterRef(XPSParser* parser, const XPSPTNode* node, int32_t parameterId) {
  // A Value is accepted in place of the reference and its type is not checked, so after a 0 the
  // caller still has to look at the kind and, for a Value, at its type.
  if (!node || (node->kind != XPS_PT_PARAMETERREF && node->kind != XPS_PT_VALUE)) {
    PTREPORT(parser, XPS_E_XML_STRUCTURE, "ParameterRef not found where expected");
    return XPS_E_XML_STRUCTURE;
  }
  // Stricter than XPSPTExpectNode: an element of any kind after this one is refused.
  if (node->next) {
    PTREPORT(parser, XPS_E_XML_STRUCTURE, "Unexpected sibling element for ParameterRef element");
    return XPS_E_XML_STRUCTURE;
  }
  if (node->kind == XPS_PT_PARAMETERREF && node->id != parameterId) {
    PTREPORT(parser, XPS_E_DATA_TYPE, "%s ParameterRef found where %s was expected below %s %s",
             XPSText(node->nameLocal), XPSText(XPSPTKeywordName(XPSPTParameterKeywords, parameterId)),
             node->parent ? node->parent->elementName : "", node->parent ? XPSText(node->parent->nameLocal) : "");
    return XPS_E_DATA_TYPE;
  }
  return 0;
}

// Resolving the prefix first lets a keyword match under whatever prefix the ticket binds to its
// namespace. 0 covers a null text, a name that does not resolve and one missing from the table;
// this function reports none of them itself.
int32_t XPSPTMatchValueKeyword(XPSParser* parser, const char* text) {
  if (!text) return 0;
  XPSQName q{nullptr, nullptr};
  if (XPSResolveQName(parser, text, &q) != 0) return 0;
  int32_t id = 0;
  for (const XPSPTKeyword* row = XPSPTValueKeywords; row->name; ++row)
    if (q.name && row->namespaceName == q.namespaceName && strcmp(row->name, q.name) == 0) id = row->id;
  XPSFreeQName(parser, &q);
  return id;
}
