// The stores of item classes 11 to 15: the public DEVMODE, the private DEVMODE
// part, the session record, job data and module data; and the copies between
// the private part and the session record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/dal_devmode.h"
#include "driver/dal_ui.h"
#include "driver/plat.h"
#include "driver/utl.h"

namespace {

uint32_t lo32(uint64_t v) { return (uint32_t)v; }
// An on/off record carries the request in the low 32 bits and the state in the high 32. This
// replaces the high half and keeps the request, so state 1 adds 0x100000000 to the request word.
void setState(DalValue* v, uint32_t state) { v->value = (v->value & 0xFFFFFFFFu) | ((uint64_t)state << 32); }
bool isQuery(const DalValue* v) { return lo32(v->value) == DAL_ONOFF_QUERY; }

// Widths other than 1 and 2 read four bytes, so callers must rule out width 0 and the 64-byte form
// name first. The memcpy keeps reads at odd offsets well defined.
uint32_t readField(const BYTE* at, DWORD width) {
  if (width == 1) return at[0];
  if (width == 2) {
    uint16_t w;
    std::memcpy(&w, at, 2);
    return w;
  }
  uint32_t d;
  std::memcpy(&d, at, 4);
  return d;
}

// The value is cut to the width: 0x12345 in a two-byte field is stored as 0x2345. Widths other
// than 1, 2 and 4 write nothing.
void writeField(BYTE* at, DWORD width, uint32_t value) {
  if (width == 2) {
    uint16_t w = (uint16_t)value;
    std::memcpy(at, &w, 2);
  } else if (width == 4) {
    std::memcpy(at, &value, 4);
  } else if (width == 1) {
    at[0] = (BYTE)value;
  }
}

// Decimal number of a caller's text, read within its size.
int atoiBounded(const void* text, uint64_t size) {
  if (!text) return 0;
  // The text may fill its size without a terminator, so at most 64 bytes are copied into a string
  // that supplies the one atoi needs. Text that does not start with a number counts as 0.
  size_t n = strnlen(static_cast<const char*>(text), size > 64 ? 64 : (size_t)size);
  std::string copy(static_cast<const char*>(text), n);
  return std::atoi(copy.c_str());
}

// Writes `text` (with its terminator) to a string record: needed = length + 1;
// copied only when it fits; S_OK either way.
HRESULT putDecimal(DalValue* v, int number) {
  char text[16];
  // The number -12 gives length 3 and needed 4. The longest 32-bit number, -2147483648, takes 12
  // bytes with its terminator and fits the 16.
  int length = std::snprintf(text, sizeof text, "%d", number);
  v->needed = (uint64_t)length + 1;
  if (v->value && v->size >= v->needed) std::memcpy((void*)(uintptr_t)v->value, text, (size_t)length + 1);
  return S_OK;
}

// Pairs of a DEVMODE value and the string id of its name. The order matters: DAL_TYPE_WORD
// exchanges the index in these lists, not the value, so index 0 of kICMMethod stands for the value
// 1.
constexpr DalValueName kTTOption[] = {{2, 2410}, {3, 2411}};
constexpr DalValueName kICMMethod[] = {{1, 2414}, {2, 2415}, {3, 2416}, {4, 2417}};
constexpr DalValueName kICMIntent[] = {{1, 2419}, {2, 2420}, {3, 2421}, {4, 2422}};

// A row holds the item id, its dmFields bit, the byte offset and width in DEVMODEW, the string id
// of its name, and its options with their count. Row 12 stands for the whole DEVMODE and so has no
// bit and width 0. The row with id 0 ends the search and must stay last.
constexpr DalDevmodeField kDevmodeFields[] = {
    {12, 0, 0, 0, 0, nullptr, 0},
    {13, DM_ORIENTATION, 76, 2, 0, nullptr, 0},
    {14, DM_PAPERSIZE, 78, 2, 0, nullptr, 0},
    {15, DM_PAPERLENGTH, 80, 2, 0, nullptr, 0},
    {16, DM_PAPERWIDTH, 82, 2, 0, nullptr, 0},
    {17, DM_SCALE, 84, 2, 0, nullptr, 0},
    {18, DM_COPIES, 86, 2, 0, nullptr, 0},
    {19, DM_DEFAULTSOURCE, 88, 2, 0, nullptr, 0},
    {20, DM_PRINTQUALITY, 90, 2, 0, nullptr, 0},
    {21, DM_COLOR, 92, 2, 0, nullptr, 0},
    {22, DM_DUPLEX, 94, 2, 0, nullptr, 0},
    {24, DM_YRESOLUTION, 96, 2, 0, nullptr, 0},
    {25, DM_TTOPTION, 98, 2, 2408, kTTOption, 2},
    {26, DM_COLLATE, 100, 2, 0, nullptr, 0},
    {27, DM_FORMNAME, 102, 64, 0, nullptr, 0},
    {28, DM_NUP, 180, 4, 0, nullptr, 0},
    {29, DM_ICMMETHOD, 188, 4, 0, kICMMethod, 4},
    {30, DM_ICMINTENT, 192, 4, 0, kICMIntent, 4},
    {31, DM_MEDIATYPE, 196, 4, 0, nullptr, 0},
    {0, 0, 0, 0, 0, nullptr, 0},
};


constexpr DWORD kFormName = 27;
constexpr DWORD kWholeDevmode = 12;

const DalDevmodeField* devmodeField(DWORD id) { return dalDevmodeField(id); }

}  // namespace

