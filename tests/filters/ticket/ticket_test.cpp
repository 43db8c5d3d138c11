// keshticket against the test doubles and the platform's property bag: the part
// loop, the store it publishes, the job facts, damaged tickets and the entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/psc.h"
#include "driver/ptstore.h"
#include "filters/ticket/pt.h"
#include "platform/module.h"
#include "platform/spooler.h"
#include "tests/filters/ticket/doubles.h"

namespace kt {
// Drives the filter inside the test process, with doubles for the part provider, the consumer and
// the pipeline control, and a real property bag. JobRun ties them together: a test queues parts on
// the provider, sets bag properties, calls Start, which runs the part loop to its end, and then
// reads the consumer's log, the control's counters and the store published in the bag. Other tests
// call the ticket parser directly or load the built library and use its exported entry points.
// Tests that need spooler facts register a printer and remove it at the end.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace kt

namespace {

using kt::Kind;
const std::string kFixtures = "tests/filters/ticket/fixtures/";
std::string fixture(const char* name) {
  std::string text = kt::readFile(kFixtures + name);
  // A missing file reads as empty text, so this names the fixture that wasn't found, where the
  // test would otherwise go on with an empty ticket.
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// One filter run over a provider's parts.
struct JobRun {
  JobRun() {
    EXPECT_EQ(KeshCreatePropertyBag(&bag), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Kesh Colour 5200");
    bag->AddProperty(u"PrinterName", &v);
    VariantClear(&v);
  }
  // The store is found through the bag, so it must be fetched and deleted before the bag is
  // released. The bag holds only a pointer to it, and deleting it falls to the test; RemoveScope
  // comes first, as it does wherever these tests drop a store. The filter is null when a test
  // never called Start.
  ~JobRun() {
    CPropertyMan* store = Store();
    if (store) {
      store->RemoveScope(PT_SCOPE_ANYPAGE);
      delete store;
    }
    if (filter) filter->Release();
    provider->Release();
    consumer->Release();
    control->Release();
    bag->Release();
  }
  // Has to be called before Start, which hands the bag to the filter. The ticket travels as a
  // stream factory in a VT_UNKNOWN property, and the local reference is given up once the bag has
  // been given the factory.
  void SetUserTicket(const std::string& text) {
    IPrintReadStreamFactory* factory = nullptr;
    ASSERT_EQ(KeshCreateReadStreamFactory(std::make_shared<const std::string>(text), &factory), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = factory;
    bag->AddProperty(u"PerUserPrintTicket", &v);
    factory->Release();
  }
  // Gives the filter what it needs to ask the spooler about the job: the printer handle, widened
  // to a 64-bit integer, and the job id. The handle stays open for the whole run and belongs to
  // the test, which closes it after Start has returned.
  void SetSpoolerJob(LPCWSTR printer, DWORD jobId) {
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer), &handle, nullptr));
    printerHandle = handle;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI8;
    v.ullVal = (ULONGLONG)(uintptr_t)handle;
    bag->AddProperty(u"PrinterHandle", &v);
    v.vt = VT_UI4;
    v.ullVal = jobId;
    bag->AddProperty(u"PrintJobId", &v);
  }
  // Creates the filter, initializes it and runs it; when this returns, the part loop is over and
  // the results can be read. The filter is stored in the member before StartOperation so that a
  // beforePart callback can reach it in the middle of the run.
  HRESULT Start() {
    IPrintPipelineFilter* f = nullptr;
    EXPECT_EQ(keshticketGetClassObject(keshticket::kFilterClass, KeshIidOf<IPrintPipelineFilter>(), (void**)&f),
              S_OK);
    filter = f;
    IInterFilterCommunicator* comm = nullptr;
    EXPECT_EQ(KeshCreateCommunicator(provider, consumer, &comm), S_OK);
    EXPECT_EQ(filter->InitializeFilter(comm, bag, control), S_OK);
    comm->Release();
    // Asks for the stop after initialization but before the loop, so the filter has to remember
    // the request.
    if (shutdownFirst) filter->ShutdownOperation();
    return filter->StartOperation();
  }
  // The published store; null when the property is missing or empty.
  CPropertyMan* Store(bool* present = nullptr) {
    VARIANT v;
    VariantInit(&v);
    // VariantInit sets only the type, so the data word is cleared here to be defined before it is
    // read as a pointer.
    v.ullVal = 0;
    // Two outcomes give a null store: no property at all, and a property whose data word is 0. The
    // present flag tells them apart, which the tests for jobs without a usable ticket depend on.
    bool got = SUCCEEDED(bag->GetProperty(PT_STORE_PROPERTY, &v));
    if (present) *present = got;
    return got ? ptStoreFromVariant(v) : nullptr;
  }
  // Returns null both when there is no store and when the store has no such record. A test that
  // expects null should therefore check first that the store exists, or it would pass for the
  // wrong reason.
  const PtStoreValue* Item(LONG scope, DWORD item) {
    CPropertyMan* store = Store();
    return store ? store->GetItem(scope, AnyNs, item, FALSE) : nullptr;
  }
  IPrintPipelinePropertyBag* bag = nullptr;
  kt::Provider* provider = new kt::Provider();
  kt::Consumer* consumer = new kt::Consumer();
  kt::Control* control = new kt::Control();
  IPrintPipelineFilter* filter = nullptr;
  HANDLE printerHandle = nullptr;
  bool shutdownFirst = false;
};

std::string text(const PtStoreValue* v) {
  return v && v->value ? std::string(reinterpret_cast<const char*>(v->value)) : std::string("<none>");
}

// Two documents of 3 and 2 pages with tickets at every level.
void fullJob(JobRun& run, const std::string& job, const std::string& doc, const std::string& tray2,
             const std::string& params, const std::string& longText) {
  run.provider->add(Kind::Xps, "/FixedDocumentSequence.fdseq.xps");
  run.provider->add(Kind::Sequence, "/FixedDocumentSequence.fdseq", &job);
  run.provider->add(Kind::Document, "/Documents/1/FixedDocument.fdoc", &doc);
  run.provider->add(Kind::Page, "/Documents/1/Pages/1.fpage");
  run.provider->add(Kind::Page, "/Documents/1/Pages/2.fpage", &tray2);
  run.provider->add(Kind::Page, "/Documents/1/Pages/3.fpage", &params);
  // Neither a page nor a document: it goes through the loop and is logged as unknown, but doesn't
  // add to the page count of 5.
  run.provider->add(Kind::Other, "/Resources/image.png");
  run.provider->add(Kind::Document, "/Documents/2/FixedDocument.fdoc");
  // The first page of document 2 is page 4 of the job, and its ticket's records are looked up
  // under scope 4. Page numbers don't restart with a document.
  run.provider->add(Kind::Page, "/Documents/2/Pages/1.fpage", &longText);
  run.provider->add(Kind::Page, "/Documents/2/Pages/2.fpage");
}

// A job ticket whose XML Schema prefix is not "xsd" (as some writers have it)
// still gives its integer: the copies the output filter needs for the job.
TEST(TicketFilter, SchemaTypesUnderAnyPrefix) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "kesh-ticket-printer";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(KeshSpoolerAddPrinter(u"Kesh Colour 5200", folder.c_str()));
  KeshSpoolerAddJob(u"Kesh Colour 5200", 7, u"Quarterly report.xps", u"ann");
  JobRun run;
  run.SetUserTicket(fixture("user.xml"));
  auto prefixed = [](std::string t) {
    for (const char* from : {"xmlns:xsd=", "xsd:integer", "xsd:string"}) {
      const std::string f(from), to = "xs" + f.substr(3);
      for (size_t at = t.find(f); at != std::string::npos; at = t.find(f, at + to.size())) t.replace(at, f.size(), to);
    }
    return t;
  };
  std::string job = prefixed(fixture("job.xml")), doc = fixture("document.xml"),
              tray2 = fixture("page-tray2.xml"), params = prefixed(fixture("page-params.xml")),
              longText = fixture("page-long-text.xml");
  // Makes sure the ticket really has the other spelling; otherwise the test would only repeat the
  // whole-job test.
  ASSERT_NE(job.find("\"xs:integer\""), std::string::npos);
  fullJob(run, job, doc, tray2, params, longText);
  kt::DiagCapture diag;
  run.SetSpoolerJob(u"Kesh Colour 5200", 7);
  EXPECT_EQ(run.Start(), S_OK);
  ASSERT_NE(run.Store(), nullptr);
  const PtStoreValue* copies = run.Item(PT_SCOPE_JOB, 18);
  ASSERT_NE(copies, nullptr);
  EXPECT_EQ(copies->type, PT_VALUE_INTEGER);
  EXPECT_EQ(copies->value, uintptr_t(150));
  const PtStoreValue* empty = run.Item(3, 42);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->type, PT_VALUE_STRING);
  EXPECT_EQ(text(empty), "");
  ClosePrinter(run.printerHandle);
  KeshSpoolerRemovePrinters();
}

