/*
 * Plays the part of a print spooler inside the process, with each printer backed by a folder of
 * text files and its jobs held in memory. The Kesh functions fill a shared table of printers, and
 * the Windows-style calls answer from that table and from the files. Opening a printer copies its
 * name and folder into a handle; later calls read the files through the handle and return to the
 * table for jobs. One mutex guards the table, the jobs and the current folder. Most answers are
 * built aside and then packed with their strings into the caller's buffer, after a size check that
 * reports the bytes needed.
 */
#include "platform/spooler.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/handle.h"
#include "platform/portmon.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// What GetJobW reports comes from status when fixed is set, otherwise from the script. With
// neither, the status is 0.
struct Job {
  std::u16string document, user;
  std::vector<KeshJobStatusStep> script;
  // Index of the step the next read reports. It stops at the script's size, after which the last
  // step repeats.
  size_t next = 0;
  DWORD status = 0;
  bool fixed = false;  // KeshSpoolerSetJobStatus replaced the script
};

struct Printer {
  std::u16string name;
  std::string folder;
  std::map<DWORD, Job> jobs;
};

// The mutex covers all the other members. A Printer pointer taken from the vector holds only while
// the lock is held and no printer is added or removed.
struct Spooler {
  std::mutex lock;
  std::vector<Printer> printers;
  std::string current;  // folder of the current printer
};

// The object is created on first use and not deleted, so calls made while the process exits still
// find it.
Spooler& Sp() {
  static Spooler* s = new Spooler;
  return *s;
}

// The caller must hold the lock. Names are compared without regard to case, and a null name finds
// nothing.
Printer* FindPrinter(Spooler& s, LPCWSTR name) {
  if (!name) return nullptr;
  for (Printer& p : s.printers)
    if (lstrcmpiW(p.name.c_str(), name) == 0) return &p;
  return nullptr;
}

// Name and folder are copies, so the handle can still reach the files after its printer has left
// the table. Job lookups search the table again by name.
struct PrinterHandle : KeshHandleObject {
  std::u16string name;
  std::string folder;
  DWORD access;
};

PrinterHandle* HandleOf(HANDLE h) { return KeshHandleGet<PrinterHandle>(h); }

// ---- printer data file ----

struct Value {
  std::string name;  // UTF-8
  DWORD type;
  std::string bytes;  // the value's bytes as the API hands them out
};

// Tabs and line breaks separate the fields and lines of the data file, so they may not appear raw
// in a name or text. The backslash is doubled so that Unescape can tell it from an escape.
std::string Escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '\\': o += "\\\\"; break;
      case '\t': o += "\\t"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      default: o += c;
    }
  }
  return o;
}

// Reverses Escape. A backslash before any other character yields that character, and a lone one at
// the end of the text is kept.
std::string Unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      o += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      o += s[i];
    }
  }
  return o;
}

std::string Hex(const std::string& b) {
  static const char k[] = "0123456789abcdef";
  std::string o;
  // The unsigned type matters: a signed char above 127 would give a negative index into the
  // digits. Byte 0x0A becomes "0a".
  for (unsigned char c : b) {
    o += k[c >> 4];
    o += k[c & 15];
  }
  return o;
}

// Empty text is valid and gives no bytes. An odd length or a pair such as "0g" is refused, and
// after a bad pair the output holds the bytes read so far.
bool Unhex(const std::string& h, std::string* out) {
  if (h.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < h.size(); i += 2) {
    char* end = nullptr;
    std::string two = h.substr(i, 2);
    long v = std::strtol(two.c_str(), &end, 16);
    if (*end) return false;
    out->push_back(char(v));
  }
  return true;
}

std::string DataPath(const std::string& folder) { return folder + "/printer-data.txt"; }

// A missing file gives an empty list. Lines without two tabs, and lines whose hex does not parse,
// are skipped without failing the read.
std::vector<Value> ReadValues(const std::string& folder) {
  std::vector<Value> values;
  std::ifstream in(DataPath(folder), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The name ends at the first tab and the type at the second; the rest is the value. For a
    // value named Tray of type REG_DWORD, a is 4 and b is 14, so the type is the 9 characters from
    // position 5.
    size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    Value v;
    v.name = Unescape(line.substr(0, a));
    std::string type = line.substr(a + 1, b - a - 1), text = line.substr(b + 1);
    if (type == "REG_DWORD") {
      // Base 0 takes decimal, 0x hexadecimal and octal with a leading zero. Text that is not a
      // number gives 0.
      DWORD d = DWORD(std::strtoul(text.c_str(), nullptr, 0));
      v.type = REG_DWORD;
      v.bytes.assign(reinterpret_cast<const char*>(&d), 4);
    } else if (type == "REG_SZ") {
      // The escapes are undone before widening, and the terminator is then counted in the value:
      // "A4" becomes 3 units, or 6 bytes.
      std::u16string w = KeshWideFromUtf8(Unescape(text));
      w.push_back(0);
      v.type = REG_SZ;
      v.bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    } else {
      // A type other than the named ones is stored as its number, with the bytes in hex.
      v.type = type == "REG_BINARY" ? REG_BINARY : DWORD(std::strtoul(type.c_str(), nullptr, 0));
      if (!Unhex(text, &v.bytes)) continue;
    }
    values.push_back(v);
  }
  return values;
}