// Searches up to the row with id 0, so id 0 itself is never found. An id without a row, such as
// 23, gives null.
const DalDevmodeField* dalDevmodeField(DWORD id) {
  for (const DalDevmodeField* row = kDevmodeFields; row->id; ++row)
    if (row->id == id) return row;
  return nullptr;
}

// ---- class 11: the public DEVMODE ----

HRESULT dalDevmodeIsSupported(DalContext* context, DWORD id) {
  if (!context->public_devmode) return E_FAIL;
  const DalDevmodeField* row = devmodeField(id);
  if (!row) return E_NOTIMPL;
  // Item 12 has no dmFields bit, so the mask test below would report it as unsupported.
  if (row->id == kWholeDevmode) return S_OK;
  return (context->public_devmode->dmFields & row->bit) ? S_OK : E_NOTIMPL;
}

// The record's type chooses the form of the answer: a byte, a short, a long, an option index or
// text. dmFields is not consulted, unlike in dalDevmodeSetValue, so a field whose bit is clear is
// returned as its bytes stand.
HRESULT dalDevmodeGetValue(DalContext* context, DWORD id, DalValue* v) {
  DEVMODEW* dm = context->public_devmode;
  if (!dm) return E_POINTER;
  const DalDevmodeField* row = devmodeField(id);
  if (!row) return E_POINTER;
  BYTE* field = reinterpret_cast<BYTE*>(dm) + row->offset;
  switch (v->type) {
    case DAL_TYPE_BYTE:
      if (row->width == 0) return E_NOTIMPL;
      // This is the low byte on little-endian Windows: a print quality of 600 (0x258) reads as 88
      // (0x58).
      v->value = field[0];
      return S_OK;
    case DAL_TYPE_SHORT:
      if (row->width < 2) return E_NOTIMPL;
      v->value = readField(field, 2);
      return S_OK;
    case DAL_TYPE_LONG:
      if (row->width != 2 && row->width != 4) return E_NOTIMPL;
      v->value = readField(field, row->width);
      return S_OK;
    case DAL_TYPE_WORD: {
      if (!row->values || (row->width != 2 && row->width != 4)) return E_NOTIMPL;
      uint32_t current = readField(field, row->width);
      // Turns the stored value into its index: ICM method 3 gives index 2. A value outside the
      // list has no index and ends in E_NOTIMPL.
      for (DWORD i = 0; i < row->count; ++i)
        if (row->values[i].value == current) {
          v->value = i;
          return S_OK;
        }
      return E_NOTIMPL;
    }
    case DAL_TYPE_STRING: {
      void* out = (void*)(uintptr_t)v->value;
      if (row->id == kWholeDevmode) {
        // The driver's private data follows the public part directly, so both sizes together make
        // the whole block. needed is set before the buffer test, which lets a call with a null
        // buffer ask for the size.
        v->needed = (uint64_t)dm->dmSize + dm->dmDriverExtra;
        if (!out || v->size < v->needed) return S_FALSE;
        std::memcpy(out, dm, (size_t)v->needed);
        return S_OK;
      }
      if (row->id == kFormName) {
        // Room for 32 characters of up to four OEM bytes each, and the terminator. The form name
        // may fill its 32 characters without a terminator, hence the bounded count below.
        char oem[32 * 4 + 1];
        size_t chars = 0;
        while (chars < 32 && dm->dmFormName[chars]) ++chars;
        int converted = WideCharToMultiByte(CP_OEMCP, 0, dm->dmFormName, (int)chars, oem, (int)sizeof oem - 1, nullptr,
                                            nullptr);
        size_t length = converted > 0 ? (size_t)converted : 0;
        oem[length] = 0;
        // needed is two more than the bytes copied: "A4" copies 3 bytes but needs 5, so a 4-byte
        // buffer gets S_FALSE.
        v->needed = length + 1 + 2;
        if (!out || v->size < v->needed) return S_FALSE;
        std::memcpy(out, oem, length + 1);
        return S_OK;
      }
      if (!row->values) return E_NOTIMPL;
      return putDecimal(v, (int)readField(field, row->width));
    }
    default:
      return E_NOTIMPL;
  }
}

