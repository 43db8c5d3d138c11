// keshturn against the test doubles: the page order from the store, the held
// pages and parts, the part loop's edge cases, the ticket merger and query,
// the stream adapters, the string class and both libraries' entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "driver/ptstore.h"
#include "filters/ticket/pt.h"
#include "filters/turn/trn.h"
#include "platform/heap.h"
#include "platform/sync.h"
#include "tests/filters/ticket/doubles.h"

namespace kt {
// A missing file yields an empty string and no error; fixture() below turns that into a test
// failure that names the path.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace kt

namespace {

using kt::Kind;
using namespace keshturn;

std::string fixture(const std::string& path) {
  std::string text = kt::readFile(path);
  EXPECT_FALSE(text.empty()) << path;
  return text;
}
const std::string kUserTicket = "tests/filters/ticket/fixtures/user.xml";
const std::string kTurnFixtures = "tests/filters/turn/fixtures/";

// A store that answers the page order only: one answer per GetItem call (the
// last repeats); 0 is "no record".
class FakeStore final : public CPropertyMan {
 public:
  // The list is consumed one entry per call. With {0, 220, 221} the first call finds no record,
  // the second gets 220, and the third and any later call get 221. An empty list means no record
  // at all.
  explicit FakeStore(std::vector<uintptr_t> answers) : answers_(std::move(answers)) {}
  HRESULT RemoveScope(LONG) override { return S_OK; }
  HRESULT AddFeature(LONG, const char*, size_t) override { return E_NOTIMPL; }
  HRESULT SetPendingValue(const PtStoreValue*) override { return E_NOTIMPL; }
  PtStoreValue* GetItem(LONG scope, BYTE kind, DWORD itemId, BOOL fallback) override {
    // Logged before the answer is worked out, so that calls which find nothing are counted too;
    // the tests check both the number of reads and their arguments.
    queries.push_back({scope, kind, itemId, fallback});
    uintptr_t a = answers_.empty() ? 0 : answers_[std::min(calls_, answers_.size() - 1)];
    ++calls_;
    if (!a) return nullptr;
    // The result points at a member that the next successful call overwrites, so a caller may use
    // it only until it asks again.
    value_ = PtStoreValue{PskNs, PT_VALUE_ID, 0, a};
    // The answer 1 doubles as a marker for a record of the wrong type. The value stays 1, which is
    // no usable address, so a filter that ignored the type and read it as text would crash instead
    // of passing.
    if (a == 1) value_.type = PT_VALUE_STRING;  // a value of another type
    return &value_;
  }
  DWORD GetColorTypeCode() override { return 12; }
  LONG GetJobCount() override { return 0; }
  struct Query {
    LONG scope;
    BYTE kind;
    DWORD item;
    BOOL fallback;
  };
  std::vector<Query> queries;

