// The COM objects, the render slot and the host input stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "core/xps/package/xps_zip.h"
#include "platform/heap.h"
#include "platform/sync.h"
#include "tests/filters/render/raster_harness.h"

namespace kesh::render {
namespace {

// ---------------------------------------------------------------- class objects

TEST(RasterObjects, ClassFactoriesAndUnloading) {
  // The checks follow the module's hold count: the factory alone keeps it loaded, then the filter
  // alone, and only after the last release does RasterCanUnloadNow answer S_OK.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(RasterGetClassObject(CLSID_CCoOemFilterXpsRender, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  // The out pointer starts non-null, so the null check after the call shows that a refused class
  // clears it rather than leaving it alone.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(RasterGetClassObject(KeshGuid("00000000-1111-2222-3333-444444444444"), IID_IClassFactory, &none),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(RasterCanUnloadNow(), S_FALSE);  // the factory holds the module
  IPrintPipelineFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)), S_OK);
  factory->Release();
  EXPECT_EQ(RasterCanUnloadNow(), S_FALSE);  // the object does
  IProvideClassInfo* info = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&info)), S_OK);
  // Asking for type information is allowed to fail, but the interface itself has to be there: the
  // QueryInterface above must succeed.
  ITypeInfo* type = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_TRUE(FAILED(info->GetClassInfo(&type)));
  info->Release();
  IConnectionPointContainer* container = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
            E_NOINTERFACE);
  // Creating the outer filter made a core along with it, and releasing the filter takes that core
  // down too, so the count goes from 1 to 0.
  EXPECT_EQ(RenderCoreCount(), 1);
  filter->Release();
  EXPECT_EQ(RenderCoreCount(), 0);
  EXPECT_EQ(RasterCanUnloadNow(), S_OK);
  // Initialising the module again after everything is released must not count as a hold on it.
  EXPECT_TRUE(RasterModuleInit());
  EXPECT_EQ(RasterCanUnloadNow(), S_OK);
}

TEST(RasterObjects, CoreAnswersItsInterfacesAndConnectionPoints) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(RasterGetClassObject(CLSID_CCoCoreFilterXpsRender, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* core = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICoreFilterXpsRender, reinterpret_cast<void**>(&core)), S_OK);
  factory->Release();
  // Each successful QueryInterface adds a reference, which is dropped at once so that the final
  // release of the core balances the creation.
  for (const IID* iid : {&IID_IPrintPipelineFilter, &IID_IConnectionPointContainer, &IID_IProvideClassInfo2,
                         &IID_IProvideClassInfo}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(core->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    if (p) p->Release();
  }
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(core->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  for (const IID* iid : {&IID_IXpsRenderEvents, &IID_IXpsRMDataEvents, &IID_IXpsRMDataEventsExt}) {
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(*iid, &point), S_OK);
    // The identifier starts as all zeros, so a point that was not found fails the comparison below
    // instead of dereferencing a null pointer.
    IID got{};
    if (point) {
      point->GetConnectionInterface(&got);
      point->Release();
    }
    EXPECT_EQ(got, *iid);
  }
  IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(container->FindConnectionPoint(IID_IPrintPipelineFilter, &point), CONNECT_E_NOCONNECTION);
  container->Release();
  core->Release();
}

// ---------------------------------------------------------------- render slot

