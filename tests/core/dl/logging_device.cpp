/*
 * Records the calls made on a display list device as lines of text, in order, in a vector the
 * caller owns, and paints nothing. LoggingDeviceCreate starts from a null device and puts the
 * handlers here into its slots; a handler writes its line first and then releases any reference it
 * was handed, while clips go on to the library's own clip functions. Groups either stay on the
 * same device or get a child that shares the log and the live group counter, and ending such a
 * group hands control back to the parent.
 */
#include "tests/core/dl/logging_device.h"

#include <cstdio>
#include <new>

#include "core/dl/dlbuild.h"

namespace {

// The cast holds only while the DLDevice sits at the very start of LoggingDevice, because callers
// are given the address of that member.
LoggingDevice* L(DLDevice* d) { return reinterpret_cast<LoggingDevice*>(d); }

void Log(DLDevice* d, const std::string& s) { L(d)->log->push_back(s); }

std::string Hex(const uint8_t* p, int n) {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

// The text of %p depends on the C library and the address on the run, so these parts of a line
// can't be compared with fixed strings.
std::string Ptr(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// The set carry bits of a run, as the rows whose step they move.
std::string Carries(const uint8_t* c, int32_t y, int32_t rows) {
  // A missing carry array gives "-", while an array with no bits set gives an empty string, so the
  // log tells the two apart.
  if (!c) return "-";
  std::string s;
  // A run of n rows has n - 1 steps between them, so the last row is left out. The sum is done in
  // 64 bits so that y + rows can't overflow.
  for (int64_t r = y; r < (int64_t)y + rows - 1; ++r) {
    // Bits are placed by absolute row, but bytes count from the one holding row y. For y = 10, row
    // 10 is bit 2 of byte 0 and row 17 is bit 1 of byte 1.
    const int64_t byte = (r >> 3) - (y >> 3);
    if (c[byte] >> (r & 7) & 1) s += std::to_string(r) + ",";
  }
  return s;
}

DLStatus EndPage(DLDevice* d) {
  Log(d, "EndPage");
  return DL_OK;
}
DLStatus SetColor(DLDevice* d, const uint8_t* c) {
  // The number of bytes read follows the current bytesPerColour, which SetColorSpace can change
  // between calls.
  Log(d, "SetColor " + Hex(c, L(d)->bytesPerColour));
  return DL_OK;
}
DLStatus SetColorRamp(DLDevice* d, int32_t x0, int32_t y0, const int32_t* dx, const int32_t* dy,
                      const uint8_t* base) {
  std::string s = "SetColorRamp " + std::to_string(x0) + " " + std::to_string(y0);
  // Both step arrays and the base colour are read for bytesPerColour entries, each component
  // printed as its x step, a slash and its y step.
  for (int i = 0; i < L(d)->bytesPerColour; ++i)
    s += " " + std::to_string(dx[i]) + "/" + std::to_string(dy[i]);
  Log(d, s + " " + Hex(base, L(d)->bytesPerColour));
  return DL_OK;
}
DLStatus SetPattern(DLDevice* d, DLBrushTile* p) {
  Log(d, "SetPattern " + Ptr(p));
  CoreRefReleaseIf(p);
  return DL_OK;
}
DLStatus SetPatternOrigin(DLDevice* d, int32_t x, int32_t y) {
  Log(d, "SetPatternOrigin " + std::to_string(x) + " " + std::to_string(y));
  return DL_OK;
}
DLStatus SetColorKeepPattern(DLDevice* d, const uint8_t* c) {
  Log(d, "SetColorKeepPattern " + Hex(c, L(d)->bytesPerColour));
  return DL_OK;
}
DLStatus SetScreens(DLDevice* d, int32_t n, DLScreen** s) {
  std::string t = "SetScreens";
  for (int i = 0; i < n; ++i) t += " " + Ptr(s[i]);
  Log(d, t);
  // Only the references in the array are given up; the array itself is not freed here.
  for (int i = n - 1; i >= 0; --i) CoreRefReleaseIf(s[i]);
  return DL_OK;
}
DLStatus PushClip(DLDevice* d, DLClip* c) {
  Log(d, "PushClip " + Ptr(c));
  // The clip is not released here, unlike the other objects handed in; it goes to
  // DLDevicePushClip, whose status becomes the result.
  return DLDevicePushClip(d, c);
}
DLStatus PopClip(DLDevice* d) {
  Log(d, "PopClip");
  return DLDevicePopClip(d);
}
DLStatus SetROP(DLDevice* d, uint8_t r) {
  Log(d, "SetROP " + std::to_string(r));
  return DL_OK;
}
DLStatus SetPaintMode(DLDevice* d, int32_t m) {
  Log(d, "SetPaintMode " + std::to_string(m));
  return DL_OK;
}
DLStatus FillMask(DLDevice* d, DLBitmap* b, int32_t x, int32_t y) {
  Log(d, "FillMask " + Ptr(b) + " " + std::to_string(x) + " " + std::to_string(y));
  CoreRefReleaseIf(b);
  return DL_OK;
}
DLStatus FillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Log(d, "FillRect " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) +
             " " + std::to_string(y1));
  return DL_OK;
}
DLStatus FillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0,
                        int32_t dx1, const uint8_t* l, const uint8_t* r) {
  Log(d, "FillTrapezoids " + std::to_string(y) + " " + std::to_string(x0) + " " +
             std::to_string(x1) + " " + std::to_string(rows) + " " + std::to_string(dx0) + " " +
             std::to_string(dx1) + " L" + Carries(l, y, rows) + " R" + Carries(r, y, rows));
  return DL_OK;
}
DLStatus FillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  Log(d, "FillSpan " + std::to_string(y) + " " + std::to_string(x0) + " " + std::to_string(x1));
  return DL_OK;
}
DLStatus FillRaster(DLDevice* d, DLImage* i) {
  Log(d, "FillRaster " + Ptr(i));
  CoreRefReleaseIf(i);
  return DL_OK;
}
DLStatus SetObjectType(DLDevice* d, int32_t t, uint8_t f) {
  Log(d, "SetObjectType " + std::to_string(t) + " " + std::to_string(f));
  return DL_OK;
}
DLStatus FillPage(DLDevice* d) {
  Log(d, "FillPage");
  return DL_OK;
}
DLStatus SetColorSpace(DLDevice* d, DLColorSpace* s) {
  Log(d, "SetColorSpace " + Ptr(s));
  // The format has to be read before the release below, which may destroy the colour space. A null
  // space leaves the byte count as it was.
  if (s) L(d)->bytesPerColour = DLFormatComponents(s->format);
  CoreRefReleaseIf(s);
  return DL_OK;
}
DLStatus SetHalftone(DLDevice* d, RMData* h) {
  Log(d, "SetHalftone " + Ptr(h));
  CoreRefReleaseIf(h);
  return DL_OK;
}
DLStatus SetAlpha(DLDevice* d, uint8_t a) {
  Log(d, "SetAlpha " + std::to_string(a));
  return DL_OK;
}
DLStatus SetOpacityMask(DLDevice* d, DLOpacityMask** m, int32_t n, uint8_t f) {
  // The address logged is that of the array of masks, not of the mask in it.
  Log(d, "SetOpacityMask " + Ptr(m) + " " + std::to_string(n) + " " + std::to_string(f));
  if (n > 0 && m[0]) CoreRefRelease(m[0]);  // a band device is handed at most one
  return DL_OK;
}
DLStatus SetKnockout(DLDevice* d, int32_t k) {
  Log(d, "SetKnockout " + std::to_string(k));
  return DL_OK;
}
DLStatus SetBlendMode(DLDevice* d, uint8_t m) {
  Log(d, "SetBlendMode " + std::to_string(m));
  return DL_OK;
}
void Destroy(void* o, void*, void*, void*) {
  LoggingDevice* l = static_cast<LoggingDevice*>(o);
  // Matches the increment in BeginGroup: a device without a parent was never counted, so it must
  // not lower the count.
  if (l->groupsAlive && l->parent) --*l->groupsAlive;
  // The references held by the device go first, while the object still exists; the destructor and
  // the freeing of its memory are separate steps because it was built with placement new.
  DLDeviceReleaseRefs(&l->device);
  l->~LoggingDevice();
  CoreFree(l);
}
DLDevice* BeginGroup(DLDevice* d, const DLGroupParams* g) {
  Log(d, "BeginGroup " + std::to_string(g->x0) + " " + std::to_string(g->y0) + " " +
             std::to_string(g->x1) + " " + std::to_string(g->y1) + " k" +
             std::to_string(g->knockout) + " i" + std::to_string(g->isolated) + " " +
             Ptr(g->colorSpace));
  LoggingDevice* l = L(d);
  // Without separate group devices the group is drawn on this same device, and its calls simply
  // follow in the log.
  if (!l->newDevicePerGroup) return d;
  // Passing true makes nested groups get devices of their own too. The child starts with the
  // parent's current colour size, and later changes to it don't come back to the parent.
  DLDevice* child = LoggingDeviceCreate(d->memory, l->log, l->bytesPerColour, true, l->groupsAlive);
  if (!child) return nullptr;
  // This is a plain pointer with no reference taken, so the parent must outlive the child.
  L(child)->parent = l;
  if (l->groupsAlive) ++*l->groupsAlive;
  return child;
}
DLDevice* EndGroup(DLDevice* d) {
  Log(d, "EndGroup");
  LoggingDevice* l = L(d);
  // A device with no parent is either the outermost one or was returned by BeginGroup as the group
  // itself, so it carries on and is not released.
  if (!l->parent) return d;
  // The parent's address is fetched before the release, which may free the child and the pointer
  // stored in it.
  DLDevice* parent = &l->parent->device;
  CoreRefRelease(d);  // a group device ends by releasing itself
  return parent;
}

}  // namespace

