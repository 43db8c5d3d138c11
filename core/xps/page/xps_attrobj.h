// Object-valued attributes (brushes, transforms, geometries): what a
// "{StaticResource key}" value finds, and the slot's release.
#pragma once

#include <cstdint>

#include "core/xps/page/xps_resource.h"

struct XPSParser;

// Looks a reference up: 0 with a new reference in *out when the text is a
// reference to a resource of the kind; otherwise *out is NULL and the answer
// is the look-up's code, or 20 (reported) for a resource of another kind.
// Callers read any text that found nothing as a literal value.
int32_t XPSFindResourceOfKind(XPSParser* parser, const char* text, int32_t kind, XPSResource** out);

// The free function of every object-valued attribute: drops the slot's
// reference, if any; always 0.
int32_t XPSReleaseAttributeObject(XPSParser* parser, void* field);
