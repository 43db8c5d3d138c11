// PostScript Level 2 text from an ICC profile: CIEBased colour-space arrays
// (CSA) and type 1 colour rendering dictionaries (CRD). The profile reader
// fills a template for the kind CS_KIND_PS_CSA or CS_KIND_PS_CRD; its builder
// (one of the writers below) appends the text to the template's parsed-data
// list as nodes whose code is the kind code. The text of one request is the
// concatenation of those nodes in list order.
//
// Codes: 0 done; -1 no colorimetry record or no memory; -5 a gray CSA whose PCS
// is not XYZ; -6 a data colour space no CSA handles; -9 a procedure array for
// another kind; -13 a parsed node the text needs is missing; -15 a table string
// that cannot fit a text node; -21 a number that is not finite. Text written
// before a failure stays in the list and is freed with the template.
#pragma once

#include <cstdint>

#include "core/ccm/csicc.h"

constexpr uint32_t CS_CODE_CSA = CSSig("CSA ");
constexpr uint32_t CS_CODE_CRD = CSSig("CRD ");

// Where text is being written: the template, the kind code its nodes carry and
// the node being filled. A piece that does not fit the node's free room goes
// into a further node of the same code, so no node is ever overrun; status
// turns negative when such a node cannot be allocated.
struct CSICCText {
  CSICCTemplate* t;
  uint32_t code;
  CSICCDataNode* node;
  int status;
};

// Kind code of a template's kind ('CSA ', 'CRD ', or 0).
uint32_t CSICCKindCode(const CSICCTemplate* t);
// Appends a text node of the given capacity at the list's tail and makes it
// current; returns 0 or -1.
int CSICCTextNode(CSICCText* tx, uint32_t capacity);
void CSICCTextf(CSICCText* tx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text of the kind's nodes, concatenated in list order; returns the
// characters (without the terminator) that `out` needed.
size_t CSICCCollectText(const CSICCTemplate* t, uint32_t code, char* out, size_t room);

int CSICCWriteCSATable(CSICCTemplate* t, int channels);
int CSICCWriteCRDmBA(CSICCTemplate* t);

// Text helpers.
void CSICCWriteProcs(uint32_t code, const uint8_t* tables, CSICCText* tx);
uint32_t CSICCProcCode(uint32_t kind, uint32_t curveSet, uint32_t channel, uint32_t channels);
int CSICCWriteProcArray(CSICCTemplate* t, uint32_t kind, uint32_t tableCode, uint32_t curveSet, uint32_t channels);
int CSICCWriteOffsetProcs(CSICCTemplate* t, uint32_t curveSet, uint32_t kind, const float offsets[3]);
int CSICCWriteMatrixABC(const float m[9], const float white[3], int normalise, CSICCText* tx);
int CSICCWriteMatrixABCRGB(float mediaWhite[3], const float colorants[9], CSICCText* tx);
int CSICCWriteMatrixLMN(const float mediaWhite[3], const float illuminant[3], int intent, int factor, CSICCText* tx);
void CSICCWriteWhitePoint(const float xyz[3], CSICCText* tx);
void CSICCWriteOpen(uint32_t code, CSICCText* tx);
void CSICCWriteClose(uint32_t code, CSICCText* tx);
void CSICCWriteTableHead(CSICCText* tx, uint32_t kind, const uint32_t* grid, int inputs);
void CSICCWriteHexStrings(CSICCText* tx, const uint8_t* grid, uint32_t pointsPerString, uint32_t bytesPerPoint,
                          uint32_t strings, uint64_t byteOffset);
void CSICCWriteInfoItems(CSICCText* tx, const uint32_t* codes, int intent, const void* const* args, int count);

// Rendering dictionary pieces.
void CSICCWritePQR(CSICCText* tx, const CSICCColorimetry* c, int white, int matrix, int range);
int CSICCWriteRenderTable(CSICCTemplate* t, CSICCText* tx);
void CSICCWriteRenderProcs(CSICCText* tx, uint32_t outputs, int identity, const uint8_t* tables, int close);
int CSICCWriteRenderProcsA(CSICCTemplate* t, uint32_t curveSet, uint32_t outputs);