// Replaces the whole file, so comment lines added by hand are lost at the next write. A REG_DWORD
// that is not 4 bytes long, or a REG_SZ of odd length, goes out in hex under its type number, and
// ReadValues restores the same type and bytes.
bool WriteValues(const std::string& folder, const std::vector<Value>& values) {
  std::ostringstream o;
  o << "# printer data: name, type, value (one a line)\n";
  for (const Value& v : values) {
    o << Escape(v.name) << '\t';
    if (v.type == REG_DWORD && v.bytes.size() == 4) {
      DWORD d;
      std::memcpy(&d, v.bytes.data(), 4);
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%08X", d);
      o << "REG_DWORD\t" << buf << '\n';
    } else if (v.type == REG_SZ && v.bytes.size() % 2 == 0) {
      // Trailing zeros are dropped here and ReadValues appends one. A string stored with no
      // terminator or with several therefore comes back with exactly one.
      std::u16string w(reinterpret_cast<const char16_t*>(v.bytes.data()), v.bytes.size() / 2);
      while (!w.empty() && w.back() == 0) w.pop_back();
      o << "REG_SZ\t" << Escape(KeshUtf8FromWide(w)) << '\n';
    } else {
      o << (v.type == REG_BINARY ? std::string("REG_BINARY") : std::to_string(v.type)) << '\t' << Hex(v.bytes) << '\n';
    }
  }
  // The temporary file lies in the same folder so that rename can replace the old file in one
  // step. The process id keeps two processes from writing the same temporary file.
  std::string tmp = DataPath(folder) + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << o.str();
    // Flushing before the test brings out write errors such as a full disk while the old file is
    // still in place.
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), DataPath(folder).c_str()) == 0;
}

// ---- driver description ----

std::map<std::string, std::string> ReadDriver(const std::string& folder) {
  // A missing file gives an empty map. The split is at the first '=', so a value may contain more
  // of them; a repeated key keeps its last value, and blanks are not trimmed.
  std::map<std::string, std::string> d;
  std::ifstream in(folder + "/driver.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    d[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return d;
}

// Lays out a record followed by its strings in the caller's buffer.
template <class Char>
class Packer {
 public:
  // The size starts with the record itself. Where the strings begin is set apart from it, through
  // SetRecordEnd.
  explicit Packer(size_t recordSize) : size_(recordSize) {}
  // Registers a string (null stays null); the field is set by Write.
  void Add(Char** field, const std::basic_string<Char>* text) {
    // Both pointers are kept until Write, so the field and the text must stay alive and must not
    // move in between.
    items_.push_back({field, text});
    if (text) size_ += (text->size() + 1) * sizeof(Char);
  }
  // Rounds up to a multiple of 8, so 101 bytes are reported as 104.
  DWORD Size() const { return DWORD((size_ + 7) & ~size_t(7)); }
  // Places the strings one after another in the order they were added and points the fields at
  // them. The buffer must already be known to hold Size() bytes; the record is not copied here.
  void Write(BYTE* buffer) {
    BYTE* p = buffer + recordEnd_;
    for (auto& it : items_) {
      if (!it.text) {
        *it.field = nullptr;
        continue;
      }
      // Copying by size keeps zeros inside the text, which the lists of dependent files rely on.
      std::memcpy(p, it.text->c_str(), (it.text->size() + 1) * sizeof(Char));
      *it.field = reinterpret_cast<Char*>(p);
      p += (it.text->size() + 1) * sizeof(Char);
    }
  }
  void SetRecordEnd(size_t n) { recordEnd_ = n; }

 private:
  struct Item {
    Char** field;
    const std::basic_string<Char>* text;
  };
  size_t size_;
  size_t recordEnd_ = 0;
  std::vector<Item> items_;
};

// Common tail of the Get* calls: size check, then the record and its strings.
template <class Record, class Char = WCHAR, class Fill>
BOOL Answer(LPBYTE buffer, DWORD bytes, LPDWORD needed, Fill fill) {
  // Fields point into the caller's buffer; build the record on the side first.
  Record record{};
  Packer<Char> packer(sizeof(Record));
  packer.SetRecordEnd(sizeof(Record));
  std::deque<std::basic_string<Char>> keep;  // stable addresses for the packer
  // This runs for size queries too, since the size depends on the strings it adds.
  fill(record, packer, keep);
  DWORD need = packer.Size();
  if (needed) *needed = need;
  if (!buffer || bytes < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  packer.Write(buffer);  // sets the record's string fields to their places in buffer
  // The record is copied last because Write has just filled in its string fields. Copied earlier,
  // it would give the caller null pointers.
  std::memcpy(buffer, &record, sizeof(Record));
  return TRUE;
}

std::u16string W(const std::string& s) { return KeshWideFromUtf8(s); }

}  // namespace

BOOL KeshSpoolerAddPrinter(LPCWSTR name, const char* folder) {
  struct stat st;
  if (!folder || ::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  char real[PATH_MAX];
  // The resolved path keeps the printer working if the process later changes its directory. If it
  // cannot be resolved, the folder is used as given.
  std::string dir = realpath(folder, real) ? real : folder;
  // Without a name the printer takes the last part of its path: "/srv/Office" becomes "Office".
  std::u16string n = name ? std::u16string(name) : W(dir.substr(dir.find_last_of('/') + 1));
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  // A name already in the table gets the new folder and keeps its jobs.
  if (Printer* p = FindPrinter(s, n.c_str()))
    p->folder = dir;
  else
    s.printers.push_back({n, dir, {}});
  // The printer added or updated last is the one whose folder the driver directory calls report.
  s.current = dir;
  return TRUE;
}

void KeshSpoolerRemovePrinters() {
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  s.printers.clear();
  s.current.clear();
}

BOOL KeshSpoolerRemovePrinter(LPCWSTR name) {
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  Printer* p = FindPrinter(s, name);
  if (!p) return FALSE;
  // This must be read before the erase, after which p no longer points to this printer.
  bool wasCurrent = p->folder == s.current;
  s.printers.erase(s.printers.begin() + (p - s.printers.data()));
  // The last printer left in the list takes over as the current one.
  if (wasCurrent) s.current = s.printers.empty() ? std::string() : s.printers.back().folder;
  return TRUE;
}

// Takes a comma-separated list of words and numbers, matched exactly and in order.
// "printing,0x10,rpc" gives two statuses and then a step that makes GetJobW fail. Empty text gives
// no steps and succeeds, and after a bad item the steps before it remain in the vector.
bool KeshParseJobStatusScript(const std::string& text, std::vector<KeshJobStatusStep>* steps, std::string* error) {
  steps->clear();
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == "paused")
      steps->push_back({JOB_STATUS_PAUSED, 0});
    else if (item == "deleting")
      steps->push_back({JOB_STATUS_DELETING, 0});
    else if (item == "restart")
      steps->push_back({JOB_STATUS_RESTART, 0});
    else if (item == "printing")
      steps->push_back({JOB_STATUS_PRINTING, 0});
    else if (item == "rpc" || item == "1722")
      steps->push_back({0, RPC_S_SERVER_UNAVAILABLE});
    else {
      // The number 1722 does not get this far: the test above has already turned it into an error
      // step, not a status.
      char* end = nullptr;
      unsigned long v = std::strtoul(item.c_str(), &end, 0);
      // An empty item, as in "paused,,printing", needs its own test because strtoul stops at the
      // terminator and would pass it as 0.
      if (item.empty() || *end) {
        if (error) *error = "unknown job status '" + item + "'";
        return false;
      }
      steps->push_back({DWORD(v), 0});
    }
  }
  return true;
}