// Integer values as atoi reads them, but held at the 32-bit bounds: a copy
// count past them must not wrap to a negative or small number.
TEST(TicketFilter, IntegerValuesAreHeldAtTheBounds) {
  // The pairs sit on both sides of each bound: 2147483647 is kept, while 2147483648, one more, is
  // held at 2147483647 and doesn't wrap to -2147483648. "12abc" shows that reading ends at the
  // first character that isn't a digit.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"150", 150},
      {"-1", -1},
      {"+7", 7},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
      {"12abc", 12},
  };
  kt::DiagCapture diag;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string ticket =
        std::string("<psf:PrintTicket version=\"1\" "
                    "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
                    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                    "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\">"
                    "<psf:Value xsi:type=\"xsd:integer\">") +
        c.text + "</psf:Value></psf:ParameterInit></psf:PrintTicket>";
    CPropertyMan* store = ptCreateStore();
    ASSERT_NE(store, nullptr);
    keshticket::ptEnumPrintTicket(PT_SCOPE_JOB, ticket.c_str(), ticket.size() + 1, store);
    const PtStoreValue* v = store->GetItem(PT_SCOPE_JOB, AnyNs, 18, TRUE);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, PT_VALUE_INTEGER);
    // The value word can be wider than 32 bits. Cutting it to 32 bits before the signed cast makes
    // -1 compare equal whether the upper half was filled with ones or zeros.
    EXPECT_EQ(int32_t(uint32_t(v->value)), c.value);
    store->RemoveScope(PT_SCOPE_ANYPAGE);
    delete store;
  }
}

