// SAFEARRAY: one block holding the element type, the descriptor with its
// bounds, and the elements.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/oleauto.h"

namespace {

// The element type sits in front of the descriptor, as FADF_HAVEVARTYPE says.
struct Block {
  // Read back through BlockOf by SafeArrayGetVartype and by SafeArrayCopy, since the descriptor
  // itself only tells strings, variants and interfaces apart from plain data.
  VARTYPE vt;
  // Must stay the last member: SafeArrayCreate sizes the allocation by dimension count, so further
  // bounds may run past the end of this struct.
  alignas(std::max_align_t) SAFEARRAY array;
};

// Valid only for a descriptor that SafeArrayCreate made; for any other pointer the subtraction
// lands outside the allocation.
Block* BlockOf(SAFEARRAY* a) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(a) - offsetof(Block, array));
}

// Answers 0 for a type that arrays here cannot hold, which SafeArrayCreate turns into a null
// result.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8: return 8;
    case VT_BSTR:
    case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// Cannot overflow for arrays from SafeArrayCreate, which bounds the product. One empty dimension
// makes the whole count 0.
ULONGLONG Count(const SAFEARRAY* a) {
  ULONGLONG n = 1;
  for (USHORT d = 0; d < a->cDims; ++d) n *= a->rgsabound[d].cElements;
  return n;
}

// Frees what one element owns and zeroes it.
void ClearElement(SAFEARRAY* a, void* e) {
  if (a->fFeatures & FADF_BSTR) {
    SysFreeString(*static_cast<BSTR*>(e));
  } else if (a->fFeatures & FADF_VARIANT) {
    VariantClear(static_cast<VARIANT*>(e));
  } else if (a->fFeatures & FADF_UNKNOWN) {
    if (IUnknown* u = *static_cast<IUnknown**>(e)) u->Release();
  }
  // Leaves no stale pointer behind, so clearing the same element again releases nothing twice.
  std::memset(e, 0, a->cbElements);
}

