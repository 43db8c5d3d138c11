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
// GetPrinterDriverDirectory answers the folder of the current printer (the last
// one registered). Jobs live in the process (KeshSpoolerAddJob); GetJobW answers
// their status from a script, one step per call, the last step repeated.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

struct DEVMODEW;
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
// Levels 2 and 3; paths are the driver files' full paths in the folder's "3".
BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed);
BOOL GetPrinterDriverDirectoryW(LPWSTR server, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD bytes,
                                LPDWORD needed);
BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD bytes,
                                LPDWORD needed);
// Level 2, a size query answered ERROR_INSUFFICIENT_BUFFER (122) with *needed.
BOOL GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed);

// ---- set-up, not Windows interfaces ----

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
