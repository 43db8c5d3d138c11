// Transforms; see xps_matrix.h.
#include "core/xps/page/xps_matrix.h"

#include <cstdio>
#include <cstring>

#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_attrobj.h"
#include "core/xps/xps_job.h"
#include "xps_schema_records.h"

// Turns six-number matrix text into reference-counted transform objects, by two routes. An
// attribute value is first tried as a resource reference and then as literal numbers, while a
// MatrixTransform element uses numbers already held in its record. Both routes build the object
// with XPSMatrixCreate, and its initial count of 1 passes to the field or record that receives it.
#define REPORT(parser, code, ...) \
  XPSErrorReport(XPSParserLog(parser), (code), "xps_matrix", __LINE__, __VA_ARGS__)

int32_t XPSParseMatrixString(XPSParser* parser, const char* text, XPSMatrixValue* out) {
  double v[6];
  char separator[5];
  // The count must be 11: six numbers plus five separators. %lf skips leading blanks but %c does
  // not, so "1, 0,0,1,5,7" parses, whereas "1 ,0,0,1,5,7" stops after two conversions because the
  // blank is taken as the separator.
  if (sscanf(text, "%lf%c%lf%c%lf%c%lf%c%lf%c%lf", &v[0], &separator[0], &v[1], &separator[1], &v[2],
             &separator[2], &v[3], &separator[3], &v[4], &separator[4], &v[5]) != 11) {
    REPORT(parser, XPS_E_ATTRIBUTE, "Illegal Matrix \"%s\"", text);
    return XPS_E_ATTRIBUTE;
  }
  for (int i = 0; i < 6; ++i) out->m[i] = double(XPSToFloat(v[i]));
  return 0;
}

int32_t XPSParseMatrixAttribute(XPSParser* parser, const char* value, void* field) {
  return XPSParseMatrixString(parser, value, static_cast<XPSMatrixValue*>(field));
}

PDIMatrix XPSMatrixFromValue(const XPSMatrixValue& v) {
  return PDIMatrix{float(v.m[0]), float(v.m[1]), float(v.m[2]), float(v.m[3]), float(v.m[4]), float(v.m[5]), 0};
}

// The object owns its key string, so both blocks are freed; the matrix is embedded and needs no
// release.
void XPSMatrixDestroy(void* object, void*, void*, void*) {
  auto* m = static_cast<XPSMtrix*>(object);
  if (m->resource.key) CoreHeapFree(m->resource.key);
  CoreHeapFree(m);
}

XPSMtrix* XPSMatrixCreate(XPSParser* parser, const PDIMatrix& matrix) {
  auto* m = static_cast<XPSMtrix*>(CoreHeapAlloc(parser->job->memoryContext, sizeof(XPSMtrix), PM_CLASS_XPS, PM_HERE));
  if (!m) return nullptr;
  memset(static_cast<void*>(m), 0, sizeof *m);
  m->resource.ref.refCount = 1;
  m->resource.ref.destroy = XPSMatrixDestroy;
  m->resource.kind = XPS_RESOURCE_TRANSFORM;
  m->matrix = matrix;
  // The structure copy above brings the caller's serial along, so it is reset afterwards.
  m->matrix.serial = 0;
  return m;
}

int32_t XPSParseTransformAttribute(XPSParser* parser, const char* value, void* field) {
  void** slot = static_cast<void**>(field);
  XPSResource* found = nullptr;
  // Any lookup failure falls through to the number parser, so an unresolved reference is reported
  // as an illegal matrix.
  if (XPSFindResourceOfKind(parser, value, XPS_RESOURCE_TRANSFORM, &found) == 0) {
    *slot = found;
    return 0;
  }
  *slot = nullptr;
  XPSMatrixValue v;
  if (int32_t r = XPSParseMatrixString(parser, value, &v)) return r;
  XPSMtrix* m = XPSMatrixCreate(parser, XPSMatrixFromValue(v));
  if (!m) {
    REPORT(parser, XPS_E_MEMORY, "Failed to allocate memory for Matrix of XPSMtrix type");
    return XPS_E_MEMORY;
  }
  *slot = m;
  return 0;
}

int32_t XPSMatrixTransformEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* rec = reinterpret_cast<XPSMatrixTransformRecord*>(record);
  constexpr uint32_t kMatrix = 1u << 0, kKey = 1u << 1;
  if (status == 0) {
    if (!(record->present & kMatrix)) {
      REPORT(parser, XPS_E_ATTRIBUTE, "MatrixTransform element is missing its Matrix");
      status = XPS_E_ATTRIBUTE;
    } else if (XPSMtrix* m = XPSMatrixCreate(parser, XPSMatrixFromValue(rec->Matrix))) {
      // The key changes owner: clearing both the pointer and its bit keeps the attribute cleanup
      // below from freeing a string the new object now holds.
      if (record->present & kKey) {
        m->resource.key = static_cast<char*>(rec->x_Key);
        rec->x_Key = nullptr;
        record->present &= ~kKey;
      }
      // The record drops its previous resource, then takes over the creation count without adding
      // another.
      XPSRelease(record->resource);
      record->resource = &m->resource.ref;
    } else {
      REPORT(parser, XPS_E_MEMORY, "Failed to allocate memory for Matrix of MatrixTransform element");
      status = XPS_E_MEMORY;
    }
  }
  // Whatever did not move into the object (a key on a failure) is freed here.
  XPSParserFreeAttributes(parser, record);
  record->present = 0;
  return status;
}
