// Code pages and text tests. The ANSI and OEM code pages are both UTF-8 here
// (kKeshAnsiCodePage): fixed-size byte fields then hold fewer non-ASCII characters
// than on a Windows machine with a single-byte code page.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
// The one place that says what CP_ACP and CP_OEMCP mean.
constexpr UINT kKeshAnsiCodePage = CP_UTF8;

constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

UINT GetACP();
UINT GetOEMCP();

// Size queries pass 0 as the output size; -1 as the input length includes the
// terminator. Invalid input becomes U+FFFD (or '?'-free EF BF BD in UTF-8) unless the
// error flag asks for failure (ERROR_NO_UNICODE_TRANSLATION). A small buffer gives 0
// and ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);
BOOL OemToCharBuffW(LPCSTR src, LPWSTR dst, DWORD dstChars);
BOOL CharToOemW(LPCWSTR src, LPSTR dst);
BOOL CharToOemBuffW(LPCWSTR src, LPSTR dst, DWORD chars);

constexpr INT IS_TEXT_UNICODE_ASCII16 = 0x0001;
constexpr INT IS_TEXT_UNICODE_STATISTICS = 0x0002;
constexpr INT IS_TEXT_UNICODE_SIGNATURE = 0x0008;
constexpr INT IS_TEXT_UNICODE_REVERSE_SIGNATURE = 0x0080;
constexpr INT IS_TEXT_UNICODE_ILLEGAL_CHARS = 0x0100;
constexpr INT IS_TEXT_UNICODE_ODD_LENGTH = 0x0200;
constexpr INT IS_TEXT_UNICODE_NULL_BYTES = 0x1000;
constexpr INT IS_TEXT_UNICODE_UNICODE_MASK = 0x000F;
constexpr INT IS_TEXT_UNICODE_NOT_UNICODE_MASK = 0x0F00;
// TRUE when the bytes look like little-endian UTF-16: a byte-order mark, or
// characters whose high bytes are (mostly) zero. `tests` (in/out, may be null =
// every test) names the tests to run and receives those that passed.
BOOL IsTextUnicode(const void* buffer, int bytes, LPINT tests);

int lstrlenW(LPCWSTR s);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// Compares with simple (ASCII and Latin-1) case folding.
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int chars);

// Project helpers (not Windows interfaces): whole-string conversions.
std::u16string KeshWideFromUtf8(std::string_view utf8);
std::string KeshUtf8FromWide(std::u16string_view wide);
std::string KeshUtf8FromWide(LPCWSTR wide);