void KeshSpoolerAddJob(LPCWSTR printerName, DWORD jobId, LPCWSTR documentName, LPCWSTR userName) {
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  Printer* p = FindPrinter(s, printerName);
  // An unknown printer is ignored without a report.
  if (!p) return;
  // A new id creates the job. For an id already present the script and status stay and just the
  // two texts change.
  Job& j = p->jobs[jobId];
  j.document = documentName ? documentName : u"";
  j.user = userName ? userName : u"";
}

// Starts the job over at the first step and lifts a status set by KeshSpoolerSetJobStatus. The job
// is created if the id is new.
void KeshSpoolerSetJobScript(LPCWSTR printerName, DWORD jobId, const std::vector<KeshJobStatusStep>& steps) {
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Printer* p = FindPrinter(s, printerName)) {
    Job& j = p->jobs[jobId];
    j.script = steps;
    j.next = 0;
    j.fixed = false;
  }
}

// Pins the status: GetJobW reports it and leaves the script alone until KeshSpoolerSetJobScript is
// called.
void KeshSpoolerSetJobStatus(LPCWSTR printerName, DWORD jobId, DWORD status) {
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Printer* p = FindPrinter(s, printerName)) {
    Job& j = p->jobs[jobId];
    j.status = status;
    j.fixed = true;
  }
}

std::vector<std::string> KeshSpoolerFolders() {
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  std::vector<std::string> folders;
  for (const Printer& p : s.printers) folders.push_back(p.folder);
  return folders;
}

