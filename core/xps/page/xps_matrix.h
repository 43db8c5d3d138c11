// Transforms: the Matrix syntax, the MatrixTransform element and the
// Transform/RenderTransform attribute, all yielding XPSMtrix objects that
// users concatenate with the current transformation matrix.
#pragma once

#include <cstdint>

#include "core/state/pdistate.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/page/xps_resource.h"

struct XPSElementRecord;

struct XPSMtrix {
  XPSResource resource;  // kind 2
  PDIMatrix matrix;      // serial 0
};

// "a,b,c,d,tx,ty": six numbers, each of the first five followed by exactly
// one separator character; the numbers are kept at float precision. 0, or 16
// (reported) with the value untouched.
int32_t XPSParseMatrixString(XPSParser* parser, const char* text, XPSMatrixValue* out);
int32_t XPSParseMatrixAttribute(XPSParser* parser, const char* value, void* field);
// A transform resource found by reference, or a new XPSMtrix from the text;
// 0, 16 or 22.
int32_t XPSParseTransformAttribute(XPSParser* parser, const char* value, void* field);
int32_t XPSMatrixTransformEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
void XPSMatrixDestroy(void* object, void*, void*, void*);

// The graphics layer's matrix of a parsed value.
PDIMatrix XPSMatrixFromValue(const XPSMatrixValue& value);
// A new transform object (count 1, kind 2, no key), or NULL.
XPSMtrix* XPSMatrixCreate(XPSParser* parser, const PDIMatrix& matrix);
