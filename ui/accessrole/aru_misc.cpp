// The access-role settings, the job-code and codec libraries and the escapes.
// Each operation loads its library, uses it and frees it before returning.
#include <cstring>
#include <string>

#include "driver/dal.h"
#include "driver/utl.h"
#include "platform/memory.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "ui/accessrole/aru.h"

// Keeps the authentication and encryption switches in printer data, and the encryption key either
// there in encoded form (one driver PDL) or in the job-code library (the others). The login comes
// from that library too. A caller allocates a zeroed JobCodeHandle, opens it, uses the get, set
// and block calls, then closes it. aruSendJobEscapes ties the parts together for a new device
// context: the switches go first, then the login name, then the password as a block that two codec
// passes have encoded.
#define UTL_MODULE "aru_misc"

// Only the codec interprets these bytes; the printer side holds the same block.
const BYTE kAruDefaultCodecBlock[JC_CODEC_BLOCK_SIZE] = {0x4B, 0x65, 0x73, 0x68, 0x2D, 0x41, 0x52, 0x00,
                                                         0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC};

namespace {

constexpr DWORD kPdlKmws = 20;
constexpr DWORD kPathChars = 260;
constexpr DWORD kStoredKeyBytes = 41;
// The three character counts leave out the terminator. Buffers built from them add at least one
// element, so a text that fills the count still ends in a zero.
constexpr DWORD kKeyChars = 32;
constexpr DWORD kLoginChars = 128;
constexpr DWORD kPasswordChars = 256;

// Item 169 is the printer handle. It is borrowed from the context and not closed in these
// functions. Null means no context or no such item; readDword and writeData take it as a failure.
HANDLE printerOf(DalContext* context) {
  void* printer = nullptr;
  if (!context || dalGetHandleItem(context, 169, &printer) != S_OK) return nullptr;
  return printer;
}

// A printer-data DWORD of exactly four bytes.
bool readDword(HANDLE printer, const WCHAR* name, DWORD* value) {
  // The value goes into a local first and reaches the caller only on full success, so the caller's
  // default survives a missing printer or value. aruSendJobEscapes counts on this: an unread
  // encryption switch stays 0.
  if (!printer) return false;
  DWORD type = 0, needed = 0, v = 0;
  // The spooler calls take a writable name pointer, so the constant text is copied into a string
  // first.
  std::u16string n(name);
  if (GetPrinterDataW(printer, n.data(), &type, reinterpret_cast<BYTE*>(&v), sizeof v, &needed) != ERROR_SUCCESS ||
      needed != sizeof v)
    return false;
  *value = v;
  return true;
}

bool writeData(HANDLE printer, const WCHAR* name, DWORD type, const void* data, DWORD bytes) {
  std::u16string n(name);
  return printer &&
         SetPrinterDataW(printer, n.data(), type, const_cast<BYTE*>(static_cast<const BYTE*>(data)), bytes) ==
             ERROR_SUCCESS;
}

// Answers 0 when the value cannot be read. That differs from kPdlKmws, so such a driver takes the
// job-code library path for its key.
DWORD driverPdl(DalContext* context) {
  DWORD pdl = 0;
  if (dalGetRegistry(context, DAL_REG_DRIVERPDL, &pdl) != S_OK) return 0;
  return pdl;
}

// The codec block: printer data "DerCodecBlock" when it holds exactly 15 bytes.
void codecBlock(DalContext* context, BYTE* block) {
  // The default goes in first and is only replaced as a whole. The read has a buffer of its own,
  // so a failed read or a wrong type or length cannot leave a mixed block. A 16-byte value, for
  // instance, does not fit, the read fails and the default stays.
  std::memcpy(block, kAruDefaultCodecBlock, JC_CODEC_BLOCK_SIZE);
  HANDLE printer = printerOf(context);
  if (!printer) return;
  BYTE data[JC_CODEC_BLOCK_SIZE] = {};
  DWORD type = 0, needed = 0;
  std::u16string name(u"DerCodecBlock");
  if (GetPrinterDataW(printer, name.data(), &type, data, sizeof data, &needed) == ERROR_SUCCESS &&
      type == REG_BINARY && needed == JC_CODEC_BLOCK_SIZE)
    std::memcpy(block, data, JC_CODEC_BLOCK_SIZE);
}

// The driver directory, "\3\" and the library's name.
bool libraryPath(const WCHAR* name, WCHAR* path) {
  // The spooler's size argument counts bytes, hence sizeof; kPathChars in the checks below counts
  // characters.
  WCHAR directory[kPathChars] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(directory), sizeof directory,
                                  &needed))
    return false;
  directory[kPathChars - 1] = 0;
  std::u16string full(directory);
  full += u"\\3\\";
  full += name;
  // The terminator needs a place too: 259 characters are the longest path that fits the caller's
  // 260, and 260 are refused.
  if (full.size() >= kPathChars) return false;
  std::memcpy(path, full.c_str(), (full.size() + 1) * sizeof(WCHAR));
  return true;
}

