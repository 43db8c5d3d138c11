/*
 * Runs the spooler calls against a throwaway printer folder on disk: printer data, the driver
 * directory, printer and driver records, and jobs whose status follows a script. A test first
 * builds a PrinterFolder, which registers the printer that Open then names, and closes its handles
 * before the folder's destructor removes the printers and the files. Records come back in one
 * caller buffer, fixed struct first and strings behind it, so a pointer read from a record lasts
 * until the buffer is filled again. Job scripts advance by one step with a GetJobW call, so the
 * order and number of those calls is part of what is tested.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spooler.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// The folder must outlive the handles a test opens, so it is declared first in the test and
// destroyed last.
struct PrinterFolder {
  std::string path;
  PrinterFolder() {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array. It
    // returns a pointer into that array, which is copied into path before the array goes away.
    char tmpl[] = "/tmp/kesh-printer-XXXXXX";
    path = mkdtemp(tmpl);
    mkdir((path + "/3").c_str(), 0755);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the printer is added below.
    std::ofstream(path + "/driver.txt") << "Name=Kesh Colour Laser\nDriverPath=mxdwdrv.dll\nDataFile=kesh.gpd\n"
                                           "ConfigFile=keshpanel.dll\nDependentFiles=keshraster.dll;kmwsres.dll\n";
    // Tabs separate name, type and value.
    std::ofstream(path + "/printer-data.txt") << "LEFPaperTrays\tREG_DWORD\t0x00000005\nModel\tREG_SZ\tC-5000\n";
    KeshSpoolerRemovePrinters();
    EXPECT_TRUE(KeshSpoolerAddPrinter(u"Kesh C5000", path.c_str()));
  }
  ~PrinterFolder() {
    KeshSpoolerRemovePrinters();
    std::system(("rm -rf '" + path + "'").c_str());
  }
};

// A failed open is recorded with EXPECT_TRUE, because the ASSERT macros cannot be used in a
// function that returns a value; the caller then gets whatever h holds.
HANDLE Open(DWORD access) {
  PRINTER_DEFAULTSW d{nullptr, nullptr, access};
  HANDLE h = nullptr;
  WCHAR name[] = u"Kesh C5000";
  EXPECT_TRUE(OpenPrinterW(name, &h, &d));
  return h;
}

TEST(Spooler, PrinterDataTable) {
  PrinterFolder folder;
  HANDLE user = Open(PRINTER_ACCESS_USE), admin = Open(PRINTER_ALL_ACCESS);
  // The needed field counts bytes with the terminator: "C-5000" is 6 characters, so (6 + 1) * 2 =
  // 14. It is also reported when the buffer is too small, while type is compared on success alone.
  struct Case {
    const char16_t* name;
    DWORD bufferBytes;
    DWORD error;
    DWORD type;
    DWORD needed;
  } cases[] = {
      {u"LEFPaperTrays", 4, 0, REG_DWORD, 4},
      {u"lefpapertrays", 4, 0, REG_DWORD, 4},  // names are not case-sensitive
      {u"Model", 64, 0, REG_SZ, 14},
      {u"Model", 4, ERROR_MORE_DATA, REG_SZ, 14},
      {u"PaperSizeTray3", 4, ERROR_FILE_NOT_FOUND, 0, 0},
  };
  for (const Case& c : cases) {
    BYTE buf[64] = {};
    // Starting at 99 shows that the call itself writes 0 for a name that does not exist.
    DWORD type = 0, needed = 99;
    std::u16string name = c.name;
    EXPECT_EQ(GetPrinterDataW(user, name.data(), &type, buf, c.bufferBytes, &needed), c.error)
        << KeshUtf8FromWide(c.name);
    EXPECT_EQ(needed, c.needed) << KeshUtf8FromWide(c.name);
    if (c.error == 0) {
      EXPECT_EQ(type, c.type);
    }
    if (c.error == 0 && c.type == REG_DWORD) {
      EXPECT_EQ(*reinterpret_cast<DWORD*>(buf), 5u);
    }
  }
  DWORD v = 0x80000010;
  WCHAR tray[] = u"PaperSizeTray3";
  // The right to write belongs to the handle: the same call is refused on the one opened for use
  // and accepted on the one opened with full access.
  EXPECT_EQ(SetPrinterDataW(user, tray, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetPrinterDataW(admin, tray, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  // Written by another process, read here.
  pid_t child = fork();
  // After fork the two processes share no ordinary memory, so the value set here has to reach the
  // parent through something outside both, and the child registers the same folder again for
  // itself.
  if (child == 0) {
    KeshSpoolerRemovePrinters();
    KeshSpoolerAddPrinter(u"Kesh C5000", folder.path.c_str());
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    WCHAR name[] = u"Kesh C5000", value[] = u"DocUiHideFlags";
    DWORD one = 1;
    // _exit skips destructors. A normal return would run ~PrinterFolder in the child and delete
    // the folder the parent still reads.
    _exit(OpenPrinterW(name, &h, &d) && SetPrinterDataW(h, value, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A status of 0 means a normal exit with code 0; a crash or a failed step in the child gives
  // something else.
  ASSERT_EQ(status, 0);
  DWORD got = 0, type = 0, needed = 0;
  WCHAR flags[] = u"DocUiHideFlags";
  // This handle was opened before the child wrote, so a copy of the data taken at open time would
  // fail here.
  EXPECT_EQ(GetPrinterDataW(user, flags, &type, reinterpret_cast<BYTE*>(&got), 4, &needed), 0u);
  EXPECT_EQ(got, 1u);
  // The parent's own earlier value must survive the child's write to another name.
  EXPECT_EQ(GetPrinterDataW(user, tray, &type, reinterpret_cast<BYTE*>(&got), 4, &needed), 0u);
  EXPECT_EQ(got, 0x80000010u);
  ClosePrinter(user);
  ClosePrinter(admin);
}

TEST(Spooler, OpeningAndRecords) {
  PrinterFolder folder;
  HANDLE h = nullptr;
  WCHAR unknown[] = u"No Such Printer";
  EXPECT_FALSE(OpenPrinterW(unknown, &h, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  h = Open(PRINTER_ACCESS_USE);

  DWORD needed = 0;
  // The size query: with no buffer the call fails but still stores the byte count, which sizes the
  // vector for the second call.
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> dir(needed);
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, dir.data(), needed, &needed));
  char real[PATH_MAX];
  // realpath resolves links in the temporary path, as the expected directory is the resolved one.
  // It also fills real, which the checks below use again.
  EXPECT_EQ(KeshUtf8FromWide(reinterpret_cast<LPCWSTR>(dir.data())), realpath(folder.path.c_str(), real));
  char dirA[PATH_MAX];
  ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dirA), sizeof dirA, &needed));
  EXPECT_STREQ(dirA, real);

  std::vector<BYTE> buf(4096);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), DWORD(buf.size()), &needed));
  auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  EXPECT_EQ(std::u16string(pi->pPrinterName), u"Kesh C5000");
  EXPECT_EQ(std::u16string(pi->pDriverName), u"Kesh Colour Laser");
  // The string must lie behind the struct and within the bytes reported as needed, so one buffer
  // carries the whole record.
  EXPECT_GE(reinterpret_cast<BYTE*>(pi->pPrinterName), buf.data() + sizeof(PRINTER_INFO_2W));
  EXPECT_LT(reinterpret_cast<BYTE*>(pi->pPrinterName), buf.data() + needed);

  // This overwrites buf, so pi must not be read from here on.
  ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 3, buf.data(), DWORD(buf.size()), &needed));
  auto* di = reinterpret_cast<DRIVER_INFO_3W*>(buf.data());
  EXPECT_EQ(KeshUtf8FromWide(di->pConfigFile), std::string(real) + "/3/keshpanel.dll");
  EXPECT_EQ(KeshUtf8FromWide(di->pDependentFiles), std::string(real) + "/3/keshraster.dll");
  // The dependent files are a list of strings, each with its own terminator, and one more null
  // ends the list. Skipping the first string and its terminator gives the second, and the
  // character after the second's terminator must be 0.
  LPCWSTR second = di->pDependentFiles + lstrlenW(di->pDependentFiles) + 1;
  EXPECT_EQ(KeshUtf8FromWide(second), std::string(real) + "/3/kmwsres.dll");
  EXPECT_EQ(second[lstrlenW(second) + 1], 0);
  ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 2, buf.data(), DWORD(buf.size()), &needed));
  EXPECT_EQ(KeshUtf8FromWide(reinterpret_cast<DRIVER_INFO_2W*>(buf.data())->pDataFile), std::string(real) + "/3/kesh.gpd");
  EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 5, buf.data(), DWORD(buf.size()), &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  ClosePrinter(h);
  EXPECT_FALSE(ClosePrinter(h));
}

TEST(Spooler, JobsAndStatusScripts) {
  PrinterFolder folder;
  HANDLE h = Open(PRINTER_ACCESS_USE);
  KeshSpoolerAddJob(u"Kesh C5000", 17, u"Quarterly report.xps", u"alice");
  DWORD needed = 0;
  EXPECT_FALSE(GetJobW(h, 17, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Larger than the struct, because the document and other strings follow it.
  EXPECT_GT(needed, sizeof(JOB_INFO_2W));
  std::vector<BYTE> buf(16384);
  ASSERT_TRUE(GetJobW(h, 17, 2, buf.data(), 16384, &needed));
  auto* job = reinterpret_cast<JOB_INFO_2W*>(buf.data());
  EXPECT_EQ(std::u16string(job->pDocument), u"Quarterly report.xps");
  EXPECT_EQ(job->JobId, 17u);
  EXPECT_EQ(job->Status, 0u);
  EXPECT_FALSE(GetJobW(h, 18, 2, buf.data(), 16384, &needed));

  std::vector<KeshJobStatusStep> script;
  std::string error;
  ASSERT_TRUE(KeshParseJobStatusScript("paused,paused,deleting", &script, &error));
  KeshSpoolerSetJobScript(u"Kesh C5000", 17, script);
  // Three steps are read four times: a read takes one step, and the last step stays in force once
  // the script has run out.
  for (DWORD expected : {JOB_STATUS_PAUSED, JOB_STATUS_PAUSED, JOB_STATUS_DELETING, JOB_STATUS_DELETING}) {
    ASSERT_TRUE(GetJobW(h, 17, 2, buf.data(), 16384, &needed));
    EXPECT_EQ(reinterpret_cast<JOB_INFO_2W*>(buf.data())->Status, expected);
  }
  // Parsing replaces what script held before; were the steps appended, the second read below would
  // still find a paused step and succeed. The rpc step makes the call itself fail, and as the last
  // step it goes on failing.
  ASSERT_TRUE(KeshParseJobStatusScript("printing,rpc", &script, &error));
  KeshSpoolerSetJobScript(u"Kesh C5000", 17, script);
  EXPECT_TRUE(GetJobW(h, 17, 2, buf.data(), 16384, &needed));
  EXPECT_FALSE(GetJobW(h, 17, 2, buf.data(), 16384, &needed));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_FALSE(GetJobW(h, 17, 2, buf.data(), 16384, &needed));
  EXPECT_FALSE(KeshParseJobStatusScript("paused,sleepy", &script, &error));
  EXPECT_EQ(error, "unknown job status 'sleepy'");
  // A status set directly ends the script, including its lasting failure.
  KeshSpoolerSetJobStatus(u"Kesh C5000", 17, JOB_STATUS_DELETING);
  ASSERT_TRUE(GetJobW(h, 17, 2, buf.data(), 16384, &needed));
  EXPECT_EQ(reinterpret_cast<JOB_INFO_2W*>(buf.data())->Status, JOB_STATUS_DELETING);
  ClosePrinter(h);
}

}  // namespace
