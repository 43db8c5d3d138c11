// The printer-description reader: reads the core driver's installed GPD or PPD
// file (with its includes and, for GPD, its conditional blocks) into feature and
// option items, and answers what the core driver's helper interfaces cannot:
// which features exist, a feature's option keywords, the file version, the
// page-description language, the custom-size limits and which tray or paper a
// display name of the core driver's UI stands for.
//
// Entry points answer 0 on success and 1 on failure (also for a handle whose tag
// is wrong).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/dal.h"
#include "driver/itemlist.h"
#include "platform/wintypes.h"

inline constexpr DWORD XPU_TAG = 0x58505352;  // 'XPSR'

class XpuParser;

// The caller allocates the block zero-filled (GlobalAlloc) and hands it to xpuCreate.
struct XpuHandle {
  DWORD tag;
  DALHANDLE context;  // item 169 names the printer
  XpuParser* parser;
  void* driverInfo;   // the DRIVER_INFO_2A block of the printer (GlobalAlloc)
};
static_assert(sizeof(XpuHandle) == 32);

// Item kinds.
enum : BYTE {
  XPU_KIND_FEATURE = 1,
  XPU_KIND_OPTION = 2,
  XPU_KIND_FILEVERSION = 3,
  XPU_KIND_LANGUAGE = 4,
  XPU_KIND_MINSIZE = 5,
  XPU_KIND_MAXSIZE = 6,
  XPU_KIND_BUILDING = 99,
};

// GetGlobalValue types.
enum : DWORD {
  XPU_VALUE_FILEVERSION = 1,
  XPU_VALUE_PDL = 2,
  XPU_VALUE_MINSIZE = 3,
  XPU_VALUE_MAXSIZE = 4,
};

// Display-name kinds.
enum : DWORD { XPU_NAME_TRAY = 0, XPU_NAME_PAPER = 1 };

// Longest line kept: a longer one is split, the rest read as the next line.
inline constexpr size_t XPU_LINE_MAX = 511;
// Includes nested deeper than this are not read.
inline constexpr int XPU_INCLUDE_DEPTH_MAX = 16;

// ---- entry points ----
int xpuCreate(DALHANDLE context, XpuHandle** handle, XpuHandle* memory);
int xpuDestroy(XpuHandle* handle);
int xpuEnumOptionsA(const char* feature, char* buffer, DWORD size, DWORD* needed, XpuHandle* handle);
int xpuGetGlobalValue(DWORD type, void* out, DWORD size, DWORD* needed, XpuHandle* handle);
// Sets *found to 1 when the description declares the feature (compared over the
// asked keyword's length, with or without a leading "*" on either side); leaves
// it alone otherwise. Both handle arguments are checked.
int xpuFindOptionA(XpuHandle* handle, const char* feature, int* found, XpuHandle* handle2);
int xpuGetOptionByIndexA(XpuHandle* handle, const char* feature, const char* option, int* index);
// The tray (kind 0) or paper (kind 1) id that a display name stands for: 0 with
// the id, or 1 with id 0.
int xpuGetDisplayNameW(XpuHandle* handle, DWORD kind, const WCHAR* name, DWORD* id);

// ---- string libraries ----
// Tray id of a display name through the tray-name library of the driver's PDL
// kind; 0 when none matches.
DWORD xpuGetTrayIdByName(const WCHAR* name, DALHANDLE context);
// Paper id of a display name through UNIRES.DLL, KMWSRES.DLL, then the built-in
// names; 0 when none matches.
DWORD xpuGetPaperIdByName(const WCHAR* name);

// ---- tables ----
struct XpuTrayEntry {
  const char* keyword;
  WORD id;
  UINT kmwsString;  // KMWSRES.DLL
  UINT diafString;  // DIAFRES.DLL (0 none)
  UINT keshString;  // keshstrings
};
struct XpuPaperEntry {
  WORD id;
  UINT uniresString;  // UNIRES.DLL (0 none)
  UINT kmwsString;    // KMWSRES.DLL (0 none)
  const WCHAR* japanese;
  const WCHAR* english;
  const char* keyword;
};
inline constexpr size_t XPU_TRAY_ROWS = 14;
inline constexpr size_t XPU_PAPER_ROWS = 80;
const XpuTrayEntry* xpuTrayTable();
const XpuPaperEntry* xpuPaperTable();
// The id of the first row with this keyword (exact), 0 when none.
WORD xpuTrayIdOfKeyword(const char* keyword);
WORD xpuPaperIdOfKeyword(const char* keyword);
// The PDL code of a kind-4 name ("KMWS" 11, "PS3" 20, "PCL5" 30, "PCLXL" 31,
// "XPSKMWS" 40), 0 for any other.
DWORD xpuLanguageCode(const char* name);

