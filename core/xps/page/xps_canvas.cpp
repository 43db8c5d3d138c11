// The Canvas element: direct drawing set up at the first child and undone at
// the end tag; deferred Canvases queue their children in 16-slot chunks and
// replay them per use. Initialisation and finishing mirror each other.
#include "core/xps/page/xps_canvas.h"

#include <cstring>
#include <initializer_list>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/page/xps_resdict.h"
#include "core/xps/xps_job.h"

// Runs a Canvas element from start tag to end tag, either drawing its children straight into the
// graphics state or storing them for replay. XPSCanvasStart creates the drawable and picks its
// state from the enclosing element, XPSCanvasAddChild queues or draws a finished child, and
// XPSCanvasEnd undoes the set-up and keeps or drops the drawable. Both ways share
// XPSCanvasInitializeDrawing and XPSCanvasFinishDrawing, which work through one
// XPSCanvasSavedState, so finishing must follow initialisation even when that failed part way. A
// directly drawn Canvas is set up only when its first child arrives, since property elements can
// supply attributes until then.
#define SOURCE "xps\\xps_canvas"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Bits 0 to 10, the attributes handed to XPSParseAttributes; only bits 0 to 8 have a field in
// XPSCanvasAttributes.
constexpr uint32_t kAllAttributes = 2047;
constexpr uint32_t kCopied = 0x1FF;  // attributes 0 to 8
enum : uint32_t {
  kRenderTransform = 1u << 0,
  kClip = 1u << 1,
  kOpacity = 1u << 2,
  kOpacityMask = 1u << 3,
  kName = 1u << 4,
  kKey = 1u << 8,
};
// Kept in the record's handlerWord, so that XPSCanvasEnd closes a dictionary level only if
// XPSCanvasStart got as far as opening one.
constexpr uintptr_t kStageStart = 1;
constexpr uintptr_t kStageLevelOpen = 2;

XPSCanvasRecord* Rec(XPSElementRecord* record) { return reinterpret_cast<XPSCanvasRecord*>(record); }
XPSCanvasDrawable* DrawableOf(XPSElementRecord* record) {
  return reinterpret_cast<XPSCanvasDrawable*>(record->resource);
}

// The nearest enclosing entry that is not a markup-compatibility wrapper.
ParseStackEntry* Enclosing(ParseStackEntry* entry) {
  // The search starts at the parent, so the entry passed in is never its own answer; a null entry
  // gives null.
  for (ParseStackEntry* e = entry ? entry->parent : nullptr; e; e = e->parent)
    if (!e->passThrough) return e;
  return nullptr;
}

// The record's attributes as the drawing code reads them (borrowed).
XPSCanvasAttributes View(XPSElementRecord* record) {
  // Absent attributes are replaced by null or by opacity 1.0 instead of being read from the
  // record. The pointers stay the record's, so the result must not go to
  // XPSCanvasReleaseAttributes.
  XPSCanvasRecord* r = Rec(record);
  const uint32_t p = record->present;
  XPSCanvasAttributes a{};
  a.renderTransform = (p & kRenderTransform) ? static_cast<XPSMtrix*>(r->RenderTransform) : nullptr;
  a.clip = (p & kClip) ? static_cast<XPSPathFigure*>(r->Clip) : nullptr;
  a.opacity = (p & kOpacity) ? r->Opacity : 1.0;
  a.opacityMask = (p & kOpacityMask) ? static_cast<XPSBrush*>(r->OpacityMask) : nullptr;
  return a;
}

void PopBitMask(PDIState* s, int32_t* failed) {
  DLDevice* d = s->device.device;
  if (!d || d->operations.DLPopClip(d) != DL_OK) *failed = 1;
}

