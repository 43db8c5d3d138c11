/*
 * Turns XML text in memory into a libxml2 tree, replacing SAX callbacks on the parser context so
 * that a document type declaration ends the parse. The callbacks report through one ParseState,
 * which they reach by the context's _private pointer. Once the parse is over, that state, the
 * wellFormed flag and the root element decide whether the tree is returned or freed.
 */
#include "platform/msxml/xmlparse.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdint>

namespace {

struct ParseState {
  bool refused = false;
  std::string error;
};

ParseState* StateOf(void* context) {
  return static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void RefuseSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  StateOf(context)->refused = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

xmlParserInputPtr RefuseEntity(void* context, const xmlChar*, const xmlChar*) {
  StateOf(context)->refused = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
  return nullptr;
}

// Keeps the first error, with its line.
void NoteError(void* context, xmlErrorPtr e) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  auto* state = parser ? static_cast<ParseState*>(parser->_private) : nullptr;
  if (!state || !e || !state->error.empty()) return;
  std::string message = e->message ? e->message : "malformed XML";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  state->error = "line " + std::to_string(e->line) + ": " + message;
}

}  // namespace

xmlDocPtr KeshXmlParseNoDtd(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> xmlDocPtr {
    if (error) *error = why;
    return nullptr;
  };
  if (text.size() > size_t(INT32_MAX)) return fail("document too large");
  // libxml2 gives no context for zero bytes, so null with empty text means an empty document.
  xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(text.data(), int(text.size()));
  if (!parser) return fail(text.empty() ? "empty document" : "out of memory");
  ParseState state;
  // Set before parsing, since the callbacks find their state only here; the local outlives the
  // context, which is freed before returning.
  parser->_private = &state;
  parser->sax->internalSubset = RefuseSubset;
  parser->sax->externalSubset = RefuseSubset;
  parser->sax->resolveEntity = RefuseEntity;
  parser->sax->serror = NoteError;
  parser->sax->error = nullptr;
  parser->sax->warning = nullptr;
  xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseDocument(parser);
  xmlDocPtr doc = parser->myDoc;
  parser->myDoc = nullptr;
  std::string why;
  // A refusal is tested first, so the caller hears the cause and not an error that came of
  // stopping early.
  if (state.refused)
    why = "document type declarations are not accepted";
  else if (!parser->wellFormed)
    why = state.error.empty() ? "malformed XML" : state.error;
  else if (!doc || !xmlDocGetRootElement(doc))
    why = "no root element";
  xmlFreeParserCtxt(parser);
  if (!why.empty()) {
    // Malformed input can leave a partly built tree.
    if (doc) xmlFreeDoc(doc);
    return fail(why);
  }
  return doc;
}
