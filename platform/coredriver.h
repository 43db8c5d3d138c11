// The core printer driver's helper interfaces, and a stand-in core driver that
// serves one printer's features through them (library kesh_coredriver).
//
// The model. A printer's driver.txt names its core model with "CoreModel=" (a
// file in the folder's "3", or an absolute path); the model is XML (read with
// libxml2; a document type declaration is refused, nothing is fetched):
//
//   <coremodel name="Kesh Colour 5200">
//     <attribute name="LanguageLevel" type="dword" value="3"/>      global
//     <feature keyword="Duplex" display="Duplex" default="NONE">
//       <option keyword="NONE" display="Off"/>
//       <option keyword="VERTICAL" display="Long edge"/>
//     </feature>
//     <feature keyword="PageSize" default="A4">
//       <option keyword="CustomPageSize">
//         <attribute name="ParamCustomPageSize" type="customsize"
//                    value="0 900 3048; 1 1480 4572; 2 0 0; 3 0 0; 4 0 1"/>
//       </option>
//     </feature>
//     <constraint feature="Duplex" option="VERTICAL" with-feature="MediaType" with-option="Labels"/>
//   </coremodel>
//
// Keywords are printable ASCII without spaces (at most 127 characters); display
// texts are UTF-8 (the keyword when absent) and answer the attribute
// "DisplayName" of a feature or option. Attribute types: dword (data type 4),
// ascii (5), unicode (6), customsize (10: five {order, minimum, maximum}
// entries, ';'-separated). A constraint holds both ways: each of its two
// options is constrained while the other is selected.
//
// Selections live in the core driver's part of the DEVMODE, right after the
// public part (at dmSize): a 12-byte header (u32 'KCDM', u32 the model's
// feature-list hash, u16 the part's size at byte 8, u16 the feature count),
// then one u16 option index per feature, in model order, padded to 4 bytes.
// dmDriverExtra covers the core part and whatever private part follows it. A
// DEVMODE without such a core part (too small, another model's, an index out of
// range) is refused with E_INVALIDARG.
//
// Helpers of kinds 8 and 9 read and write the DEVMODE they are handed; a null
// DEVMODE (the settings layer passes null with 220) means the driver's current
// DEVMODE, which the test host sets (KeshCoreDriverSetCurrentDevmode), else a
// block of the driver's own holding the defaults. Kinds 3 and 4 work on the
// current DEVMODE and need the driver's UI object as their first argument
// (E_INVALIDARG otherwise).
//
// Sizes. Calls that fill a caller's buffer answer E_OUTOFMEMORY with the
// needed size when the buffer is missing or too small. Lists and texts that
// kinds 8 and 9 hand out by pointer belong to the helper: option lists and
// option keywords live as long as the driver, the answers of
// EnumConstrainedOptions and WhyConstrained until that method's next call.
//
// Every call is recorded (KeshCoreDriverCalls) and any method can be made to
// fail (KeshCoreDriverFailMethod).
#pragma once

#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/compstui.h"
#include "platform/gdi.h"
#include "platform/wintypes.h"

struct IPrintOemCommon;

typedef const char* PCSTR;
typedef char* PSTR;

struct PRINT_FEATURE_OPTION {
  PCSTR pszFeature;
  PCSTR pszOption;
};
typedef PRINT_FEATURE_OPTION* PPRINT_FEATURE_OPTION;

// Attribute data types.
enum : DWORD {
  kADT_UNKNOWN = 0,
  kADT_BOOL = 1,
  kADT_INT = 2,
  kADT_LONG = 3,
  kADT_DWORD = 4,
  kADT_ASCII = 5,
  kADT_UNICODE = 6,
  kADT_BINARY = 7,
  kADT_SIZE = 8,
  kADT_RECT = 9,
  kADT_CUSTOMSIZEPARAMS = 10,
};