// Releases the drawable of the record and empties the slot.
void DropDrawable(XPSElementRecord* record) {
  XPSRelease(record->resource);
  record->resource = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- drawing

int32_t XPSCanvasInitializeDrawing(PDIState* s, XPSJob* job, const XPSCanvasAttributes* a, XPSCanvasSavedState* saved) {
  // Returns 0 when children can be drawn, 1 when nothing would show, or an error code. The saved
  // state is reset first and each change is noted as it is made, so the caller passes it to
  // XPSCanvasFinishDrawing after any of the three results.
  memset(static_cast<void*>(saved), 0, sizeof *saved);
  // The two -1 values mark alpha and mask list as untouched; zero would not do, since it is a
  // possible alpha and a possible mask count.
  saved->previousAlpha = -1.0f;
  saved->maskCount = -1;
  if (a->renderTransform) {
    // Both matrices are saved before the concatenation, so finishing can set them back directly
    // and need not invert the render transform.
    PDIRcurrentmatrix(s, &saved->ctm);
    PDIGetInverseCTM(s, &saved->inverseCtm);
    saved->transformApplied = 1;
    PDIRconcat(s, &a->renderTransform->matrix);
  }
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The box is asked for after the transform is in force and again after the clip, because it
  // becomes the extent of the group. Status 13 is handled as an empty clip, not as an error.
  PDIStatus b = PDIRclipbboxds(s, &x0, &y0, &x1, &y1);
  if (b != 0 && b != 13) {
    REPORT(job, XPS_E_PDI, "Error from PDIRclipbboxds");
    return XPS_E_PDI;
  }
  if (b == 13) {
    if (a->clip) {
      if (PDIRclipsave(s) == 0) saved->clipPushed = 1;
      return 1;
    }
    x0 = y0 = x1 = y1 = 0;  // nothing inside can show: an empty box
  } else if (a->clip) {
    if (PDIRclipsave(s) != 0) {
      REPORT(job, XPS_E_PDI, "Error from PDIRclipsave");
      return XPS_E_PDI;
    }
    // Noted before the clip path is applied: if XPSPathGeometryClip fails, finishing still
    // restores the saved clip.
    saved->clipPushed = 1;
    const int32_t c = XPSPathGeometryClip(s, job, a->clip);
    PDIRnewpath(s);
    if (c != 0) return c;
    b = PDIRclipbboxds(s, &x0, &y0, &x1, &y1);
    if (b == 13) return 1;
    if (b != 0) {
      REPORT(job, XPS_E_PDI, "Error from PDIRclipbboxds");
      return XPS_E_PDI;
    }
  }
  // Partial opacity needs transparency support. Opacity 0 and 1 pass this test, while 0.5 with
  // transparency off ends here with the warning code.
  if (a->opacity > 0.0 && a->opacity < 1.0 && PDIGetTransparency(s) == 0) {
    REPORT(job, XPS_W_TRANSPARENCY, "%s", XPS_TRANSPARENCY_WARNING);
    return XPS_W_TRANSPARENCY;
  }
  RMInfo* cs = XPSGetDefaultColorSpace(XPS_OBJECT_GRAPHICS, static_cast<XPSColMgr*>(job->colorManager));
  DLColorSpace* blend = nullptr;
  if (int32_t r = XPSGetBlendSpace(job, cs, &blend, SOURCE, "XPSCanvasInitializeDrawing error from XPSGetDLColorSpaces"))
    return r;
  // The Canvas opacity is in force only while the mask is set and the group begins. It is taken
  // back below, so children start from the earlier alpha and the opacity is not applied to each of
  // them again.
  saved->previousAlpha = PDIRgetCA(s);
  if (PDIRsetCA(s, float(a->opacity)) != 0) {
    CoreRefRelease(blend);
    REPORT(job, XPS_E_PDI, "XPSCanvasInitializeDrawing unable to set canvas opacity");
    return XPS_E_PDI;
  }
  // The mask goes in before the group begins: it masks the group as a whole
  // where the group composites into the device under it, not each child
  // on its own inside the group.
  if (a->opacityMask) {
    saved->masks = PDIOpacityMaskGet(s, &saved->maskCount);
    const PDIStatus m = PDIBrushSetOpacityMask(s, a->opacityMask->pdiBrush, 1, cs, 2);
    // Status 16 means that the mask went in as a clip on the device, which PopBitMask has to take
    // off again.
    if (m == 16) {
      saved->bitMaskPushed = 1;
    } else if (m == PDI_BRUSH_STOP) {
      CoreRefRelease(blend);
      REPORT(job, XPS_W_TRANSPARENCY, "%s", XPS_TRANSPARENCY_WARNING);
      return XPS_W_TRANSPARENCY;
    } else if (m != 0) {
      CoreRefRelease(blend);
      REPORT(job, XPS_E_PDI, "XPSCanvasInitializeDrawing error setting brush opacity mask");
      return XPS_E_PDI;
    }
  }
  // Children composite normally, inside an opacity mask's drawing too.
  if (PDIRbeginGroup(s, int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1), blend, 1, 0) != 0) return XPS_E_LIMIT;
  if (s->device.device && s->device.device->type == DL_DEVICE_NULL) {
    // Nothing is recorded on a null device, so the group is closed at once. groupBegun is still 0
    // here, which keeps finishing from ending the group a second time.
    PDIRendGroup(s);
    return 1;
  }
  saved->groupBegun = 1;
  // The group's device starts without a mask: an element inside sets its
  // own directly and takes it off again.
  if (saved->maskCount >= 0) {
    // Only the state's view of the list is emptied; saved->masks keeps the old list for
    // PDIOpacityMaskRestore.
    s->opacityMasks = nullptr;
    s->opacityMaskCount = 0;
  }
  if (PDIRsetCA(s, saved->previousAlpha) != 0) {
    REPORT(job, XPS_E_PDI, "XPSCanvasInitializeDrawing unable to init drawing opacity");
    return XPS_E_PDI;
  }
  return 0;
}