// The major and minor version at the start of the "FileVersion" text of a
// library's version resource. False when it has none.
bool xpuReadFileVersion(const char* path, int* major, int* minor);

// ---- records ----

// Where a line came from: its file and the chain of files that included it.
struct XpuSource {
  std::string path;
  const XpuSource* parent;
  int depth;  // 0 for the description itself
};

// A copy of one non-empty line.
class XpuLine {
 public:
  XpuLine();
  virtual ~XpuLine();
  virtual size_t GetSize();
  virtual void CopyTo(char* destination, size_t bytes);

  // False when the copy could not be allocated.
  bool Init(const char* bytes, size_t size, const XpuSource* source);
  const char* Text() const { return m_text ? m_text : ""; }
  const XpuSource* Source() const { return m_source; }

 private:
  char* m_text;
  size_t m_size;
  const XpuSource* m_source;
};

class XpuItem {
 public:
  explicit XpuItem(BYTE kind);
  virtual ~XpuItem();
  virtual BYTE GetKind();
  // which 0: the keyword (printable characters other than space of the first
  // `length` bytes, up to a NUL); which 1: the display text as given. A text
  // that comes out empty is not kept. 0 when memory ran out.
  virtual int SetText(int which, const char* text, size_t length);
  virtual uint64_t GetTextSize(int which);
  // Clears `size` bytes of the destination and copies the smaller of size and
  // the text's buffer size.
  virtual int GetText(int which, char* destination, size_t size);

  void SetKind(BYTE kind) { m_kind = kind; }
  const char* Keyword() const { return m_keyword ? m_keyword : ""; }
  const char* DisplayText() const { return m_display ? m_display : ""; }

 protected:
  BYTE m_kind;
  char* m_keyword;
  char* m_display;
  uint64_t m_keywordSize;
  uint64_t m_displaySize;
};

class XpuFeatureItem : public XpuItem {
 public:
  XpuFeatureItem();
  ~XpuFeatureItem() override;
  virtual bool AddOption(XpuItem* option);
  virtual LONG GetOptionCount();
  virtual XpuItem* GetOption(LONG index);

 private:
  CItemList m_options;
};

// A GPD symbol.
class XpuSymbol {
 public:
  XpuSymbol();
  virtual ~XpuSymbol();
  virtual size_t GetSize();
  virtual void CopyTo(char* destination, size_t bytes);
  // The printable characters (33 to 126) of the first `length` bytes equal the symbol.
  virtual bool Matches(const char* text, size_t length);

  // The printable characters of the text; false when none or no memory.
  bool Init(const char* text, size_t length);

 private:
  char* m_text;
  size_t m_size;
};

// One frame of the GPD conditional stack.
class XpuCondition {
 public:
  explicit XpuCondition(bool enclosingActive);
  virtual ~XpuCondition();
  virtual void SetActive(bool active);
  virtual bool IsActive();
  virtual void MarkTaken();
  virtual bool IsTaken();

  bool EnclosingActive() const { return m_enclosingActive; }

 private:
  bool m_inactive;
  bool m_taken;
  bool m_enclosingActive;
};

// The directive handler of one file type.
class XpuHandler {
 public:
  XpuHandler();
  virtual ~XpuHandler();
  virtual int ReadVersionInfo(const char* file);
  // The include file named by the line into the buffer; 1 when the line is an include.
  virtual int GetInclude(const char* line, char* buffer, size_t size);
  // 0 when the line is dropped.
  virtual int IsLineActive(const char* line);
  virtual int ProcessLine(const char* line, CItemList* root);
  virtual void ClearStack();
  virtual int GetFeatureKeyword(DWORD kind, char* buffer, size_t size);
  virtual int OnVersionInfo(const char* file) = 0;
  virtual int OnInclude(const char* line, char* buffer, size_t size) = 0;
  virtual int OnConditional(const char* line) = 0;
  virtual int OnFeature(const char* line, CItemList* root) = 0;
  virtual int OnCloseFeature(const char* line) = 0;
  virtual int OnOption(const char* line) = 0;
  virtual int OnFileVersion(const char* line, CItemList* root) = 0;
  virtual int OnLanguage(const char* line, CItemList* root) = 0;
  virtual int OnSizeLimit(const char* line, CItemList* root, int which) = 0;
  virtual int OnFeatureKeyword(DWORD kind, char* buffer, size_t size) = 0;