TEST(TicketFilter, WholeJobPassesPartsAndFillsStore) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "kesh-ticket-printer";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(KeshSpoolerAddPrinter(u"Kesh Colour 5200", folder.c_str()));
  // Job 7 is the id later put in the bag, and its document name is what item 132 must show.
  KeshSpoolerAddJob(u"Kesh Colour 5200", 7, u"Quarterly report.xps", u"ann");
  JobRun run;
  run.SetUserTicket(fixture("user.xml"));
  std::string job = fixture("job.xml"), doc = fixture("document.xml"), tray2 = fixture("page-tray2.xml"),
              params = fixture("page-params.xml"), longText = fixture("page-long-text.xml");
  fullJob(run, job, doc, tray2, params, longText);
  kt::DiagCapture diag;
  run.SetSpoolerJob(u"Kesh Colour 5200", 7);
  EXPECT_EQ(run.Start(), S_OK);

  const std::vector<std::string> expected = {
      "xps /FixedDocumentSequence.fdseq.xps", "sequence /FixedDocumentSequence.fdseq",
      "document /Documents/1/FixedDocument.fdoc", "page /Documents/1/Pages/1.fpage c=2",
      "page /Documents/1/Pages/2.fpage c=2", "page /Documents/1/Pages/3.fpage c=2",
      "unknown /Resources/image.png", "document /Documents/2/FixedDocument.fdoc",
      "page /Documents/2/Pages/1.fpage c=2", "page /Documents/2/Pages/2.fpage c=2", "close"};
  EXPECT_EQ(run.consumer->log, expected);
  EXPECT_EQ(run.control->finished, 1);
  EXPECT_EQ(run.control->shutdowns, 0);

  ASSERT_NE(run.Store(), nullptr);
  // The rows cover each scope a ticket can come from, plus the page count, which the filter adds
  // itself: 3 + 2 = 5. "15x" is stored as 15 although it also raises the diagnostic checked below.
  struct Case {
    const char* what;
    LONG scope;
    DWORD item;
    BYTE type;
    uintptr_t value;  // ids and integers
  } cases[] = {
      {"per-user tray", PT_SCOPE_USER, 243, PT_VALUE_ID, 68},
      {"job copies", PT_SCOPE_JOB, 18, PT_VALUE_INTEGER, 150},
      {"job duplex", PT_SCOPE_JOB, 249, PT_VALUE_ID, 337},
      {"document output bin", PT_SCOPE_DOCUMENT, 244, PT_VALUE_ID, 93},
      {"page 2 tray", 2, 243, PT_VALUE_ID, 69},
      {"page 3 integer 15x", 3, 40, PT_VALUE_INTEGER, 15},
      {"page count", PT_SCOPE_JOB, 171, PT_VALUE_INTEGER, 5},
  };
  for (const Case& c : cases) {
    const PtStoreValue* v = run.Item(c.scope, c.item);
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(v->type, c.type) << c.what;
    EXPECT_EQ(v->value, c.value) << c.what;
  }
  EXPECT_EQ(run.Item(1, 243), nullptr) << "page 1 has no ticket";
  EXPECT_EQ(run.Item(5, 243), nullptr);
  const PtStoreValue* empty = run.Item(3, 42);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->type, PT_VALUE_STRING);
  // The length counts the terminating NUL, so an empty text has length 1; the same rule makes the
  // printer name's length equal to sizeof of its literal.
  EXPECT_EQ(empty->length, 1u);
  EXPECT_EQ(text(empty), "");
  const PtStoreValue* pending = run.Item(4, 41);
  // The record exists but holds no value, so a reader has to check the type as well as the
  // pointer.
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->type, PT_VALUE_NONE) << "a 125-byte text is not kept: the record stays pending";
  EXPECT_TRUE(diag.has("failed invalid string[15x]."));

  const PtStoreValue* printerName = run.Item(PT_SCOPE_JOB, 168);
  ASSERT_NE(printerName, nullptr);
  EXPECT_EQ(printerName->type, PT_VALUE_STRING);
  EXPECT_EQ(text(printerName), "Kesh Colour 5200");
  EXPECT_EQ(printerName->length, sizeof("Kesh Colour 5200"));
  EXPECT_EQ(text(run.Item(PT_SCOPE_JOB, 132)), "Quarterly report.xps");
  ClosePrinter(run.printerHandle);
  KeshSpoolerRemovePrinters();
}