int32_t XPSCanvasFinishDrawing(XPSJob* job, const XPSCanvasAttributes* a, XPSCanvasSavedState* saved) {
  // Undoes the set-up in reverse: group, bit mask, alpha, mask list, clip, transform. Each mark is
  // reset once handled, so a second call with the same saved state changes nothing. A failure is
  // kept in rc but does not stop the remaining steps.
  PDIState* s = job->pdiState;
  int32_t rc = 0;
  if (saved->groupBegun) {
    PDIRendGroup(s);
    saved->groupBegun = 0;
  }
  // The bit mask clipped the group's compositing: it comes off after it.
  if (saved->bitMaskPushed) {
    int32_t failed = 0;
    PopBitMask(s, &failed);
    if (failed) {
      REPORT(job, XPS_E_DL, "XPSCanvasFinishDrawing unable to clear opacity bit mask");
      rc = XPS_E_DL;
    }
    saved->bitMaskPushed = 0;
  }
  if (saved->previousAlpha != -1.0f) {
    if (PDIRsetCA(s, saved->previousAlpha) != 0) {
      REPORT(job, XPS_E_PDI, "XPSCanvasFinishDrawing unable to restore previous opacity");
      rc = XPS_E_PDI;
    }
    saved->previousAlpha = -1.0f;
  }
  if (saved->maskCount >= 0) {
    PDIOpacityMaskRestore(s, saved->masks, saved->maskCount);
    saved->masks = nullptr;
    saved->maskCount = -1;
  }
  (void)a;
  if (saved->clipPushed) {
    PDIRcliprestore(s, nullptr);
    saved->clipPushed = 0;
  }
  if (saved->transformApplied) {
    PDIRsetmatrix(s, &saved->ctm, &saved->inverseCtm);
    saved->transformApplied = 0;
  }
  return rc;
}

int32_t XPSCanvasDraw(XPSDrawable* drawable, XPSJob* job, PDIState* s) {
  // Uses up one reference to the drawable, which is why a queued child gets an extra one before
  // its own draw: the queue's reference must survive for the next replay.
  auto* d = reinterpret_cast<XPSCanvasDrawable*>(drawable);
  XPSCanvasSavedState saved;
  int32_t rc = XPSCanvasInitializeDrawing(s, job, &d->attributes, &saved);
  if (rc == 0) {
    for (XPSCanvasChunk* c = d->first; c && rc == 0; c = c->next)
      for (int32_t i = 0; i < c->count && rc == 0; ++i) {
        XPSDrawable* child = c->slots[i];
        if (!child || !child->draw) continue;
        const int32_t r = child->draw(XPSRefAdd(child), job, s);
        // A result of 1 from a child means that it had nothing to show and does not stop the
        // replay; other non-zero results do.
        if (r != 0 && r != 1) rc = r;
      }
  } else if (rc == 1) {
    rc = 0;
  }
  // Runs after a failed or clipped set-up too. Its own code is returned only if nothing went wrong
  // earlier.
  const int32_t f = XPSCanvasFinishDrawing(job, &d->attributes, &saved);
  XPSRelease(drawable);
  return rc != 0 ? rc : f;
}

// ---------------------------------------------------------------- objects

void XPSCanvasReleaseAttributes(XPSCanvasAttributes* a) {
  XPSRelease(a->renderTransform);
  XPSRelease(a->clip);
  XPSRelease(a->opacityMask);
  for (char* text : {a->name, a->navigateUri, a->lang, a->key})
    if (text) CoreHeapFree(text);
  memset(static_cast<void*>(a), 0, sizeof *a);
}