BOOL OpenPrinterW(LPWSTR printerName, HANDLE* printer, PRINTER_DEFAULTSW* defaults) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  BOOL opened = FALSE;
  // The port monitor sees the name first. If it takes the name, its own result is returned and the
  // printer table is not searched.
  if (KeshXcvOpen(printerName, printer, &opened)) return opened;
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  Printer* p = FindPrinter(s, printerName);
  if (!p) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  auto* h = new PrinterHandle;
  h->name = p->name;
  h->folder = p->folder;
  // Access is recorded here and tested in SetPrinterDataW. Without defaults the handle gets plain
  // use, which does not allow writing printer data.
  h->access = defaults ? defaults->DesiredAccess : PRINTER_ACCESS_USE;
  *printer = KeshHandleAdd(h);
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  if (KeshXcvClose(printer)) return TRUE;
  // This test keeps handles that do not belong to a printer from being closed through this call.
  if (!HandleOf(printer)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(printer);
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed) {
  PrinterHandle* h = HandleOf(printer);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Reads the driver file before the lock is taken, so slow file access does not hold up other
  // callers.
  auto driver = ReadDriver(h->folder);
  DWORD jobs = 0;
  {
    Spooler& s = Sp();
    std::lock_guard<std::mutex> hold(s.lock);
    // The printer may have been removed since it was opened; the job count is then 0 and the call
    // goes on.
    if (Printer* p = FindPrinter(s, h->name.c_str())) jobs = DWORD(p->jobs.size());
  }
  return Answer<PRINTER_INFO_2W>(buffer, bytes, needed, [&](PRINTER_INFO_2W& r, Packer<WCHAR>& pk, std::deque<std::u16string>& keep) {
    keep.push_back(h->name);
    pk.Add(&r.pPrinterName, &keep.back());
    KeshPortConfig port;
    // The port name comes from the folder's port configuration, with a fixed name when that cannot
    // be read or has none.
    keep.push_back(KeshReadPortConfig(h->folder, &port) && !port.name.empty() ? port.name : u"KESH:");
    pk.Add(&r.pPortName, &keep.back());
    // A key missing from the map gives an empty string, so the field points to empty text and is
    // not null.
    keep.push_back(W(driver["Name"]));
    pk.Add(&r.pDriverName, &keep.back());
    keep.push_back(u"winprint");
    pk.Add(&r.pPrintProcessor, &keep.back());
    keep.push_back(u"RAW");
    pk.Add(&r.pDatatype, &keep.back());
    r.Priority = r.DefaultPriority = 1;
    r.cJobs = jobs;
  });
}

// Returns its error code directly and does not set the last error. The file is read on each call,
// so changes made by other processes are seen.
DWORD GetPrinterDataW(HANDLE printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD bytes, LPDWORD needed) {
  PrinterHandle* h = HandleOf(printer);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!valueName || !needed) return ERROR_INVALID_PARAMETER;
  std::string name = KeshUtf8FromWide(valueName);
  for (const Value& v : ReadValues(h->folder)) {
    if (lstrcmpiW(W(v.name).c_str(), valueName) != 0) continue;
    if (type) *type = v.type;
    *needed = DWORD(v.bytes.size());
    // Type and size are already set at this point, so a caller can ask with a null buffer and then
    // allocate.
    if (!data || bytes < v.bytes.size()) return ERROR_MORE_DATA;
    std::memcpy(data, v.bytes.data(), v.bytes.size());
    return ERROR_SUCCESS;
  }
  *needed = 0;
  return ERROR_FILE_NOT_FOUND;
}