TEST(TicketFilter, WithoutJobTicketTheUserTicketsStoreIsPublishedAtTheSequence) {
  JobRun run;
  run.SetUserTicket(fixture("user.xml"));
  std::string tray2 = fixture("page-tray2.xml");
  CPropertyMan* atSequence = nullptr;
  // Starts as true so that the check below can pass only if the callback ran and found no
  // property.
  bool presentBeforeSequence = true;
  run.provider->beforePart = [&](size_t i) {
    if (i == 0) run.Store(&presentBeforeSequence);
    // The callback runs when part i is about to be handed over, so at index 1 the sequence has
    // been dealt with and its effect can be seen.
    if (i == 1) atSequence = run.Store();
  };
  run.provider->add(Kind::Sequence, "/seq");
  run.provider->add(Kind::Page, "/p1", &tray2);
  EXPECT_EQ(run.Start(), S_OK);
  EXPECT_FALSE(presentBeforeSequence);
  ASSERT_NE(atSequence, nullptr);
  // It is the same store from the sequence to the end: the page's ticket adds records to it and
  // doesn't replace it.
  EXPECT_EQ(atSequence, run.Store());
  ASSERT_NE(run.Item(PT_SCOPE_USER, 243), nullptr);
  EXPECT_EQ(run.Item(PT_SCOPE_USER, 243)->value, 68u);
  ASSERT_NE(run.Item(1, 243), nullptr);
  EXPECT_EQ(run.Item(1, 243)->value, 69u);
}

