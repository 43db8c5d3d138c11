/*
 * Tests the parts of the print pipeline host: the property bag, the read streams, the byte pipe
 * and the part queue. Ownership is checked through TestUnknown's reference count, which begins at
 * 1 for the test itself, so any higher value is a reference held elsewhere. The pipe and the queue
 * each have a sending and a receiving end and are created with a KeshCancel, whose Abort ends the
 * waits on both.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pipelinehost.h"
#include "platform/sync.h"
#include "tests/platform/test_unknown.h"

namespace {

TEST(PropertyBag, VariantTypesTable) {
  IPrintPipelinePropertyBag* bag = nullptr;
  ASSERT_EQ(KeshCreatePropertyBag(&bag), S_OK);
  // The bag keeps only the address of a by-reference value, so the same pointer must come back.
  static BYTE margins[28];
  auto* unk = new TestUnknown;
  struct Row {
    VARTYPE vt;
    const char16_t* name;
  } rows[] = {{VT_EMPTY, u"Derno_EnumPrintTicket"}, {VT_UI1, u"{C9259D3C-EF43-4DF3-BE49-2569BE2059C9}"},
              {VT_UI2, u"{DCACC16A-6369-467D-B2A2-1577880B0907}"}, {VT_UI4, u"PrintJobId"},
              {VT_UI8, u"PrinterHandle"}, {VT_BOOL, u"{067BFEFE-5B00-456D-B68A-7306F54A7A2E}"},
              {VT_BSTR, u"PrinterName"}, {VT_UNKNOWN, u"{C7FA8BD6-5C84-45CB-8C9D-94A89D43BEFB}"},
              {VT_BYREF | VT_UI1, u"{DFD9BD55-94D0-4A9A-BD8D-53F314689288}"}};
  for (const Row& r : rows) {
    VARIANT v;
    VariantInit(&v);
    v.vt = r.vt;
    // Fills the whole 64-bit union first; the lines below then overwrite it for types with their
    // own member. The order matters, and the read-back expects the full word even for VT_UI1.
    v.ullVal = 0x0123456789ABCDEFull;
    if (r.vt == VT_BSTR) v.bstrVal = SysAllocString(u"Kesh C5000");
    if (r.vt == VT_UNKNOWN) v.punkVal = unk;  // the bag takes its own reference
    if (r.vt == (VT_BYREF | VT_UI1)) v.pbVal = margins;
    if (r.vt == VT_BOOL) v.boolVal = VARIANT_TRUE;
    ASSERT_EQ(bag->AddProperty(r.name, &v), S_OK);
    if (r.vt == VT_BSTR) {
      v.bstrVal[0] = u'X';  // the bag's copy is independent
      // Only the string is cleared. Clearing the VT_UNKNOWN value would release a reference that v
      // never took.
      VariantClear(&v);
    }
  }
  EXPECT_EQ(unk->count, 2);
  for (const Row& r : rows) {
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(bag->GetProperty(r.name, &out), S_OK);
    EXPECT_EQ(out.vt, r.vt);
    switch (r.vt) {
      case VT_BSTR: EXPECT_EQ(std::u16string(out.bstrVal), u"Kesh C5000"); break;
      // GetProperty adds a reference for the caller: one for the test, one for the bag and one in
      // out make 3. VariantClear below brings it back to 2.
      case VT_UNKNOWN: EXPECT_EQ(out.punkVal, unk); EXPECT_EQ(unk->count, 3); break;
      case VT_BYREF | VT_UI1: EXPECT_EQ(out.pbVal, margins); break;
      case VT_BOOL: EXPECT_EQ(out.boolVal, VARIANT_TRUE); break;
      default: EXPECT_EQ(out.ullVal, 0x0123456789ABCDEFull); break;  // VT_EMPTY keeps its word
    }
    VariantClear(&out);
  }
  EXPECT_EQ(unk->count, 2);
  // Replace, then delete, the UNKNOWN: its count comes back.
  VARIANT other;
  VariantInit(&other);
  other.vt = VT_UI4;
  other.ulVal = 7;
  // Row 7 is the VT_UNKNOWN entry, so putting a number under its name must release the bag's
  // reference.
  EXPECT_EQ(bag->AddProperty(rows[7].name, &other), S_OK);
  EXPECT_EQ(unk->count, 1);
  VARIANT again;
  VariantInit(&again);
  again.vt = VT_UNKNOWN;
  // Borrows the test's own reference and is never cleared, so it can be added to the bag twice.
  again.punkVal = unk;
  bag->AddProperty(u"again", &again);
  EXPECT_EQ(unk->count, 2);
  EXPECT_TRUE(bag->DeleteProperty(u"again"));
  EXPECT_FALSE(bag->DeleteProperty(u"again"));
  EXPECT_EQ(unk->count, 1);
  VARIANT preset;
  VariantInit(&preset);
  preset.vt = VT_UI4;
  preset.ulVal = 1;
  // A failed lookup must leave the caller's variant as it was, type and value alike.
  EXPECT_TRUE(FAILED(bag->GetProperty(u"missing", &preset)));
  EXPECT_EQ(preset.vt, VT_UI4);
  EXPECT_EQ(preset.ulVal, 1u);
  bag->AddProperty(u"kept", &again);
  EXPECT_EQ(unk->count, 2);
  bag->Release();  // destruction releases what it holds
  EXPECT_EQ(unk->count, 1);
  unk->Release();
}

TEST(PropertyBag, ThreadsBalanceEveryCount) {
  IPrintPipelinePropertyBag* bag = nullptr;
  KeshCreatePropertyBag(&bag);
  auto* unk = new TestUnknown;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::u16string own = u"own" + std::u16string(1, char16_t(u'0' + t));
      for (int i = 0; i < 500; ++i) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = unk;
        // Odd rounds contend for one shared name and even rounds use the thread's own, so
        // replacements happen both with and without rivals.
        const char16_t* name = (i % 2) ? u"shared" : own.c_str();
        bag->AddProperty(name, &v);
        VARIANT out;
        // Another thread may delete the shared name between the add and this call, so a failure is
        // allowed here; out is cleared only after success because nothing else initialises it.
        if (SUCCEEDED(bag->GetProperty(name, &out))) VariantClear(&out);
        VARIANT s;
        VariantInit(&s);
        s.vt = VT_BSTR;
        s.bstrVal = SysAllocString(u"text");
        bag->AddProperty(u"text", &s);
        VariantClear(&s);
        // Rounds 0, 6 and 12 delete the thread's own entry, rounds 3, 9 and 15 the shared one.
        if (i % 3 == 0) bag->DeleteProperty(name);
      }
    });
  for (auto& t : threads) t.join();
  bag->Release();
  // Once the bag is gone, a count of 1 means that every add, replacement, read and deletion was
  // balanced.
  EXPECT_EQ(unk->count, 1);
  unk->Release();
}

// Reads until end of file, a failure or an empty read, and returns what arrived so far. Bytes
// delivered together with the end flag are appended before the flag is tested.
std::string ReadAll(IPrintReadStream* s, ULONG chunk) {
  std::string out;
  std::vector<char> buf(chunk);
  for (;;) {
    ULONG n = 0;
    BOOL eof = FALSE;
    if (FAILED(s->ReadBytes(buf.data(), chunk, &n, &eof))) break;
    out.append(buf.data(), n);
    if (eof || n == 0) break;
  }
  return out;
}

TEST(Streams, FactoryStreamsStartAtZeroAndSeekToTheEndGivesTheSize) {
  auto bytes = std::make_shared<const std::string>("<psf:PrintTicket xmlns:psf=\"...\"/>");
  IPrintReadStreamFactory* f = nullptr;
  ASSERT_EQ(KeshCreateReadStreamFactory(bytes, &f), S_OK);
  // The second stream must start at zero although the first was read to its end, so streams share
  // the bytes but not the position.
  for (int i = 0; i < 2; ++i) {
    IPrintReadStream* s = nullptr;
    ASSERT_EQ(f->GetStream(&s), S_OK);
    EXPECT_EQ(ReadAll(s, 5), *bytes);
    ULONGLONG pos = 0;
    EXPECT_EQ(s->Seek(0, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, bytes->size());
    s->Release();
  }
  f->Release();
}

TEST(Streams, PipeCarriesBytesAndEndsOnlyAtClose) {
  auto cancel = std::make_shared<KeshCancel>();
  IPrintWriteStream* w = nullptr;
  IPrintReadStream* r = nullptr;
  ASSERT_EQ(KeshCreateBytePipe(cancel, 1000, &w, &r), S_OK);
  std::string sent;
  for (int i = 0; i < 3000; ++i) sent += char('a' + i % 26);
  // Writing has its own thread so that a write can wait for room while this thread drains the
  // pipe. The 3000 bytes go out as four pieces of 700 and one of 200.
  std::thread writer([&] {
    for (size_t at = 0; at < sent.size(); at += 700) {
      ULONG n = 0;
      EXPECT_EQ(w->WriteBytes(sent.data() + at, ULONG(std::min<size_t>(700, sent.size() - at)), &n), S_OK);
    }
    // Closing is what lets ReadAll finish; an empty pipe alone is not the end.
    w->Close();
  });
  EXPECT_EQ(ReadAll(r, 32768), sent);
  writer.join();
  ULONGLONG pos = 0;
  EXPECT_EQ(r->Seek(0, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos, sent.size());
  EXPECT_EQ(r->Seek(0, STREAM_SEEK_SET, &pos), E_NOTIMPL);
  w->Release();
  r->Release();
}

TEST(Streams, CancelReleasesBlockedReadersAndLaterCalls) {
  auto cancel = std::make_shared<KeshCancel>();
  IPrintWriteStream* w = nullptr;
  IPrintReadStream* r = nullptr;
  KeshCreateBytePipe(cancel, 1 << 20, &w, &r);
  IXpsDocumentConsumer* c = nullptr;
  IXpsDocumentProvider* p = nullptr;
  KeshCreatePartQueue(cancel, &c, &p);
  std::atomic<int> aborted{0};
  std::thread reader([&] {
    char buf[16];
    ULONG n;
    BOOL eof;
    if (r->ReadBytes(buf, 16, &n, &eof) == E_ABORT) ++aborted;
  });
  std::thread parts([&] {
    IUnknown* part = nullptr;
    if (p->GetXpsPart(&part) == E_ABORT) ++aborted;
  });
  // Gives both threads time to block. A thread that is late should still get E_ABORT, as calls
  // after the abort fail too.
  Sleep(20);
  cancel->Abort();
  reader.join();
  parts.join();
  EXPECT_EQ(aborted.load(), 2);
  ULONG n = 0;
  EXPECT_EQ(w->WriteBytes("x", 1, &n), E_ABORT);
  auto* unk = new TestUnknown;
  EXPECT_EQ(c->SendXpsUnknown(unk), E_ABORT);
  // A refused part stays with the caller: the queue must not keep a reference.
  EXPECT_EQ(unk->count, 1);
  unk->Release();
  for (IUnknown* o : std::initializer_list<IUnknown*>{w, r, c, p}) o->Release();
}

TEST(Streams, PartQueueHandsOutInOrderThenNull) {
  auto cancel = std::make_shared<KeshCancel>();
  IXpsDocumentConsumer* c = nullptr;
  IXpsDocumentProvider* p = nullptr;
  KeshCreatePartQueue(cancel, &c, &p);
  auto* a = new TestUnknown;
  auto* b = new TestUnknown;
  c->SendXpsUnknown(a);
  c->SendXpsUnknown(b);
  c->CloseSender();
  EXPECT_EQ(c->SendXpsUnknown(a), E_UNEXPECTED);
  IUnknown* got = nullptr;
  ASSERT_EQ(p->GetXpsPart(&got), S_OK);
  EXPECT_EQ(got, a);
  // The reference received from GetXpsPart belongs to the caller. For a the count goes from 1 to 2
  // on sending and back to 1 here.
  got->Release();
  ASSERT_EQ(p->GetXpsPart(&got), S_OK);
  EXPECT_EQ(got, b);
  got->Release();
  // After CloseSender an empty queue answers S_OK with a null part, which tells a normal end from
  // an abort.
  ASSERT_EQ(p->GetXpsPart(&got), S_OK);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(a->count, 1);
  a->Release();
  b->Release();
  c->Release();
  p->Release();
}

}  // namespace