HRESULT dalDevmodeSetValue(DalContext* context, DWORD id, DalValue* v) {
  DEVMODEW* dm = context->public_devmode;
  if (!dm) return E_POINTER;
  const DalDevmodeField* row = devmodeField(id);
  if (!row) return E_POINTER;
  // A field whose dmFields bit is clear is refused, and setting never turns the bit on. Item 12
  // passes, having no bit, but its width 0 makes the types below end in E_NOTIMPL.
  if (row->id != kWholeDevmode && !(dm->dmFields & row->bit)) return E_FAIL;
  BYTE* field = reinterpret_cast<BYTE*>(dm) + row->offset;
  switch (v->type) {
    case DAL_TYPE_BYTE:
      if (row->width == 0) return E_NOTIMPL;
      // Clearing first makes the whole field equal the byte: writing 1 over 0x0258 leaves 1, not
      // 0x0201.
      std::memset(field, 0, row->width);
      field[0] = (BYTE)v->value;
      return S_OK;
    case DAL_TYPE_SHORT:
      if (row->width < 2) return E_NOTIMPL;
      if (row->width == 4) std::memset(field, 0, 4);
      writeField(field, 2, (uint32_t)v->value);
      return S_OK;
    case DAL_TYPE_LONG:
      if (row->width != 2 && row->width != 4) return E_NOTIMPL;
      writeField(field, row->width, (uint32_t)v->value);
      return S_OK;
    case DAL_TYPE_WORD:
      // The value is an option index and is checked against the count before it is used: index 1
      // of item 25 writes the value 3, index 2 is refused.
      if (!row->values || v->value >= row->count || (row->width != 2 && row->width != 4)) return E_NOTIMPL;
      writeField(field, row->width, row->values[v->value].value);
      return S_OK;
    case DAL_TYPE_STRING: {
      const char* text = (const char*)(uintptr_t)v->value;
      if (row->id == kFormName) {
        if (!text) return E_NOTIMPL;
        size_t length = strnlen(text, (size_t)v->size);
        // Null text was refused above, so the old name is lost only when a new one arrives.
        // Zeroing the whole field also removes the tail of a longer old name.
        std::memset(dm->dmFormName, 0, sizeof dm->dmFormName);
        // At most 31 characters, so the name stays terminated.
        std::u16string name = KeshWideFromUtf8(std::string_view(text, length));
        if (name.size() > 31) name.resize(31);
        std::memcpy(dm->dmFormName, name.data(), name.size() * sizeof(WCHAR));
        return S_OK;
      }
      if (row->width != 2 && row->width != 4) return E_NOTIMPL;
      writeField(field, row->width, (uint32_t)atoiBounded(text, v->size));
      return S_OK;
    }
    default:
      return E_NOTIMPL;
  }
}

// Lists the option values as decimal texts in a multi-sz, the same form in which
// dalDevmodeGetDisplayName compares an option. Items without an option list give E_NOTIMPL.
HRESULT dalDevmodeEnumOptions(DalContext*, DWORD id, char* buffer, DWORD size, DWORD* needed) {
  const DalDevmodeField* row = devmodeField(id);
  if (!row || !row->values) return E_NOTIMPL;
  // Holds eight options; the longest list in kDevmodeFields has four. A list of more than eight
  // needs a larger array.
  char texts[8][16];
  // Starts at 1 for the empty string that ends the list: item 25 gives "2" and "3" with their
  // terminators, 4 bytes, and so a total of 5.
  DWORD total = 1;
  for (DWORD i = 0; i < row->count; ++i) total += (DWORD)std::snprintf(texts[i], sizeof texts[i], "%u", row->values[i].value) + 1;
  if (needed) *needed = total;
  if (!buffer || size < total) return S_FALSE;
  DWORD at = 0;
  for (DWORD i = 0; i < row->count; ++i) {
    size_t length = std::strlen(texts[i]);
    if (at + length + 1 + 1 > size) break;
    std::memcpy(buffer + at, texts[i], length + 1);
    at += (DWORD)length + 1;
  }
  buffer[at] = 0;
  return S_OK;
}

// ---- class 12: the private DEVMODE part ----

bool dalPrivateUsable(const OemPrivateDevmode* block) {
  // Guards the class 12 calls and the session copies: a null block, a short one or one with
  // another marker makes them answer E_POINTER before a field is touched. A block longer than
  // OEM_PRIVATE_DEVMODE_SIZE passes.
  return block && block->size >= OEM_PRIVATE_DEVMODE_SIZE && block->marker == OEM_PRIVATE_MARKER;
}