// Plain pointers without a destructor: whoever holds a loaded Library must free its module on
// every way out.
struct Library {
  HMODULE module = nullptr;
  JCGetInterfaceProc getInterface = nullptr;
  JCDisposeInterfaceProc disposeInterface = nullptr;
};

// On success the caller owns the module and frees it after the last use of its interfaces. On
// failure nothing stays loaded and module is null, which the fail path of aruOpenJobCode tests.
bool loadLibrary(const WCHAR* name, Library* library) {
  WCHAR path[kPathChars] = {};
  if (!libraryPath(name, path)) return false;
  library->module = LoadLibraryW(path);
  if (!library->module) return false;
  library->getInterface = reinterpret_cast<JCGetInterfaceProc>(GetProcAddress(library->module, "JCGetInterface"));
  library->disposeInterface =
      reinterpret_cast<JCDisposeInterfaceProc>(GetProcAddress(library->module, "JCDisposeInterface"));
  if (library->getInterface && library->disposeInterface) return true;
  UTL_ERR("UI: the exports of the library are missing\r\n");
  FreeLibrary(library->module);
  library->module = nullptr;
  return false;
}

// Wide text into the OEM code page, cut at a character boundary to `capacity`
// - 1 bytes and terminated; the byte length without the terminator.
DWORD toOem(const WCHAR* text, char* out, DWORD capacity) {
  // The bytes are UTF-8, so one character can take several. A text that does not fit is cut at
  // capacity - 1, and the cut moves back while it points at a continuation byte. With capacity 33
  // and a two-byte character at bytes 31 and 32, the cut goes from 32 to 31 and the whole
  // character is dropped.
  std::string bytes = KeshUtf8FromWide(text);
  size_t cut = bytes.size() < capacity ? bytes.size() : capacity - 1;
  while (cut > 0 && cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  std::memcpy(out, bytes.data(), cut);
  out[cut] = 0;
  return DWORD(cut);
}

// Codec output bytes (OEM code page) into a wide text of at most `chars` characters.
void fromOem(const BYTE* bytes, DWORD length, WCHAR* out, DWORD chars) {
  // The output needs room for chars + 1 characters; clearing all of it supplies the terminator.
  // The input is read up to its first zero byte or its length, so it needs no terminator of its
  // own.
  std::memset(out, 0, (chars + 1) * sizeof(WCHAR));
  size_t end = 0;
  while (end < length && bytes[end]) ++end;
  std::u16string wide = KeshWideFromUtf8(std::string(reinterpret_cast<const char*>(bytes), end));
  if (wide.size() > chars) wide.resize(chars);
  std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
}

// Process into a buffer of its own: the needed length first, then the output.
// A library that reports more than the buffer holds fails the run.
int processAll(JcCodecInterface* codec, void* context, const BYTE* input, DWORD inputLength, BYTE** output,
               DWORD* outputLength, DWORD spare) {
  *output = nullptr;
  *outputLength = 0;
  // The result is 1 with a new buffer that the caller frees, 0 when the length query fails or asks
  // for no bytes, and -1 when the memory or the second run fails. The output stays null for 0 and
  // -1.
  DWORD needed = 0;
  if (codec->Process(context, input, inputLength, nullptr, 0, &needed) != 0 || needed == 0) return 0;
  // The spare bytes are not announced to the codec, whose capacity below stays at the needed
  // length. GPTR zeroes the whole block.
  BYTE* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, SIZE_T(needed) + spare));
  if (!buffer) return -1;
  DWORD produced = 0;
  if (codec->Process(context, input, inputLength, buffer, needed, &produced) != 0 || produced > needed) {
    if (produced > needed) UTL_ERR("UI: the codec reported more output than its buffer holds\r\n");
    GlobalFree(buffer);
    return -1;
  }
  *output = buffer;
  *outputLength = produced;
  return 1;
}

