// Recording doubles of the page and sheet workers (see sheet_doubles.h). The
// sheet contexts they make are real enough for the entries' teardown: global
// blocks with the signatures and the fields the entries read.
#include "tests/ui/sheet_doubles.h"

#include <cstring>

#include "platform/memory.h"
#include "ui/workers.h"

namespace sheet_doubles {

namespace {
// The one record behind all the doubles below: each of them appends a line to calls, the creators
// first look at their fail switches, and the tests read the outcome through log(). It lives for
// the whole process, so without reset() one test's calls, switches and hook would still be there
// in the next.
Log gLog;

// A title buffer as the real creators make it: 32 wide characters, freed by the caller.
WCHAR* title(const char16_t* text) {
  // GPTR zeroes the block and the loop stops after 31 characters, so the last one stays the
  // terminator. Null when the allocation fails.
  auto* buffer = static_cast<WCHAR*>(GlobalAlloc(GPTR, 32 * sizeof(WCHAR)));
  for (int i = 0; buffer && text[i] && i < 31; ++i) buffer[i] = text[i];
  return buffer;
}

// A null page or null title gives an empty string. Each wide character is cut to one byte, which
// keeps plain ASCII titles such as "Job" intact.
std::string titleOf(const PROPSHEETPAGEW* page) {
  std::string out;
  for (const WCHAR* c = page && page->pszTitle ? page->pszTitle : u""; *c; ++c) out += (char)*c;
  return out;
}

// Clears the whole structure first, so nothing the caller left in it survives. The title buffer
// passes to whoever receives the page; a failed allocation becomes E_FAIL.
HRESULT fillPage(PROPSHEETPAGEW* out, const char16_t* name, LPARAM lParam) {
  *out = PROPSHEETPAGEW{};
  out->dwSize = sizeof(PROPSHEETPAGEW);
  out->dwFlags = PSP_USETITLE;
  out->pszTitle = title(name);
  out->lParam = lParam;
  return out->pszTitle ? S_OK : E_FAIL;
}
}  // namespace

Log& log() { return gLog; }
// Also puts the signatures back to their defaults and drops the onJobPage hook, so a test sets its
// switches after this call.
void reset() { gLog = Log{}; }

// Every call ends in a newline, the last one too; an empty log gives an empty string.
std::string Log::Joined() const {
  std::string out;
  for (const std::string& c : calls) out += c + "\n";
  return out;
}

// A match must start at the call's first character. The prefix is plain text, so "jlpCreatePage 1"
// would also count "jlpCreatePage 12".
int Log::Count(const std::string& prefix) const {
  int n = 0;
  for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace sheet_doubles

using sheet_doubles::gLog;

HRESULT rpcdCreate(PROPSHEETUI_INFO* info, DalContext* settings, BOOL hidingAllowed, BOOL documentFlag, BOOL deviceFlag,
                   DocPropSheetContext** context) {
  // Recorded before the failure switch is looked at, so a refused creation is in the log as well.
  // A full line reads "rpcdCreate 1 0 1 settings info"; a dash stands for a null info, or for
  // settings that are null or lack the tag.
  gLog.calls.push_back("rpcdCreate " + std::to_string(hidingAllowed) + " " + std::to_string(documentFlag) + " " +
                       std::to_string(deviceFlag) + (settings && settings->tag == DAL_UI_TAG ? " settings" : " -") +
                       (info ? " info" : " -"));
  // On failure *context is left as the caller had it.
  if (gLog.failDocumentSheet) return E_FAIL;
  // The real context begins with its signature.
  auto* c = static_cast<DocPropSheetContext*>(GlobalAlloc(GPTR, 64));
  // The signature comes from the log, so a test can hand out a context that carries a different
  // one.
  std::memcpy(c, &gLog.documentSignature, sizeof(DWORD));
  gLog.documentSheet = c;
  *context = c;
  return S_OK;
}

HRESULT rpcdAddPage(DWORD kind, PROPSHEETPAGEW* page, DocPropSheetContext*) {
  gLog.calls.push_back("rpcdAddPage " + std::to_string(kind) + " " + sheet_doubles::titleOf(page));
  return S_OK;
}

HRESULT rpcdCommitPages(DocPropSheetContext*) {
  gLog.calls.push_back("rpcdCommitPages");
  return S_OK;
}

// Wipes the signature before freeing the block. gLog.documentSheet keeps the old address, which
// may be compared afterwards but not read.
void rpcdDestroy(DocPropSheetContext* context) {
  gLog.calls.push_back("rpcdDestroy");
  std::memset(context, 0, sizeof(DWORD));
  GlobalFree(context);
}

HRESULT jlpCreatePage(DalContext* sheet, DalContext* page, DWORD kind, PROPSHEETPAGEW* out) {
  gLog.calls.push_back("jlpCreatePage " + std::to_string(kind));
  // The hook runs before the failure switch, so it sees both contexts even when the creation is
  // then refused.
  if (gLog.onJobPage) gLog.onJobPage(sheet, page);
  if (gLog.failJobPage) return E_FAIL;
  // The page's own context, not the sheet's, travels in lParam.
  return sheet_doubles::fillPage(out, u"Job", (LPARAM)page);
}

HRESULT aruAddDocumentPage(DalContext*, DalContext* page, BOOL replaceNow, DWORD kind, PROPSHEETPAGEW* out) {
  gLog.calls.push_back("aruAddDocumentPage " + std::to_string(replaceNow) + " " + std::to_string(kind));
  if (gLog.failAccessDocumentPage) return E_FAIL;
  return sheet_doubles::fillPage(out, u"Access", (LPARAM)page);
}

HRESULT aruAddDevicePage(DalContext*, DalContext* page, BOOL replaceNow, DWORD kind, PROPSHEETPAGEW* out) {
  gLog.calls.push_back("aruAddDevicePage " + std::to_string(replaceNow) + " " + std::to_string(kind));
  if (gLog.failAccessDevicePage) return E_FAIL;
  return sheet_doubles::fillPage(out, u"AccessDevice", (LPARAM)page);
}

// Unlike rpcdCreate, this reads through settings, which must not be null once the failure switch
// is off.
HRESULT rpnpCreate(PROPSHEETUI_INFO*, DalContext* settings, BOOL about1, BOOL about2, BOOL unused,
                   PrnPropSheetContext** context) {
  gLog.calls.push_back("rpnpCreate " + std::to_string(about1) + " " + std::to_string(about2) + " " +
                       std::to_string(unused));
  if (gLog.failDeviceSheet) return E_FAIL;
  auto* c = static_cast<PrnPropSheetContext*>(GlobalAlloc(GPTR, sizeof(PrnPropSheetContext)));
  c->tag = gLog.deviceSignature;
  DalContext* copy = nullptr;
  // Creates a separate context, then overwrites it member by member with the caller's values; the
  // sheet thus holds its own object, while pointers inside it are the same as the caller's.
  dalCreateHandle(nullptr, settings->source_kind, settings->helper, &copy);
  *copy = *settings;
  c->settingsCopy = copy;
  c->actCtx = gLog.deviceActCtx;
  gLog.deviceSheet = c;
  *context = c;
  return S_OK;
}

int rpnpAddPage(PrnPropSheetContext*, DWORD kind, PROPSHEETPAGEW* page) {
  gLog.calls.push_back("rpnpAddPage " + std::to_string(kind) + " " + sheet_doubles::titleOf(page));
  // A plain structure copy: its title still points at the page's buffer and can be read only until
  // that buffer is freed.
  gLog.lastDevicePage = *page;
  return 1;
}

HRESULT rpnpCommitPages(PrnPropSheetContext*) {
  gLog.calls.push_back("rpnpCommitPages");
  return S_OK;
}

// Only records; the context block from rpnpCreate stays allocated.
void rpnpDestroyPages(PrnPropSheetContext*) { gLog.calls.push_back("rpnpDestroyPages"); }

// Logs the handle's value in decimal, so a test can match it with the deviceActCtx it set.
void ctuReleaseActCtx(HANDLE actCtx) {
  gLog.calls.push_back("ctuReleaseActCtx " + std::to_string((uintptr_t)actCtx));
}

HRESULT aruSendJobEscapes(DalContext* context, HDC hdc) {
  gLog.calls.push_back("aruSendJobEscapes");
  // Copied by value, so the fields can be checked after the caller has freed its context. With a
  // null context the copy of an earlier call stays, and the answer is E_FAIL.
  if (context) gLog.escapeContextCopy = *context;
  gLog.escapeContext = context;
  gLog.escapeDc = hdc;
  return context ? S_OK : E_FAIL;
}