void XPSCanvasDestroy(void* object, void*, void*, void*) {
  auto* d = static_cast<XPSCanvasDrawable*>(object);
  // Only a deferred drawable owns its attributes and queued children. In the other states the
  // attributes belong to the element record and are freed with it.
  if (d->state == XPS_CANVAS_DEFERRED) {
    XPSCanvasReleaseAttributes(&d->attributes);
    for (XPSCanvasChunk* c = d->first; c;) {
      XPSCanvasChunk* next = c->next;
      for (int32_t i = 0; i < c->count; ++i) XPSRelease(c->slots[i]);
      CoreHeapFree(c);
      c = next;
    }
  }
  if (d->drawable.resource.key) CoreHeapFree(d->drawable.resource.key);
  CoreHeapFree(d);
}

int32_t XPSCanvasQueueChild(PMContext* memory, XPSCanvasChunk** last, XPSCanvasChunk** first, XPSDrawable* child) {
  // On success the chunk takes over the caller's reference; on XPS_E_MEMORY the caller still has
  // it and must release it. For the 17th child the first chunk is full, so a second one is linked
  // behind it and the child goes into slot 0 with count 1.
  XPSCanvasChunk* c = *last;
  while (c && c->count == 16 && c->next) c = c->next;
  if (!c || c->count == 16) {
    auto* n = static_cast<XPSCanvasChunk*>(CoreHeapAlloc(memory, sizeof(XPSCanvasChunk), PM_CLASS_XPS, PM_HERE));
    if (!n) return XPS_E_MEMORY;
    memset(static_cast<void*>(n), 0, sizeof *n);
    if (c)
      c->next = n;
    else
      *first = n;
    c = n;
  }
  c->slots[c->count++] = child;
  *last = c;
  return 0;
}

int32_t XPSCanvasValidateElementData(XPSElementRecord* record) {
  // Fills in defaults for absent attributes and rejects nothing. It has to run before code that
  // reads the record's fields without looking at the present bits, as XPSCanvasTakeAttributes
  // does.
  XPSCanvasRecord* r = Rec(record);
  const uint32_t p = record->present;
  if (!(p & kRenderTransform)) r->RenderTransform = nullptr;
  if (!(p & kClip)) r->Clip = nullptr;
  if (!(p & kOpacity)) r->Opacity = 1.0;
  if (!(p & kOpacityMask)) r->OpacityMask = nullptr;
  if (!(p & kName)) r->Name = nullptr;
  if (!(p & (1u << 5))) r->RenderOptions_EdgeMode = 0;
  if (!(p & (1u << 6))) r->FixedPage_NavigateUri = nullptr;
  if (!(p & (1u << 7))) r->xml_lang = nullptr;
  if (!(p & kKey)) r->x_Key = nullptr;
  return 0;
}

int32_t XPSCanvasTakeAttributes(XPSCanvasDrawable* d, XPSElementRecord* record) {
  XPSCanvasValidateElementData(record);
  XPSCanvasRecord* r = Rec(record);
  XPSCanvasAttributes& a = d->attributes;
  a.renderTransform = static_cast<XPSMtrix*>(r->RenderTransform);
  a.clip = static_cast<XPSPathFigure*>(r->Clip);
  a.opacity = r->Opacity;
  a.opacityMask = static_cast<XPSBrush*>(r->OpacityMask);
  a.name = r->Name;
  a.edgeMode = r->RenderOptions_EdgeMode;
  a.navigateUri = r->FixedPage_NavigateUri;
  a.lang = r->xml_lang;
  a.key = static_cast<char*>(r->x_Key);
  // The pointers now belong to the drawable. Clearing bits 0 to 8 marks them as gone from the
  // record, so that they are not freed from both places.
  record->present &= ~kCopied;
  d->attributesTaken = 1;
  return 0;
}

int32_t XPSCanvasInitializeNested(XPSParser* parser, ParseStackEntry* entry) {
  // Sets up pending outer Canvases first, by recursion, so that transforms, clips and groups nest
  // from the outside in.
  ParseStackEntry* up = Enclosing(entry);
  if (up && up->record.descriptor == &XPSDesc_Canvas) {
    XPSCanvasDrawable* outer = DrawableOf(&up->record);
    if (outer && outer->state == XPS_CANVAS_PENDING)
      if (int32_t r = XPSCanvasInitializeNested(parser, up)) return r;
  }
  XPSCanvasDrawable* d = DrawableOf(&entry->record);
  XPSCanvasValidateElementData(&entry->record);
  const XPSCanvasAttributes a = View(&entry->record);
  const int32_t r = XPSCanvasInitializeDrawing(parser->job->pdiState, parser->job, &a, &d->saved);
  if (r == 1) {
    d->state = XPS_CANVAS_CLIPPED;
    return 0;
  }
  if (r != 0) {
    REPORT(parser->job, r, "Error from XPSCanvasInitializeDrawing");
    // The partial set-up is undone here and the state stays pending, so XPSCanvasEnd does not
    // finish it again.
    XPSCanvasFinishDrawing(parser->job, &a, &d->saved);
    return r;
  }
  d->state = XPS_CANVAS_DRAWING;
  return 0;
}