 private:
  std::vector<uintptr_t> answers_;
  size_t calls_ = 0;
  PtStoreValue value_{};
};

// Release returns the count that remains, so the pair leaves the object unchanged and reports the
// references held at the call. The caller must hold one itself, or the object would already be
// gone.
LONG RefCount(IUnknown* p) {
  p->AddRef();
  return LONG(p->Release());
}

// One filter over the doubles.
struct TurnRun {
  // Sets up the two properties a normal job has, the printer name and the per-user ticket, but no
  // ticket store: a test calls Publish before Start, or leaves it out to exercise the wait.
  TurnRun() {
    EXPECT_EQ(KeshCreatePropertyBag(&bag), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Kesh Colour 5200");
    bag->AddProperty(u"PrinterName", &v);
    VariantClear(&v);
    SetUserTicket(fixture(kUserTicket));
  }
  ~TurnRun() {
    // The filter goes first, while the doubles it was connected to still have the references held
    // here. Tests that release the filter themselves set the pointer to null so that it is not
    // released twice.
    if (filter) filter->Release();
    provider->Release();
    if (consumer) consumer->Release();
    control->Release();
    bag->Release();
  }
  // The constructor calls this with the ordinary ticket; a test calls it again before Start to put
  // another one in its place.
  void SetUserTicket(const std::string& text) {
    IPrintReadStreamFactory* factory = nullptr;
    ASSERT_EQ(KeshCreateReadStreamFactory(std::make_shared<const std::string>(text), &factory), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // The variant only borrows the pointer. It is not cleared afterwards, because VariantClear
    // would release a reference it never took; the factory's own reference is dropped explicitly
    // below.
    v.punkVal = factory;
    bag->AddProperty(u"PerUserPrintTicket", &v);
    factory->Release();
  }
  // The store is a local variable of the test, so it has to stay in scope for as long as the
  // filter may query it.
  void Publish(CPropertyMan* store) {
    VARIANT v;
    VariantInit(&v);
    ptStoreToVariant(store, &v);
    bag->AddProperty(PT_STORE_PROPERTY, &v);
  }
  // Makes the filter through the library's entry point and connects it to the doubles, with the
  // given writer in place of the recording consumer if there is one. The reference is kept in the
  // filter member; the returned pointer is borrowed and gives access to the methods beyond the
  // interface, so callers must not release it.
  CReverseFilter* Create(IXpsDocumentConsumer* writer = nullptr) {
    IPrintPipelineFilter* f = nullptr;
    EXPECT_EQ(keshturnGetClassObject(kFilterClass, IID_IPrintPipelineFilter, (void**)&f), S_OK);
    filter = f;
    IInterFilterCommunicator* comm = nullptr;
    EXPECT_EQ(KeshCreateCommunicator(provider, writer ? writer : consumer, &comm), S_OK);
    EXPECT_EQ(filter->InitializeFilter(comm, bag, control), S_OK);
    comm->Release();
    return static_cast<CReverseFilter*>(f);
  }
  // Runs the whole job on the calling thread, so the log and the counters can be checked as soon
  // as it returns.
  HRESULT Start(IXpsDocumentConsumer* writer = nullptr) {
    Create(writer);
    return filter->StartOperation();
  }
  // Two documents of 3 and 2 pages; discard-control parts before pages 1 and 4.
  void TwoDocuments() {
    // Several tests address these parts by index: 0 is the package, 1 the sequence, 2 the first
    // discard-control part, 3 the first document, 4 and 5 its first two pages. Inserting a part
    // here shifts those indexes. Note that /dc1 comes before its document while /dc2 comes after
    // its own.
    provider->add(Kind::Xps, "/");
    provider->add(Kind::Sequence, "/s");
    provider->add(Kind::Discard, "/dc1");
    provider->add(Kind::Document, "/d1");
    provider->add(Kind::Page, "/p1");
    provider->add(Kind::Page, "/p2");
    provider->add(Kind::Page, "/p3");
    provider->add(Kind::Document, "/d2");
    provider->add(Kind::Discard, "/dc2");
    provider->add(Kind::Page, "/p4");
    provider->add(Kind::Page, "/p5");
  }
  IPrintPipelinePropertyBag* bag = nullptr;
  // Each double starts with the one reference that new gives it, which the destructor releases;
  // reference counts in the tests include it.
  kt::Provider* provider = new kt::Provider();
  kt::Consumer* consumer = new kt::Consumer();
  kt::Control* control = new kt::Control();
  IPrintPipelineFilter* filter = nullptr;
};

using Log = std::vector<std::string>;

// ---- the page order ----

struct OrderCase {
  const char* name;
  std::vector<uintptr_t> answers;  // per read: sequence, document 1, document 2
  Log expected;
  // How many times the filter should ask the store. It is 3 when the sequence and both documents
  // are asked, and 1 when the sequence already answers Reverse, since the order is then settled
  // for the whole job.
  size_t reads;
};

TEST(ReverseFilter, PageOrderFromTheStore) {
  // /dc1 arrives before /d1 but is logged after it: discard-control parts are held and go out just
  // ahead of the next page.
  const Log inOrder = {"xps /",         "sequence /s",   "document /d1", "unknown /dc1", "page /p1 c=1",
                       "page /p2 c=1",  "page /p3 c=1",  "document /d2", "unknown /dc2", "page /p4 c=1",
                       "page /p5 c=1",  "close"};
  // No discard-control part appears here: once the order is reversed, the held ones are not sent.
  const Log jobReverse = {"xps /",        "sequence /s",  "document /d1", "document /d2", "page /p5 c=1",
                          "page /p4 c=1", "page /p3 c=1", "page /p2 c=1", "page /p1 c=1", "close"};
  // The switch comes with the second document. The pages of the first and /dc1 have already gone
  // out by then, so only /p4 and /p5 are turned round and only /dc2 is missing.
  const Log secondReverse = {"xps /",        "sequence /s",  "document /d1", "unknown /dc1",
                             "page /p1 c=1", "page /p2 c=1", "page /p3 c=1", "document /d2",
                             "page /p5 c=1", "page /p4 c=1", "close"};
  const OrderCase cases[] = {
      {"no page order anywhere", {0}, inOrder, 3},
      {"standard", {220}, inOrder, 3},
      {"an unknown value id keeps normal order", {999}, inOrder, 3},
      {"a value of another type is no page order", {1}, inOrder, 3},
      {"reverse from the sequence on", {221}, jobReverse, 1},
      {"reverse from the second document on", {0, 220, 221}, secondReverse, 3},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TurnRun run;
    // Made anew for each case, since the store counts its calls: a store left over from the case
    // before would start at its last answer.
    FakeStore store(c.answers);
    run.Publish(&store);
    run.TwoDocuments();
    kt::DiagCapture diag;
    EXPECT_EQ(run.Start(), S_OK);
    EXPECT_EQ(run.consumer->log, c.expected);
    // The number is checked before the loop, because a loop over an empty list of queries would
    // pass without checking anything.
    ASSERT_EQ(store.queries.size(), c.reads);
    for (auto& q : store.queries) {
      EXPECT_EQ(q.scope, PT_SCOPE_DOCUMENT);
      // The filter asks at document scope, for any namespace and with fallback, so that a record
      // of an enclosing scope, such as the job's, can answer as well.
      EXPECT_EQ(q.kind, AnyNs);
      EXPECT_EQ(q.item, 298u);
      EXPECT_TRUE(q.fallback);
    }
    EXPECT_EQ(run.control->shutdowns, 0);
    EXPECT_EQ(run.control->finished, 1);
    EXPECT_FALSE(diag.has("Timer over"));
  }
}

TEST(ReverseFilter, NoStoreAfterSixtyOneWaitsRunsInOrder) {
  // The registration lets this thread take part in virtual time, which the tests use to count
  // sleeps exactly instead of sitting through them.
  KeshThreadRegistration registered;
  // The scale is a setting of the whole process, so it is saved here and put back at the end for
  // the tests that follow.
  double scale = KeshGetTimeScale();
  KeshSetTimeScale(0);
  KeshResetSleepCounters();
  {
    TurnRun run;
    run.TwoDocuments();
    kt::DiagCapture diag;
    EXPECT_EQ(run.Start(), S_OK);
    // One wait for the job: the documents after it do not wait again.
    EXPECT_EQ(KeshSleepThreadMs(), 61000u);
    std::string text = diag.text();
    size_t first = text.find("PDLWrapper::Timer over !!");
    ASSERT_NE(first, std::string::npos);
    // The search resumes one character after the first hit, so any second message would be found:
    // the timeout must be reported once per job, not once per document.
    EXPECT_EQ(text.find("PDLWrapper::Timer over !!", first + 1), std::string::npos);
    // The 11 parts and the final close. Index 4 is the first page, after the package, the
    // sequence, the document and the discard-control part that was held for it.
    EXPECT_EQ(run.consumer->log.size(), 12u);
    EXPECT_EQ(run.consumer->log[4], "page /p1 c=1");
    EXPECT_EQ(run.control->shutdowns, 0);
  }
  KeshSetTimeScale(scale);
}

TEST(ReverseFilter, StoreFoundOnALaterLookIsUsed) {
  KeshThreadRegistration registered;
  double scale = KeshGetTimeScale();
  KeshSetTimeScale(0);
  KeshResetSleepCounters();
  {
    TurnRun run;
    FakeStore store({221});
    IPrintPipelinePropertyBag* bag = run.bag;
    // Published by "another filter" while the page-order filter waits.
    run.provider->add(Kind::Sequence, "/s");
    run.provider->add(Kind::Document, "/d1");
    run.provider->add(Kind::Page, "/p1");
    run.provider->add(Kind::Page, "/p2");
    std::thread publisher;
    std::promise<void> registeredToo;
    // The hook runs on the filter's thread before a part is handed out. Only index 0 starts the
    // publisher, so there is a single thread, and it is registered before the filter can begin to
    // wait for the store.
    run.provider->beforePart = [&](size_t i) {
      if (i != 0) return;
      publisher = std::thread([&] {
        KeshThreadRegistration r;
        registeredToo.set_value();
        // Five virtual seconds put the publication well after the filter's first look and well
        // before its last, so the store can only be found by looking again.
        Sleep(5000);
        run.Publish(&store);
      });
      registeredToo.get_future().wait();  // so virtual time waits for both threads
    };
    (void)bag;
    EXPECT_EQ(run.Start(), S_OK);
    // The thread uses run and store by reference, so it has to end before either leaves scope;
    // destroying a joinable std::thread would also terminate the program.
    publisher.join();
    // 221 from the late store turns the two pages round, which shows that the result of the later
    // look is really used and that the filter did not just give up early.
    EXPECT_EQ(run.consumer->log, (Log{"sequence /s", "document /d1", "page /p2 c=1", "page /p1 c=1", "close"}));
    EXPECT_LT(KeshSleepThreadMs(), 61000u);
  }
  KeshSetTimeScale(scale);
}

TEST(ReverseFilter, ShutdownEndsTheWaitForTheStore) {
  // Counted in virtual time: a registered stopper asks for the shutdown five
  // virtual seconds into the wait for a store that never comes.
  double scale = KeshGetTimeScale();
  KeshSetTimeScale(0);
  KeshResetSleepCounters();
  {
    TurnRun run;
    run.TwoDocuments();
    std::thread stopper;
    std::promise<void> registeredToo;
    // Same arrangement as in the test above, but the second thread calls ShutdownOperation on the
    // filter while StartOperation is still running on this one.
    run.provider->beforePart = [&](size_t i) {
      if (i != 0) return;
      stopper = std::thread([&] {
        KeshThreadRegistration r;
        registeredToo.set_value();
        Sleep(5000);
        run.filter->ShutdownOperation();
      });
      registeredToo.get_future().wait();
    };
    // Declared outside the block so that the count, read while this thread is still registered,
    // can be checked after the stopper has been joined.
    ULONGLONG waited = 0;
    {
      KeshThreadRegistration registered;
      EXPECT_EQ(run.Start(), S_OK);
      waited = KeshSleepThreadMs();
    }
    stopper.join();
    // The full wait is 61000 ms in 61 steps, so 1000 ms each. A request at 5000 ms may be noticed
    // only when the current step ends; the upper bound of 7000 leaves two steps for that.
    EXPECT_GE(waited, 5000u);
    EXPECT_LE(waited, 7000u);  // against 61 waits without the shutdown
    EXPECT_EQ(run.control->shutdowns, 0);  // asked to stop: no request of its own
    EXPECT_EQ(run.control->finished, 1);
    EXPECT_EQ(run.consumer->log.back(), "close");
  }
  // A shutdown that came first costs no wait.
  {
    TurnRun run;
    // Manual reset and already signalled: the event stays set however often it is waited on, as
    // after a shutdown request that came before the wait.
    HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // A deliberately wrong but non-null value, never dereferenced. It lets the check below prove
    // that the function sets the output to null when it gives up, and does not just leave it as it
    // was.
    CPropertyMan* store = reinterpret_cast<CPropertyMan*>(&run);
    KeshResetSleepCounters();
    EXPECT_EQ(trnWaitForTicketStore(run.bag, &store, stop), E_ABORT);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(KeshSleepThreadMs(), 0u);
    CloseHandle(stop);
  }
  KeshSetTimeScale(scale);
}

// ---- the part loop ----

TEST(ReverseFilter, ShutdownWhileWaitingForAPartEndsTheLoop) {
  TurnRun run;
  FakeStore store({0});
  run.Publish(&store);
  run.TwoDocuments();
  run.provider->beforePart = [&](size_t i) {
    // Index 3 is /d1. The package and the sequence have gone out by then and /dc1 is being held,
    // which is why /dc1 appears in the log without the document that follows it.
    if (i == 3) run.filter->ShutdownOperation();
  };
  EXPECT_EQ(run.Start(), S_OK);
  // The part that came with the request is dropped; what was held goes on at the end.
  EXPECT_EQ(run.consumer->log, (Log{"xps /", "sequence /s", "unknown /dc1", "close"}));
  // A stop that was asked for from outside is no failure: StartOperation returns S_OK and makes no
  // shutdown request, but still reports that it has finished.
  EXPECT_EQ(run.control->shutdowns, 0);
  EXPECT_EQ(run.control->finished, 1);
}

TEST(ReverseFilter, OtherPartsGoStraightOnAndTheirFailureStopsTheJob) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing send" : "send");
    TurnRun run;
    FakeStore store({0});
    run.Publish(&store);
    run.provider->add(Kind::Sequence, "/s");
    run.provider->add(Kind::Other, "/other");
    run.provider->add(Kind::Document, "/d1");
    run.consumer->failUnknown = fail;
    HRESULT hr = run.Start();
    if (!fail) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(run.consumer->log, (Log{"sequence /s", "unknown /other", "document /d1", "close"}));
      EXPECT_EQ(run.control->shutdowns, 0);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      // The consumer double logs the call and then fails it, so /other is in the log. The document
      // after it is never sent, yet the sender is still closed.
      EXPECT_EQ(run.consumer->log, (Log{"sequence /s", "unknown /other", "close"}));
      // The filter asks for the shutdown once, with the same code that StartOperation returns.
      EXPECT_EQ(run.control->shutdowns, 1);
      EXPECT_EQ(run.control->lastReason, E_FAIL);
    }
    EXPECT_EQ(run.control->finished, 1);
  }
}

TEST(ReverseFilter, JobTicketsThatDoNotServeEndTheJobBeforeTheFirstPart) {
  struct Row {
    const char* name;
    std::string userTicket;  // empty: no property
    // Tells at which stage the job fails. False: the ticket cannot even be opened, and nothing
    // reaches the consumer, not even the close. True: the ticket opens, the package part goes out,
    // and the failure comes when the sequence asks for the page order.
    bool partsRead;
  } rows[] = {
      {"no per-user ticket", "", false},
      {"a per-user ticket that is not XML", "not a ticket", false},
      {"a root without the print-schema framework namespace", fixture(kTurnFixtures + "user-foreign-root.xml"),
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TurnRun run;
    // The constructor of TurnRun has already added a good ticket, so the row without one has to
    // remove it again.
    if (row.userTicket.empty())
      run.bag->DeleteProperty(u"PerUserPrintTicket");
    else
      run.SetUserTicket(row.userTicket);
    // The store is present and would answer Reverse, so a failure can only come from the ticket
    // and no row runs into the wait for the store.
    FakeStore store({221});
    run.Publish(&store);
    run.TwoDocuments();
    EXPECT_TRUE(FAILED(run.Start()));
    EXPECT_EQ(run.control->shutdowns, 1);
    EXPECT_EQ(run.control->finished, 1);
    if (row.partsRead)  // the sequence's page-order read fails: nothing after the first parts
      EXPECT_EQ(run.consumer->log, (Log{"xps /", "close"}));
    else
      EXPECT_TRUE(run.consumer->log.empty());
  }
}

TEST(ReverseFilter, InitializeFilterNeedsAllThree) {
  TurnRun run;
  IPrintPipelineFilter* f = nullptr;
  ASSERT_EQ(keshturnGetClassObject(kFilterClass, IID_IPrintPipelineFilter, (void**)&f), S_OK);
  // The communicator is missing but the control is there, so the filter can report the failure
  // through it as well as by its return value.
  EXPECT_EQ(f->InitializeFilter(nullptr, run.bag, run.control), E_POINTER);
  EXPECT_EQ(run.control->shutdowns, 1);
  EXPECT_EQ(run.control->lastReason, E_POINTER);
  // Without a control there is nobody to ask for a shutdown; the return value is the only report,
  // and the null pointer must not be used on the way.
  EXPECT_EQ(f->InitializeFilter(nullptr, nullptr, nullptr), E_POINTER);
  // A filter that was never connected must still accept a shutdown.
  EXPECT_EQ(f->ShutdownOperation(), S_OK);
  f->Release();
}

// Fails SendFixedPage; everything else goes to the recording consumer.
class PageFailer final : public KeshUnknown<IXpsDocumentConsumer> {
 public:
  // Keeps a plain pointer without a reference, so the recording consumer has to outlive this
  // object; TurnRun holds it until its destructor.
  explicit PageFailer(kt::Consumer* inner) : inner_(inner) {}
  HRESULT SendXpsUnknown(IUnknown* p) override { return inner_->SendXpsUnknown(p); }
  HRESULT SendXpsDocument(IXpsDocument* d) override { return inner_->SendXpsDocument(d); }
  HRESULT SendFixedDocumentSequence(IFixedDocumentSequence* s) override { return inner_->SendFixedDocumentSequence(s); }
  HRESULT SendFixedDocument(IFixedDocument* d) override { return inner_->SendFixedDocument(d); }
  HRESULT SendFixedPage(IFixedPage*) override {
    // Counted because the recording consumer never sees these calls: its log cannot tell whether
    // the filter tried one page or all five.
    ++pageSends;
    return E_FAIL;
  }
  HRESULT CloseSender() override { return inner_->CloseSender(); }
  int pageSends = 0;

 private:
  kt::Consumer* inner_;
};

TEST(ReverseFilter, HeldPagesAndPartsAreReleasedWhenASendFails) {
  TurnRun run;
  FakeStore store({221});
  run.Publish(&store);
  run.TwoDocuments();
  // The test keeps its own reference until after the checks, since pageSends is read when the job
  // is already over.
  auto* failer = new PageFailer(run.consumer);
  EXPECT_EQ(run.Start(failer), E_FAIL);
  EXPECT_EQ(failer->pageSends, 1);  // the first failure stops the walk
  EXPECT_EQ(run.control->shutdowns, 1);
  // Everything that may still hold a part has to let go before the counts are read: first the
  // filter with its four unsent pages and the discard-control parts, then the two consumers.
  run.filter->Release();
  run.filter = nullptr;
  failer->Release();
  run.consumer->clear();
  // The one reference left is the provider's own. A higher count means that the filter lost track
  // of a held part when the send failed.
  for (IUnknown* p : run.provider->parts) EXPECT_EQ(RefCount(p), 1) << kt::partOf(p)->uri();
}

TEST(ReverseFilter, HeldPagesAndPartsAreReleasedWithTheFilter) {
  TurnRun run;
  FakeStore store({221});
  run.Publish(&store);
  run.TwoDocuments();
  // The filter is driven step by step from here instead of through StartOperation, so that it can
  // be released while it still holds pages and parts. The steps depend on each other: the reader
  // and writer first, then COM for this thread, then the job's tickets, then the sequence, which
  // sets the order.
  CReverseFilter* f = run.Create();
  ASSERT_EQ(f->InitializeReaderWriter(), S_OK);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ASSERT_EQ(f->StartJobTickets(), S_OK);
  IXMLDOMDocument2* dummy = nullptr;
  IFixedDocumentSequence* seq = nullptr;
  IFixedPage* page = nullptr;
  IUnknown* discard = run.provider->parts[2];
  ASSERT_EQ(run.provider->parts[1]->QueryInterface(IID_IFixedDocumentSequence, (void**)&seq), S_OK);
  EXPECT_EQ(f->ProcessFixedDocumentSequence(seq), S_OK);
  // The store's 221 has been read by the sequence handler, so the filter now holds pages and will
  // send the last one first.
  EXPECT_EQ(f->HoldMode(), 1);
  EXPECT_EQ(f->LastFirst(), 1);
  EXPECT_EQ(f->HoldPart(discard), S_OK);
  // /p1 and /p2. The test drops its own reference after each call, so the filter's hold is what
  // the final count would reveal.
  for (size_t i : {4, 5}) {
    ASSERT_EQ(run.provider->parts[i]->QueryInterface(IID_IFixedPage, (void**)&page), S_OK);
    EXPECT_EQ(f->ProcessFixedPage(page), S_OK);
    page->Release();
  }
  EXPECT_EQ(f->HeldPages(), 2u);
  EXPECT_EQ(f->HeldParts(), 1u);
  EXPECT_EQ(f->ProcessFixedPage(nullptr), E_POINTER);
  EXPECT_EQ(f->HoldPart(nullptr), E_POINTER);
  EXPECT_EQ(f->ReadPageOrder(dummy), E_POINTER);
  // In reverse order the held discard-control part is never sent.
  EXPECT_EQ(f->FlushParts(), S_OK);
  EXPECT_EQ(f->HeldParts(), 1u);
  seq->Release();
  // Released before CoUninitialize, because the COM objects it holds for the job's tickets must go
  // while COM is still initialised on this thread.
  run.filter->Release();
  run.filter = nullptr;
  run.consumer->clear();
  for (IUnknown* p : run.provider->parts) EXPECT_EQ(RefCount(p), 1) << kt::partOf(p)->uri();
  CoUninitialize();
}

TEST(ReverseFilter, HandlersWithoutAWriterArePending) {
  CReverseFilter* f = nullptr;
  // InitializeFilter is deliberately not called, so the filter has no reader, writer or property
  // bag, and each step below has to answer E_PENDING instead of using a null pointer.
  ASSERT_EQ(keshturnGetClassObject(kFilterClass, IID_IPrintPipelineFilter, (void**)&f), S_OK);
  kt::Provider* provider = new kt::Provider();
  provider->add(Kind::Page, "/p");
  IFixedPage* page = nullptr;
  ASSERT_EQ(provider->parts[0]->QueryInterface(IID_IFixedPage, (void**)&page), S_OK);
  EXPECT_EQ(f->ProcessFixedPage(page), E_PENDING);
  EXPECT_EQ(f->HoldPart(page), E_PENDING);
  EXPECT_EQ(f->FlushParts(), E_PENDING);
  EXPECT_EQ(f->FlushPages(), E_PENDING);
  EXPECT_EQ(f->InitializeReaderWriter(), E_PENDING);
  EXPECT_EQ(f->StartJobTickets(), E_PENDING);
  page->Release();
  provider->Release();
  f->Release();
}

TEST(PageOrderQuery, AnswersFromTheStore) {
  CPageOrder order;
  // A missing store and a store without the record give the same answer, so a caller can treat
  // both as "no page order given".
  EXPECT_EQ(trnQueryPageOrder(nullptr, &order), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  FakeStore reverse({221});
  ASSERT_EQ(trnQueryPageOrder(&reverse, &order), S_OK);
  // 221 becomes order 1, last page first, and 220 becomes 0. The same object is used for both
  // queries, so the second check also shows that the earlier 1 is overwritten.
  EXPECT_EQ(order.order, 1);
  EXPECT_EQ(order.selector, 0);
  FakeStore standard({220});
  ASSERT_EQ(trnQueryPageOrder(&standard, &order), S_OK);
  EXPECT_EQ(order.order, 0);
  FakeStore none({0});
  EXPECT_EQ(trnQueryPageOrder(&none, &order), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(trnQueryPageOrder(&none, nullptr), E_POINTER);
}

// ---- the ticket merger and the query ----

IPrintReadStream* ReadStream(const std::string& text) {
  IPrintReadStream* s = nullptr;
  EXPECT_EQ(KeshCreateMemoryReadStream(std::make_shared<const std::string>(text), &s), S_OK);
  return s;
}

// Serialises a ticket by way of the document's IStream interface, so that two documents can be
// compared by their text.
std::string Saved(IXMLDOMDocument2* dom) {
  IStream* s = nullptr;
  EXPECT_EQ(dom->QueryInterface(IID_IStream, (void**)&s), S_OK);
  // Rewinds first, so that the text is read from its beginning.
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string text;
  char chunk[256];
  ULONG got = 0;
  while (SUCCEEDED(s->Read(chunk, sizeof chunk, &got)) && got) text.append(chunk, got);
  s->Release();
  return text;
}

class Merger : public ::testing::Test {
 protected:
  // COM is initialised per thread, and these tests create XML documents. Mergers and queries are
  // locals of the test body, so they are destroyed before TearDown ends COM again.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(Merger, ScopeTicketsAreCopiesOfThePerUserTicket) {
  CTicketMerger merger;
  IXMLDOMDocument2* t = nullptr;
  // No provider is open yet, so there is no ticket to copy.
  EXPECT_EQ(merger.GetTicket(XD_SCOPE_JOB, &t), E_PENDING);
  IPrintReadStream* stream = ReadStream(fixture(kUserTicket));
  ASSERT_EQ(merger.OpenProvider(stream, u"Kesh Colour 5200"), S_OK);
  IXMLDOMDocument2* document = nullptr;
  IXMLDOMDocument2* job = nullptr;
  ASSERT_EQ(merger.GetTicket(XD_SCOPE_DOCUMENT, &document), S_OK);
  ASSERT_EQ(merger.GetTicket(XD_SCOPE_JOB, &job), S_OK);
  // Two scopes get two separate documents with equal text, so a change made to one would not show
  // in the other.
  EXPECT_NE(document, job);
  std::string text = Saved(job);
  EXPECT_NE(text.find("psk:Tray1"), std::string::npos);
  EXPECT_EQ(Saved(document), text);
  IXMLDOMDocument2* again = nullptr;
  ASSERT_EQ(merger.GetTicket(XD_SCOPE_JOB, &again), S_OK);
  EXPECT_EQ(again, job);  // made once, kept for the job
  // A scope number that has no ticket is a failure, whereas a missing output pointer is reported
  // as E_POINTER.
  EXPECT_EQ(merger.GetTicket(5, &t), E_FAIL);
  EXPECT_EQ(merger.GetTicket(XD_SCOPE_JOB, nullptr), E_POINTER);
  again->Release();
  // Not on the job's road: merging needs a provider that merges.
  IXMLDOMDocument2* merged = nullptr;
  // The argument check comes before the merge is attempted; with both tickets given, the open
  // provider answers that it does not merge. After CloseProvider the same call yields E_PENDING,
  // as at the start.
  EXPECT_EQ(merger.MergeTicket(XD_SCOPE_JOB, job, nullptr, &merged), E_POINTER);
  EXPECT_EQ(merger.MergeTicket(XD_SCOPE_JOB, job, document, &merged), E_NOTIMPL);
  EXPECT_EQ(merged, nullptr);
  merger.CloseProvider();
  EXPECT_EQ(merger.MergeTicket(XD_SCOPE_JOB, job, document, &merged), E_PENDING);
  // The references handed out by GetTicket belong to the caller, so they are released here
  // although the provider is already closed.
  job->Release();
  document->Release();
  stream->Release();
}

TEST_F(Merger, OpenProviderRefusals) {
  // The number of open providers is counted for the whole process, so the test compares against
  // the number it started with instead of zero.
  LONG open = KeshOpenPrintTicketProviders();
  CTicketMerger merger;
  IPrintReadStream* good = ReadStream(fixture(kUserTicket));
  IPrintReadStream* bad = ReadStream(fixture("tests/filters/ticket/fixtures/bad-dtd.xml"));
  EXPECT_EQ(merger.OpenProvider(nullptr, u"P"), E_POINTER);
  EXPECT_EQ(merger.OpenProvider(good, u""), E_INVALIDARG);
  EXPECT_EQ(merger.OpenProvider(good, nullptr), E_INVALIDARG);
  EXPECT_EQ(merger.OpenProvider(bad, u"P"), E_FAIL);
  ASSERT_EQ(merger.OpenProvider(good, u"P"), S_OK);
  ASSERT_EQ(merger.OpenProvider(good, u"P"), S_OK);  // the stream is read again from its start
  // Two successful opens leave only one provider more than before: opening again closes the
  // earlier one, and the refused attempts leave none behind.
  EXPECT_EQ(KeshOpenPrintTicketProviders(), open + 1);
  merger.CloseProvider();
  EXPECT_EQ(KeshOpenPrintTicketProviders(), open);
  good->Release();
  bad->Release();
}

TEST_F(Merger, QueryFindsTheTicketsOwnPrefixes) {
  // The expected prefixes include the colon, ready to be put in front of a name. An empty string
  // stands for a namespace for which the ticket declares no prefix, as with xsd in the second
  // ticket.
  struct Row {
    std::string file;
    const char16_t *psf, *psk, *xsd, *xsi;
  } rows[] = {
      {kUserTicket, u"psf:", u"psk:", u"xsd:", u"xsi:"},
      {kTurnFixtures + "user-other-prefixes.xml", u"f:", u"kw:", u"", u"xsi:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    CTicketMerger merger;
    IPrintReadStream* s = ReadStream(fixture(row.file));
    ASSERT_EQ(merger.OpenProvider(s, u"P"), S_OK);
    IXMLDOMDocument2* job = nullptr;
    ASSERT_EQ(merger.GetTicket(XD_SCOPE_JOB, &job), S_OK);
    CTicketQuery query(job);
    EXPECT_EQ(std::u16string(query.FrameworkPrefix().c_str()), row.psf);
    EXPECT_EQ(std::u16string(query.KeywordsPrefix().c_str()), row.psk);
    EXPECT_EQ(std::u16string(query.SchemaPrefix().c_str()), row.xsd);
    EXPECT_EQ(std::u16string(query.SchemaInstancePrefix().c_str()), row.xsi);
    EXPECT_EQ(std::u16string(query.PrivatePrefix().c_str()), u"ns0000:");
    if (row.file == kUserTicket) {
      CWString prefix;
      // S_FALSE is a success code, so SUCCEEDED alone does not tell whether a prefix was found; a
      // caller has to compare with S_OK or look at the length.
      EXPECT_EQ(query.FindPrefix(u"urn:nowhere", prefix), S_FALSE);
      EXPECT_EQ(prefix.Length(), 0u);
      EXPECT_EQ(query.FindPrefix(kKeywordsUri, prefix), S_OK);
      EXPECT_EQ(std::u16string(prefix.c_str()), u"psk:");
    }
    job->Release();
    s->Release();
  }
  // A root outside the framework namespace cannot be queried.
  CTicketMerger merger;
  // Opening and copying such a ticket works. It is the query's constructor that refuses it, and
  // since a constructor has no return value, the result travels in an exception.
  IPrintReadStream* s = ReadStream(fixture(kTurnFixtures + "user-foreign-root.xml"));
  ASSERT_EQ(merger.OpenProvider(s, u"P"), S_OK);
  IXMLDOMDocument2* job = nullptr;
  ASSERT_EQ(merger.GetTicket(XD_SCOPE_JOB, &job), S_OK);
  // Starts as S_OK so that a constructor which does not throw fails the check below; it is reset
  // before the second attempt for the same reason.
  HRESULT hr = S_OK;
  try {
    CTicketQuery query(job);
  } catch (const CXDException& e) {
    hr = e.Result();
  }
  EXPECT_EQ(hr, E_FAIL);
  hr = S_OK;
  try {
    CTicketQuery query(nullptr);
  } catch (const CXDException& e) {
    hr = e.Result();
  }
  EXPECT_EQ(hr, E_PENDING);
  job->Release();
  s->Release();
}

// ---- stream adapters ----

TEST(StreamAdapters, IStreamReadsSeeksAndStats) {
  IPrintReadStream* source = ReadStream("0123456789");
  // The adapter is created with one reference, which belongs to the test. The test also keeps its
  // own on the source, because a second adapter is put over it further down.
  CPrintReadIStream* s = new CPrintReadIStream(source);
  char buffer[4] = {};
  ULONG got = 0;
  ASSERT_EQ(s->Read(buffer, 3, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "012");
  EXPECT_EQ(s->Read(buffer, 0, &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(s->Read(nullptr, 3, &got), E_POINTER);
  EXPECT_EQ(s->Read(buffer, 3, nullptr), E_POINTER);

  STATSTG stat;
  ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  // All 10 bytes are reported although 3 have been read: the size is that of the whole stream, not
  // of what remains.
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.grfMode, 0x20u);
  EXPECT_EQ(stat.grfLocksSupported, 1u);
  ASSERT_EQ(s->Read(buffer, 2, &got), S_OK);  // the position was restored
  EXPECT_EQ(std::string(buffer, got), "34");
  ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  // With STATFLAG_DEFAULT the name is allocated for the caller, who has to free it with
  // CoTaskMemFree; with STATFLAG_NONAME there is nothing to free.
  ASSERT_NE(stat.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"PrintReadStream");
  CoTaskMemFree(stat.pwcsName);

  LARGE_INTEGER move{};
  move.QuadPart = 8;
  ULARGE_INTEGER at{};
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 8u);
  // Only 2 of the 4 bytes asked for are left after position 8. The short read still succeeds, so
  // the count and not the result tells how much of the buffer is valid.
  ASSERT_EQ(s->Read(buffer, 4, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "89");

  ULARGE_INTEGER size{};
  IStream* other = nullptr;
  EXPECT_EQ(s->Write("x", 1, &got), E_NOTIMPL);
  EXPECT_EQ(s->SetSize(size), E_NOTIMPL);
  EXPECT_EQ(s->CopyTo(nullptr, size, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(s->Commit(0), E_NOTIMPL);
  EXPECT_EQ(s->Revert(), E_NOTIMPL);
  EXPECT_EQ(s->LockRegion(size, size, 0), E_NOTIMPL);
  EXPECT_EQ(s->UnlockRegion(size, size, 0), E_NOTIMPL);
  EXPECT_EQ(s->Clone(&other), E_NOTIMPL);
  IUnknown* unknown = nullptr;
  // Each adapter answers for its own stream interface only: this one refuses ISequentialStream
  // although IStream derives from it, and the sequential one below refuses IStream.
  EXPECT_EQ(s->QueryInterface(IID_ISequentialStream, (void**)&unknown), E_NOINTERFACE);
  EXPECT_EQ(s->QueryInterface(IID_IStream, (void**)&unknown), S_OK);
  unknown->Release();
  s->Release();

  // An adapter has no position of its own; it reads wherever the source stands. The reads above
  // left that at the end, so it has to be rewound for the second adapter.
  source->Seek(0, STREAM_SEEK_SET, nullptr);
  CPrintReadSequentialStream* q = new CPrintReadSequentialStream(source);
  ASSERT_EQ(q->Read(buffer, 4, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "0123");
  EXPECT_EQ(q->Write("x", 1, &got), E_NOTIMPL);
  EXPECT_EQ(q->QueryInterface(IID_IStream, (void**)&unknown), E_NOINTERFACE);
  q->Release();
  source->Release();
}

// ---- CWString ----

HRESULT Try(const std::function<void()>& f) {
  try {
    f();
  } catch (const CXDException& e) {
    return e.Result();
  }
  return S_OK;
}

TEST(WString, Operations) {
  // All rows work on this one string in turn, so each starts from the text its predecessor left,
  // and their order matters. For example, "append itself" leaves abcdefabcdef, and removing 6
  // characters from index 3 takes out defabc and leaves abcdef.
  CWString s;
  WCHAR small[4];
  char ansi[8];
  struct Row {
    const char* name;
    std::function<void()> op;
    HRESULT expected;
    const char16_t* text;  // the text afterwards (null: not checked)
  } rows[] = {
      {"buffer of a string without one", [&] { s.Buffer(); }, E_PENDING, u""},
      {"capacity of a string without one", [&] { s.Capacity(); }, E_PENDING, nullptr},
      {"format", [&] { s.Format(u"xmlns:%s='%s' %d%%%c%u %x", u"psf", u"urn:a", -5, u'!', 7u, 255u); }, S_OK,
       u"xmlns:psf='urn:a' -5%!7 ff"},
      {"bad format", [&] { s.Format(u"%q"); }, E_INVALIDARG, u"xmlns:psf='urn:a' -5%!7 ff"},
      {"lone percent", [&] { s.Format(u"50%"); }, E_INVALIDARG, nullptr},
      {"assign", [&] { s.Assign(u"abc"); }, S_OK, u"abc"},
      {"append", [&] { s.Append(u"def"); }, S_OK, u"abcdef"},
      {"append itself", [&] { s.Append(s.c_str()); }, S_OK, u"abcdefabcdef"},
      {"remove", [&] { s.Remove(3, 6); }, S_OK, u"abcdef"},
      {"remove past the end", [&] { s.Remove(4, 3); }, E_INVALIDARG, u"abcdef"},
      {"remove from outside", [&] { s.Remove(7, 0); }, E_INVALIDARG, u"abcdef"},
      {"remove nothing at the end", [&] { s.Remove(6, 0); }, S_OK, u"abcdef"},
      {"compare with null", [&] { s.Compare(nullptr); }, E_FAIL, nullptr},
      {"bounded copy too small", [&] { s.CopyTo(small, 4); }, STRSAFE_E_INSUFFICIENT_BUFFER, nullptr},
      {"bounded copy to null", [&] { s.CopyTo(nullptr, 4); }, E_INVALIDARG, nullptr},
      {"ANSI copy too small", [&] { s.ToAnsi(ansi, 3); }, E_FAIL, nullptr},
      {"ANSI copy", [&] { s.ToAnsi(ansi, sizeof ansi); }, S_OK, nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Try(row.op), row.expected) << row.name;
    // Where a failing row gives a text, it is the text from before: a refused operation must leave
    // the string as it was.
    if (row.text) {
      EXPECT_EQ(std::u16string(s.c_str()), row.text) << row.name;
    }
  }
  // Six characters and the terminator need 7 bytes: the row with 3 fails and the one with 8 fits.
  EXPECT_EQ(std::string(ansi), "abcdef");
  EXPECT_EQ(std::u16string(small), u"abc");  // truncated and terminated
  EXPECT_EQ(s.Find(u"cd"), 2);
  EXPECT_EQ(s.Find(u"cd", 3), -1);
  // An empty search text is found at the start index, even at 6, the end of the string, while a
  // start beyond the end finds nothing.
  EXPECT_EQ(s.Find(u"", 6), 6);
  EXPECT_EQ(s.Find(u"a", 9), -1);
  EXPECT_EQ(s.Compare(u"abcdef"), 0);
  EXPECT_LT(s.Compare(u"abd"), 0);
  EXPECT_GT(s.Compare(u"abc"), 0);
  EXPECT_EQ(s.Capacity(), 128u);
  std::u16string big(300, u'x');
  s.Append(big.c_str());
  // 6 + 300 characters and the terminator need 307, so the capacity goes from 128 to 256 to 512.
  EXPECT_EQ(s.Capacity(), 512u);  // doubled until it fits
  CWString fresh(big.c_str());
  EXPECT_EQ(fresh.Capacity(), 512u);  // the smallest doubling of 128 above the need
  CWString copy = fresh;
  EXPECT_EQ(copy.Compare(fresh.c_str()), 0);
}

// ---- entry points of both libraries ----

struct Library {
  const char* name;
  // The entry points of the two libraries have names of their own, so both can be linked into this
  // program and called through one table.
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**);
  HRESULT (*canUnloadNow)();
  CLSID clsid;
};

TEST(EntryPoints, ClassObjectsOfBothFilters) {
  const Library libraries[] = {
      {"keshticket", keshticketGetClassObject, keshticketCanUnloadNow, keshticket::kFilterClass},
      {"keshturn", keshturnGetClassObject, keshturnCanUnloadNow, keshturn::kFilterClass},
  };
  const CLSID other = KeshGuid("{00000000-1111-2222-3333-444444444444}");
  for (const Library& lib : libraries) {
    SCOPED_TRACE(lib.name);
    struct Row {
      const char* name;
      bool nullOut;
      CLSID clsid;
      IID iid;
      HRESULT expected;
    } rows[] = {
        {"null out pointer", true, lib.clsid, IID_IUnknown, E_POINTER},
        {"another class", false, other, IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        {"IUnknown", false, lib.clsid, IID_IUnknown, S_OK},
        {"IPrintPipelineFilter", false, lib.clsid, IID_IPrintPipelineFilter, S_OK},
        {"another interface", false, lib.clsid, IID_IClassFactory, E_NOINTERFACE},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // A non-null start value, never dereferenced, so that the null check for the failing rows
      // proves that the entry point clears the output itself.
      void* object = reinterpret_cast<void*>(1);
      HRESULT hr = lib.getClassObject(row.clsid, row.iid, row.nullOut ? nullptr : &object);
      EXPECT_EQ(hr, row.expected);
      // The call had no output to look at. The unload check is skipped too, but the next row makes
      // it.
      if (row.nullOut) continue;
      if (SUCCEEDED(hr)) {
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(lib.canUnloadNow(), S_FALSE);  // a filter is alive
        IPrintPipelineFilter* f = nullptr;
        auto* unknown = static_cast<IUnknown*>(object);
        ASSERT_EQ(unknown->QueryInterface(IID_IPrintPipelineFilter, (void**)&f), S_OK);
        // Both references have to go, the one from the entry point and the one from this query, or
        // the filter would stay alive and the unload check below would fail.
        f->Release();
        unknown->Release();
      } else {
        EXPECT_EQ(object, nullptr);
      }
      // Holds after the refused requests as well: a filter made for an interface it does not have
      // must be destroyed again. The check also relies on the earlier tests having released all
      // their filters.
      EXPECT_EQ(lib.canUnloadNow(), S_OK);
    }
  }
}

}  // namespace