// One entry of the custom page size parameters (data type 10).
struct CUSTOMSIZEPARAM {
  LONG dwOrder;
  LONG lMinVal;
  LONG lMaxVal;
};
enum : DWORD {
  CUSTOMPARAM_WIDTH = 0,
  CUSTOMPARAM_HEIGHT = 1,
  CUSTOMPARAM_WIDTHOFFSET = 2,
  CUSTOMPARAM_HEIGHTOFFSET = 3,
  CUSTOMPARAM_ORIENTATION = 4,
  CUSTOMPARAM_MAX = 5,
};

// IPrintCoreUI2::SetOptions flags and results of both SetOptions.
constexpr DWORD SETOPTIONS_FLAG_RESOLVE_CONFLICT = 0x00000001;
constexpr DWORD SETOPTIONS_FLAG_KEEP_CONFLICT = 0x00000002;
constexpr DWORD SETOPTIONS_RESULT_NO_CONFLICT = 0;
constexpr DWORD SETOPTIONS_RESULT_CONFLICT_RESOLVED = 1;
constexpr DWORD SETOPTIONS_RESULT_CONFLICT_REMAINED = 2;

// Kind 3. `pci` is the UI object.
struct IPrintOemDriverUI : IUnknown {
  // The feature's current option keyword, terminated; *optionsReturned = 1.
  virtual HRESULT DrvGetDriverSetting(PVOID pci, PCSTR feature, PVOID output, DWORD size, PDWORD needed,
                                      PDWORD optionsReturned) = 0;
  // Takes the selection of one of the driver's own items (its USERDATA names the
  // feature, Sel the option index) into the current DEVMODE.
  virtual HRESULT DrvUpdateUISetting(PVOID pci, PVOID optItem, DWORD previousSelection, DWORD mode) = 0;
};
KESH_INTERFACE_IID(IPrintOemDriverUI, "92B05D50-78BC-11D1-9480-00A0C90640B8");

// Kind 4. Lists are multi-sz: keywords each terminated, one more zero at the end.
struct IPrintCoreUI2 : IPrintOemDriverUI {
  // `requested` lists features (null: all); the answer lists feature, option, ...
  virtual HRESULT GetOptions(POEMUIOBJ ui, DWORD flags, PCSTR requested, DWORD requestedSize, PSTR list, DWORD size,
                             PDWORD needed) = 0;
  // `list` holds feature, option, ...; flags RESOLVE_CONFLICT or KEEP_CONFLICT.
  virtual HRESULT SetOptions(POEMUIOBJ ui, DWORD flags, PCSTR list, DWORD listSize, PDWORD result) = 0;
  virtual HRESULT EnumConstrainedOptions(POEMUIOBJ ui, DWORD flags, PCSTR feature, PSTR list, DWORD size,
                                         PDWORD needed) = 0;
  // The answer lists the constraining feature, option, ...
  virtual HRESULT WhyConstrained(POEMUIOBJ ui, DWORD flags, PCSTR feature, PCSTR option, PSTR list, DWORD size,
                                 PDWORD needed) = 0;
  virtual HRESULT GetGlobalAttribute(POEMUIOBJ ui, DWORD flags, PCSTR attribute, PDWORD dataType, PBYTE data,
                                     DWORD size, PDWORD needed) = 0;
  virtual HRESULT GetFeatureAttribute(POEMUIOBJ ui, DWORD flags, PCSTR feature, PCSTR attribute, PDWORD dataType,
                                      PBYTE data, DWORD size, PDWORD needed) = 0;
  virtual HRESULT GetOptionAttribute(POEMUIOBJ ui, DWORD flags, PCSTR feature, PCSTR option, PCSTR attribute,
                                     PDWORD dataType, PBYTE data, DWORD size, PDWORD needed) = 0;
  virtual HRESULT EnumFeatures(POEMUIOBJ ui, DWORD flags, PSTR list, DWORD size, PDWORD needed) = 0;
  virtual HRESULT EnumOptions(POEMUIOBJ ui, DWORD flags, PCSTR feature, PSTR list, DWORD size, PDWORD needed) = 0;
};
KESH_INTERFACE_IID(IPrintCoreUI2, "17957CCB-D70F-4CA6-893D-ECE4F2BA93D4");

