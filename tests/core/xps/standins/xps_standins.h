// Stand-ins for page elements not built yet (every brush is built now) in programs that draw real pages with kesh_xps_page. They
// fit the real objects: a brush element yields a brush resource whose
// graphics-layer brush paints nothing. Each group is an object of its own that defines every function of
// the matching recording-stub group, so the group's real handlers replace it
// file by file.
#pragma once

#include <cstdint>

struct XPSParser;
struct XPSElementRecord;
struct CoreRefObject;

// Converts the element's attributes.
int32_t XPSStandInStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
// Releases a property element's value.
int32_t XPSStandInChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child);
// Frees the attributes; on success the element first yields a brush of the
// given graphics-layer kind that paints nothing.
int32_t XPSStandInBrushEnd(XPSParser* parser, XPSElementRecord* record, int32_t status, int32_t brushKind);
// Frees the attributes.
int32_t XPSStandInEnd(XPSParser* parser, XPSElementRecord* record, int32_t status);
