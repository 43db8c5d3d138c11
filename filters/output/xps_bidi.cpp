// The printer's gamma tables, read through the printer communication library,
// and their patch into a profile copy.
#include "filters/output/xps_bidi.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/utl.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/spooler.h"
#include "platform/sync.h"

#define UTL_MODULE "xps_bidi"

namespace keshoutput {

namespace {

// Last-error values to which BidiGetGammaValue gives a meaning of its own: 7 can lead to a second
// try with another selector, and 102 is accepted if a gamma handle came back.
constexpr DWORD kErrorArenaTrashed = 7;
constexpr DWORD kErrorSemIsSet = 102;
constexpr DWORD kPrinterNameItem = 168;

// Null when the library has no such export; callers test before they call.
template <class Proc>
Proc Bind(HMODULE library, const char* name) {
  return reinterpret_cast<Proc>(GetProcAddress(library, name));
}

// A GlobalAlloc block freed when it goes out of scope.
struct GlobalBlock {
  BYTE* bytes = nullptr;
  DWORD size = 0;
  ~GlobalBlock() {
    if (bytes) GlobalFree(bytes);
  }
  // The memory is zeroed. Call it once for each object, as a block already held would not be
  // freed.
  bool Allocate(DWORD n) {
    bytes = static_cast<BYTE*>(GlobalAlloc(GPTR, n));
    size = bytes ? n : 0;
    return bytes != nullptr;
  }
  // The caller now owns the block and frees it with GlobalFree. The size is cleared too, so read
  // it first.
  BYTE* Release() {
    BYTE* b = bytes;
    bytes = nullptr;
    size = 0;
    return b;
  }
};

// Reads in the machine's byte order, as the library's lists are stored; ReadBE32 is for the
// profile, whose numbers are big-endian. The copy allows any alignment.
DWORD Read32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

DWORD ReadBE32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]; }

// One item of the gamma handle: a size query, then the read into a block of
// that size. Answers the library's answer, or -1.
LONG QueryGammaItem(DernoGetGammaIDfromPrnInfoExProc query, HANDLE gamma, DWORD item, GlobalBlock* block) {
  DWORD needed = 0;
  // Clears an older error, so that the code tested next comes from this query.
  SetLastError(0);
  // A size query is expected to fail: -1, access denied and a non-zero size together mean that
  // data is there. Anything else counts as no item.
  if (query(gamma, item, nullptr, 0, &needed) != -1 || GetLastError() != ERROR_ACCESS_DENIED || needed == 0)
    return -1;
  if (!block->Allocate(needed)) {
    UTL_ERR("[%s]:Can't Allocate Memory\n", "BidiGetGammaValue");
    return -1;
  }
  DWORD got = 0;
  const LONG answer = query(gamma, item, block->bytes, needed, &got);
  return answer < 0 ? -1 : answer;
}

}  // namespace

// On success the port holds the library and the open handle until BidiClosePort. On failure the
// library is unloaded again and the port is left empty.
HRESULT BidiOpenPort(LPCWSTR printerName, BidiPort* port) {
  if (!printerName || !port) return E_FAIL;
  *port = BidiPort{};
  WCHAR dir[261] = {};
  DWORD needed = 0;
  // 522 is the buffer's size in bytes: 261 characters of two bytes.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), 522, &needed)) return E_FAIL;
  std::u16string path(dir);
  path += u"\\3\\dernobidi64.dll";
  HMODULE library = LoadLibraryW(path.c_str());
  if (!library) return E_FAIL;
  auto initialize = Bind<DernoInitializeBidiApiV2WProc>(library, kDernoInitialize);
  auto open = Bind<DernoOpenPort2ExWProc>(library, kDernoOpenPort);
  if (!initialize || !open) {
    FreeLibrary(library);
    return E_FAIL;
  }
  DernoBidiApi api{};
  api.size = sizeof api;
  HANDLE handle = nullptr;
  DWORD status = 0;
  // Either failure clears the handle, so one test below covers both.
  if (!initialize(&api) || !open(printerName, &handle, &status, 1, nullptr)) handle = nullptr;
  if (!handle) {
    FreeLibrary(library);
    return E_FAIL;
  }
  port->library = library;
  port->api = api;
  port->port = handle;
  return S_OK;
}