// Made directly through its factory, before any outer object, a core finds no
// slot and takes none.
TEST(RenderSlot, SecondOuterObjectWaitsForTheFirstCore) {
  // The first filter takes the slot on this thread and a second thread then asks for another. That
  // creation has to block until the first filter is released, which the two events and the waiter
  // count make visible without any timed sleep.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(RasterGetClassObject(CLSID_CCoOemFilterXpsRender, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  IPrintPipelineFilter* first = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&first)), S_OK);
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The start value of -1 is no possible core count, so a thread that never stored its reading
  // would be noticed.
  std::atomic<LONG> coresWhenMade{-1};
  IPrintPipelineFilter* second = nullptr;
  // The lambda captures locals by reference, so the thread must be joined before this scope ends
  // and before the factory it calls is released.
  std::thread t([&] {
    SetEvent(started);
    factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&second));
    coresWhenMade = RenderCoreCount();
    SetEvent(made);
  });
  WaitForSingleObject(started, INFINITE);
  // The second creation is still waiting: its event stays unset while the
  // first core lives (the waiter count shows it).
  while (RenderSlotWaiters() == 0) std::this_thread::yield();
  // A timeout of 0 only polls the event. It is read after the waiter count has risen, so the
  // second thread is known to be inside the creation by then.
  EXPECT_EQ(WaitForSingleObject(made, 0), WAIT_TIMEOUT);
  EXPECT_EQ(RenderCoreCount(), 1);
  // This release gives up the slot. If it did not wake the waiter, the infinite wait on the next
  // line would hang.
  first->Release();
  WaitForSingleObject(made, INFINITE);
  t.join();
  // The second thread counted one core right after its creation returned. A count of 2 would mean
  // that the new core was made while the first still lived.
  EXPECT_EQ(coresWhenMade.load(), 1);
  ASSERT_NE(second, nullptr);
  second->Release();
  factory->Release();
  CloseHandle(started);
  CloseHandle(made);
  EXPECT_EQ(RenderCoreCount(), 0);
  EXPECT_EQ(RenderSlotWaiters(), 0);
}

TEST(RenderSlot, SixteenThreadsNeverHoldTwoCores) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(RasterGetClassObject(CLSID_CCoOemFilterXpsRender, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  // The threads do not assert on their own. They gather results in atomics, which the main thread
  // checks once all are joined; 16 threads with 8 rounds each make 128 creations.
  std::atomic<int> alive{0}, most{0}, failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 8; ++k) {
        IPrintPipelineFilter* f = nullptr;
        if (FAILED(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&f)))) {
          ++failures;
          continue;
        }
        // The counter goes up after the creation and down before the release, so it covers a span
        // inside the object's life. Lowering it after the release could let another thread's new
        // object push it to 2 with no real overlap.
        int now = ++alive;
        int seen = most.load();
        // This keeps the highest count seen. When the exchange fails it reloads the stored value
        // into seen, and the loop ends once that value is no smaller than now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (RenderCoreCount() != 1) ++failures;
        std::this_thread::yield();
        --alive;
        f->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  factory->Release();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(RenderCoreCount(), 0);
}

// ---------------------------------------------------------------- host input stream