// The tag alone does not show an open handle, because aruOpenJobCode sets it before the library is
// loaded. The interface pointer must be there too.
bool handleValid(const JobCodeHandle* handle) {
  return handle && handle->signature == ARU_JOBCODE_TAG && handle->jobCode;
}

}  // namespace

// ---- the codec library ----

BOOL aruLoadCodecLibrary(DalContext* context, DWORD mode, const BYTE* input, DWORD inputLength, BYTE* output,
                         DWORD capacity, DWORD* outputLength) {
  // Cleanup runs against the setup: the codec run, then the interface, then the module, since both
  // earlier steps call code inside the library.
  Library library;
  if (!loadLibrary(u"DPSJC64.dll", &library)) return FALSE;
  JcCodecInterface* codec = nullptr;
  if (library.getInterface(JC_INTERFACE_CODEC, reinterpret_cast<void**>(&codec)) != 0 || !codec) {
    FreeLibrary(library.module);
    return FALSE;
  }
  BOOL result = FALSE;
  void* run = nullptr;
  if (codec->Create(mode, &run) == 0 && run) {
    BYTE block[JC_CODEC_BLOCK_SIZE];
    codecBlock(context, block);
    if (codec->SetParameter(run, JC_PARAM_BLOCK, block, JC_CODEC_BLOCK_SIZE) == 0) {
      BYTE* produced = nullptr;
      DWORD length = 0;
      // Output longer than the capacity is refused whole, not cut: with capacity 33, 33 bytes pass
      // and 34 fail. A null output still gets the length, but the answer is then FALSE.
      if (processAll(codec, run, input, inputLength, &produced, &length, 0) > 0 && length <= capacity) {
        if (output) std::memcpy(output, produced, length);
        if (outputLength) *outputLength = length;
        result = output != nullptr;
      }
      if (produced) GlobalFree(produced);
    }
    std::memset(block, 0, sizeof block);
    codec->Destroy(run);
  }
  library.disposeInterface(codec);
  FreeLibrary(library.module);
  return result;
}

// ---- the job-code library ----

HRESULT aruOpenJobCode(DalContext* context, JobCodeHandle** handle) {
  // Takes over the caller's block: every failure after this check frees it and sets *handle to
  // null, so the caller must neither close nor free it then. This is why callers can simply return
  // when the open fails.
  if (!handle || !*handle) return E_FAIL;
  JobCodeHandle* h = *handle;
  h->signature = ARU_JOBCODE_TAG;
  h->context = context;
  Library library;
  auto fail = [&]() {
    if (library.module) FreeLibrary(library.module);
    GlobalFree(h);
    *handle = nullptr;
    return E_FAIL;
  };
  if (!loadLibrary(u"DERJC64.DLL", &library)) return fail();
  h->module = library.module;
  h->getInterface = library.getInterface;
  h->disposeInterface = library.disposeInterface;
  if (h->getInterface(JC_INTERFACE_JOBCODE, reinterpret_cast<void**>(&h->jobCode)) != 0 || !h->jobCode) {
    UTL_ERR("UI: aruOpenJobCode failed at JCGetInterface\r\n");
    return fail();
  }
  HANDLE printer = printerOf(context);
  DWORD needed = 0;
  BYTE* info = nullptr;
  // The library is opened by printer name, taken from PRINTER_INFO_2W. The first call only asks
  // for the size. The name points into info, so info is freed after Open has returned.
  if (printer) {
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed) info = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
  }
  bool opened = false;
  if (info && GetPrinterW(printer, 2, info, needed, &needed)) {
    const WCHAR* name = reinterpret_cast<PRINTER_INFO_2W*>(info)->pPrinterName;
    opened = name && h->jobCode->Open(name, &h->connection) == 0;
  }
  if (info) GlobalFree(info);
  if (!opened) {
    UTL_ERR("UI: aruOpenJobCode failed at Open\r\n");
    // The interface is given back before fail() unloads the module that contains disposeInterface.
    h->disposeInterface(h->jobCode);
    return fail();
  }
  h->jobCode->Prepare(h->connection, 3, 0);  // its answer does not matter
  return S_OK;
}