void BidiClosePort(BidiPort* port) {
  if (!port) return;
  // The port is closed while the library is still loaded, since closePort is code inside it. The
  // reset at the end makes a second call do nothing.
  if (port->port && port->api.closePort) port->api.closePort(port->port);
  if (port->library) FreeLibrary(port->library);
  *port = BidiPort{};
}

HRESULT BidiGetGammaValue(DALHANDLE settings, LONG xDpi, LONG yDpi, DWORD bits, DWORD mode, BOOL ordered,
                          BYTE** tables, DWORD* size) {
  if (!settings || !tables || !size) {
    UTL_ERR("invalid parameter\n");
    return E_FAIL;
  }
  *tables = nullptr;
  *size = 0;
  DWORD selector;
  // The selectors run in another order than the modes: mode 0 becomes 1, mode 1 becomes 2 and mode
  // 2 becomes 0.
  switch (mode) {
    case 0: selector = 1; break;
    case 1: selector = 2; break;
    case 2: selector = 0; break;
    default: UTL_ERR("invalid parameter\n"); return E_FAIL;
  }

  // The printer's name (UTF-16) from the settings.
  DWORD needed = 0;
  dalGetStringItem(settings, kPrinterNameItem, nullptr, 0, &needed);
  if (needed == 0) return E_FAIL;
  GlobalBlock name;
  // The eight extra bytes stay zero and end the string even if the item comes without a
  // terminator.
  if (!name.Allocate(needed + 8)) {
    UTL_ERR("[%s]:Can't allocate emory\n", "BidiGetGammaValue");
    return E_FAIL;
  }
  if (dalGetStringItem(settings, kPrinterNameItem, name.bytes, needed, &needed) != S_OK) return E_FAIL;

  BidiPort port;
  if (FAILED(BidiOpenPort(reinterpret_cast<LPCWSTR>(name.bytes), &port))) return E_FAIL;
  HRESULT hr = E_FAIL;
  HANDLE gamma = nullptr;
  auto getInfo = Bind<DernoGetGammaInfo2Proc>(port.library, kDernoGetGammaInfo);
  auto query = Bind<DernoGetGammaIDfromPrnInfoExProc>(port.library, kDernoGetGammaItem);
  // Runs once; each break leads to the common release of the gamma handle and the port, with hr
  // still E_FAIL.
  do {
    if (!getInfo || !query) break;
    DernoGammaSelect select{bits, selector};
    bool ok = getInfo(port.port, &gamma, DWORD(xDpi), DWORD(yDpi), &select) != FALSE;
    if (!ok) {
      DWORD error = GetLastError();
      if (error == kErrorArenaTrashed && select.selector == 2) {
        // The printer has no separate graphics set: ask for the image set.
        select.selector = 0;
        ok = getInfo(port.port, &gamma, DWORD(xDpi), DWORD(yDpi), &select) != FALSE;
        if (!ok) error = GetLastError();
      }
      if (!ok && error != kErrorSemIsSet) break;
    }
    if (!gamma) break;

    GlobalBlock kinds, sizes, data;
    const LONG count = QueryGammaItem(query, gamma, kDernoGammaKinds, &kinds);
    // The answer to this query is the number of tables. Each kind takes four bytes, so four tables
    // need a block of at least 16; the size list is held to the same rule.
    if (count <= 0 || kinds.size / 4 < DWORD(count)) break;
    if (QueryGammaItem(query, gamma, kDernoGammaSizes, &sizes) < 0 || sizes.size / 4 < DWORD(count)) break;
    if (QueryGammaItem(query, gamma, kDernoGammaData, &data) < 0) break;
    // Where each table starts; the tables must lie inside the data.
    std::vector<uint64_t> offsets(size_t(count) + 1, 0);
    // Running sums in 64 bits, which cannot wrap: four tables of 256 bytes start at 0, 256, 512
    // and 768, and the last sum, 1024, must fit the data.
    for (LONG i = 0; i < count; ++i) offsets[size_t(i) + 1] = offsets[size_t(i)] + Read32(sizes.bytes + 4 * i);
    if (offsets[size_t(count)] > data.size) break;

    GlobalBlock out;
    bool inOrder = true;
    for (LONG i = 0; i < count; ++i) inOrder = inOrder && Read32(kinds.bytes + 4 * i) == DWORD(i + 1);
    // Sorting is done only on request and only for exactly four tables; otherwise the data is
    // passed on as it came.
    if (!ordered || count != 4 || inOrder) {
      if (!out.Allocate(data.size)) {
        UTL_ERR("[%s]:Can't Allocate Memory\n", "BidiGetGammaValue");
        break;
      }
      std::memcpy(out.bytes, data.bytes, data.size);
    } else {
      if (!out.Allocate(DWORD(offsets[4]))) {
        UTL_ERR("[%s]:Can't Allocate Memory\n", "BidiGetGammaValue");
        break;
      }
      DWORD at = 0;
      bool all = true;
      // Finds each kind in turn and appends its table. With the kinds 3, 1, 2, 4 the second table
      // is copied first, then the third, the first and the fourth. A duplicate means that another
      // kind is missing, and the call fails; so the four copies fill the block exactly.
      for (DWORD kind = 1; kind <= 4 && all; ++kind) {
        LONG i = 0;
        while (i < 4 && Read32(kinds.bytes + 4 * i) != kind) ++i;
        if (i == 4) {
          all = false;
          break;
        }
        const DWORD n = Read32(sizes.bytes + 4 * i);
        std::memcpy(out.bytes + at, data.bytes + offsets[size_t(i)], n);
        at += n;
      }
      if (!all) break;
    }
    *size = out.size;
    *tables = out.Release();
    hr = S_OK;
  } while (false);
  // Must come before the port is closed, which unloads the library that holds releaseGamma.
  if (gamma && port.api.releaseGamma) port.api.releaseGamma(gamma);
  BidiClosePort(&port);
  return hr;
}

