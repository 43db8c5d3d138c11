// The stroker's private copy of a path and the iterator over it.
#include <cstring>

#include "core/pdi/pdistroke.h"

namespace {

// Only the low four bits of a tag choose the count, so bits set above them do not change it.
int32_t PointsOf(uint8_t tag) { return (tag & 0x0F) == 3 ? 3 : 1; }

}  // namespace

PDIStatus PDICopyStrokePath(PDIState* s, PDIStrokePathCopy* copy, const PDIPathView* path) {
  *copy = PDIStrokePathCopy{};
  // An empty path counts as success here and leaves an empty copy; PDIPathCopyForStroke answers 3
  // for it instead.
  if (!path || !path->first || path->end <= path->first) return 0;
  copy->pathFlags = path->pathFlags;
  const int64_t points = path->end - path->first;
  // The path has a tag per point; the copy one per segment (a curve's tag
  // covers three points).
  int32_t tags = 0;
  // Only the tag at a segment's first point is read. A start point, a curve and a line hold 5
  // points: p goes 0, 1, 4, 5 and tags ends at 3.
  for (int64_t p = 0; p < points; ++tags) p += PointsOf(path->firstTag[p]);
  // The reclaim handler leaves the path alone while it is read.
  s->path.inUse++;
  // Either allocation can run reclaim handlers, so inUse stays raised across both.
  copy->tags = static_cast<uint8_t*>(CoreAlloc(s->memory, size_t(tags), "..\\pdi\\mgstroke", 223));
  copy->points = copy->tags ? static_cast<PDIPathPoint*>(
                                  CoreAlloc(s->memory, sizeof(PDIPathPoint) * size_t(points), "..\\pdi\\mgstroke", 228))
                            : nullptr;
  s->path.inUse--;
  // points is also null when the tag array failed, so this one test covers both allocations.
  if (!copy->points) {
    PDIStrokePathCopyFree(copy);
    return 10;
  }
  // Must step exactly like the counting loop above, or t would run past the tags allocated.
  for (int64_t p = 0, t = 0; p < points; ++t) {
    copy->tags[t] = path->firstTag[p];
    p += PointsOf(path->firstTag[p]);
  }
  std::memcpy(copy->points, path->first, sizeof(PDIPathPoint) * size_t(points));
  copy->tagCount = tags;
  copy->pointCount = int32_t(points);
  return 0;
}

// Nulls what it frees, so a second call on the same copy does nothing. pathFlags is kept.
void PDIStrokePathCopyFree(PDIStrokePathCopy* copy) {
  if (copy->tags) CoreFree(copy->tags);
  if (copy->points) CoreFree(copy->points);
  copy->tags = nullptr;
  copy->points = nullptr;
  copy->tagCount = copy->pointCount = copy->tagCursor = copy->pointCursor = 0;
}

PDIStatus PDIPathCopyForStroke(PDIState* s, const PDIPathView* path, PDIStrokePathCopy* copy) {
  *copy = PDIStrokePathCopy{};
  if (!path || !path->first || path->end <= path->first) return 3;
  if (path->pathFlags & 1) return 2;
  return PDICopyStrokePath(s, copy, path);
}

PDIStatus PDIStrokePathNext(PDIStrokePathCopy* copy, int32_t* tag, PDIPathPoint* points) {
  if (copy->tagCursor >= copy->tagCount) {
    PDIStrokePathCopyFree(copy);
    return 3;
  }
  const uint8_t t = copy->tags[copy->tagCursor++];
  const int32_t n = PointsOf(t);
  // A last curve with fewer than three points left ends the walk like a normal end, before tag or
  // points are written.
  if (copy->pointCursor + n > copy->pointCount) {
    PDIStrokePathCopyFree(copy);
    return 3;
  }
  *tag = t;
  for (int32_t i = 0; i < n; ++i) points[i] = copy->points[copy->pointCursor + i];
  copy->pointCursor += n;
  return 0;
}