// Kinds 8 and 9: the DEVMODE calls take (DEVMODE, its size); null is the
// driver's current DEVMODE.
struct IPrintCoreHelper : IUnknown {
  virtual HRESULT GetOption(const DEVMODEW* devmode, DWORD devmodeSize, PCSTR feature, PCSTR* option) = 0;
  virtual HRESULT SetOptions(DEVMODEW* devmode, DWORD devmodeSize, BOOL resolveConflicts,
                             const PRINT_FEATURE_OPTION* pairs, DWORD pairCount, PDWORD pairsWritten,
                             PDWORD result) = 0;
  virtual HRESULT EnumConstrainedOptions(const DEVMODEW* devmode, DWORD devmodeSize, PCSTR feature,
                                         PCSTR** options, DWORD* count) = 0;
  virtual HRESULT WhyConstrained(const DEVMODEW* devmode, DWORD devmodeSize, PCSTR feature, PCSTR option,
                                 const PRINT_FEATURE_OPTION** pairs, DWORD* count) = 0;
  virtual HRESULT EnumOptions(PCSTR feature, PCSTR** options, DWORD* count) = 0;
  // Forwards to CoCreateInstance.
  virtual HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object) = 0;
};
KESH_INTERFACE_IID(IPrintCoreHelper, "1875BAD9-2D7D-40BE-8399-914B96E118BB");

struct IPrintCoreHelperUni : IPrintCoreHelper {};
KESH_INTERFACE_IID(IPrintCoreHelperUni, "7E8E51D6-E5EE-4426-817B-958B9444EB79");

struct IPrintCoreHelperPS : IPrintCoreHelper {
  // The data belongs to the helper (valid as long as the driver).
  virtual HRESULT GetOptionAttribute(PCSTR feature, PCSTR option, PCSTR attribute, PDWORD dataType, PBYTE* data,
                                     PDWORD size) = 0;
};
KESH_INTERFACE_IID(IPrintCoreHelperPS, "66B9D0BE-2CF1-4566-AE54-D6DB242570F5");

// ---- test host, not Windows interfaces ----

struct KeshCoreDriver;

// Helper kinds (the numbering of the settings layer's source kinds).
constexpr DWORD KESH_CORE_KIND_OEMDRIVERUI = 3;
constexpr DWORD KESH_CORE_KIND_COREUI2 = 4;
constexpr DWORD KESH_CORE_KIND_HELPERUNI = 8;
constexpr DWORD KESH_CORE_KIND_HELPERPS = 9;

// The core driver of a printer the spooler knows (its driver.txt names the
// model), or of a model file. Opening one registers the MSXML classes
// (DOMDocument60, MXNamespaceManager60) that the system would provide, so a
// plug-in reaches them through the helper's CreateInstance. E_INVALIDARG for an unknown printer or a printer
// without a model, HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a model that
// cannot be read; KeshCoreDriverLastError says why.
HRESULT KeshCoreDriverOpen(LPCWSTR printerName, KeshCoreDriver** driver);
HRESULT KeshCoreDriverOpenFile(const std::string& modelPath, KeshCoreDriver** driver);
HRESULT KeshCoreDriverOpenText(const std::string& modelXml, KeshCoreDriver** driver);
// The reason of the calling thread's last failed open ("model.xml: line 3: ...").
std::string KeshCoreDriverLastError();
// Helpers handed out stay usable after the close.
void KeshCoreDriverClose(KeshCoreDriver* driver);

// A new reference to the helper of a kind (3 IPrintOemDriverUI, 4 IPrintCoreUI2,
// 8 IPrintCoreHelperUni, 9 IPrintCoreHelperPS); E_INVALIDARG for another kind.
// Each kind answers QueryInterface for its interface and the ones it derives from.
HRESULT KeshCoreDriverGetHelper(KeshCoreDriver* driver, DWORD kind, void** helper);
// The UI object that kinds 3 and 4 expect as their first argument.
POEMUIOBJ KeshCoreDriverUiObject(KeshCoreDriver* driver);