// A reader handing out at most `chunk` bytes per read, as a pipe does.
class ShortReader final : public KeshUnknown<IPrintReadStream> {
 public:
  // The chunk has to be above zero, or a reader with bytes left would hand out nothing and never
  // reach its end.
  ShortReader(std::string bytes, size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  // With seeking refused, a rewind of the host stream can only be served from the blocks it has
  // kept, not by reading again.
  HRESULT Seek(LONGLONG, DWORD, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* eof) override {
    // The smallest of three limits wins: what was asked, the chunk and what is left. End of file
    // is reported together with the last bytes, not by a further empty read; an empty string
    // reports it on the first read with 0 bytes.
    size_t n = std::min<size_t>({requested, chunk_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    *read = ULONG(n);
    *eof = pos_ == bytes_.size();
    ++reads;
    return S_OK;
  }
  int reads = 0;

 private:
  std::string bytes_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Gives one test a host stream over a ShortReader with a heap of its own, so that anything the
// stream fails to free shows up when the rig is destroyed.
struct StreamRig {
  explicit StreamRig(const std::string& bytes, size_t chunk = 0x8000) {
    heap = HeapCreate(0, 0, 0);
    XPSMemoryContextInit(&ctx);
    ctx.heap = heap;
    PMContextSetup(&ctx);
    s = HostInputStreamCreate(&ctx, nullptr);
    reader = new ShortReader(bytes, chunk);
    s->reader = reader;  // the record's reference
  }
  ~StreamRig() {
    XPSRelease(&s->stream);
    // The byte count is taken after the stream is released but before the context and heap go,
    // since tearing those down would hide a leaked block.
    EXPECT_EQ(KeshHeapBytesInUse(heap), 0u);
    PMContextTerm(&ctx);
    HeapDestroy(heap);
  }
  // Walks the linked list of held blocks, so tests can see when consumed ones are dropped.
  int Blocks() const {
    int n = 0;
    for (HostReadBlock* b = s->blocks; b; b = b->next) ++n;
    return n;
  }
  HANDLE heap;
  PMContext ctx{};
  HostInputStream* s;
  ShortReader* reader;
};

// The sequence of mt19937 is fixed by the standard, so equal sizes and seeds give equal bytes and
// a failing run can be repeated.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char& c : s) c = char(rng());
  return s;
}

TEST(HostInputStream, FullReadsComeAsWholeBlocks) {
  // 100000 bytes in reads of up to 32768 make three full blocks, 98304 bytes, and a last one of
  // 1696.
  StreamRig rig(Pattern(100000, 1));
  std::vector<uint32_t> lengths;
  for (;;) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(XPSHostStreamRequest(&rig.s->stream, &data, &length), 0);
    // The end of the stream is a successful request with length 0 and a null pointer, not an error
    // code.
    if (length == 0) {
      EXPECT_EQ(data, nullptr);
      break;
    }
    lengths.push_back(length);
    ASSERT_EQ(XPSHostStreamConsume(&rig.s->stream, int32_t(length)), 0);
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{32768, 32768, 32768, 1696}));
}

TEST(HostInputStream, EmptyPackage) {
  StreamRig rig("");
  // Both outputs start with junk values to show that the end of the stream really overwrites them.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
  uint32_t length = 7;
  EXPECT_EQ(XPSHostStreamRequest(&rig.s->stream, &data, &length), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(rig.Blocks(), 0);
}

TEST(HostInputStream, BadArguments) {
  StreamRig rig("abc");
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(XPSHostStreamRequest(nullptr, &data, &length), XPS_E_PARAM);
  EXPECT_EQ(XPSHostStreamRequest(&rig.s->stream, nullptr, &length), XPS_E_PARAM);
  EXPECT_EQ(XPSHostStreamConsume(nullptr, 1), XPS_E_PARAM);
  EXPECT_EQ(XPSHostStreamConsume(&rig.s->stream, 1), XPS_E_PARAM);  // nothing handed out yet
  // A negative count other than XPS_CONSUME_REWIND is an error, not a step backwards.
  EXPECT_EQ(XPSHostStreamConsume(&rig.s->stream, -2), XPS_E_PARAM);
}

// Random request, consume and rewind steps against a model of position and
// mark, over a pipe that delivers short reads.
TEST(HostInputStream, RandomStepsAgainstAModel) {
  // The chunk grows with the seed, from 1701 bytes for seed 1 to 34001 for seed 20, so the last
  // run asks for more than the 32768 a block holds.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const std::string bytes = Pattern(70000 + seed * 997, seed);
    StreamRig rig(bytes, 1 + seed * 1700);
    std::mt19937 rng(seed * 31);
    // Position is the next byte to be handed out and mark is the first byte not yet consumed; a
    // rewind moves position back to mark. Furthest never goes back, because blocks already read
    // stay held after a rewind.
    size_t mark = 0, position = 0, furthest = 0;  // absolute offsets
    std::string consumed;
    bool ended = false;
    for (int step = 0; step < 4000 && !ended; ++step) {
      // Out of ten steps about six request, three consume and one rewinds.
      const int op = int(rng() % 10);
      if (op < 6) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(XPSHostStreamRequest(&rig.s->stream, &data, &length), 0);
        ASSERT_LE(position + length, bytes.size());
        // At the end data is null, and memcmp must not get a null pointer even for length 0, so an
        // empty literal stands in for it.
        ASSERT_EQ(std::memcmp(data ? data : reinterpret_cast<const uint8_t*>(""), bytes.data() + position, length), 0)
            << "seed " << seed << " step " << step;
        if (length == 0) {
          ASSERT_EQ(position, bytes.size());
          // Running out of bytes ends the run only when everything is consumed. Otherwise a later
          // rewind can still hand bytes out again.
          if (mark == position) ended = true;
        }
        position += length;
        furthest = std::max(furthest, position);
      } else if (op < 9) {
        const size_t open = position - mark;
        // Adding one to the divisor lets the count reach all open bytes as well as 0; more than
        // that would be refused.
        const size_t n = open ? rng() % (open + 1) : 0;
        ASSERT_EQ(XPSHostStreamConsume(&rig.s->stream, int32_t(n)), 0);
        mark += n;
      } else {
        ASSERT_EQ(XPSHostStreamConsume(&rig.s->stream, XPS_CONSUME_REWIND), 0);
        position = mark;
      }
      // Blocks wholly behind the mark are gone: what is held spans the mark to
      // the furthest byte handed out (a rewind keeps the blocks after it), plus
      // the block the mark ends in.
      const size_t block = std::min<size_t>(1 + seed * 1700, 0x8000);
      // For seed 1 with 5000 bytes between mark and furthest, 5000 / 1701 gives 2, so at most 4
      // blocks may be held.
      ASSERT_LE(size_t(rig.Blocks()), (furthest - mark) / block + 2) << "seed " << seed << " step " << step;
    }
  }
}

