// The spooler over printer folders.
//
// A printer is a folder registered under a name (KeshSpoolerAddPrinter). It holds
//   printer-data.txt  one value a line: name TAB type TAB value (UTF-8; types
//                     REG_DWORD, REG_SZ, REG_BINARY), rewritten whole and
//                     atomically by SetPrinterDataW;
//   driver.txt        the driver description: Key=Value lines Name, Environment,
//                     DriverPath, DataFile, ConfigFile, HelpFile, DependentFiles
//                     (';'-separated), DefaultDataType, Version;
//   3/                the driver files.
//   port.txt          the network port and its monitor (platform/portmon.h).
//   capabilities.txt  the printer's papers, media types, bins and forms in the
//                     printer's order, one a line (TAB-separated, UTF-8 names,
//                     '#' starts a comment line):
//                       paper  id  name  width  length  left  top  right  bottom
//                              (size and margins in tenths of a millimetre)
//                       papername  name   (listed by DC_PAPERNAMES after the
//                              papers, without an id in DC_PAPERS)
//                       media  id  name
//                       bin    id  name
//                       binid  id     (listed by DC_BINS after the bins,
//                              without a name in DC_BINNAMES)
//                       fail   query  (DeviceCapabilitiesW answers -1 for
//                              this DC_ query, given as a decimal number)
//                       form   flags  name  width  height  left  top  right  bottom
//                              (thousandths of a millimetre; the imageable area;
//                              flags 0 a user-defined form, 1 built-in, 2 printer)
//                     A missing file lists nothing.
// GetPrinterDriverDirectory answers the folder of the current printer (the last
// one registered). Jobs live in the process (KeshSpoolerAddJob); GetJobW answers
// their status from a script, one step per call, the last step repeated.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/wintypes.h"

typedef DEVMODEW* LPDEVMODEW;

constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x00000004;
constexpr DWORD PRINTER_ACCESS_USE = 0x00000008;
constexpr DWORD PRINTER_ALL_ACCESS = 0x000F000C;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD JOB_STATUS_PAUSED = 0x00000001;
constexpr DWORD JOB_STATUS_ERROR = 0x00000002;
constexpr DWORD JOB_STATUS_DELETING = 0x00000004;
constexpr DWORD JOB_STATUS_SPOOLING = 0x00000008;
constexpr DWORD JOB_STATUS_PRINTING = 0x00000010;
constexpr DWORD JOB_STATUS_RESTART = 0x00000800;

struct PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  DWORD DesiredAccess;
};

struct PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};

struct DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
};

struct DRIVER_INFO_3W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  LPWSTR pDependentFiles;  // zero-separated, ending in two zeros
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
};

// Level 3 and one field more.
struct DRIVER_INFO_4W : DRIVER_INFO_3W {
  LPWSTR pszzPreviousNames;
};
static_assert(sizeof(DRIVER_INFO_4W) == sizeof(DRIVER_INFO_3W) + sizeof(LPWSTR));

struct DRIVER_INFO_2A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
};

// Level 6: level 3's files and the driver's date, version and maker.
struct DRIVER_INFO_6A {
  DWORD cVersion;
  LPSTR pName;
  LPSTR pEnvironment;
  LPSTR pDriverPath;
  LPSTR pDataFile;
  LPSTR pConfigFile;
  LPSTR pHelpFile;
  LPSTR pDependentFiles;  // zero-separated, ending in two zeros
  LPSTR pMonitorName;
  LPSTR pDefaultDataType;
  LPSTR pszzPreviousNames;
  FILETIME ftDriverDate;
  uint64_t dwlDriverVersion;
  LPSTR pszMfgName;
  LPSTR pszOEMUrl;
  LPSTR pszHardwareID;
  LPSTR pszProvider;
};

struct PRINTER_DEFAULTSA {
  LPSTR pDatatype;
  void* pDevMode;  // a DEVMODEA; not looked at
  DWORD DesiredAccess;
};

constexpr DWORD FORM_USER = 0;
constexpr DWORD FORM_BUILTIN = 1;
constexpr DWORD FORM_PRINTER = 2;

struct FORM_INFO_1A {
  DWORD Flags;
  LPSTR pName;
  SIZEL Size;            // thousandths of a millimetre
  RECTL ImageableArea;
};

// DeviceCapabilitiesW queries.
constexpr WORD DC_PAPERS = 2;
constexpr WORD DC_BINS = 6;
constexpr WORD DC_BINNAMES = 12;
constexpr WORD DC_PAPERNAMES = 16;
constexpr WORD DC_MEDIATYPENAMES = 34;
constexpr WORD DC_MEDIATYPES = 35;
constexpr int KESH_PAPERNAME_CHARS = 64;  // DC_PAPERNAMES and DC_MEDIATYPENAMES slots
constexpr int KESH_BINNAME_CHARS = 24;    // DC_BINNAMES slots

struct JOB_INFO_2W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pNotifyName;
  LPWSTR pDatatype;
  LPWSTR pPrintProcessor;
  LPWSTR pParameters;
  LPWSTR pDriverName;
  LPDEVMODEW pDevMode;
  LPWSTR pStatus;
  void* pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
};