namespace {

// Describes a private item that is reached by offset. Items without such a row are handled by the
// switches of dalPrivateGetValue and dalPrivateSetValue.
struct DalPrivateField {
  DWORD id;
  DWORD offset;  // counted from byte 12 of the block
  DWORD width;
  DWORD string_id;
  const DalValueName* values;
  DWORD count;
};

// Item 48 lies at byte 12 + 448 = 460 of the block. These rows carry no option list, so
// DAL_TYPE_WORD ends in E_NOTIMPL for them.
constexpr DalPrivateField kPrivateFields[] = {
    {48, 448, 2, 0, nullptr, 0},  {72, 916, 4, 0, nullptr, 0}, {73, 920, 4, 0, nullptr, 0},
    {74, 924, 4, 0, nullptr, 0},  {75, 928, 4, 0, nullptr, 0}, {76, 932, 4, 0, nullptr, 0},
};

const DalPrivateField* privateField(DWORD id) {
  for (const DalPrivateField& row : kPrivateFields)
    if (row.id == id) return &row;
  return nullptr;
}

HRESULT privateFieldGet(OemPrivateDevmode* pd, const DalPrivateField* row, DalValue* v) {
  // The table's offsets leave out the first 12 bytes of the block, so they are added here and in
  // privateFieldSet.
  BYTE* field = reinterpret_cast<BYTE*>(pd) + 12 + row->offset;
  bool numeric = row->width == 2 || row->width == 4;
  switch (v->type) {
    case DAL_TYPE_BYTE:
      v->value = field[0];
      return S_OK;
    case DAL_TYPE_SHORT:
      v->value = readField(field, row->width >= 2 ? 2 : 1);
      return S_OK;
    case DAL_TYPE_LONG:
      if (!numeric) return E_NOTIMPL;
      v->value = readField(field, row->width);
      return S_OK;
    case DAL_TYPE_WORD: {
      if (!row->values || !numeric) return E_NOTIMPL;
      uint32_t current = readField(field, row->width);
      for (DWORD i = 0; i < row->count; ++i)
        if (row->values[i].value == current) {
          v->value = i;
          return S_OK;
        }
      return E_NOTIMPL;
    }
    case DAL_TYPE_STRING: {
      if (numeric) {
        // Two-byte fields are sign-extended for text: 0xFFFF becomes "-1", while DAL_TYPE_LONG
        // returns it as 65535.
        int number = row->width == 2 ? (int)(int16_t)readField(field, 2) : (int)readField(field, 4);
        return putDecimal(v, number);
      }
      v->needed = row->width;
      void* out = (void*)(uintptr_t)v->value;
      if (!out || v->size < row->width) return S_FALSE;
      std::memcpy(out, field, row->width);
      return S_OK;
    }
    default:
      return E_NOTIMPL;
  }
}

HRESULT privateFieldSet(OemPrivateDevmode* pd, const DalPrivateField* row, DalValue* v) {
  BYTE* field = reinterpret_cast<BYTE*>(pd) + 12 + row->offset;
  bool numeric = row->width == 2 || row->width == 4;
  switch (v->type) {
    case DAL_TYPE_BYTE:
      std::memset(field, 0, row->width);
      field[0] = (BYTE)v->value;
      return S_OK;
    case DAL_TYPE_SHORT:
      if (row->width < 2) return E_NOTIMPL;
      // A four-byte field loses its upper half too, so it ends up equal to the 16-bit value
      // written.
      std::memset(field, 0, row->width == 4 ? 4 : 2);
      writeField(field, 2, (uint32_t)v->value);
      return S_OK;
    case DAL_TYPE_LONG:
      if (!numeric) return E_NOTIMPL;
      writeField(field, row->width, (uint32_t)v->value);
      return S_OK;
    case DAL_TYPE_WORD:
      if (!row->values || v->value >= row->count || !numeric) return E_NOTIMPL;
      writeField(field, row->width, row->values[v->value].value);
      return S_OK;
    case DAL_TYPE_STRING: {
      const void* text = (const void*)(uintptr_t)v->value;
      if (numeric) {
        // Negative text survives the round trip: "-1" is stored in two bytes as 0xFFFF, and
        // privateFieldGet gives "-1" back.
        writeField(field, row->width, (uint32_t)atoiBounded(text, v->size));
        return S_OK;
      }
      v->needed = row->width;
      if (!text) return S_FALSE;
      std::memset(field, 0, row->width);
      std::memcpy(field, text, v->size < row->width ? (size_t)v->size : row->width);
      return S_OK;
    }
    default:
      return E_NOTIMPL;
  }
}

// Fixed-size byte string fields: exactly `width` bytes each way.
HRESULT bytesGet(const void* field, DWORD width, DalValue* v) {
  if (v->type != DAL_TYPE_STRING) return E_NOTIMPL;
  // Set before the buffer test, so a call with a null buffer learns the size and gets S_FALSE.
  v->needed = width;
  void* out = (void*)(uintptr_t)v->value;
  if (!out || v->size < width) return S_FALSE;
  std::memcpy(out, field, width);
  return S_OK;
}

// Copies the full width whatever the text's length, so the caller must supply that many readable
// bytes: nine for a user ID, even if it is one character long. Shorter input changes nothing and
// returns S_FALSE with the needed size.
HRESULT bytesSet(void* field, DWORD width, DalValue* v) {
  if (v->type != DAL_TYPE_STRING) return E_NOTIMPL;
  v->needed = width;
  const void* in = (const void*)(uintptr_t)v->value;
  if (!in || v->size < width) return S_FALSE;
  std::memcpy(field, in, width);
  return S_OK;
}

// The state is the masked word, not 0 or 1: a set bit with mask 2 gives state 2, so callers must
// test for non-zero. A record that does not ask with DAL_ONOFF_QUERY is refused.
HRESULT bitGet(DWORD word, DWORD mask, DalValue* v) {
  if (v->type != DAL_TYPE_ONOFF || !isQuery(v)) return E_NOTIMPL;
  setState(v, word & mask);
  return S_OK;
}

// Changes the caller's word in place and keeps its other bits. A request other than on or off, a
// query included, is refused without a change.
HRESULT bitSet(DWORD& word, DWORD mask, DalValue* v) {
  if (v->type != DAL_TYPE_ONOFF) return E_NOTIMPL;
  switch (lo32(v->value)) {
    case DAL_ONOFF_ON:
      word |= mask;
      return S_OK;
    case DAL_ONOFF_OFF:
      word &= ~mask;
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

// The record's type must be exactly the field's; unlike the table-driven fields, nothing is
// converted between widths.
template <typename T>
HRESULT numGet(const T& field, DWORD type, DalValue* v) {
  if (v->type != type) return E_NOTIMPL;
  v->value = field;
  return S_OK;
}

// The cast cuts the 64-bit record value to the field's own width, without a range check.
template <typename T>
HRESULT numSet(T& field, DWORD type, DalValue* v) {
  if (v->type != type) return E_NOTIMPL;
  field = (T)v->value;
  return S_OK;
}

}  // namespace

// Items with a row in kPrivateFields are answered from the table first; the switch handles those
// stored in named members. The block is checked before either, so an unusable one gives E_POINTER
// even for an unknown id.
HRESULT dalPrivateGetValue(DalContext* context, DWORD id, DalValue* v) {
  OemPrivateDevmode* pd = context->private_devmode;
  if (!dalPrivateUsable(pd)) return E_POINTER;
  if (const DalPrivateField* row = privateField(id)) return privateFieldGet(pd, row, v);
  switch (id) {
    // Items 35 and 36 are bits 1 and 2 of this same word, so writing item 34 changes them as well.
    case 34: return numGet(pd->jobFlags, DAL_TYPE_LONG, v);
    case 35: return bitGet(pd->jobFlags, 1, v);
    case 36: return bitGet(pd->jobFlags, 2, v);
    case 38: return numGet(pd->jobType, DAL_TYPE_OPTION, v);
    case 39: return numGet(pd->jobLog, DAL_TYPE_OPTION, v);
    // The byte counts include the terminator: 9 is eight characters plus one, matching the 8 of
    // this item's row in kPairs.
    case 40: return bytesGet(pd->userId, 9, v);
    case 41: return bytesGet(pd->userCode, 9, v);
    case 42: return bytesGet(pd->userName, 17, v);
    case 43: return bytesGet(pd->jobId, 17, v);
    case 44: return bytesGet(pd->jobPassword, 9, v);
    case 45: return bytesGet(pd->flagFilePath, 192, v);
    case 61:
      if (!isQuery(v)) return E_NOTIMPL;
      setState(v, pd->field752);
      return S_OK;
    case 62:
      if (v->type == DAL_TYPE_SHORT) {
        v->value = pd->field756 & 0xFFFF;
        return S_OK;
      }
      return numGet(pd->field756, DAL_TYPE_LONG, v);
    case 63:
      if (v->type != DAL_TYPE_ONOFF || !isQuery(v)) return E_NOTIMPL;
      setState(v, pd->field760);
      return S_OK;
    case 64: return numGet(pd->field764, DAL_TYPE_BYTE, v);
    case 88: return numGet(pd->field996, DAL_TYPE_LONG, v);
    case 89: return bitGet(pd->field1004, 1, v);
    case 91: return numGet(pd->field1016, DAL_TYPE_OPTION, v);
    case 92: return numGet(pd->field1018, DAL_TYPE_OPTION, v);
    case 100: case 101: case 102: case 103: {
      // These words store the setting inverted: bit 1 means off. Item 102, for instance, reads
      // inverted[2]; if its low bit is set, both forms of the answer are 0.
      DWORD bit = pd->inverted[id - 100] & 1;
      if (v->type == DAL_TYPE_WORD) {
        v->value = 1 - bit;
        return S_OK;
      }
      if (v->type == DAL_TYPE_ONOFF && isQuery(v)) {
        setState(v, bit ? 0 : 1);
        return S_OK;
      }
      return E_NOTIMPL;
    }
    default:
      return E_NOTIMPL;
  }
}

HRESULT dalPrivateSetValue(DalContext* context, DWORD id, DalValue* v) {
  OemPrivateDevmode* pd = context->private_devmode;
  if (!dalPrivateUsable(pd)) return E_POINTER;
  if (const DalPrivateField* row = privateField(id)) return privateFieldSet(pd, row, v);
  switch (id) {
    case 34: return numSet(pd->jobFlags, DAL_TYPE_LONG, v);
    case 35: return bitSet(pd->jobFlags, 1, v);
    case 36: return bitSet(pd->jobFlags, 2, v);
    case 38: return numSet(pd->jobType, DAL_TYPE_OPTION, v);
    case 39: return numSet(pd->jobLog, DAL_TYPE_OPTION, v);
    case 40: return bytesSet(pd->userId, 9, v);
    case 41: return bytesSet(pd->userCode, 9, v);
    case 42: return bytesSet(pd->userName, 17, v);
    case 43: return bytesSet(pd->jobId, 17, v);
    case 44: return bytesSet(pd->jobPassword, 9, v);
    case 61:
      // This item can be switched on but not off: any request other than on is refused.
      if (v->type != DAL_TYPE_ONOFF || lo32(v->value) != DAL_ONOFF_ON) return E_NOTIMPL;
      pd->field752 = 1;
      return S_OK;
    case 62:
      if (v->type == DAL_TYPE_SHORT) {
        // The 16-bit value replaces the whole field, so an upper half written earlier as
        // DAL_TYPE_LONG does not remain.
        pd->field756 = (uint16_t)v->value;
        return S_OK;
      }
      return numSet(pd->field756, DAL_TYPE_LONG, v);
    case 63:
      if (v->type != DAL_TYPE_ONOFF) return E_NOTIMPL;
      if (lo32(v->value) == DAL_ONOFF_ON) pd->field760 = 1;
      else if (lo32(v->value) == DAL_ONOFF_OFF) pd->field760 = 0;
      else return E_NOTIMPL;
      return S_OK;
    case 64: return numSet(pd->field764, DAL_TYPE_BYTE, v);
    case 88: return numSet(pd->field996, DAL_TYPE_LONG, v);
    case 89: return bitSet(pd->field1004, 1, v);
    case 91: return numSet(pd->field1016, DAL_TYPE_OPTION, v);
    case 92: return numSet(pd->field1018, DAL_TYPE_OPTION, v);
    case 100: case 101: case 102: case 103: {
      // Mirrors the inversion of dalPrivateGetValue: 0 or off sets the low bit, non-zero or on
      // clears it. The other bits of the word are kept.
      DWORD& word = pd->inverted[id - 100];
      if (v->type == DAL_TYPE_WORD) {
        if (v->value == 0) word |= 1;
        else word &= ~1u;
        return S_OK;
      }
      if (v->type == DAL_TYPE_ONOFF) {
        if (lo32(v->value) == DAL_ONOFF_ON) word &= ~1u;
        else if (lo32(v->value) == DAL_ONOFF_OFF) word |= 1;
        else return E_NOTIMPL;
        return S_OK;
      }
      return E_NOTIMPL;
    }
    default:  // item 45 (the flag-file path) is written by the flag-file reader only
      return E_NOTIMPL;
  }
}

// ---- class 13: the session record ----

HRESULT dalSessionGetValue(DalContext* context, DWORD id, DalValue* v) {
  UiSessionRecord* s = context->session;
  if (!s) return E_POINTER;
  switch (id) {
    case 108: return numGet(s->flags, DAL_TYPE_LONG, v);
    // The item number selects the bit: item 109 is mask 1, item 111 is mask 1 << 2 = 4. All four
    // share the word of item 108.
    case 109: case 110: case 111: case 112: return bitGet(s->flags, 1u << (id - 109), v);
    case 113:
      if (v->type != DAL_TYPE_SHEET) return E_NOTIMPL;
      // A sheet record carries three pointers at once, so size and extra are outputs here and not
      // a buffer's size.
      v->value = (uint64_t)(uintptr_t)s->sheetHandle;
      v->size = (uint64_t)(uintptr_t)s->pageHandle;
      v->extra = (uint64_t)(uintptr_t)s->sheetCallback;
      return S_OK;
    case 114: return numGet(s->jobType, DAL_TYPE_OPTION, v);
    case 115: return numGet(s->jobLog, DAL_TYPE_OPTION, v);
    case 116: return bytesGet(s->userId, 18, v);
    case 117: return bytesGet(s->userCode, 18, v);
    case 118: return bytesGet(s->userName, 34, v);
    case 119: return bytesGet(s->jobId, 34, v);
    case 120: return bytesGet(s->jobPassword, 18, v);
    case 122: return bytesGet(s->text, 162, v);
    case 123: return numGet(s->value123, DAL_TYPE_OPTION, v);
    case 124: return numGet(s->value124, DAL_TYPE_OPTION, v);
    case 125: return numGet(s->value125, DAL_TYPE_LONG, v);
    case 126: return bytesGet(s->helpFile, 520, v);
    case 127: return bitGet(s->flags127, 1, v);
    case 128: return numGet(s->value128, DAL_TYPE_LONG, v);
    case 129: return bitGet(s->flags129, 1, v);
    default: return E_NOTIMPL;
  }
}

// Takes the same types and byte counts as dalSessionGetValue, so a new item needs a matching case
// in both.
HRESULT dalSessionSetValue(DalContext* context, DWORD id, DalValue* v) {
  UiSessionRecord* s = context->session;
  if (!s) return E_POINTER;
  switch (id) {
    case 108: return numSet(s->flags, DAL_TYPE_LONG, v);
    case 109: case 110: case 111: case 112: return bitSet(s->flags, 1u << (id - 109), v);
    case 114: return numSet(s->jobType, DAL_TYPE_OPTION, v);
    case 115: return numSet(s->jobLog, DAL_TYPE_OPTION, v);
    case 116: return bytesSet(s->userId, 18, v);
    case 117: return bytesSet(s->userCode, 18, v);
    case 118: return bytesSet(s->userName, 34, v);
    case 119: return bytesSet(s->jobId, 34, v);
    case 120: return bytesSet(s->jobPassword, 18, v);
    case 122: return bytesSet(s->text, 162, v);
    case 123: return numSet(s->value123, DAL_TYPE_OPTION, v);
    case 124: return numSet(s->value124, DAL_TYPE_OPTION, v);
    case 125: return numSet(s->value125, DAL_TYPE_LONG, v);
    case 126: return bytesSet(s->helpFile, 520, v);
    case 127: return bitSet(s->flags127, 1, v);
    case 128: return numSet(s->value128, DAL_TYPE_LONG, v);
    case 129: return bitSet(s->flags129, 1, v);
    default: return E_NOTIMPL;  // 113 is read-only
  }
}

// ---- class 15: module data ----

HRESULT dalModuleGetValue(DalContext* context, DWORD id, DalValue* v) {
  switch (id) {
    case 167:
      if (v->type != DAL_TYPE_HANDLE) return E_NOTIMPL;
      if (!context->session) return E_POINTER;
      v->value = (uint64_t)(uintptr_t)context->session->module;
      return S_OK;
    case 168: {
      if (v->type != DAL_TYPE_STRING) return E_NOTIMPL;
      if (!context->printer_name) return E_POINTER;
      // The count stops at 260 characters, so a longer printer name is cut there.
      size_t length = 0;
      while (length < 260 && context->printer_name[length]) ++length;
      bool fits;
      DWORD needed = 0;
      HRESULT hr = dalPutWide(context->printer_name, length, (WCHAR*)(uintptr_t)v->value, (DWORD)v->size, &needed, fits);
      v->needed = needed;
      return hr;
    }
    case 169:
      if (v->type != DAL_TYPE_HANDLE) return E_NOTIMPL;
      if (!context->printer) return E_POINTER;
      v->value = (uint64_t)(uintptr_t)context->printer;
      return S_OK;
    case 170:
      if (v->type != DAL_TYPE_ONOFF) return E_NOTIMPL;
      // The module list is walked anew at each request; the answer is not kept. It goes into the
      // high half, so the low half of the record is preserved.
      setState(v, (uint32_t)dalIsSplWow64Process());
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

// ---- copies between the private part and the session record ----

namespace {

// Says how a pair is copied: four bytes, a single bit, two bytes, or text converted between OEM
// and wide characters.
enum CopyKind { kWord32, kBit, kShort, kText };
struct CopyPair {
  DWORD privateId;
  DWORD sessionId;
  CopyKind kind;
  DWORD mask;  // kBit: the bit; kText: the characters without the terminator
};
// Each row joins a private item to its session counterpart and serves both directions. The text
// lengths must match the fields on both sides: 8 characters mean 9 OEM bytes and 18 bytes of wide
// text.
constexpr CopyPair kPairs[] = {
    {34, 108, kWord32, 0}, {35, 109, kBit, 1},   {36, 110, kBit, 2},    {38, 114, kShort, 0},
    {39, 115, kShort, 0},  {40, 116, kText, 8},  {41, 117, kText, 8},   {42, 118, kText, 16},
    {43, 119, kText, 16},  {44, 120, kText, 8},  {91, 123, kShort, 0},  {92, 124, kShort, 0},
};

struct Places {
  void* privateField;
  void* sessionField;
};

// Finds the two members of a pair by its private item. The default stands for item 92, so a new
// row in kPairs needs its own case here, or its copy would go to the fields of that item.
Places placesOf(OemPrivateDevmode* pd, UiSessionRecord* s, DWORD privateId) {
  switch (privateId) {
    case 34: case 35: case 36: return {&pd->jobFlags, &s->flags};
    case 38: return {&pd->jobType, &s->jobType};
    case 39: return {&pd->jobLog, &s->jobLog};
    case 40: return {pd->userId, s->userId};
    case 41: return {pd->userCode, s->userCode};
    case 42: return {pd->userName, s->userName};
    case 43: return {pd->jobId, s->jobId};
    case 44: return {pd->jobPassword, s->jobPassword};
    case 91: return {&pd->field1016, &s->value123};
    default: return {&pd->field1018, &s->value124};
  }
}

}  // namespace

// The order of the ids gives the direction: 40 to 116 fills the session record, 116 to 40 writes
// back to the private part. Two ids that form no row of kPairs give E_NOTIMPL, even when the block
// or the record is absent.
HRESULT dalCopyPrivateSession(DalContext* context, DWORD fromId, DWORD toId) {
  OemPrivateDevmode* pd = context->private_devmode;
  UiSessionRecord* s = context->session;
  const CopyPair* pair = nullptr;
  bool toSession = false;
  // The loop can run on after a match because no pair occurs twice, so a later row cannot replace
  // the one found.
  for (const CopyPair& p : kPairs) {
    if (p.privateId == fromId && p.sessionId == toId) {
      pair = &p;
      toSession = true;
    } else if (p.sessionId == fromId && p.privateId == toId) {
      pair = &p;
    }
  }
  if (!pair) return E_NOTIMPL;
  if (!dalPrivateUsable(pd) || !s) return E_POINTER;
  Places at = placesOf(pd, s, pair->privateId);
  switch (pair->kind) {
    case kWord32:
      if (toSession) std::memcpy(at.sessionField, at.privateField, 4);
      else std::memcpy(at.privateField, at.sessionField, 4);
      return S_OK;
    case kShort:
      if (toSession) std::memcpy(at.sessionField, at.privateField, 2);
      else std::memcpy(at.privateField, at.sessionField, 2);
      return S_OK;
    case kBit: {
      DWORD& from = toSession ? pd->jobFlags : s->flags;
      DWORD& to = toSession ? s->flags : pd->jobFlags;
      // Only the pair's bit moves: with mask 2, copying from 1 to 3 gives 1, and the other flags
      // of the target stay as they were.
      to = (to & ~pair->mask) | (from & pair->mask);
      return S_OK;
    }
    case kText: {
      DWORD chars = pair->mask;
      char* oem = static_cast<char*>(at.privateField);
      WCHAR* wide = static_cast<WCHAR*>(at.sessionField);
      if (toSession) {
        // Must hold the longest text in kPairs, 16 characters, and a terminator. Just the first
        // `chars` bytes are converted, so the zeroed last element ends the text even when the OEM
        // field is full.
        WCHAR converted[17] = {};
        OemToCharBuffW(oem, converted, chars);
        std::memcpy(wide, converted, (chars + 1) * sizeof(WCHAR));
        return S_OK;
      }
      // The OEM form must fit the field with its terminator; a cut user ID or
      // password would be silently wrong.
      size_t length = 0;
      while (length < chars + 1 && wide[length]) ++length;
      // Measures without writing, because a character may take more than one OEM byte: eight
      // characters that need nine bytes are refused for an eight-character field.
      int bytes = length ? WideCharToMultiByte(CP_OEMCP, 0, wide, (int)length, nullptr, 0, nullptr, nullptr) : 0;
      if (length > chars || bytes < 0 || (DWORD)bytes > chars) return E_FAIL;
      char converted[18 * 3 + 1] = {};
      // CharToOemW reads up to a terminator, which the length test above has ensured. For empty
      // text the zeroed buffer is used as it is.
      if (length) CharToOemW(wide, converted);
      // Copies the field's full size, so the zeros after a short text overwrite the rest of a
      // longer old one.
      std::memcpy(oem, converted, chars + 1);
      return S_OK;
    }
  }
  return E_NOTIMPL;
}