// ---------------------------------------------------------------- handlers

int32_t XPSCanvasStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  XPSJob* job = parser->job;
  XPSCanvasRecord* r = Rec(record);
  r->handlerWord = kStageStart;
  int32_t rc = XPSParseAttributes(parser, record, attributes, kAllAttributes);
  if (rc != 0) {
    REPORT(job, rc, "Error from XPSParseAttributes");
    return rc;
  }
  if (parser->inResourceDictionary && (record->present & kName)) {
    REPORT(job, XPS_E_ATTRIBUTE, "Usage of name attribute inside resource dictionary is not valid");
    return XPS_E_ATTRIBUTE;
  }
  rc = XPSRMIncrementDictionaryStack(parser);
  if (rc != 0) {
    REPORT(job, rc, "Error from XPSRMIncrementDictionaryStack");
    return rc;
  }
  r->handlerWord = kStageLevelOpen;
  auto* d = static_cast<XPSCanvasDrawable*>(
      CoreHeapAlloc(job->memoryContext, sizeof(XPSCanvasDrawable), PM_CLASS_XPS, PM_HERE));
  if (!d) return XPS_E_MEMORY;
  memset(static_cast<void*>(d), 0, sizeof *d);
  // The record holds the only reference. XPSCanvasEnd gives it up through DropDrawable, unless a
  // deferred Canvas is to be kept.
  d->drawable.resource.ref.refCount = 1;
  d->drawable.resource.ref.destroy = XPSCanvasDestroy;
  d->drawable.resource.kind = XPS_RESOURCE_DRAWABLE;
  d->drawable.draw = XPSCanvasDraw;
  // Deferred is the default; only a FixedPage parent, or a Canvas that itself draws directly,
  // changes it below.
  d->state = XPS_CANVAS_DEFERRED;
  d->deferredDepth = 1;
  XPSRelease(record->resource);
  record->resource = &d->drawable.resource.ref;
  ParseStackEntry* up = Enclosing(parser->top);
  const XPSElementDescriptor* parent = up ? up->record.descriptor : nullptr;
  if (parent == &XPSDesc_Canvas) {
    XPSCanvasDrawable* outer = DrawableOf(&up->record);
    const int32_t outerState = outer ? outer->state : XPS_CANVAS_DEFERRED;
    if (outerState == XPS_CANVAS_PENDING) {
      d->state = XPS_CANVAS_PENDING;
      // This Canvas is the outer one's first child, so the outer set-up can wait no longer. This
      // one stays pending until it gets a child of its own.
      return XPSCanvasInitializeNested(parser, up);
    }
    if (outerState == XPS_CANVAS_DRAWING || outerState == XPS_CANVAS_CLIPPED) {
      d->state = XPS_CANVAS_PENDING;
    } else {
      // Deferred in deferred: drawing and releasing recurse per level.
      d->deferredDepth = (outer ? outer->deferredDepth : 0) + 1;
      // With the limit of 256, a Canvas inside one of depth 256 would get 257 and is refused.
      if (d->deferredDepth > XPS_CANVAS_MAX_DEFERRED_DEPTH) {
        REPORT(job, XPS_E_ATTRIBUTE, "Canvas nested more than %d deep in deferred Canvases",
               XPS_CANVAS_MAX_DEFERRED_DEPTH);
        return XPS_E_ATTRIBUTE;
      }
    }
  } else if (parent == &XPSDesc_FixedPage) {
    d->state = XPS_CANVAS_PENDING;
  }
  return 0;
}

