/*
 * Reads version resources as a tree of nodes, each with a six-byte header, a narrow key, a value
 * and child nodes. Loading a file checks the whole tree and copies it out before the module is
 * released; the size and copy calls both take that path, so a caller using both loads the file
 * twice. A query works on the caller's copy alone, descending one level per path component and
 * returning a pointer into that block, which must outlive it. Failures set the last error.
 */
#include "platform/winver.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

constexpr char kRootKey[] = "VS_VERSION_INFO";

WORD ReadWord(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }

size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// One node of the tree inside [begin, begin + limit).
struct Node {
  // Offsets count from the start of the block, not from the parent; end is one past the last byte.
  size_t at = 0, end = 0;       // the node's bytes
  size_t valueAt = 0;           // its value
  WORD valueLength = 0;         // bytes
  bool text = false;
  const char* key = nullptr;
  size_t childrenAt = 0;
};

// Reads the node at `at`; false when it does not fit inside `limit`.
bool ReadNode(const BYTE* block, size_t at, size_t limit, Node* node) {
  if (at + 6 > limit) return false;
  WORD length = ReadWord(block + at);
  WORD valueLength = ReadWord(block + at + 2);
  WORD type = ReadWord(block + at + 4);
  // The minimum length also guarantees that loops over siblings advance: a zero length would
  // revisit the same node for ever.
  if (length < 8 || at + length > limit || type > 1) return false;
  size_t end = at + length;
  const char* key = reinterpret_cast<const char*>(block + at + 6);
  const void* nul = std::memchr(key, 0, end - (at + 6));
  if (!nul) return false;
  // Values start on a four-byte boundary: the root's 15-character key has its terminator at offset
  // 21, so its value begins at 24.
  size_t valueAt = Align4(size_t(static_cast<const BYTE*>(nul) - block) + 1);
  if (valueAt + valueLength > end) return false;
  // A text ends with its terminator inside its length.
  if (type == 1 && (valueLength == 0 || block[valueAt + valueLength - 1] != 0)) return false;
  node->at = at;
  node->end = end;
  node->valueAt = valueAt;
  node->valueLength = valueLength;
  node->text = type == 1;
  node->key = key;
  // May pass end when nothing follows the value, so loops over children test for less than end.
  node->childrenAt = Align4(valueAt + valueLength);
  return true;
}

// The whole tree is well formed: every node inside its parent.
bool Valid(const BYTE* block, size_t at, size_t limit, int depth) {
  Node node;
  if (depth > 32 || !ReadNode(block, at, limit, &node)) return false;
  for (size_t c = node.childrenAt; c < node.end;) {
    Node child;
    // Valid gives just a verdict, so the child is read again for its end.
    if (!Valid(block, c, node.end, depth + 1) || !ReadNode(block, c, node.end, &child)) return false;
    c = Align4(child.end);
  }
  return true;
}

bool ValidRoot(const BYTE* block, size_t size) {
  Node root;
  // The signature is compared by its low word, 0x04BD; the length test before it keeps that read
  // inside the value.
  return size >= 6 && ReadNode(block, 0, size, &root) && std::strcmp(root.key, kRootKey) == 0 &&
         root.valueLength >= sizeof(VS_FIXEDFILEINFO) && Valid(block, 0, size, 0) &&
         ReadWord(block + root.valueAt) == (VS_FFI_SIGNATURE & 0xFFFF);
}

// The file's version resource, checked; empty with the last error set.
std::vector<BYTE> LoadVersionResource(LPCSTR file) {
  if (!file || !*file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  HMODULE module = LoadLibraryExW(KeshWideFromUtf8(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return {};  // LoadLibraryExW's error
  std::vector<BYTE> bytes;
  DWORD error = ERROR_SUCCESS;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION);
  if (!resource) {
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  } else {
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    DWORD size = SizeofResource(module, resource);
    if (!data || !ValidRoot(data, size)) {
      error = ERROR_INVALID_DATA;
    } else {
      // The root's own length, not the resource's size, is the block.
      bytes.assign(data, data + ReadWord(data));
    }
  }
  // data points into the module, so the copy comes first; the error is set afterwards so that
  // releasing cannot replace it.
  FreeLibrary(module);
  if (error != ERROR_SUCCESS) SetLastError(error);
  return bytes;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
  if (handle) *handle = 0;
  return DWORD(LoadVersionResource(file).size());
}

BOOL GetFileVersionInfoA(LPCSTR file, DWORD, DWORD size, LPVOID data) {
  if (!data || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> bytes = LoadVersionResource(file);
  if (bytes.empty()) return FALSE;
  std::memcpy(data, bytes.data(), bytes.size() < size ? bytes.size() : size);
  return TRUE;
}

// The walk starts at the root, so the path "\" leaves it there and yields the root's own value. On
// failure *value and *length stay untouched.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
  if (!block || !subBlock || !value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* bytes = static_cast<const BYTE*>(block);
  Node node;
  // The root's length bounds every read, so a damaged node is refused, not followed.
  if (!ReadNode(bytes, 0, ReadWord(bytes), &node) || std::strcmp(node.key, kRootKey) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::string path(subBlock);
  size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '\\' || path[pos] == '/') {
      ++pos;
      continue;
    }
    size_t next = path.find_first_of("\\/", pos);
    if (next == std::string::npos) next = path.size();
    std::string key = path.substr(pos, next - pos);
    pos = next;
    bool found = false;
    for (size_t c = node.childrenAt; c < node.end;) {
      Node child;
      if (!ReadNode(bytes, c, node.end, &child)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
      }
      if (strcasecmp(child.key, key.c_str()) == 0) {
        // The child's end now bounds the search for the next component.
        node = child;
        found = true;
        break;
      }
      c = Align4(child.end);
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
  }
  if (node.valueLength == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  *value = const_cast<BYTE*>(bytes + node.valueAt);
  // ReadNode has checked that a text's last byte is zero, so strlen stops inside the value; the
  // text 1.0 gives 4.
  if (length) *length = node.text ? UINT(std::strlen(reinterpret_cast<const char*>(bytes + node.valueAt)) + 1) : node.valueLength;
  return TRUE;
}
