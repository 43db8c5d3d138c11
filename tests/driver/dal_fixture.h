// A settings context over a public DEVMODE, a private DEVMODE part and a
// session record that a test owns.
#pragma once

#include <cstring>
#include <vector>

#include "driver/dal_ui.h"

// Owns all the memory that the context refers to. The context holds raw pointers into block and
// session, so it is valid only as long as the fixture lives and block is not resized.
struct DalFixture {
  static constexpr size_t kDriverExtra = 3072;
  std::vector<BYTE> block;  // DEVMODEW followed by the private part
  UiSessionRecord session{};
  DalContext context{};

  // The guard byte fills the block and the session before the fields below are set. With a nonzero
  // guard a test can tell bytes that were written from bytes left alone.
  explicit DalFixture(BYTE guard = 0) : block(sizeof(DEVMODEW) + kDriverExtra, guard) {
    std::memset(&session, guard, sizeof session);
    DEVMODEW* dm = Devmode();
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = (WORD)kDriverExtra;
    // Marks all public DEVMODE fields as present.
    dm->dmFields = 0xFFFFFFFFu;
    OemPrivateDevmode* pd = Private();
    pd->size = OEM_PRIVATE_DEVMODE_SIZE;
    pd->marker = OEM_PRIVATE_MARKER;
    // Needed after the guard fill, which would otherwise leave a garbage module handle.
    session.module = nullptr;
    context.tag = DAL_UI_TAG;
    context.printer_name = u"Fixture Printer";
    context.public_devmode = dm;
    context.private_devmode = pd;
    context.session = &session;
  }
  // A copy would keep context pointers into the source's block and session.
  DalFixture(const DalFixture&) = delete;
  DalFixture& operator=(const DalFixture&) = delete;

  DEVMODEW* Devmode() { return reinterpret_cast<DEVMODEW*>(block.data()); }
  // The private part starts right behind the public structure, as dmSize and dmDriverExtra
  // describe it.
  OemPrivateDevmode* Private() { return reinterpret_cast<OemPrivateDevmode*>(block.data() + sizeof(DEVMODEW)); }
  BYTE* PrivateBytes() { return block.data() + sizeof(DEVMODEW); }
};

inline DalValue MakeValue(DWORD type, uint64_t value = 0, uint64_t size = 0) {
  DalValue v{};
  v.type = type;
  v.value = value;
  v.size = size;
  return v;
}

inline uint64_t Ptr(const void* p) { return (uint64_t)(uintptr_t)p; }