 protected:
  // Adds a feature with a keyword to the root items and pushes it; deletes one
  // without (or when it cannot be added).
  void OpenFeature(XpuFeatureItem* feature, CItemList* root);
  // The feature on top of the item stack, null when it is empty.
  XpuFeatureItem* TopFeature();

  CItemList m_stack;
};

class XpuPpdHandler : public XpuHandler {
 public:
  int OnVersionInfo(const char* file) override;
  int OnInclude(const char* line, char* buffer, size_t size) override;
  int OnConditional(const char* line) override;
  int OnFeature(const char* line, CItemList* root) override;
  int OnCloseFeature(const char* line) override;
  int OnOption(const char* line) override;
  int OnFileVersion(const char* line, CItemList* root) override;
  int OnLanguage(const char* line, CItemList* root) override;
  int OnSizeLimit(const char* line, CItemList* root, int which) override;
  int OnFeatureKeyword(DWORD kind, char* buffer, size_t size) override;
};

class XpuGpdHandler : public XpuHandler {
 public:
  XpuGpdHandler();
  ~XpuGpdHandler() override;
  int OnVersionInfo(const char* file) override;
  int OnInclude(const char* line, char* buffer, size_t size) override;
  int OnConditional(const char* line) override;
  int OnFeature(const char* line, CItemList* root) override;
  int OnCloseFeature(const char* line) override;
  int OnOption(const char* line) override;
  int OnFileVersion(const char* line, CItemList* root) override;
  int OnLanguage(const char* line, CItemList* root) override;
  int OnSizeLimit(const char* line, CItemList* root, int which) override;
  int OnFeatureKeyword(DWORD kind, char* buffer, size_t size) override;

  // Adds a symbol (for the version symbols and "*Define:").
  bool Define(const char* text, size_t length);
  // Inspection for tests: the symbol is defined.
  bool IsDefined(const char* symbol);

 private:
  bool AnySymbolMatches(const char* text);
  XpuCondition* TopCondition();

  CItemList m_symbols;
  CItemList m_conditions;
};

// An open file read through a buffer; the line rules keep their state here.
struct XpuReader;

class XpuParser {
 public:
  XpuParser();
  virtual ~XpuParser();
  virtual int Parse(XpuHandle* handle);
  virtual int EnumFeatures(char* buffer, DWORD size, DWORD* needed);
  virtual int EnumOptions(const char* feature, char* buffer, DWORD size, DWORD* needed);
  virtual int GetGlobalValue(DWORD type, void* out, DWORD size, DWORD* needed);
  virtual int GetIdByDisplayName(DWORD kind, const WCHAR* name, DWORD* id);
  virtual int GetOptionDisplayText(DWORD kind, WORD id, char* buffer, size_t size);
  // Reads the file's lines into the line list from `position` on; the number of lines read.
  virtual LONG ReadFile(const char* path, LONG position);
  // One line into the buffer (at most `size` bytes); false at the end of the file.
  virtual bool ReadLine(XpuReader* file, char* buffer, size_t size, size_t* length);
  virtual XpuHandler* CreateHandler(const char* extension);

  // False when the lists could not be made.
  bool IsValid() { return m_lines.IsValid() && m_root.IsValid(); }
  // Parses a description file directly (with the core UI file for the GPD
  // version symbols); Parse does this with the printer's driver files.
  int ParseFile(const char* dataFile, const char* configFile);

 private:
  XpuFeatureItem* FindFeature(const char* keyword);
  XpuItem* FindItem(BYTE kind);
  int ListKeywords(CItemList* items, bool featuresOnly, char* buffer, DWORD size, DWORD* needed);
  void ExpandIncludes();
  void DeleteLines();

  CItemList m_lines;
  XpuHandler* m_handler;
  CItemList m_root;
  std::string m_directory;
  std::vector<std::unique_ptr<XpuSource>> m_sources;
  const XpuSource* m_reading;  // the source of the lines ReadFile adds
};