int32_t XPSCanvasAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child) {
  XPSJob* job = parser->job;
  // Takes over the child's reference: it is queued, handed to the draw callback or released,
  // whichever path is taken.
  auto* resource = reinterpret_cast<XPSResource*>(child);
  if (!resource) return XPS_E_DATA_VALUE;
  XPSCanvasDrawable* d = DrawableOf(record);
  if (resource->kind != XPS_RESOURCE_DRAWABLE || !d) {
    XPSRelease(child);
    return XPS_E_DATA_VALUE;
  }
  auto* drawable = reinterpret_cast<XPSDrawable*>(resource);
  if (d->state == XPS_CANVAS_DEFERRED) {
    if (!d->attributesTaken) XPSCanvasTakeAttributes(d, record);
    const int32_t r = XPSCanvasQueueChild(job->memoryContext, &d->last, &d->first, drawable);
    if (r != 0) XPSRelease(child);
    return r;
  }
  if (d->state == XPS_CANVAS_PENDING) {
    // Enclosing pending Canvases were already set up when this one started, so only its own set-up
    // is left to do.
    XPSCanvasValidateElementData(record);
    const XPSCanvasAttributes a = View(record);
    const int32_t r = XPSCanvasInitializeDrawing(job->pdiState, job, &a, &d->saved);
    if (r == 1) {
      d->state = XPS_CANVAS_CLIPPED;
    } else if (r == 0) {
      d->state = XPS_CANVAS_DRAWING;
    } else {
      REPORT(job, r, "Error from XPSCanvasInitializeDrawing");
      XPSCanvasFinishDrawing(job, &a, &d->saved);
      XPSRelease(child);
      return r;
    }
  }
  if (d->state == XPS_CANVAS_CLIPPED) {
    XPSRelease(child);
    return 0;
  }
  if (!drawable->draw) {
    XPSRelease(child);
    REPORT(job, XPS_E_DATA_TYPE, "Drawable expeted to have Draw callback");
    return XPS_E_DATA_TYPE;
  }
  // The callback receives the reference, so there is no release after it, not even when it fails.
  const int32_t r = drawable->draw(drawable, job, job->pdiState);
  if (r == 0 || r == 1) return 0;
  REPORT(job, r, "Error from Draw callback");
  return r;
}

int32_t XPSCanvasEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  XPSJob* job = parser->job;
  XPSCanvasRecord* r = Rec(record);
  XPSCanvasDrawable* d = DrawableOf(record);
  int32_t result = status;
  // Read before XPSCanvasTakeAttributes below can clear the bits.
  const uint32_t p = record->present;
  const bool nonOpaque = PDIGetTransparency(job->pdiState) == 0 &&
                         (((p & kOpacity) && r->Opacity != 1.0) || ((p & kOpacityMask) && r->OpacityMask));
  if (d && (d->state == XPS_CANVAS_DRAWING || d->state == XPS_CANVAS_CLIPPED)) {
    // Whatever ends the Canvas, what its set-up did is undone.
    const XPSCanvasAttributes a = View(record);
    const int32_t f = XPSCanvasFinishDrawing(job, &a, &d->saved);
    if (result == 0 && !nonOpaque) result = f;
  }
  if (nonOpaque) {
    REPORT(job, XPS_W_TRANSPARENCY, "%s", XPS_TRANSPARENCY_WARNING);
    DropDrawable(record);
    result = XPS_W_TRANSPARENCY;
  } else if (d) {
    if (d->state == XPS_CANVAS_DEFERRED && status == 0) {
      if (!d->attributesTaken) XPSCanvasTakeAttributes(d, record);
      // The key moves to the resource, and the copy is emptied so that XPSCanvasDestroy does not
      // free it twice.
      d->drawable.resource.key = d->attributes.key;
      d->attributes.key = nullptr;
    } else {
      if (d->state == XPS_CANVAS_PENDING) XPSCanvasValidateElementData(record);
      // A directly drawn Canvas has already put its children on the page, and a pending one had
      // none, so the drawable is no longer needed.
      DropDrawable(record);
    }
  }
  if (r->handlerWord == kStageLevelOpen) {
    const int32_t dr = XPSRMDecrementDictionaryStack(parser);
    if (dr != 0) {
      REPORT(job, dr, "Error from XPSRMDecrementDictionaryStack");
      result = dr;
    }
  }
  r->handlerWord = 0;
  XPSParserFreeAttributes(parser, record);
  return result;
}

// ---------------------------------------------------------------- property elements

XPS_PROPERTY_ELEMENT(Canvas, RenderTransform, 0, SOURCE)
XPS_PROPERTY_ELEMENT(Canvas, Clip, 1, SOURCE)
XPS_PROPERTY_ELEMENT(Canvas, OpacityMask, 3, SOURCE)