HRESULT aruCloseJobCode(JobCodeHandle* handle) {
  if (!handleValid(handle)) {
    UTL_ERR("UI: aruCloseJobCode failed at AccessRole\r\n");
    return E_FAIL;
  }
  // The order matters: the connection needs the interface, the interface needs the module, and all
  // three pointers live in the block that is freed last. The caller's pointer is dead afterwards.
  handle->jobCode->Close(handle->connection);
  handle->disposeInterface(handle->jobCode);
  FreeLibrary(handle->module);
  GlobalFree(handle);
  return S_OK;
}

HRESULT aruSetJobCode(JobCodeHandle* handle, DWORD item, const WCHAR* text) {
  if (!handleValid(handle) || !text) {
    UTL_ERR("UI: aruSetJobCode failed at AccessRole\r\n");
    return E_FAIL;
  }
  // The size is in bytes with the terminator: "abc" has 3 characters, so (3 + 1) * 2 = 8.
  DWORD bytes = DWORD((lstrlenW(text) + 1) * sizeof(WCHAR));
  return handle->jobCode->SetItem(handle->connection, item, 1, text, bytes) == 0 ? S_OK : E_FAIL;
}

HRESULT aruGetJobCode(JobCodeHandle* handle, DWORD item, WCHAR* buffer, DWORD capacity, DWORD* length) {
  if (!handleValid(handle) || !buffer) {
    UTL_ERR("UI: aruGetJobCode failed at aruGetJobCode\r\n");
    return E_FAIL;
  }
  // Callers pass the capacity without the terminator and keep at least one more zero element
  // behind it, so a text that fills the capacity still ends.
  DWORD got = 0;
  if (handle->jobCode->GetItem(handle->connection, item, 1, buffer, capacity, &got) != 0) return E_FAIL;
  if (length) *length = got;
  return S_OK;
}

HRESULT aruInquireJobCodeInfo(JobCodeHandle* handle, DWORD item, DWORD* flags) {
  if (!handleValid(handle) || !flags) {
    UTL_ERR("UI: aruInquireJobCodeInfo failed at aruInquireJobCodeInfo\r\n");
    return E_FAIL;
  }
  DWORD length = 0;
  return handle->jobCode->Inquire(handle->connection, item, 1, 4, flags, 4, &length) == 0 ? S_OK : E_FAIL;
}