// Copies `from` into the zeroed element `to`, duplicating what it owns.
HRESULT CopyElement(const SAFEARRAY* a, void* to, const void* from) {
  if (a->fFeatures & FADF_BSTR) {
    BSTR s = *static_cast<const BSTR*>(from);
    // Writes nothing for a null string, which is why the target has to be zeroed beforehand.
    if (!s) return S_OK;
    // Copies by byte length, so embedded NULs and odd byte counts survive.
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s));
    if (!copy) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(to) = copy;
    return S_OK;
  }
  if (a->fFeatures & FADF_VARIANT) {
    VariantInit(static_cast<VARIANT*>(to));
    return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
  }
  if (a->fFeatures & FADF_UNKNOWN) {
    IUnknown* u = *static_cast<IUnknown* const*>(from);
    if (u) u->AddRef();
    *static_cast<IUnknown**>(to) = u;
    return S_OK;
  }
  std::memcpy(to, from, a->cbElements);
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  const ULONG size = ElementSize(vt);
  // The limit of 64 dimensions also protects the fixed bounds array in SafeArrayCopy.
  if (!size || dims == 0 || dims > 64 || !bounds) return nullptr;
  ULONGLONG count = 1;
  for (UINT d = 0; d < dims; ++d) {
    count *= bounds[d].cElements;
    // Tested after every factor, so the 64-bit product cannot wrap and the data stays below 2 GB.
    // For VT_I4 the most is 0x7FFFFFFF / 4 = 536870911 elements.
    if (count > 0x7FFFFFFFull / size) return nullptr;
  }
  const size_t head = offsetof(Block, array) + offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
  // Takes the larger size because a whole Block is constructed here, even when few bounds need
  // less room.
  void* memory = std::calloc(1, head > sizeof(Block) ? head : sizeof(Block));
  if (!memory) return nullptr;
  auto* block = new (memory) Block;
  block->vt = vt;
  SAFEARRAY* a = &block->array;
  a->cDims = USHORT(dims);
  a->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : vt == VT_VARIANT ? FADF_VARIANT
                                                     : vt == VT_UNKNOWN ? FADF_UNKNOWN : 0);
  a->cbElements = size;
  // The first dimension of the caller's list is the last of the descriptor.
  for (UINT d = 0; d < dims; ++d) a->rgsabound[dims - 1 - d] = bounds[d];
  if (count) {
    a->pvData = std::calloc(size_t(count), size);
    if (!a->pvData) {
      std::free(memory);
      return nullptr;
    }
  }
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // A lock means that a caller may still hold the data pointer, so nothing is freed.
  if (a->cLocks) return DISP_E_ARRAYISLOCKED;
  if (a->pvData && (a->fFeatures & (FADF_BSTR | FADF_VARIANT | FADF_UNKNOWN))) {
    const ULONGLONG n = Count(a);
    for (ULONGLONG i = 0; i < n; ++i) ClearElement(a, static_cast<char*>(a->pvData) + i * a->cbElements);
  }
  std::free(a->pvData);
  // The allocation starts at the Block, not at the descriptor that callers hold.
  std::free(BlockOf(a));
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  // At 65535 locks a further one is refused and the count stays unchanged.
  if (a->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++a->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  if (a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

// Success leaves the array locked until SafeArrayUnaccessData, and SafeArrayDestroy refuses it
// meanwhile.
HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(a);
  if (FAILED(hr)) return hr;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) { return SafeArrayUnlock(a); }

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  *vt = BlockOf(a)->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  // Dimensions count from 1 and are stored in reverse: with three of them, dimension 1 reads
  // rgsabound[2].
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  *bound = a->rgsabound[a->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: lower bound 0 with 5 elements gives 4. An empty dimension gives
  // one less than its lower bound.
  const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - dim];
  *bound = LONG(LONGLONG(b.lLbound) + LONGLONG(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* a, LONG* indices, void** element) {
  if (!a || !indices || !element) return E_INVALIDARG;
  ULONGLONG offset = 0;
  // indices[0] belongs to the first dimension, the descriptor's last bound.
  for (USHORT d = 0; d < a->cDims; ++d) {
    const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - 1 - d];
    // Subtracts in 64 bits, so an extreme index with a negative lower bound cannot wrap into
    // range.
    const LONGLONG at = LONGLONG(indices[d]) - b.lLbound;
    if (at < 0 || at >= LONGLONG(b.cElements)) return DISP_E_BADINDEX;
    offset = offset * b.cElements + ULONGLONG(at);
  }
  *element = static_cast<char*>(a->pvData) + offset * a->cbElements;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) {
  void* e = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(a, indices, &e);
  if (FAILED(hr)) return hr;
  if (!value && (a->fFeatures & FADF_VARIANT)) return E_INVALIDARG;
  // The duplicate is built here first, so a failed copy leaves the old element intact, and a value
  // taken from that same element is still alive while it is copied. A VARIANT is the largest
  // element, so each type fits.
  alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)] = {};
  if (a->fFeatures & FADF_BSTR) {
    // The value is the BSTR itself, not its address.
    BSTR s = static_cast<BSTR>(value);
    hr = CopyElement(a, fresh, &s);
  } else if (a->fFeatures & FADF_UNKNOWN) {
    IUnknown* u = static_cast<IUnknown*>(value);
    hr = CopyElement(a, fresh, &u);
  } else {
    if (!value) return E_INVALIDARG;
    hr = CopyElement(a, fresh, value);
  }
  if (FAILED(hr)) return hr;
  ClearElement(a, e);
  // Moves ownership from the buffer into the array, so the buffer must not be cleared afterwards.
  std::memcpy(e, fresh, a->cbElements);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* value) {
  if (!value) return E_INVALIDARG;
  void* e = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(a, indices, &e);
  if (FAILED(hr)) return hr;
  // The caller's old content is overwritten without being released. What comes back is a duplicate
  // that the caller must free.
  std::memset(value, 0, a->cbElements);
  return CopyElement(a, value, e);
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!a) return S_OK;
  SAFEARRAYBOUND bounds[64];
  // Turns the stored order back into the caller's order, because SafeArrayCreate reverses it
  // again.
  for (USHORT d = 0; d < a->cDims; ++d) bounds[d] = a->rgsabound[a->cDims - 1 - d];
  SAFEARRAY* c = SafeArrayCreate(BlockOf(a)->vt, a->cDims, bounds);
  if (!c) return E_OUTOFMEMORY;
  const ULONGLONG n = Count(a);
  for (ULONGLONG i = 0; i < n; ++i) {
    HRESULT hr = CopyElement(a, static_cast<char*>(c->pvData) + i * a->cbElements,
                             static_cast<const char*>(a->pvData) + i * a->cbElements);
    if (FAILED(hr)) {
      // Elements not yet reached are still zero, so destroying the partial copy frees just what
      // was duplicated.
      SafeArrayDestroy(c);
      return hr;
    }
  }
  *copy = c;
  return S_OK;
}