// A DEVMODE of the model's defaults: the public part (dmSize 220, the printer's
// name, dmPrintQuality and dmYResolution 600, dmPaperSize A4), the core part,
// then `privateBytes` zero bytes (dmDriverExtra = core part + privateBytes).
std::vector<BYTE> KeshCoreDriverDefaultDevmode(KeshCoreDriver* driver, DWORD privateBytes = 3072);
DWORD KeshCoreDriverCorePartSize(KeshCoreDriver* driver);

// DEVMODE building as the core driver does it with a UI plug-in
// (platform/printoem.h): the public part and the core part of the model's
// defaults, then the plug-in's part through IPrintOemCommon::DevMode:
// OEMDM_SIZE, then OEMDM_DEFAULT into a zeroed part of that size
// (dmDriverExtra = core part + the plug-in's size). `printer` and `module` go
// into the OEMDMPARAM. The plug-in's failure is answered as is.
HRESULT KeshCoreDriverBuildDevmode(KeshCoreDriver* driver, IPrintOemCommon* plugin, HANDLE printer, HMODULE module,
                                   std::vector<BYTE>* devmode);
// Takes in an application's DEVMODE: the defaults as above, the application's
// public fields (its dmFields) and, when it has this model's core part, its
// selections; then `mode` (OEMDM_CONVERT or OEMDM_MERGE) with the plug-in
// part that follows the application's core part as input (null when the
// application's DEVMODE has nothing there).
HRESULT KeshCoreDriverTakeDevmode(KeshCoreDriver* driver, IPrintOemCommon* plugin, HANDLE printer, HMODULE module,
                                  const DEVMODEW* input, DWORD inputSize, DWORD mode, std::vector<BYTE>* devmode);
// The DEVMODE that a null DEVMODE stands for: the caller's block (kept, not
// copied; it must outlive its use), or null for the driver's own defaults.
void KeshCoreDriverSetCurrentDevmode(KeshCoreDriver* driver, DEVMODEW* devmode, DWORD size);
DEVMODEW* KeshCoreDriverCurrentDevmode(KeshCoreDriver* driver, DWORD* size);
// The current option of a feature in a DEVMODE (null: the current one); empty
// when the DEVMODE is refused or the feature unknown.
std::string KeshCoreDriverSelection(KeshCoreDriver* driver, const DEVMODEW* devmode, DWORD size,
                                    const std::string& feature);

// One recorded call.
struct KeshCoreCall {
  DWORD kind;                       // the helper kind it came through
  std::string method;               // "SetOptions", "GetOption", ...
  std::vector<std::string> texts;   // keywords passed, in order (multi-sz entries, pairs, attribute names)
  DWORD flags = 0;                  // dwFlags, bResolveConflicts, DrvUpdateUISetting's mode
  bool devmodeGiven = false;        // kinds 8, 9: a DEVMODE was passed
  DWORD devmodeSize = 0;
  bool bufferGiven = false;         // a caller's buffer was passed
  DWORD bufferSize = 0;
  HRESULT result = S_OK;
};
// "kind 8 SetOptions(null/220, flags 1: XPSPageOrder, BackToFront) = 0x00000000"
std::string KeshCoreCallText(const KeshCoreCall& call);
std::vector<KeshCoreCall> KeshCoreDriverCalls(KeshCoreDriver* driver);
void KeshCoreDriverClearCalls(KeshCoreDriver* driver);
// Recording is on at first; benchmarks turn it off.
void KeshCoreDriverSetRecording(KeshCoreDriver* driver, bool on);

// The next `times` calls (-1: all) of a method (through any kind, or kind
// `kind` when not 0) answer `result` without doing anything (out values
// cleared). A later call for the same method and kind replaces the setting.
void KeshCoreDriverFailMethod(KeshCoreDriver* driver, const std::string& method, HRESULT result, int times = -1,
                              DWORD kind = 0);
void KeshCoreDriverClearFailures(KeshCoreDriver* driver);
// WhyConstrained for this option (option empty: every option of the feature)
// answers S_OK without pairs, even while the option is constrained.
void KeshCoreDriverWhyConstrainedWithoutPairs(KeshCoreDriver* driver, const std::string& feature,
                                              const std::string& option);
