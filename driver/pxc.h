// The model-dependency XML: one of the driver's dependent files says per model
// which settings items the model supports and which model-specific values (help
// file, library names) apply. The model is the printer driver's name.
#pragma once

#include "driver/dal.h"
#include "driver/xsc.h"
#include "platform/oleauto.h"

inline constexpr DWORD PXC_TAG = 0x50445058;  // "XPDP" in memory

class CSupportRoot;

// A zero-filled global block; every operation checks the tag first.
struct PxcHandle {
  DWORD tag;
  DALHANDLE context;    // the settings context it was made for
  DWORD mode;           // always 1 (tree built)
  char* modelName;      // OEM code page, global block
  CSupportRoot* root;   // the tree
  XscHandle* tree;      // the tree's parse handle
};
static_assert(sizeof(PxcHandle) == 48);

// An element of the file. Each query answers 1 (yes, found) or 0.
class CSupportElement : public IXscElement {
 public:
  // This model supports the settings item `item` (a keyword).
  virtual int IsItemForModel(const char* model, const char* item);
  // This model's value of attribute element `attribute` in element `element`,
  // copied into the buffer (size in bytes, terminated).
  virtual int GetItemValue(const char* model, const char* element, const char* attribute, char* buffer,
                           size_t size);
  virtual int MatchModel(const char* model);
  virtual int MatchDepFlag(const char* item);
  virtual int GetChildValue(const char* element, const char* attribute, char* buffer, size_t size);
};

// The tree's root: asks its children (the document's top element) in order.
class CSupportRoot : public CSupportElement {
 public:
  int IsItemForModel(const char* model, const char* item) override;
  int GetItemValue(const char* model, const char* element, const char* attribute, char* buffer,
                   size_t size) override;
};

// An attribute (or text) of the file.
class CSupportLeaf : public IXscLeaf {
 public:
  // 1 when the leaf is named "name" and its value equals `text` exactly.
  virtual int MatchName(const char* text);
  // When the leaf is named "name": copies its value (at most size - 1 bytes,
  // terminated) and answers 1; else 0.
  virtual int GetName(char* buffer, size_t size);
};

// The factories handed to xscCreate. Null (and a trace) when an element's child
// list cannot be had.
IXscElement* pxcCreateSupportElement();
IXscLeaf* pxcCreateSupportLeaf();

// Opens and parses the file for the printer of the context. The caller frees the
// handle with pxcDestroy.
HRESULT pxcCreate(DALHANDLE context, PxcHandle** handle);
HRESULT pxcDestroy(PxcHandle* handle);
// 1 when the model's value was found and copied into the buffer (size in bytes),
// 0 otherwise; the buffer may have been written even then.
int pxcGetAttributeValue(DALHANDLE context, const char* element, const char* attribute, char* buffer,
                         DWORD size);
// S_OK when the file lists the keyword for this model; otherwise the settings
// layer's answer with a UI context, E_FAIL with any other.
HRESULT pxcIsItemSupported(DALHANDLE context, const char* item);
// On an open handle: S_OK when the file lists the item's keyword for the model,
// else E_FAIL; an item without a keyword gets dalIsItemSupported's answer.
HRESULT pxcIsItemSupportedByID(PxcHandle* handle, DWORD id);

// The driver name (into `model`, 32 characters with the terminator) and the
// first dependent file that is a model-dependency XML (a new BSTR in *path, left
// null when none matches; still S_OK). E_FAIL when the driver cannot be read.
HRESULT pxcFindDependencyXml(HANDLE printer, WCHAR* model, BSTR* path, DWORD pdlKind);
// Folds the marker letters of the name to lower case in place, then answers 1
// when it holds ".xml" and, unless the PDL kind is 20, "derdep".
int pxcIsDependencyXmlName(WCHAR* name, DWORD pdlKind);
