// The sweep's edge table: creation and release, the two ordered edge lists
// (all edges, and the edges of one polygon), re-sorting, and the y-sorted
// vertex list.
#include "core/pdi/pdifillint.h"

namespace {

PDIFillEdge*& PolyFirst(PDIEdgeTable* t, const PDIFillEdge* e) {
  return e->polygon ? t->firstClipEdge : t->firstShapeEdge;
}
PDIFillEdge*& PolyLast(PDIEdgeTable* t, const PDIFillEdge* e) {
  return e->polygon ? t->lastClipEdge : t->lastShapeEdge;
}

// Sort key: left, then start x, then end x.
bool Before(const PDIFillEdge* a, const PDIFillEdge* b) {
  if (a->left != b->left) return a->left < b->left;
  const int64_t sa = int64_t(a->endX) - a->dx, sb = int64_t(b->endX) - b->dx;
  if (sa != sb) return sa < sb;
  return a->endX < b->endX;
}

// Links e into one doubly linked list given its first/last references and
// the link members, after every edge with equal keys.
template <PDIFillEdge* PDIFillEdge::*Next, PDIFillEdge* PDIFillEdge::*Prev>
void Place(PDIFillEdge* e, PDIFillEdge*& first, PDIFillEdge*& last) {
  e->*Next = e->*Prev = nullptr;
  if (!first) {
    first = last = e;
    return;
  }
  if (Before(e, first)) {
    e->*Next = first;
    first->*Prev = e;
    first = e;
    return;
  }
  if (!Before(e, last)) {
    e->*Prev = last;
    last->*Next = e;
    last = e;
    return;
  }
  // Search from the nearer end.
  PDIFillEdge* at;
  if (int64_t(e->left) < int64_t(first->left) + (int64_t(last->left) - first->left) / 2) {
    at = first;  // first edge that e sorts before
    while (!Before(e, at)) at = at->*Next;
  } else {
    at = last;
    while (Before(e, at->*Prev)) at = at->*Prev;
  }
  e->*Next = at;
  e->*Prev = at->*Prev;
  (at->*Prev)->*Next = e;
  at->*Prev = e;
}

template <PDIFillEdge* PDIFillEdge::*Next, PDIFillEdge* PDIFillEdge::*Prev>
void Unplace(PDIFillEdge* e, PDIFillEdge*& first, PDIFillEdge*& last) {
  if (e->*Prev)
    (e->*Prev)->*Next = e->*Next;
  else
    first = e->*Next;
  if (e->*Next)
    (e->*Next)->*Prev = e->*Prev;
  else
    last = e->*Prev;
  e->*Next = e->*Prev = nullptr;
}

}  // namespace

PDIEdgeTable* PDIEdgeTableCreate(PMContext* memory) {
  auto* t = static_cast<PDIEdgeTable*>(PDIArenaAlloc(memory, sizeof(PDIEdgeTable)));
  if (t) *t = PDIEdgeTable{};
  return t;
}

int32_t PDIEdgeTableFree(PDIState* s, PDIEdgeTable** ref) {
  if (!ref || !*ref) return 0;
  PDIEdgeTable* t = *ref;
  for (PDIFillEdge* e = t->firstEdge; e;) {
    PDIFillEdge* n = e->tableNext;
    PDISmallRecordFree(e);
    e = n;
  }
  // Flush what is still open, starting at the cursor; the order paints the
  // same pixels.
  PDISpanRun* p = t->runCursor ? t->runCursor : t->lastRun;
  while (p) {
    PDISpanRun* n = p->next == p ? nullptr : p->next;
    PDISpanRunFlush(s, p);
    if (n) {
      p->previous->next = n;
      n->previous = p->previous;
    }
    PDISpanRunFree(p);
    p = n;
  }
  PDIArenaFree(t, sizeof(PDIEdgeTable));
  *ref = nullptr;
  return 0;
}

int32_t PDIEdgeInsert(PDIFillEdge* e, PDIEdgeTable* t) {
  Place<&PDIFillEdge::tableNext, &PDIFillEdge::tablePrevious>(e, t->firstEdge, t->lastEdge);
  Place<&PDIFillEdge::polyNext, &PDIFillEdge::polyPrevious>(e, PolyFirst(t, e), PolyLast(t, e));
  t->edgeCount++;
  return 0;
}

int32_t PDIEdgeRemove(PDIFillEdge* e, PDIEdgeTable* t) {
  if (!e || !t || !t->firstEdge) return 3;
  Unplace<&PDIFillEdge::tableNext, &PDIFillEdge::tablePrevious>(e, t->firstEdge, t->lastEdge);
  Unplace<&PDIFillEdge::polyNext, &PDIFillEdge::polyPrevious>(e, PolyFirst(t, e), PolyLast(t, e));
  t->edgeCount--;
  PDISmallRecordFree(e);
  return 0;
}

void PDIEdgeResort(PDIEdgeTable* t) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (PDIFillEdge* e = t->firstEdge; e && e->tableNext;) {
      PDIFillEdge* n = e->tableNext;
      if (n->left < e->left) {
        // Swap e and n in the table list.
        PDIFillEdge* before = e->tablePrevious;
        PDIFillEdge* after = n->tableNext;
        if (before)
          before->tableNext = n;
        else
          t->firstEdge = n;
        if (after)
          after->tablePrevious = e;
        else
          t->lastEdge = e;
        n->tablePrevious = before;
        n->tableNext = e;
        e->tablePrevious = n;
        e->tableNext = after;
        swapped = true;
      } else {
        e = n;
      }
    }
  }
  t->firstShapeEdge = t->lastShapeEdge = t->firstClipEdge = t->lastClipEdge = nullptr;
  for (PDIFillEdge* e = t->firstEdge; e; e = e->tableNext) {
    PDIFillEdge*& first = PolyFirst(t, e);
    PDIFillEdge*& last = PolyLast(t, e);
    e->polyNext = nullptr;
    e->polyPrevious = last;
    if (last)
      last->polyNext = e;
    else
      first = e;
    last = e;
  }
}

void PDIVertexInsert(PDIFillVertex* v, PDIFillVertex** head, PDIFillVertex* hint) {
  PDIFillVertex* at = hint ? hint : *head;
  v->listNext = v->listPrevious = nullptr;
  if (!at) {
    *head = v;
    return;
  }
  // Find the last vertex whose y is <= v's y (v goes after it), or none.
  if (at->y <= v->y) {
    while (at->listNext && at->listNext->y <= v->y) at = at->listNext;
  } else {
    while (at && at->y > v->y) at = at->listPrevious;
  }
  if (!at) {
    v->listNext = *head;
    if (*head) (*head)->listPrevious = v;
    *head = v;
    return;
  }
  v->listPrevious = at;
  v->listNext = at->listNext;
  if (at->listNext) at->listNext->listPrevious = v;
  at->listNext = v;
}