HRESULT aruGetJobCodeBlock(JobCodeHandle* handle, DWORD mode, BYTE** block, DWORD* length) {
  if (!handleValid(handle) || !block || !length) return E_FAIL;
  *block = nullptr;
  *length = 0;
  WCHAR name[kLoginChars + 8] = {}, key[kKeyChars + 8] = {}, password[kPasswordChars + 8] = {};
  char oem[kPasswordChars + 1] = {};
  HRESULT result = E_FAIL;
  // Every return from here on runs wipe() first, so the password, its byte form and the key do not
  // stay on the stack.
  auto wipe = [&]() {
    std::memset(password, 0, sizeof password);
    std::memset(key, 0, sizeof key);
    std::memset(oem, 0, sizeof oem);
  };
  // The name and the key are parameters of the encrypted mode only; in the plain mode a missing
  // key does not stop the block.
  if (mode == JC_MODE_ENCRYPTED && (aruGetJobCode(handle, JC_ITEM_LOGIN_NAME, name, kLoginChars, nullptr) != S_OK ||
                                    aruGetJobCode(handle, JC_ITEM_ENCRYPTION_KEY, key, kKeyChars, nullptr) != S_OK)) {
    wipe();
    return E_FAIL;
  }
  if (aruGetJobCode(handle, JC_ITEM_LOGIN_PASSWORD, password, kPasswordChars, nullptr) != S_OK) {
    wipe();
    return E_FAIL;
  }
  DWORD oemLength = toOem(password, oem, sizeof oem);
  if (handle->getInterface(JC_INTERFACE_CODEC, reinterpret_cast<void**>(&handle->codec)) != 0 || !handle->codec) {
    handle->codec = nullptr;
    wipe();
    return E_FAIL;
  }
  JcCodecInterface* codec = handle->codec;
  void* run = nullptr;
  if (codec->Create(mode, &run) != 0) {
    result = E_FAIL;
  } else if (!run) {
    // No run object means nothing to encode: success with a null block, which aruSendJobEscapes
    // tests for.
    result = S_OK;
  } else {
    JcNameKeyParameter parameter{name, key};
    if (mode == JC_MODE_ENCRYPTED && codec->SetParameter(run, JC_PARAM_NAME_KEY, &parameter, sizeof parameter) != 0) {
      codec->Destroy(run);
      result = E_FAIL;
    } else {
      BYTE* first = nullptr;
      DWORD firstLength = 0;
      // First of two passes: the password goes through the chosen mode, and that output goes
      // through JC_MODE_SECOND_PASS below. A first pass without output is no error; it leaves the
      // block null.
      int pass = processAll(codec, run, reinterpret_cast<const BYTE*>(oem), oemLength, &first, &firstLength, 0);
      codec->Destroy(run);
      result = pass < 0 ? E_FAIL : S_OK;
      if (first) {
        void* second = nullptr;
        if (codec->Create(JC_MODE_SECOND_PASS, &second) != 0) {
          result = E_FAIL;
        } else if (second) {
          BYTE* out = nullptr;
          DWORD outLength = 0;
          if (processAll(codec, second, first, firstLength, &out, &outLength, 1) < 0) {
            result = E_FAIL;
          } else if (out) {
            // The zero lies behind the codec's output and is counted: 48 bytes of output put it at
            // index 48 and give a length of 49.
            out[outLength] = 0;  // the spare byte
            *block = out;
            *length = outLength + 1;
          }
          codec->Destroy(second);
        }
        // This middle result is made from the password, so it is cleared before it is freed.
        std::memset(first, 0, firstLength);
        GlobalFree(first);
      }
    }
  }
  handle->disposeInterface(codec);
  handle->codec = nullptr;
  wipe();
  return result;
}

// ---- the settings ----

BOOL aruLoadSettings(DalContext* context, AccessRoleSettings* settings) {
  // The fields are filled one after the other, so FALSE can leave the switches set and the key
  // untouched; pass a zeroed block. With TRUE the key can still be empty, when it could not be
  // decoded or fetched.
  if (!settings) return FALSE;
  HANDLE printer = printerOf(context);
  if (!readDword(printer, u"DerAuthentication", &settings->authentication)) return FALSE;
  if (!readDword(printer, u"DerEncryption", &settings->encryption)) return FALSE;
  if (driverPdl(context) == kPdlKmws) {
    BYTE stored[kStoredKeyBytes] = {};
    DWORD type = 0, needed = 0;
    std::u16string name(u"DerEncryptionKey");
    if (GetPrinterDataW(printer, name.data(), &type, stored, sizeof stored, &needed) != ERROR_SUCCESS) return FALSE;
    BYTE clear[kKeyChars + 1] = {};
    DWORD length = 0;
    if (aruLoadCodecLibrary(context, JC_MODE_DECODE, stored, needed, clear, sizeof clear, &length))
      fromOem(clear, length, settings->key, kKeyChars);
    std::memset(clear, 0, sizeof clear);
    return TRUE;
  }
  JobCodeHandle* handle = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
  if (!handle || aruOpenJobCode(context, &handle) != S_OK) return FALSE;
  WCHAR key[kKeyChars + 1] = {};
  if (aruGetJobCode(handle, JC_ITEM_ENCRYPTION_KEY, key, kKeyChars, nullptr) == S_OK) {
    key[kKeyChars] = 0;
    std::memcpy(settings->key, key, sizeof key);
  }
  std::memset(key, 0, sizeof key);
  aruCloseJobCode(handle);
  return TRUE;
}