TEST(HostInputStream, RewindHandsOutTheSameBytesAgain) {
  const std::string bytes = Pattern(50000, 9);
  StreamRig rig(bytes, 5000);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(XPSHostStreamRequest(&rig.s->stream, &data, &length), 0);
  ASSERT_EQ(length, 5000u);
  ASSERT_EQ(XPSHostStreamConsume(&rig.s->stream, 1200), 0);
  // Consuming 1200 bytes does not move the read position, which already stands at 5000, so this
  // request goes on with the second block.
  ASSERT_EQ(XPSHostStreamRequest(&rig.s->stream, &data, &length), 0);
  ASSERT_EQ(length, 5000u);  // the next block
  ASSERT_EQ(XPSHostStreamConsume(&rig.s->stream, XPS_CONSUME_REWIND), 0);
  ASSERT_EQ(XPSHostStreamRequest(&rig.s->stream, &data, &length), 0);
  // After the rewind the first block is handed out from the mark: 5000 - 1200 leaves 3800 bytes.
  EXPECT_EQ(length, 3800u);
  EXPECT_EQ(std::memcmp(data, bytes.data() + 1200, length), 0);
}

TEST(HostInputStream, ConsumedBlocksAreFreedAtOnce) {
  StreamRig rig(Pattern(40000, 3), 10000);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(XPSHostStreamRequest(&rig.s->stream, &data, &length), 0);
  EXPECT_EQ(rig.Blocks(), 3);
  // Byte 10001 lies in the second block, so the first one is wholly behind the mark and goes.
  ASSERT_EQ(XPSHostStreamConsume(&rig.s->stream, 10001), 0);  // past the first block
  EXPECT_EQ(rig.Blocks(), 2);
  // This brings the mark to 30000, exactly the end of the third block. That block stays as the
  // last one held, even though all of it is consumed.
  ASSERT_EQ(XPSHostStreamConsume(&rig.s->stream, 19999), 0);  // past the second and the whole third
  EXPECT_EQ(rig.Blocks(), 1);
  ASSERT_EQ(XPSHostStreamRequest(&rig.s->stream, &data, &length), 0);
  EXPECT_EQ(length, 10000u);
  // One byte into the fourth block puts the third wholly behind the mark, so the count is 1 again
  // with a different block.
  ASSERT_EQ(XPSHostStreamConsume(&rig.s->stream, 1), 0);
  EXPECT_EQ(rig.Blocks(), 1);
}

}  // namespace
}  // namespace kesh::render