DWORD SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, LPBYTE data, DWORD bytes) {
  PrinterHandle* h = HandleOf(printer);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  // Null data is accepted for an empty value, but a REG_DWORD must be exactly 4 bytes.
  if (!valueName || (!data && bytes) || (type == REG_DWORD && bytes != 4)) return ERROR_INVALID_PARAMETER;
  // One writer at a time across processes; readers see the old or the new file.
  int lockFd = ::open((h->folder + "/printer-data.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // The lock has a file of its own because WriteValues renames a new file over the data file. A
  // lock on the data file would stay with the one replaced.
  if (lockFd < 0) return ERROR_ACCESS_DENIED;
  ::flock(lockFd, LOCK_EX);
  // The read has to happen under the lock. Otherwise a value written by another process between
  // this read and the rename would be lost.
  std::vector<Value> values = ReadValues(h->folder);
  Value nv{KeshUtf8FromWide(valueName), type, std::string(reinterpret_cast<const char*>(data), bytes)};
  bool replaced = false;
  for (Value& v : values)
    if (lstrcmpiW(W(v.name).c_str(), valueName) == 0) {
      // The name keeps the spelling it was first stored with, even if the caller writes it in
      // another case.
      nv.name = v.name;
      v = nv;
      replaced = true;
    }
  if (!replaced) values.push_back(nv);
  bool ok = WriteValues(h->folder, values);
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  return ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

namespace {

// The driver description with full paths, in UTF-8.
struct DriverFiles {
  std::string name, environment, driverPath, dataFile, configFile, helpFile, dataType;
  std::vector<std::string> dependent;
  DWORD version;
};

DriverFiles ReadDriverFiles(const std::string& folder) {
  auto d = ReadDriver(folder);
  auto path = [&](const std::string& f) -> std::string {
    // An empty entry stays empty and does not turn into the folder's path. With folder "/p",
    // "a.dll" becomes "/p/3/a.dll", while a path starting with a slash is kept.
    if (f.empty()) return "";
    return f[0] == '/' ? f : folder + "/3/" + f;
  };
  DriverFiles r;
  r.name = d["Name"];
  // The default stands in for a missing key; an entry that is present but empty stays empty.
  r.environment = d.count("Environment") ? d["Environment"] : "Windows x64";
  r.driverPath = path(d["DriverPath"]);
  r.dataFile = path(d["DataFile"]);
  r.configFile = path(d["ConfigFile"]);
  r.helpFile = path(d["HelpFile"]);
  r.dataType = d["DefaultDataType"];
  std::stringstream in(d["DependentFiles"]);
  std::string f;
  while (std::getline(in, f, ';'))
    if (!f.empty()) r.dependent.push_back(path(f));
  // A missing Version means 3, but one that is present and not a number gives 0.
  r.version = d.count("Version") ? DWORD(std::strtoul(d["Version"].c_str(), nullptr, 0)) : 3;
  return r;
}

template <class Record, class Filler>
BOOL AnswerDriverW(const DriverFiles& f, LPBYTE buffer, DWORD bytes, LPDWORD needed, Filler more) {
  // These strings are locals of this function because the packer keeps pointers to them until
  // Answer has written the buffer.
  std::u16string name = W(f.name), env = W(f.environment), driverPath = W(f.driverPath), dataFile = W(f.dataFile),
                 config = W(f.configFile);
  return Answer<Record>(buffer, bytes, needed, [&](Record& r, Packer<WCHAR>& pk, std::deque<std::u16string>& keep) {
    r.cVersion = f.version;
    pk.Add(&r.pName, &name);
    pk.Add(&r.pEnvironment, &env);
    pk.Add(&r.pDriverPath, &driverPath);
    pk.Add(&r.pDataFile, &dataFile);
    pk.Add(&r.pConfigFile, &config);
    // The callback adds what a higher level has beyond level 2, so its strings follow the common
    // ones in the buffer.
    more(r, pk, keep);
  });
}

// The fields levels 3 and 4 add to level 2.
template <class Record>
void AddLevel3(const DriverFiles& f, Record& r, Packer<WCHAR>& pk, std::deque<std::u16string>& keep) {
  keep.push_back(W(f.helpFile));
  pk.Add(&r.pHelpFile, &keep.back());
  // The names form one text with zeros between them. Files a and b give a, 0, b, 0, 0; with no
  // files a single 0 remains, so the field points to an empty list and is not null.
  std::u16string deps;
  for (const std::string& d : f.dependent) {
    deps += W(d);
    deps.push_back(0);
  }
  deps.push_back(0);  // the packer adds the final terminator
  keep.push_back(deps);
  pk.Add(&r.pDependentFiles, &keep.back());
  pk.Add(&r.pMonitorName, nullptr);
  keep.push_back(W(f.dataType));
  pk.Add(&r.pDefaultDataType, &keep.back());
}

}  // namespace

// The environment argument is ignored: the record carries the one from the driver file.
BOOL GetPrinterDriverW(HANDLE printer, LPWSTR, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed) {
  PrinterHandle* h = HandleOf(printer);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DriverFiles f = ReadDriverFiles(h->folder);
  // Level 2 has no fields beyond the common ones.
  auto none = [](auto&, Packer<WCHAR>&, std::deque<std::u16string>&) {};
  switch (level) {
    case 2:
      return AnswerDriverW<DRIVER_INFO_2W>(f, buffer, bytes, needed, none);
    case 3:
      return AnswerDriverW<DRIVER_INFO_3W>(f, buffer, bytes, needed,
                                           [&](DRIVER_INFO_3W& r, Packer<WCHAR>& pk, std::deque<std::u16string>& keep) {
                                             AddLevel3(f, r, pk, keep);
                                           });
    case 4:
      return AnswerDriverW<DRIVER_INFO_4W>(f, buffer, bytes, needed,
                                           [&](DRIVER_INFO_4W& r, Packer<WCHAR>& pk, std::deque<std::u16string>& keep) {
                                             AddLevel3(f, r, pk, keep);
                                             pk.Add(&r.pszzPreviousNames, nullptr);
                                           });
  }
  SetLastError(ERROR_INVALID_LEVEL);
  return FALSE;
}

BOOL GetPrinterDriverA(HANDLE printer, LPSTR, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed) {
  PrinterHandle* h = HandleOf(printer);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (level != 2 && level != 6) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // The ANSI code page is UTF-8, so the texts pass as they are.
  static_assert(kKeshAnsiCodePage == CP_UTF8);
  DriverFiles f = ReadDriverFiles(h->folder);
  // Shared by both levels. The packer points straight at the strings in f, which outlive the call
  // to Answer.
  auto level2 = [&](auto& r, Packer<char>& pk) {
    r.cVersion = f.version;
    pk.Add(&r.pName, &f.name);
    pk.Add(&r.pEnvironment, &f.environment);
    pk.Add(&r.pDriverPath, &f.driverPath);
    pk.Add(&r.pDataFile, &f.dataFile);
    pk.Add(&r.pConfigFile, &f.configFile);
  };
  if (level == 2)
    return Answer<DRIVER_INFO_2A, char>(buffer, bytes, needed,
                                        [&](DRIVER_INFO_2A& r, Packer<char>& pk, std::deque<std::string>&) {
                                          level2(r, pk);
                                        });
  // Declared outside the lambda because the packer reads it after the lambda has returned.
  std::string dependent;
  for (const std::string& d : f.dependent) dependent += d + '\0';
  dependent += '\0';  // the packer adds the final terminator
  return Answer<DRIVER_INFO_6A, char>(buffer, bytes, needed,
                                      [&](DRIVER_INFO_6A& r, Packer<char>& pk, std::deque<std::string>&) {
                                        level2(r, pk);
                                        pk.Add(&r.pHelpFile, &f.helpFile);
                                        pk.Add(&r.pDependentFiles, &dependent);
                                        pk.Add(&r.pMonitorName, nullptr);
                                        pk.Add(&r.pDefaultDataType, &f.dataType);
                                        pk.Add(&r.pszzPreviousNames, nullptr);
                                      });
}

// Goes through OpenPrinterW, so port monitor names and error codes work the same way. Of the
// defaults, just the desired access is carried over.
BOOL OpenPrinterA(LPSTR printerName, HANDLE* printer, PRINTER_DEFAULTSA* defaults) {
  if (!printerName) return OpenPrinterW(nullptr, printer, nullptr);
  std::u16string name = W(printerName);
  PRINTER_DEFAULTSW wide{nullptr, nullptr, defaults ? defaults->DesiredAccess : PRINTER_ACCESS_USE};
  return OpenPrinterW(name.data(), printer, &wide);
}

namespace {
// Copies the current folder while the lock is held. False means that no printer is set up.
bool DriverDirectory(std::string* dir) {
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  *dir = s.current;
  return !dir->empty();
}
}  // namespace

BOOL GetPrinterDriverDirectoryW(LPWSTR, LPWSTR, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed) {
  std::string dir;
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!DriverDirectory(&dir)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::u16string w = W(dir);
  // The size is in bytes and includes the terminator: "/srv/p" needs 14 bytes here and 7 in the
  // narrow version.
  DWORD need = DWORD((w.size() + 1) * sizeof(WCHAR));
  if (needed) *needed = need;
  if (!buffer || bytes < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, w.c_str(), need);
  return TRUE;
}

BOOL GetPrinterDriverDirectoryA(LPSTR, LPSTR, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed) {
  std::string dir;
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!DriverDirectory(&dir)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  DWORD need = DWORD(dir.size() + 1);
  if (needed) *needed = need;
  if (!buffer || bytes < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, dir.c_str(), need);
  return TRUE;
}

// Reading a job can move its script forward, so repeated calls show a job that changes over time.
// The script step is chosen and the job copied under the lock, and the record is packed after the
// lock is released.
BOOL GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed) {
  PrinterHandle* h = HandleOf(printer);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  Job job;
  DWORD status = 0, error = 0;
  std::u16string printerName = h->name;
  {
    Spooler& s = Sp();
    std::lock_guard<std::mutex> hold(s.lock);
    Printer* p = FindPrinter(s, h->name.c_str());
    // Without a printer there is no map to search, so a blank iterator takes its place. The next
    // test looks at p first and does not compare it.
    auto it = p ? p->jobs.find(jobId) : decltype(p->jobs.end()){};
    if (!p || it == p->jobs.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Job& j = it->second;
    // A size query (no room for the record) does not use up a script step.
    bool query = !buffer || bytes < sizeof(JOB_INFO_2W);
    if (j.fixed) {
      status = j.status;
    } else if (!j.script.empty()) {
      // With the steps printing and paused, successive reads give printing, paused, paused and so
      // on.
      size_t at = j.next < j.script.size() ? j.next : j.script.size() - 1;
      status = j.script[at].status;
      error = j.script[at].error;
      if (!query && j.next < j.script.size()) ++j.next;
    }
    job = j;
  }
  // An error step wins over the size check, so a size query that meets one gets the error and no
  // size.
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  std::u16string machine = u"localhost", datatype = u"RAW", processor = u"winprint";
  return Answer<JOB_INFO_2W>(buffer, bytes, needed, [&](JOB_INFO_2W& r, Packer<WCHAR>& pk, std::deque<std::u16string>&) {
    r.JobId = jobId;
    pk.Add(&r.pPrinterName, &printerName);
    pk.Add(&r.pMachineName, &machine);
    pk.Add(&r.pUserName, &job.user);
    pk.Add(&r.pDocument, &job.document);
    pk.Add(&r.pDatatype, &datatype);
    pk.Add(&r.pPrintProcessor, &processor);
    r.Status = status;
    r.Priority = 1;
    // The submission time is the moment of this call, as no time is stored with the job.
    GetSystemTime(&r.Submitted);
  });
}

// ---- printer folder set-up and capabilities ----

bool KeshSpoolerPrinterFolder(LPCWSTR name, std::string* folder) {
  Spooler& s = Sp();
  std::lock_guard<std::mutex> hold(s.lock);
  Printer* p = FindPrinter(s, name);
  if (!p) return false;
  // A null folder turns the call into a test of whether the printer exists, as DeviceCapabilitiesW
  // uses it.
  if (folder) *folder = p->folder;
  return true;
}

// An unknown printer and a missing key both give an empty string. The driver file is read again on
// each call.
std::string KeshSpoolerDriverEntry(LPCWSTR name, const std::string& key) {
  std::string folder;
  if (!KeshSpoolerPrinterFolder(name, &folder)) return {};
  auto d = ReadDriver(folder);
  auto it = d.find(key);
  return it == d.end() ? std::string() : it->second;
}

namespace {

bool ParseLong(const std::string& text, LONG* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be a decimal number within 32 bits. "0x10" stops at the x and is refused.
  if (*end || errno || v < INT32_MIN || v > INT32_MAX) return false;
  *out = LONG(v);
  return true;
}

bool ReadCapabilitiesFile(const std::string& folder, KeshPrinterCapabilities* caps, std::string* error) {
  *caps = {};
  std::ifstream in(folder + "/capabilities.txt", std::ios::binary);
  if (!in) return true;  // a printer without a capabilities file lists nothing
  std::string line;
  int number = 0;
  // Empties the result as well as naming the line, so a caller does not get half of a file.
  auto fail = [&](const std::string& why) {
    if (error) *error = "capabilities.txt: line " + std::to_string(number) + ": " + why;
    *caps = {};
    return false;
  };
  while (std::getline(in, line)) {
    // Comments and blank lines count too, so that the number in an error matches the line in an
    // editor.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    // The line is not empty, so there is at least one field.
    const std::string& kind = f[0];
    LONG n[8];
    // Reads count fields from position from into the start of n. The number of fields must be
    // checked first, which is why that test comes first in the conditions below.
    auto numbers = [&](size_t from, size_t count) {
      for (size_t i = 0; i < count; ++i)
        if (!ParseLong(f[from + i], &n[i])) return false;
      return true;
    };
    if (kind == "paper") {
      // After this n[0] and n[1] hold width and length, n[2] to n[5] the margins and n[6] the id.
      // The id has to fit 16 bits because it is stored as a WORD.
      if (f.size() != 9 || !numbers(3, 6) || !ParseLong(f[1], &n[6]) || n[6] < 0 || n[6] > 0xFFFF || f[2].empty())
        return fail("a paper needs id, name, width, length and four margins");
      // Opposite margins must add up to less than the side they share: a width of 100 with margins
      // of 50 and 50 leaves nothing and is refused.
      if (n[0] <= 0 || n[1] <= 0 || n[2] < 0 || n[3] < 0 || n[4] < 0 || n[5] < 0 || n[2] + n[4] >= n[0] ||
          n[3] + n[5] >= n[1])
        return fail("the paper's margins leave no printable area");
      caps->papers.push_back({WORD(n[6]), W(f[2]), n[0], n[1], n[2], n[3], n[4], n[5]});
    } else if (kind == "papername") {
      if (f.size() != 2 || f[1].empty()) return fail("a paper name needs the name");
      caps->extraPaperNames.push_back(W(f[1]));
    } else if (kind == "media" || kind == "bin") {
      if (f.size() != 3 || !ParseLong(f[1], &n[0]) || f[2].empty()) return fail("a " + kind + " needs id and name");
      (kind == "media" ? caps->mediaTypes : caps->bins).push_back({DWORD(n[0]), W(f[2])});
    } else if (kind == "binid" || kind == "fail") {
      // Both kinds are limited to 0 to 65535, as these numbers are used as 16-bit words.
      if (f.size() != 2 || !ParseLong(f[1], &n[0]) || n[0] < 0 || n[0] > 0xFFFF) return fail("a " + kind + " needs a number");
      if (kind == "binid")
        caps->extraBinIds.push_back(DWORD(n[0]));
      else
        caps->failingQueries.push_back(WORD(n[0]));
    } else if (kind == "form") {
      if (f.size() != 9 || !ParseLong(f[1], &n[6]) || n[6] < 0 || n[6] > 2 || f[2].empty() || !numbers(3, 6))
        return fail("a form needs flags, name, width, height and its imageable area");
      caps->forms.push_back({DWORD(n[6]), f[2], n[0], n[1], n[2], n[3], n[4], n[5]});
    } else {
      // One unknown entry makes the whole file invalid, so a misspelt kind is reported and not
      // skipped.
      return fail("unknown entry \"" + kind + "\"");
    }
  }
  return true;
}

}  // namespace

bool KeshSpoolerReadCapabilities(LPCWSTR name, KeshPrinterCapabilities* capabilities, std::string* error) {
  std::string folder;
  if (!capabilities) return false;
  if (!KeshSpoolerPrinterFolder(name, &folder)) {
    if (error) *error = "unknown printer";
    return false;
  }
  return ReadCapabilitiesFile(folder, capabilities, error);
}

int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR, WORD capability, LPWSTR output, const DEVMODEW*) {
  KeshPrinterCapabilities caps;
  if (!KeshSpoolerReadCapabilities(device, &caps, nullptr)) {
    // The printer is looked up again to tell an unknown name from a capabilities file that cannot
    // be used.
    SetLastError(device && KeshSpoolerPrinterFolder(device, nullptr) ? ERROR_INVALID_DATA : ERROR_INVALID_PRINTER_NAME);
    return -1;
  }
  // Writes each name into a slot of fixed width, padded with zeros. With a slot of 4, "A5" becomes
  // A, 5, 0, 0 and "Letter" becomes "Lett" with no terminator, so readers must stop at the slot's
  // width. A null output gives just the count, from which the caller sizes the buffer.
  auto names = [&](const auto& list, size_t slot, auto nameOf) {
    if (output)
      for (size_t i = 0; i < list.size(); ++i) {
        const std::u16string& n = nameOf(list[i]);
        WCHAR* at = output + i * slot;
        std::fill(at, at + slot, WCHAR(0));
        std::memcpy(at, n.data(), std::min(n.size(), slot) * sizeof(WCHAR));
      }
    return int(list.size());
  };
  auto ids = [&](const auto& list, auto put) {
    if (output)
      for (size_t i = 0; i < list.size(); ++i) put(i, list[i].id);
    return int(list.size());
  };
  // The ids are packed as 16-bit words whatever the output pointer's type. Copying bytes works at
  // any alignment.
  auto putWord = [&](size_t i, DWORD id) {
    WORD w = WORD(id);
    std::memcpy(reinterpret_cast<BYTE*>(output) + i * sizeof(WORD), &w, sizeof w);
  };
  auto putDword = [&](size_t i, DWORD id) {
    std::memcpy(reinterpret_cast<BYTE*>(output) + i * sizeof(DWORD), &id, sizeof id);
  };
  auto otherName = [](const KeshNamedId& p) -> const std::u16string& { return p.name; };
  // Queries listed as failing are refused before the switch, whether or not an output buffer was
  // given.
  if (std::find(caps.failingQueries.begin(), caps.failingQueries.end(), capability) != caps.failingQueries.end()) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  // Extra ids have no name, so DC_BINS can report more entries than DC_BINNAMES. Callers must size
  // each buffer from its own query.
  std::vector<KeshNamedId> binIds = caps.bins;
  for (DWORD id : caps.extraBinIds) binIds.push_back({id, {}});
  std::vector<std::u16string> paperNames;
  for (const KeshPaper& p : caps.papers) paperNames.push_back(p.name);
  // Likewise DC_PAPERNAMES can return more entries than DC_PAPERS.
  paperNames.insert(paperNames.end(), caps.extraPaperNames.begin(), caps.extraPaperNames.end());
  switch (capability) {
    case DC_PAPERNAMES:
      return names(paperNames, KESH_PAPERNAME_CHARS, [](const std::u16string& n) -> const std::u16string& { return n; });
    case DC_PAPERS: return ids(caps.papers, putWord);
    case DC_MEDIATYPENAMES: return names(caps.mediaTypes, KESH_PAPERNAME_CHARS, otherName);
    case DC_MEDIATYPES: return ids(caps.mediaTypes, putDword);
    case DC_BINNAMES: return names(caps.bins, KESH_BINNAME_CHARS, otherName);
    case DC_BINS: return ids(binIds, putWord);
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return -1;
}

BOOL EnumFormsA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD bytes, LPDWORD needed, LPDWORD returned) {
  PrinterHandle* h = HandleOf(printer);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!needed || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *returned = 0;
  KeshPrinterCapabilities caps;
  if (!ReadCapabilitiesFile(h->folder, &caps, nullptr)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // The buffer holds all the records first and then the names, each with its terminator. Two forms
  // named A4 and A5 add 6 bytes to their records, and the total is rounded up to a multiple of 8.
  size_t need = caps.forms.size() * sizeof(FORM_INFO_1A);
  for (const KeshForm& f : caps.forms) need += f.name.size() + 1;
  *needed = DWORD((need + 7) & ~size_t(7));
  if (caps.forms.empty()) return TRUE;  // no forms: nothing to copy, whatever the buffer
  if (!buffer || bytes < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* records = reinterpret_cast<FORM_INFO_1A*>(buffer);
  // The names start right behind the last record. This offset has to agree with the size worked
  // out above.
  char* text = reinterpret_cast<char*>(buffer + caps.forms.size() * sizeof(FORM_INFO_1A));
  for (size_t i = 0; i < caps.forms.size(); ++i) {
    const KeshForm& f = caps.forms[i];
    std::memcpy(text, f.name.c_str(), f.name.size() + 1);
    // The name field points into the caller's buffer, so the records hold only as long as that
    // buffer stays in place.
    FORM_INFO_1A r{f.flags, text, {f.width, f.height}, {f.left, f.top, f.right, f.bottom}};
    std::memcpy(&records[i], &r, sizeof r);
    text += f.name.size() + 1;
  }
  *returned = DWORD(caps.forms.size());
  return TRUE;
}