// The log and the counter are kept as pointers and must outlive the device and its groups. The
// counter may be null, but the log may not, since each handler writes to it. The result is null
// when memory runs out.
DLDevice* LoggingDeviceCreate(PMContext* memory, std::vector<std::string>* log, int bytesPerColour,
                              bool newDevicePerGroup, int* groupsAlive) {
  void* p = PMAlloc(memory, sizeof(LoggingDevice), PM_CLASS_DISPLAY, PM_HERE);
  if (!p) return nullptr;
  LoggingDevice* l = new (p) LoggingDevice{};
  DLNullDeviceInit(nullptr, &l->device, 0x301C7, memory);
  // Set after the null device is initialised, so that the final release runs the destructor of the
  // whole LoggingDevice.
  l->device.base.destroy = Destroy;
  l->log = log;
  l->bytesPerColour = bytesPerColour;
  l->newDevicePerGroup = newDevicePerGroup;
  l->groupsAlive = groupsAlive;
  // Slots not assigned below keep whatever DLNullDeviceInit left in them, and calls through those
  // are not logged by this code.
  DLDeviceSlots& s = l->device.operations;
  s.DLEndPage = EndPage;
  s.DLSetColor = SetColor;
  s.DLSetColorRamp = SetColorRamp;
  s.DLSetPattern = SetPattern;
  s.DLSetPatternOrigin = SetPatternOrigin;
  s.DLSetColorKeepPattern = SetColorKeepPattern;
  s.DLSetScreens = SetScreens;
  s.DLPushClip = PushClip;
  s.DLPopClip = PopClip;
  s.DLSetROP = SetROP;
  s.DLSetPaintMode = SetPaintMode;
  s.DLFillMask = FillMask;
  s.DLFillRect = FillRect;
  s.DLFillTrapezoids = FillTrapezoids;
  s.DLFillSpan = FillSpan;
  s.DLFillRaster = FillRaster;
  s.DLSetObjectType = SetObjectType;
  s.DLFillPage = FillPage;
  s.DLSetColorSpace = SetColorSpace;
  s.DLSetHalftone = SetHalftone;
  s.DLSetAlpha = SetAlpha;
  s.DLSetOpacityMask = SetOpacityMask;
  s.DLSetKnockout = SetKnockout;
  s.DLSetBlendMode = SetBlendMode;
  s.DLBeginGroup = BeginGroup;
  s.DLEndGroup = EndGroup;
  return &l->device;
}