// Damaged tickets store nothing for their scope; the part goes on unchanged.
TEST(TicketFilter, DamagedTicketsStoreNothingAndPartsGoOn) {
  struct Case {
    const char* name;
    bool hasTicket;
    const char* file;
  } cases[] = {
      {"no ticket", false, nullptr},
      {"not well formed", true, "bad-not-well-formed.xml"},
      {"no markup", true, "bad-no-markup.txt"},
      {"DTD with external entity", true, "bad-dtd.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRun run;
    std::string job = fixture("job.xml");
    std::string ticket = c.file ? fixture(c.file) : std::string();
    run.provider->add(Kind::Sequence, "/seq", &job);
    run.provider->add(Kind::Page, "/p1", c.hasTicket ? &ticket : nullptr);
    run.provider->add(Kind::Page, "/p2");
    EXPECT_EQ(run.Start(), S_OK);
    EXPECT_EQ(run.consumer->log,
              (std::vector<std::string>{"sequence /seq", "page /p1 c=2", "page /p2 c=2", "close"}));
    ASSERT_NE(run.Store(), nullptr);
    EXPECT_EQ(run.Item(1, 243), nullptr);
    EXPECT_EQ(run.Item(1, 42), nullptr) << "the external entity was not read";
    // The count includes p1, whose ticket was refused or absent: a ticket that can't be used
    // doesn't make the page disappear.
    EXPECT_EQ(run.Item(PT_SCOPE_JOB, 171)->value, 2u);
  }
}

TEST(TicketFilter, NeitherUserNorJobTicketEndsWithShutdownRequest) {
  JobRun run;
  std::string tray2 = fixture("page-tray2.xml");
  bool present = false;
  // A marker that is neither null nor a real store, so that the null expected below can only have
  // been written by the callback.
  CPropertyMan* published = reinterpret_cast<CPropertyMan*>(1);
  run.provider->beforePart = [&](size_t i) {
    if (i == 1) published = run.Store(&present);
  };
  run.provider->add(Kind::Sequence, "/seq");
  run.provider->add(Kind::Page, "/p1", &tray2);
  kt::DiagCapture diag;
  EXPECT_EQ(run.Start(), E_FAIL);
  EXPECT_TRUE(present);
  EXPECT_EQ(published, nullptr) << "published with data word 0";
  EXPECT_TRUE(diag.has("failed to get CPropertyMan instance from PropertyBag."));
  EXPECT_TRUE(diag.has(" failed to create instance."));
  EXPECT_EQ(run.control->shutdowns, 1);
  EXPECT_EQ(run.control->lastReason, E_FAIL);
  EXPECT_EQ(run.control->finished, 1);
  // The page is still sent although no store could be had for its ticket; the failure ends the job
  // after that part, and the consumer is closed all the same.
  EXPECT_EQ(run.consumer->log, (std::vector<std::string>{"sequence /seq", "page /p1 c=2", "close"}));
}

TEST(TicketFilter, ShutdownBeforeFirstPartEndsAtOnce) {
  JobRun run;
  std::string job = fixture("job.xml");
  run.provider->add(Kind::Sequence, "/seq", &job);
  run.provider->add(Kind::Page, "/p1");
  run.shutdownFirst = true;
  // A stop asked for from outside is not an error: the result is S_OK and no shutdown is
  // requested, although nothing but the close reaches the consumer.
  EXPECT_EQ(run.Start(), S_OK);
  bool present = false;
  EXPECT_EQ(run.Store(&present), nullptr);
  EXPECT_TRUE(present) << "an empty property exists afterwards";
  EXPECT_EQ(run.consumer->log, (std::vector<std::string>{"close"}));
  EXPECT_EQ(run.control->shutdowns, 0);
  EXPECT_EQ(run.control->finished, 1);
}

TEST(TicketFilter, StopMidJobLeavesOutThePageCount) {
  JobRun run;
  std::string job = fixture("job.xml");
  run.provider->add(Kind::Sequence, "/seq", &job);
  run.provider->add(Kind::Page, "/p1");
  run.provider->add(Kind::Page, "/p2");
  run.provider->add(Kind::Page, "/p3");
  // Asked while the loop waits for p2: p2 still goes on, then the loop ends.
  run.provider->beforePart = [&](size_t i) {
    // Index 2 is p2, because the sequence is part 0. The stop is looked at only after the part
    // being waited for has gone through, so p3 is not sent.
    if (i == 2) run.filter->ShutdownOperation();
  };
  EXPECT_EQ(run.Start(), S_OK);
  ASSERT_NE(run.Store(), nullptr);
  // The count is written only when the loop wasn't stopped; a partial number would look like the
  // size of the whole job. The store check above makes this null mean a missing record.
  EXPECT_EQ(run.Item(PT_SCOPE_JOB, 171), nullptr);
  EXPECT_EQ(run.consumer->log,
            (std::vector<std::string>{"sequence /seq", "page /p1 c=2", "page /p2 c=2", "close"}));
}

TEST(TicketFilter, FailedSendsDoNotStopTheJobButAFailedUnknownSendEndsTheLoop) {
  JobRun run;
  std::string job = fixture("job.xml");
  run.provider->add(Kind::Sequence, "/seq", &job);
  run.provider->add(Kind::Page, "/p1");
  run.provider->add(Kind::Other, "/res");
  run.provider->add(Kind::Page, "/p2");
  // With both switches on, the sends fail, but the consumer still logs the attempts. The sequence
  // and p1 fail without effect on the loop; the failed unknown part ends it, so p2 is missing from
  // the log.
  run.consumer->failOthers = true;
  run.consumer->failUnknown = true;
  EXPECT_EQ(run.Start(), S_OK);
  EXPECT_EQ(run.consumer->log,
            (std::vector<std::string>{"sequence /seq", "page /p1 c=2", "unknown /res", "close"}));
  // Unlike a requested stop, this ending still writes the count, here 1 for the single page that
  // was reached.
  EXPECT_EQ(run.Item(PT_SCOPE_JOB, 171)->value, 1u);
}

TEST(TicketFilter, InitializeFilterRefusesMissingPipelineObjects) {
  kt::DiagCapture diag;
  IPrintPipelineFilter* f = nullptr;
  ASSERT_EQ(keshticketGetClassObject(keshticket::kFilterClass, IID_IUnknown, (void**)&f), S_OK);
  EXPECT_EQ(f->InitializeFilter(nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_TRUE(diag.has("CXpsFilter::InitializeFilter() invalid pipeline I/F pointer."));
  // A filter whose initialization was refused must refuse to start as well, and not run without
  // its pipeline objects.
  EXPECT_EQ(f->StartOperation(), E_FAIL);
  EXPECT_TRUE(diag.has("CXpsFilter::invalid relationships"));
  f->Release();
}

// The library as the host loads it.
TEST(TicketFilter, EntryPointsOfTheLoadedLibrary) {
  HMODULE lib = LoadLibraryW(u"" KESHTICKET_PATH_W);
  ASSERT_NE(lib, nullptr);
  typedef HRESULT (*GetClassFn)(REFCLSID, REFIID, void**);
  typedef HRESULT (*CanUnloadFn)();
  auto getClass = reinterpret_cast<GetClassFn>(GetProcAddress(lib, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<CanUnloadFn>(GetProcAddress(lib, "DllCanUnloadNow"));
  ASSERT_TRUE(getClass && canUnload);
  EXPECT_EQ(GetProcAddress(lib, "keshticketGetClassObject"), nullptr) << "only the entry points are exported";
  const CLSID filterClass = KeshGuid("{9FB8445D-0501-4253-AFE2-65D4176333D9}");
  struct Case {
    const char* what;
    CLSID clsid;
    IID iid;
    bool nullOut;
    HRESULT expected;
  } cases[] = {
      {"null out pointer", filterClass, IID_IUnknown, true, E_POINTER},
      {"other class", KeshGuid("{2E74042E-2428-4CE5-A720-ADAFD7099534}"), IID_IUnknown, false,
       CLASS_E_CLASSNOTAVAILABLE},
      {"IUnknown", filterClass, IID_IUnknown, false, S_OK},
      {"IPrintPipelineFilter", filterClass, KeshIidOf<IPrintPipelineFilter>(), false, S_OK},
      {"other interface", filterClass, KeshIidOf<IXpsDocumentConsumer>(), false, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a non-null marker so that the null expected after a refused request proves that
    // the call itself cleared the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClass(c.clsid, c.iid, c.nullOut ? nullptr : &object), c.expected);
    if (c.nullOut) continue;
    if (c.expected != S_OK) {
      EXPECT_EQ(object, nullptr);
      EXPECT_EQ(canUnload(), S_OK);
      continue;
    }
    ASSERT_NE(object, nullptr);
    // The library may be unloaded only while no filter object exists, since the object's code
    // lives in it. The answer goes from S_FALSE back to S_OK with the last Release, and
    // FreeLibrary at the end relies on each case having released its object.
    EXPECT_EQ(canUnload(), S_FALSE) << "a filter is alive";
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(canUnload(), S_OK);
  }
  FreeLibrary(lib);
}

}  // namespace
