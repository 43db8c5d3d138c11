/*
 * Fires events from a source object into sinks and checks the call order, the combined result and
 * the references left over. FindConnectionPoint picks the point for an interface, Advise trades a
 * sink for a cookie, and firing reaches the sinks still advised until Unadvise takes the cookie
 * back. The last test goes through the hooks helper instead, which finds the point and advises for
 * an owner. References are counted by hand, so each test releases what it created.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atl.h"

namespace {

// An outgoing interface for the tests, with an out argument.
struct ITestEvents : IUnknown {
  virtual HRESULT OnTick(int value) = 0;
  virtual HRESULT OnQuery(int* answer) = 0;
};
KESH_INTERFACE_IID(ITestEvents, "0F8B9E2A-7C41-4D55-A1E3-9B2C6D4E8F01");
struct ITestOtherEvents : IUnknown {
  virtual HRESULT OnOther() = 0;
};
// Must differ from the IID above (here in the last digit), because the source tells its two points
// apart by IID alone.
KESH_INTERFACE_IID(ITestOtherEvents, "0F8B9E2A-7C41-4D55-A1E3-9B2C6D4E8F02");

class Source : public CComObjectRootEx<CComMultiThreadModel>, public IConnectionPointContainer {
 public:
  BEGIN_COM_MAP(Source)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** p) override {
    if (p) *p = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    // An IID that matches neither point, such as IID_IClassFactory, ends in
    // CONNECT_E_NOCONNECTION.
    return KeshFindConnectionPoint<Source>({&events, &other}, riid, point);
  }
  HRESULT FireTick(int v) {
    return events.Fire<ITestEvents>([&](ITestEvents* s) { return s->OnTick(v); });
  }
  HRESULT FireQuery(int* answer) {
    return events.Fire<ITestEvents>([&](ITestEvents* s) { return s->OnQuery(answer); });
  }
  KeshConnectionPoint<Source> events{this, IID_ITestEvents};
  KeshConnectionPoint<Source> other{this, IID_ITestOtherEvents};
};

struct Sink final : ITestEvents {
  // Starts at 1 for the creator, who gives that reference back with Release.
  LONG count = 1;
  std::string name;
  std::vector<std::string>* log;
  HRESULT result = S_OK;
  IConnectionPoint* unadviseFrom = nullptr;  // unadvise itself while being fired
  DWORD cookie = 0;
  Sink(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  HRESULT QueryInterface(REFIID riid, void** o) override {
    if (riid == IID_IUnknown || riid == IID_ITestEvents) {
      *o = static_cast<ITestEvents*>(this);
      AddRef();
      return S_OK;
    }
    *o = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(InterlockedIncrement(&count)); }
  ULONG Release() override {
    LONG n = InterlockedDecrement(&count);
    if (n == 0) delete this;
    // Returns the local copy, since count is gone once the object has deleted itself.
    return ULONG(n);
  }
  HRESULT OnTick(int v) override {
    log->push_back(name + ":" + std::to_string(v));
    // This can drop the connection point's reference in the middle of the call, and result is read
    // afterwards, so whoever fires must hold its own reference until OnTick returns.
    if (unadviseFrom) unadviseFrom->Unadvise(cookie);
    return result;
  }
  HRESULT OnQuery(int* answer) override {
    *answer = 42;
    return S_OK;
  }
};

CComObject<Source>* NewSource() {
  CComObject<Source>* s = nullptr;
  EXPECT_EQ(CComObject<Source>::CreateInstance(&s), S_OK);
  // CreateInstance hands the object over with a count of zero; this makes it one, owned by the
  // caller.
  s->AddRef();
  return s;
}

TEST(ConnectionPoints, SinksAreCalledInAdviseOrderAndTheLaterFailureWins) {
  std::vector<std::string> log;
  auto* src = NewSource();
  IConnectionPoint* cp = nullptr;
  ASSERT_EQ(src->FindConnectionPoint(IID_ITestEvents, &cp), S_OK);
  auto* a = new Sink("a", &log);
  auto* b = new Sink("b", &log);
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(cp->Advise(a, &ca), S_OK);
  ASSERT_EQ(cp->Advise(b, &cb), S_OK);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(src->FireTick(1), S_OK);
  a->result = E_FAIL;
  b->result = E_ACCESSDENIED;
  // Both sinks fail here, and b was advised after a, so b's code is the one returned.
  EXPECT_EQ(src->FireTick(2), E_ACCESSDENIED);
  b->result = S_OK;
  EXPECT_EQ(src->FireTick(3), E_FAIL);  // the only failure
  // The entries b:2 and b:3 show that a failure in a does not end the round.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "a:2", "b:2", "a:3", "b:3"}));
  EXPECT_EQ(cp->Unadvise(ca), S_OK);
  EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp->Unadvise(999), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp->Unadvise(cb), S_OK);
  // Back to the creator's reference alone, so the point has released both sinks; reading count is
  // valid only because the test still holds that reference.
  EXPECT_EQ(a->count, 1);
  EXPECT_EQ(b->count, 1);
  IConnectionPoint* none = nullptr;
  EXPECT_EQ(src->FindConnectionPoint(IID_IClassFactory, &none), CONNECT_E_NOCONNECTION);
  cp->Release();
  a->Release();
  b->Release();
  src->Release();
}

TEST(ConnectionPoints, WithoutSinksFiringSucceedsAndLeavesOutArguments) {
  auto* src = NewSource();
  // A sink would write 42, so an unchanged -7 proves that nothing was called.
  int answer = -7;
  EXPECT_EQ(src->FireQuery(&answer), S_OK);
  EXPECT_EQ(answer, -7);
  src->Release();
}

TEST(ConnectionPoints, ASinkMayUnadviseItselfWhileFired) {
  std::vector<std::string> log;
  auto* src = NewSource();
  IConnectionPoint* cp = nullptr;
  ASSERT_EQ(src->FindConnectionPoint(IID_ITestEvents, &cp), S_OK);
  auto* a = new Sink("a", &log);
  // The cookie goes straight into the sink, which needs it to unadvise itself in OnTick.
  ASSERT_EQ(cp->Advise(a, &a->cookie), S_OK);
  a->unadviseFrom = cp;
  a->Release();  // the connection point holds the only reference now
  EXPECT_EQ(src->FireTick(1), S_OK);
  EXPECT_EQ(src->FireTick(2), S_OK);
  // The first tick is logged and disconnects the sink, so the second finds none and still
  // succeeds. The sink may be deleted by now, so a must not be used here.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
  cp->Release();
  src->Release();
}

// An owner that hooks a source's events through a forwarding sink.
struct Owner {
  std::vector<std::string> log;
  struct EventsSink final : KeshForwardingSink<ITestEvents, Owner> {
    using KeshForwardingSink::KeshForwardingSink;
    HRESULT OnTick(int v) override {
      owner_->log.push_back("tick " + std::to_string(v));
      return S_OK;
    }
    HRESULT OnQuery(int*) override { return E_NOTIMPL; }
  } sink{this};
  // Declared after log and sink so that it is destroyed before them: the unhooking runs while the
  // sink is still alive.
  KeshEventHooks hooks;
};

TEST(EventHooks, HookingTwiceConnectsOnceAndTheSinkHoldsNoReference) {
  auto* src = NewSource();
  {
    Owner owner;
    EXPECT_EQ(owner.hooks.Hook(src->GetUnknown(), IID_ITestEvents, &owner.sink), S_OK);
    // Repeating the same source and interface succeeds without a second connection, so both counts
    // below stay at 1.
    EXPECT_EQ(owner.hooks.Hook(src->GetUnknown(), IID_ITestEvents, &owner.sink), S_OK);
    EXPECT_EQ(src->events.SinkCount(), 1u);
    EXPECT_EQ(owner.hooks.Count(), 1u);
    EXPECT_EQ(owner.hooks.Hook(src->GetUnknown(), IID_IClassFactory, &owner.sink), CONNECT_E_NOCONNECTION);
    // Unlike the line above, the source does have this point, but the sink does not implement its
    // interface, hence the different code.
    EXPECT_EQ(owner.hooks.Hook(src->GetUnknown(), IID_ITestOtherEvents, &owner.sink), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(src->FireTick(5), S_OK);
    EXPECT_EQ(owner.log, std::vector<std::string>{"tick 5"});
    EXPECT_EQ(owner.hooks.Unhook(src->GetUnknown()), S_OK);
    EXPECT_EQ(src->events.SinkCount(), 0u);
    // Left hooked on purpose, so that the end of the block has a connection to undo.
    EXPECT_EQ(owner.hooks.Hook(src->GetUnknown(), IID_ITestEvents, &owner.sink), S_OK);
  }  // the owner's destructor unhooks
  EXPECT_EQ(src->events.SinkCount(), 0u);
  EXPECT_EQ(src->m_dwRef, 1);
  src->Release();
}

}  // namespace
