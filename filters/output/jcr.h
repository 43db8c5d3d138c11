// The PJL writer: job header and trailer lines, the job-type lines, the print
// information line and the emulation switch after the job.
//
// Lines end in a line feed alone; the universal exit is ESC "%-12345X". Every
// user text that reaches a line (document name, user ID, user name, user code,
// job ID, password) is filtered: no universal exit, no control character but
// the tab, no double quote.
#pragma once

#include <cstddef>

#include "driver/dal.h"
#include "filters/output/kmws_stream.h"
#include "platform/wintypes.h"

// Command codes of jcrWriteCommand.
enum JcrCommandCode : int {
  JCR_AUTOTRAYCHANGE = 10,
  JCR_JOB = 11,
  JCR_EOJ = 12,
  JCR_ORIENTATION = 13,
  JCR_APLPAGELAYOUT = 14,
  JCR_QTY_JOBOFFSET = 15,
  JCR_PROOFJOB = 16,
  JCR_SECUREJOB = 17,
  JCR_SAVEMODE = 18,
  JCR_JOBPASSWORD = 19,
  JCR_USERID = 20,
  JCR_OWNERID = 21,
  JCR_USERCODE = 22,
  JCR_JOBID = 23,
  JCR_TIME_DATE = 24,
  JCR_DISKIMAGE = 25,
  JCR_PAUSEDJOB = 26,
  JCR_DUPLEX = 29,
  JCR_MARGIN = 30,
  JCR_DATAMODE_COLOR = 31,
  JCR_DATAMODE_GRAYSCALE = 32,
  JCR_WHITEPAPERSUPPRESS = 33,
  JCR_UEL = 34,
  JCR_ENTER_LANGUAGE = 35,
  JCR_RESOLUTION = 36,
  JCR_PAPER = 37,
  JCR_PAGEORIGIN = 38,
  JCR_ROTATE = 39,
  JCR_CUSTOMWIDTH = 40,
  JCR_CUSTOMLENGTH = 41,
  JCR_EDGETOEDGE = 42,
  JCR_TRAY = 43,
  JCR_ECONOMODE = 44,
  JCR_IMAGEDIRECTION = 45,
  JCR_EMULATION = 46,
  JCR_MEDIATYPE = 47,
  JCR_MIXEDDIRROTATION = 48,
  JCR_SMOOTHING = 49,
  JCR_COPIES = 50,
  JCR_QTY = 51,
  JCR_OUTBIN = 52,
  JCR_STAPLE = 53,
  JCR_PUNCH = 54,
  JCR_PUNCHHOLE = 55,
  JCR_FOLD = 56,
  JCR_SLIPSHEETPRINT = 58,
  JCR_SLIPSHEETPRINTTRAY = 59,
};

// Writes the line group of one code. extra points to the copies count (int,
// code 15), a double (codes 30, 40, 41), the paper name (char text, 37) or an
// int (38); null otherwise. S_OK when the group reached the stream; E_FAIL
// when nothing was written (no stream, an undefined code or value, an empty
// user code or job ID) or the stream refused it.
HRESULT jcrWriteCommand(DALHANDLE settings, IPrintWriteStream* stream, int code, int value, const void* extra);

// Formats into a zero-filled buffer growing by 256 bytes until the text fits,
// and writes the text without its terminator. True when written.
bool jcrFormatAlloc(IPrintWriteStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Filters a user text in place, reading at most length bytes: removes every
// universal exit, every control character but the tab, and the double quote.
// The result is always terminated within length bytes (length > 0).
void jcrFilterUserString(char* text, size_t length);

// The job-type lines of item 38. Always 0.
HRESULT jcrWriteJobTypeCommands(DALHANDLE settings, IPrintWriteStream* stream);

struct JcrPrintInfo {
  DWORD duplex;         // 1 when two-sided
  DWORD pagesPerSheet;  // 1, 2, 4, 6, 8, 9 or 16
  DWORD booklet;        // 1 when booklet layout
  DWORD scaling;        // percent; 100 when absent
  DWORD slipSheet;      // 1 when slip sheets are on
};

// "@PJL SET PRINTINFO = ..." from the record. 0, or E_FAIL for a missing
// argument or a failed write.
HRESULT jcrWritePrintInfo(IPrintWriteStream* stream, const JcrPrintInfo* info);

// The end-of-job flag-file step for a job type other than normal; in the
// output filter it writes no PJL and touches no file. Always 0.
HRESULT jcrUpdateFlagFile(DALHANDLE settings, IPrintWriteStream* stream);

// Three-letter emulation codes of code 46 for values 20 and 22-29, in the
// option order of the after-job emulation setting (index 0 is value 20).
extern const char* const kJcrEmulationCodes[9];