// Unknown printer: FALSE and ERROR_INVALID_PRINTER_NAME (1801). Null defaults open
// for use only; a handle without PRINTER_ACCESS_ADMINISTER cannot write.
BOOL OpenPrinterW(LPWSTR printerName, HANDLE* printer, PRINTER_DEFAULTSW* defaults);
BOOL ClosePrinter(HANDLE printer);
// Level 2. The strings follow the record in the caller's buffer; a short buffer
// gives FALSE, ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed);
// Answers a Win32 error: 0, 2 (missing), 234 (buffer short; *needed is the size).
DWORD GetPrinterDataW(HANDLE printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD bytes, LPDWORD needed);
// Answers 0, 5 (no administer access) or another Win32 error.
DWORD SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, LPBYTE data, DWORD bytes);
// Levels 2, 3 and 4 (no previous names); paths are the driver files' full paths
// in the folder's "3".
BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed);
// Levels 2 and 6, texts in the ANSI code page (UTF-8: they pass as they are).
// Level 6 has no previous names, date, version or maker.
BOOL GetPrinterDriverA(HANDLE printer, LPSTR environment, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed);
// OpenPrinterW of the name in the ANSI code page.
BOOL OpenPrinterA(LPSTR printerName, HANDLE* printer, PRINTER_DEFAULTSA* defaults);
// From the capabilities file: the count of entries (output null: the count
// only), -1 for an unknown printer, an unknown query or a damaged capabilities
// file. Names fill slots of 64 (papers, media types) or 24 (bins) characters,
// zero-padded; a name that fills its slot has no terminator (longer ones are
// cut). DC_PAPERS and DC_BINS give WORDs, DC_MEDIATYPES DWORDs. The port and
// the DEVMODE are not looked at.
int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output, const DEVMODEW* devmode);
// Level 1: the capabilities file's forms in order; the names follow the records
// in the caller's buffer. A short buffer gives FALSE, ERROR_INSUFFICIENT_BUFFER,
// the size needed and 0 returned.
BOOL EnumFormsA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed, LPDWORD returned);
BOOL GetPrinterDriverDirectoryW(LPWSTR server, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD bytes,
                                LPDWORD needed);
BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD bytes,
                                LPDWORD needed);
// Level 2, a size query answered ERROR_INSUFFICIENT_BUFFER (122) with *needed.
BOOL GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed);

// ---- set-up, not Windows interfaces ----

// The folder of a registered printer.
bool KeshSpoolerPrinterFolder(LPCWSTR name, std::string* folder);
// A value of the printer's driver.txt as written there, empty when absent.
std::string KeshSpoolerDriverEntry(LPCWSTR name, const std::string& key);

// The capabilities file, read (see the top of this file).
struct KeshPaper {
  WORD id;
  std::u16string name;
  LONG width, length, left, top, right, bottom;  // tenths of a millimetre
};
struct KeshNamedId {
  DWORD id;
  std::u16string name;
};
struct KeshForm {
  DWORD flags;
  std::string name;
  LONG width, height, left, top, right, bottom;  // thousandths of a millimetre
};
struct KeshPrinterCapabilities {
  std::vector<KeshPaper> papers;
  std::vector<std::u16string> extraPaperNames;
  std::vector<KeshNamedId> mediaTypes, bins;
  std::vector<DWORD> extraBinIds;
  std::vector<WORD> failingQueries;
  std::vector<KeshForm> forms;
};
// False for an unknown printer or a damaged file (*error says which line and why).
bool KeshSpoolerReadCapabilities(LPCWSTR name, KeshPrinterCapabilities* capabilities, std::string* error);

// Registers a printer folder under a name (the folder's own name when null) and
// makes it the current printer. Answers FALSE when the folder does not exist.
BOOL KeshSpoolerAddPrinter(LPCWSTR name, const char* folder);
void KeshSpoolerRemovePrinters();
// Forgets one printer; when it was the current one, the last registered printer
// left becomes current. FALSE when no printer has the name.
BOOL KeshSpoolerRemovePrinter(LPCWSTR name);
// One step of a job-status script: a status, or a failing read with an error.
struct KeshJobStatusStep {
  DWORD status;
  DWORD error;  // 0, or the error GetJobW fails with (e.g. 1722)
};
// Parses "paused,deleting,restart,printing,rpc,<number>" ("rpc" is error 1722).
bool KeshParseJobStatusScript(const std::string& text, std::vector<KeshJobStatusStep>* steps, std::string* error);
void KeshSpoolerAddJob(LPCWSTR printerName, DWORD jobId, LPCWSTR documentName, LPCWSTR userName);
void KeshSpoolerSetJobScript(LPCWSTR printerName, DWORD jobId, const std::vector<KeshJobStatusStep>& steps);
// Sets the job's status from now on (the script is dropped).
void KeshSpoolerSetJobStatus(LPCWSTR printerName, DWORD jobId, DWORD status);
