// The binary interface of the maker's job-code library DERJC64.DLL and codec
// library DPSJC64.dll: two exports and the operation tables they hand out.
// Every operation answers 0 on success.
#pragma once

#include "platform/wintypes.h"

inline constexpr DWORD JC_INTERFACE_JOBCODE = 517;  // DERJC64.DLL only
inline constexpr DWORD JC_INTERFACE_CODEC = 642;    // both libraries

// Job-code items (wide text).
inline constexpr DWORD JC_ITEM_LOGIN_NAME = 9;
inline constexpr DWORD JC_ITEM_LOGIN_PASSWORD = 10;
inline constexpr DWORD JC_ITEM_ENCRYPTION_KEY = 11;
// Bit of the flags that Inquire answers for item 9: the login is kept by the
// printer side, the user code stays editable.
inline constexpr DWORD JC_FLAG_LOGIN_KEPT = 0x100;

// Codec modes and parameters.
inline constexpr DWORD JC_MODE_SECOND_PASS = 1;
inline constexpr DWORD JC_MODE_ENCRYPTED = 2;
inline constexpr DWORD JC_MODE_ENCODE = 3;
inline constexpr DWORD JC_MODE_PLAIN = 4;
inline constexpr DWORD JC_MODE_DECODE = 259;
inline constexpr DWORD JC_PARAM_NAME_KEY = 256;  // JcNameKeyParameter, 16 bytes
inline constexpr DWORD JC_PARAM_BLOCK = 257;     // the 15-byte codec block
inline constexpr DWORD JC_CODEC_BLOCK_SIZE = 15;

struct JcNameKeyParameter {
  const WCHAR* loginName;
  const WCHAR* key;
};
static_assert(sizeof(JcNameKeyParameter) == 16);

// Interface 517. GetItem's capacity and length count wide characters (the
// length without the terminator); SetItem's size is in bytes with the terminator.
struct JcJobCodeInterface {
  int (*Open)(const WCHAR* printerName, void** connection);
  int (*Close)(void* connection);
  int (*GetItem)(void* connection, DWORD item, DWORD one, WCHAR* buffer, DWORD capacity, DWORD* length);
  int (*SetItem)(void* connection, DWORD item, DWORD one, const WCHAR* text, DWORD bytes);
  void* reserved4;
  void* reserved5;
  int (*Prepare)(void* connection, DWORD three, DWORD zero);
  int (*Inquire)(void* connection, DWORD item, DWORD one, DWORD four, DWORD* flags, DWORD flagsSize, DWORD* length);
};

// Interface 642. Process with no output and capacity 0 answers the length it needs.
struct JcCodecInterface {
  int (*Create)(DWORD mode, void** context);
  int (*Destroy)(void* context);
  int (*SetParameter)(void* context, DWORD id, const void* data, DWORD size);
  int (*Process)(void* context, const BYTE* input, DWORD inputLength, BYTE* output, DWORD capacity,
                 DWORD* outputLength);
};

typedef int (*JCGetInterfaceProc)(DWORD id, void** iface);
typedef int (*JCDisposeInterfaceProc)(void* iface);
