// Initialisation (INI) files: "[Section]" headers and "key=value" lines, read
// and written through one reading of the format.
//
// Section and key names match without regard to letter case; the first of
// repeated sections or keys wins. A line whose first non-blank character is ';'
// is a comment (a ';' later in a line belongs to the value). Names and values are
// trimmed of blanks and tabs, and one pair of double quotes around a whole value
// is removed. Files are UTF-8 (with or without a byte-order mark) or UTF-16LE
// with its byte-order mark; the file name is a Windows path (see file.h). The
// file is read again on every call, so edits show at once.
#pragma once

#include "platform/wintypes.h"

// The value as a number: blanks, an optional sign, then decimal digits, or "0x"
// and hexadecimal digits; reading stops at the first other character, and a value
// without digits is 0. A missing file, section or key answers `defaultValue`.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);

// Copies the value (or `defaultValue`, null meaning empty, when the file, section
// or key is missing) into `buffer`, truncated to `size` - 1 characters and
// terminated; answers the characters copied. Listing sections or keys (a null
// section or key) is not provided: it answers 0 with an empty buffer and
// ERROR_INVALID_PARAMETER.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName);

// Sets `key` of `section` to `value` (narrow texts in the ANSI code page):
// replaces the first line of the key in the first section of the name, or adds
// the key after the section's last key line, or adds the section at the end.
// Every other line (sections, keys, comments, blank lines) stays byte for byte,
// and so does the encoding; new lines end as the file's lines do (CR LF in a
// new file). The file is rewritten whole beside itself and renamed over the
// old one, so a reader never sees half a file; a file whose text would not
// change is not written. The folder must exist (ERROR_PATH_NOT_FOUND).
// Deleting keys or sections (a null key or value) is not provided: FALSE with
// ERROR_INVALID_PARAMETER, as for a null or empty section or file name.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