// Overwrites the output curves of one lookup table in place. Every check comes before the single
// copy, so a failure leaves the profile unchanged.
HRESULT updateGammaValue(BYTE* profile, DWORD profileSize, const BYTE* tables, DWORD size, DWORD choice) {
  if (!profile || !tables || !size) {
    UTL_ERR("[%s]:invalid parameter\n", "updateGammaValue");
    return E_FAIL;
  }
  const char* signature = choice == 2 ? "B2A0" : choice == 1 ? "B2A1" : choice == 0 ? "B2A2" : nullptr;
  // 132 bytes are the 128-byte profile header and the tag count behind it.
  if (!signature || profileSize < 132) return E_FAIL;
  const DWORD count = ReadBE32(profile + 128);
  for (uint64_t i = 0; i < count; ++i) {
    // A tag entry is 12 bytes: signature, offset and size. Entry 2, for example, starts at 132 +
    // 24 = 156. The 64-bit sums cannot wrap, whatever count the profile claims.
    const uint64_t entry = 132 + 12 * i;
    if (entry + 12 > profileSize) break;
    if (std::memcmp(profile + entry, signature, 4) != 0) continue;
    const uint64_t offset = ReadBE32(profile + entry + 4);
    const uint64_t tagSize = ReadBE32(profile + entry + 8);
    if (offset + tagSize > profileSize || tagSize < 48) return E_FAIL;
    BYTE* tag = profile + offset;
    if (std::memcmp(tag, "mft1", 4) != 0) return E_FAIL;
    const uint64_t inputs = tag[8], outputs = tag[9], grid = tag[10];
    // One curve of 256 bytes for each output channel: four outputs need exactly 1024 bytes.
    if (uint64_t(size) != outputs * 256) return E_FAIL;
    uint64_t points = 1;
    // Grid points to the power of the inputs. The loop stops once the product exceeds the tag
    // size, so it cannot overflow, and the bounds test below then fails.
    for (uint64_t k = 0; k < inputs && points <= tagSize; ++k) points *= grid;
    // The output curves follow the 48-byte head, the input curves and the grid. With 3 inputs, 4
    // outputs and a grid of 17 they start at 48 + 768 + 4913 * 4 = 20468.
    const uint64_t curves = 48 + inputs * 256 + points * outputs;
    if (curves + size > tagSize) return E_FAIL;
    std::memcpy(tag + curves, tables, size);
    return S_OK;
  }
  return E_FAIL;
}

}  // namespace keshoutput
