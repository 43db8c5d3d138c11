// Brushes: the common part of every brush resource, and the solid colour
// brush of the SolidColorBrush element and of colour-valued Fill and Stroke
// attributes, whose graphics-layer brush asks for its colour by callback.
#pragma once

#include <cstdint>

#include "core/ccm/rmutil.h"
#include "core/pdi/pdibrush.h"
#include "core/xps/page/xps_resource.h"

struct XPSJob;
struct XPSParser;
struct XPSElementRecord;

struct XPSBrush {
  XPSResource resource;  // kind 0
  int32_t brushKind;     // the graphics layer's brush kinds (PDI_BRUSH_*)
  PDIBrush* pdiBrush;
  double opacity;        // 1.0 unless the element says otherwise
  XPSJob* job;
};

struct XPSSolidColorBrush {
  XPSBrush brush;      // brush kind 0
  RMColorSpec color;   // the parsed colour
};

// A Fill/Stroke value: a brush found by reference, else a solid colour brush
// made from the text.
int32_t XPSParseBrushAttribute(XPSParser* parser, const char* value, void* field);
// 0, 22, 27 or the colour parser's code; *out is NULL on failure.
int32_t XPSSolidColorBrushCreate(XPSParser* parser, const char* color, XPSBrush** out);
int32_t XPSSolidColorBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
// The solid brush's draw callback: scales the constant alpha by the brush
// opacity and sets the brush colour in the paint's colour context; 0 or 15.
PDIStatus XPSBrushSetColor(PDIState* state, RMInfo* colorContext, void* data, RMInfo* solidContext);
void XPSBrushDestroy(void* object, void*, void*, void*);
