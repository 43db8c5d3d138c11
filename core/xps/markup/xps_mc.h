// Markup compatibility: the five mc: attributes with their list converters and
// the AlternateContent, Choice, Fallback and ProcessContent handlers.
#pragma once

#include <cstdint>

#include "core/xps/markup/xps_markup.h"

// The mc: attributes of one start tag, converted into a scratch record of the
// attribute conversion (Ignorable goes to the element's entry at once).
struct XPSMCScratch {
  const char** mustUnderstand;
  const XPSElementDescriptor** processContent;
  const XPSElementDescriptor** preserveElements;
  const XPSAttributeDescriptor** preserveAttributes;
};

// Converts mc attribute k (0 Ignorable, 1 MustUnderstand, 2 ProcessContent,
// 3 PreserveElements, 4 PreserveAttributes) into the scratch record.
int32_t XPSMCConvertAttribute(XPSParser* parser, XPSMCScratch* scratch, int k, const char* value);
// After all attributes: hangs ProcessContent on the entry, checks
// MustUnderstand (19) and releases the rest.
int32_t XPSMCFinishAttributes(XPSParser* parser, XPSMCScratch* scratch, const char* elementName);

int32_t XPSMCParseRequires(XPSParser* parser, const char* value, void* field);
int32_t XPSMCFreeRequires(XPSParser* parser, void* field);
int32_t XPSMCParseProcessContent(XPSParser* parser, const char* value, void* field);
int32_t XPSMCFreeProcessContent(XPSParser* parser, void* field);
int32_t XPSMCParsePreserveAttributes(XPSParser* parser, const char* value, void* field);
int32_t XPSMCFreePreserveAttributes(XPSParser* parser, void* field);