BOOL aruSaveSettings(DalContext* context, AccessRoleSettings* stored, const AccessRoleSettings* edited) {
  if (!stored || !edited) return FALSE;
  stored->authentication = edited->authentication;
  stored->encryption = edited->encryption;
  HANDLE printer = printerOf(context);
  writeData(printer, u"DerAuthentication", REG_DWORD, &stored->authentication, 4);
  writeData(printer, u"DerEncryption", REG_DWORD, &stored->encryption, 4);
  if (driverPdl(context) == kPdlKmws) {
    // Clearing first and copying 32 of the 33 characters keeps the last one zero, whatever the
    // edited key holds.
    std::memset(stored->key, 0, sizeof stored->key);
    std::memcpy(stored->key, edited->key, kKeyChars * sizeof(WCHAR));
    char oem[kKeyChars + 1] = {};
    DWORD oemLength = toOem(stored->key, oem, sizeof oem);
    BYTE encoded[65] = {};
    DWORD length = 0;
    if (!aruLoadCodecLibrary(context, JC_MODE_ENCODE, reinterpret_cast<const BYTE*>(oem), oemLength, encoded,
                             sizeof encoded, &length))
      length = 0;
    // Without codec output the length is 0 and the value is written with no bytes.
    writeData(printer, u"DerEncryptionKey", REG_BINARY, encoded, length);
    std::memset(oem, 0, sizeof oem);
    return TRUE;
  }
  JobCodeHandle* handle = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
  if (!handle || aruOpenJobCode(context, &handle) != S_OK) return FALSE;
  // stored->key is already the new key here: aruKeyValidate copies an accepted key into it when
  // the key dialog is confirmed.
  aruSetJobCode(handle, JC_ITEM_ENCRYPTION_KEY, stored->key);
  aruCloseJobCode(handle);
  return TRUE;
}

AccessRoleSettings* aruCopySettings(const AccessRoleSettings* settings) {
  if (!settings) return nullptr;
  // The copy carries the key in clear text, so its owner should clear it before GlobalFree, as
  // freeSettings does for the pages.
  auto* copy = static_cast<AccessRoleSettings*>(GlobalAlloc(GPTR, sizeof(AccessRoleSettings)));
  if (copy) std::memcpy(copy, settings, sizeof *copy);
  return copy;
}

// ---- the escapes ----

HRESULT aruSendJobEscapes(DalContext* context, HDC dc) {
  if (!context || !dc) return E_FAIL;
  HANDLE printer = printerOf(context);
  DWORD authentication = 0, encryption = 0;
  bool haveAuthentication = readDword(printer, u"DerAuthentication", &authentication);
  if (haveAuthentication)
    ExtEscape(dc, ESCAPE_AR_AUTHENTICATION, 4, reinterpret_cast<LPCSTR>(&authentication), 0, nullptr);
  if (readDword(printer, u"DerEncryption", &encryption))
    ExtEscape(dc, ESCAPE_AR_ENCRYPTION, 4, reinterpret_cast<LPCSTR>(&encryption), 0, nullptr);
  // Only the authentication switch decides whether a login follows. When the library cannot be
  // opened the answer is S_OK as well: the switches have gone out and the login is left out.
  if (!haveAuthentication || authentication == 0) return S_OK;
  JobCodeHandle* handle = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
  if (!handle || aruOpenJobCode(context, &handle) != S_OK) return S_OK;
  WCHAR name[136] = {};
  // A name that cannot be read is sent as an empty one; the escape has its fixed size either way.
  if (aruGetJobCode(handle, JC_ITEM_LOGIN_NAME, name, kLoginChars, nullptr) != S_OK)
    std::memset(name, 0, sizeof name);
  name[kLoginChars] = 0;
  // At most 256 bytes cut at a character boundary: the escape always ends in a zero.
  char oem[ARU_LOGIN_NAME_ESCAPE_SIZE] = {};
  // 128 characters can take up to 384 bytes as UTF-8, more than the escape holds, so a long name
  // may arrive shortened.
  toOem(name, oem, sizeof oem);
  ExtEscape(dc, ESCAPE_AR_LOGIN_NAME, ARU_LOGIN_NAME_ESCAPE_SIZE, oem, 0, nullptr);
  BYTE* block = nullptr;
  DWORD length = 0;
  // An encryption switch that could not be read is still 0 and selects the plain mode. The result
  // needs no check, because block stays null on every failure.
  aruGetJobCodeBlock(handle, encryption ? JC_MODE_ENCRYPTED : JC_MODE_PLAIN, &block, &length);
  if (block) {
    ExtEscape(dc, ESCAPE_AR_JOB_CODE, int(length), reinterpret_cast<LPCSTR>(block), 0, nullptr);
    std::memset(block, 0, length);
    GlobalFree(block);
  }
  aruCloseJobCode(handle);
  return S_OK;
}
