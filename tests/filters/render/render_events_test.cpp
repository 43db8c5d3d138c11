// The shared records byte for byte, the event interfaces' slot order, the
// property names and the paper and output-format tables.
#include "filters/render/render_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace kesh::render;

namespace {

// Copies a record's in-memory bytes into a vector of exactly sizeof(T), so any padding shows up in
// the size and shifts the offsets that the tests read. memcpy from the object is only valid for
// trivially copyable types, so keep T to plain records.
template <class T>
std::vector<BYTE> Bytes(const T& record) {
  std::vector<BYTE> out(sizeof(T));
  std::memcpy(out.data(), &record, sizeof(T));
  return out;
}
// Builds the value from the last byte down to the first. With size 2 and bytes 58 02, v becomes
// 0x02 and then 0x0258, which is 600. The result is always zero-extended to 64 bits, and at()
// throws if offset + i runs past the record.
uint64_t ReadLE(const std::vector<BYTE>& b, size_t offset, size_t size) {
  uint64_t v = 0;
  for (size_t i = size; i-- > 0;) v = (v << 8) | b.at(offset + i);
  return v;
}

TEST(RenderEventRecords, HeaderAndBandInfoAtTheirOffsets) {
  XpsBandInfo band{};
  band.header = XpsHeaderFor<XpsBandInfo>();
  band.firstLine = 0x11223344;
  band.lineCount = 32;
  // These addresses are only bit patterns to look for in the bytes and are never dereferenced.
  // Each byte differs, so a shifted or truncated pointer can't match by chance.
  band.data = reinterpret_cast<BYTE*>(uintptr_t(0x0102030405060708));
  band.byteCount = 0xAABBCCDDEEFF0011;
  band.stride = 400;
  band.tagData = reinterpret_cast<BYTE*>(uintptr_t(0x1112131415161718));
  band.tagByteCount = 896;
  band.tagStride = 28;
  std::vector<BYTE> b = Bytes(band);
  // 12 bytes of header, two 4-byte fields and six 8-byte fields make 68. The first pointer sits at
  // offset 20, which isn't a multiple of 8, so the record has to stay packed; natural alignment
  // would move it to 24. ASSERT ends the test before any offset is read from a record of the wrong
  // size.
  ASSERT_EQ(b.size(), 68u);
  EXPECT_EQ(ReadLE(b, 0, 4), 0x10000u);
  // The 8-byte size follows the 4-byte version directly and holds the record's own full size,
  // header included.
  EXPECT_EQ(ReadLE(b, 4, 8), 68u);
  EXPECT_EQ(ReadLE(b, 12, 4), 0x11223344u);
  EXPECT_EQ(ReadLE(b, 16, 4), 32u);
  EXPECT_EQ(ReadLE(b, 20, 8), 0x0102030405060708u);
  EXPECT_EQ(ReadLE(b, 28, 8), 0xAABBCCDDEEFF0011u);
  EXPECT_EQ(ReadLE(b, 36, 8), 400u);
  EXPECT_EQ(ReadLE(b, 44, 8), 0x1112131415161718u);
  EXPECT_EQ(ReadLE(b, 52, 8), 896u);
  EXPECT_EQ(ReadLE(b, 60, 8), 28u);
}

TEST(RenderEventRecords, RasterInfoBytes) {
  XpsRasterInfo ri{};
  ri.header = XpsHeaderFor<XpsRasterInfo>();
  ri.colorFormatCode = 23;
  ri.bitsPerPixel = 2;
  ri.bitsPerComponent = 2;
  ri.components = 4;
  ri.planes = 4;
  ri.interleaved = 0;
  ri.bandMode = 1;
  ri.tagBitsPerPixel = 2;
  ri.xDpi = 600;
  ri.yDpi = 1200;
  ri.width = 4960;
  ri.height = 7015;
  // A negative width shows that the sign survives in the 32-bit field. ReadLE doesn't sign-extend,
  // so -5 is expected further down as 0xFFFFFFFB.
  ri.pageWidth = -5;
  ri.pageHeight = 7016;
  ri.leftMargin = 100;
  ri.topMargin = 101;
  ri.rightMargin = 102;
  ri.bottomMargin = 103;
  std::vector<BYTE> b = Bytes(ri);
  ASSERT_EQ(b.size(), 68u);
  EXPECT_EQ(ReadLE(b, 4, 8), 68u);
  EXPECT_EQ(ReadLE(b, 12, 4), 23u);
  EXPECT_EQ(b[16], 2);
  EXPECT_EQ(b[17], 2);
  EXPECT_EQ(b[18], 4);
  EXPECT_EQ(b[19], 4);
  EXPECT_EQ(ReadLE(b, 24, 4), 1u);
  EXPECT_EQ(b[28], 2);
  // None of the values assigned above lands in this byte or in the two at offset 34. They read
  // zero because ri was value-initialised, and checking them pins the gaps around the two 16-bit
  // resolutions.
  EXPECT_EQ(b[29], 0);
  EXPECT_EQ(ReadLE(b, 30, 2), 600u);
  EXPECT_EQ(ReadLE(b, 32, 2), 1200u);
  EXPECT_EQ(ReadLE(b, 34, 2), 0u);
  EXPECT_EQ(ReadLE(b, 36, 4), 4960u);
  EXPECT_EQ(ReadLE(b, 40, 4), 7015u);
  EXPECT_EQ(ReadLE(b, 44, 4), 0xFFFFFFFBu);
  EXPECT_EQ(ReadLE(b, 48, 4), 7016u);
  EXPECT_EQ(ReadLE(b, 52, 4), 100u);
  EXPECT_EQ(ReadLE(b, 56, 4), 101u);
  EXPECT_EQ(ReadLE(b, 60, 4), 102u);
  EXPECT_EQ(ReadLE(b, 64, 4), 103u);
}

TEST(RenderEventRecords, ColourRecordsCarryGuidsAndPointersUnaligned) {
  XpsColorDataItem item{};
  item.header = XpsHeaderFor<XpsColorDataItem>();
  item.kind = 5;
  item.id = KeshGuid("00112233-4455-6677-8899-AABBCCDDEEFF");
  item.data = reinterpret_cast<const void*>(uintptr_t(0x2122232425262728));
  item.size = 0;
  item.detail = reinterpret_cast<const void*>(uintptr_t(0x3132333435363738));
  std::vector<BYTE> b = Bytes(item);
  ASSERT_EQ(b.size(), 56u);
  EXPECT_EQ(ReadLE(b, 12, 4), 5u);
  // The GUID's first group is stored as a little-endian 32-bit number, so it reads back as
  // 0x00112233. Its last eight bytes are stored in the order they're written, which is why 0x88
  // comes at offset 24 and 0xFF at 31.
  EXPECT_EQ(ReadLE(b, 16, 4), 0x00112233u);
  EXPECT_EQ(b[24], 0x88);
  EXPECT_EQ(b[31], 0xFF);
  EXPECT_EQ(ReadLE(b, 32, 8), 0x2122232425262728u);
  EXPECT_EQ(ReadLE(b, 48, 8), 0x3132333435363738u);

  // The count is above 32 bits on purpose: a 4-byte field would keep only 2 of 0x100000002. The
  // size of 28 is the 12-byte header, a pointer and this 8-byte count.
  XpsItemList64 answer{XpsHeaderFor<XpsItemList64>(), nullptr, 0x100000002ull};
  std::vector<BYTE> a = Bytes(answer);
  EXPECT_EQ(ReadLE(a, 4, 8), 28u);
  EXPECT_EQ(ReadLE(a, 20, 8), 0x100000002ull);

  XpsColorDataRequest rq{};
  rq.header = XpsHeaderFor<XpsColorDataRequest>();
  rq.intent = 99;
  rq.bitsPerPixel = 8;
  rq.planes = 4;
  // Needs five bytes, so it only survives in a 64-bit field; that field ends the record at 44 + 8
  // = 52.
  rq.sourceSize = 0x0102030405;
  std::vector<BYTE> r = Bytes(rq);
  EXPECT_EQ(ReadLE(r, 4, 8), 52u);
  EXPECT_EQ(ReadLE(r, 24, 4), 99u);
  EXPECT_EQ(r[28], 8);
  EXPECT_EQ(r[31], 4);
  EXPECT_EQ(ReadLE(r, 44, 8), 0x0102030405u);
}

TEST(RenderEventRecords, HandshakeRecords) {
  XpsPrintableMargins m{XpsHeaderFor<XpsPrintableMargins>(), 1, 2, 3, 4};
  std::vector<BYTE> b = Bytes(m);
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(ReadLE(b, 0, 4), 0x10000u);
  EXPECT_EQ(ReadLE(b, 4, 8), 28u);
  EXPECT_EQ(ReadLE(b, 12, 4), 1u);  // top
  EXPECT_EQ(ReadLE(b, 16, 4), 2u);  // left
  EXPECT_EQ(ReadLE(b, 20, 4), 3u);  // right
  EXPECT_EQ(ReadLE(b, 24, 4), 4u);  // bottom

  XpsPaperAvailability pairs[2] = {{10, 1}, {6, 0}};
  XpsPaperSizeTable t{XpsHeaderFor<XpsPaperSizeTable>(), 1, kXpsLongEdgeLimit, pairs, 2};
  std::vector<BYTE> p = Bytes(t);
  ASSERT_EQ(p.size(), 36u);
  EXPECT_EQ(ReadLE(p, 4, 8), 36u);
  EXPECT_EQ(ReadLE(p, 12, 4), 1u);
  EXPECT_EQ(ReadLE(p, 16, 4), 432000u);
  // The table stores the address of the caller's array and not a copy of the pairs, so the array
  // has to outlive any use of the table.
  EXPECT_EQ(ReadLE(p, 20, 8), uint64_t(reinterpret_cast<uintptr_t>(pairs)));
  EXPECT_EQ(ReadLE(p, 28, 8), 2u);
}

TEST(RenderEventRecords, HeaderCheckNeedsVersionAndExactSize) {
  XpsEventHeader h = XpsHeaderFor<XpsPageStartInfo>();
  EXPECT_TRUE(XpsHeaderIs<XpsPageStartInfo>(h));
  // Besides the version, the header holds only a size, so this rejection depends on the two
  // records having different sizes.
  EXPECT_FALSE(XpsHeaderIs<XpsBandInfo>(h));
  h.size = 37;
  EXPECT_FALSE(XpsHeaderIs<XpsPageStartInfo>(h));
  // The header is rebuilt so that the version is the only thing wrong with it; otherwise the bad
  // size above would already explain the failure.
  h = XpsHeaderFor<XpsPageStartInfo>();
  h.version = 0x10001;
  EXPECT_FALSE(XpsHeaderIs<XpsPageStartInfo>(h));
}

// A sink that records which operation each vtable slot reaches.
struct SlotSink : IXpsRenderEvents, IXpsRMDataEventsExt {
  // Method names in the order they were called; SlotOrder clears it between the two interfaces.
  std::vector<std::string> calls;
  // One set of IUnknown overrides serves both bases. The reference counts are constant because the
  // sink lives on the test's stack and must never delete itself.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT HookRenderEvents(IUnknown*) override { return Log("Hook"); }
  HRESULT UnhookRenderEvents(IUnknown*) override { return Log("Unhook"); }
  HRESULT OnJobStart(XpsJobStartInfo*) override { return Log("JobStart"); }
  HRESULT OnDocumentStart(XpsDocumentStartInfo*) override { return Log("DocumentStart"); }
  HRESULT OnPageStart(XpsPageStartInfo*) override { return Log("PageStart"); }
  HRESULT OnBand(XpsBandInfo*) override { return Log("Band"); }
  HRESULT OnPageEnd(HRESULT) override { return Log("PageEnd"); }
  HRESULT OnDocumentEnd(HRESULT) override { return Log("DocumentEnd"); }
  HRESULT OnJobEnd(HRESULT) override { return Log("JobEnd"); }
  HRESULT OnObjectTypesRequest(XpsColorProfileSet*, XpsItemList*, XpsItemList**) override { return Log("Types"); }
  HRESULT OnColorDataRequest(XpsColorProfileSet*, XpsItemList*, XpsItemList64**) override { return Log("Data"); }
  HRESULT OnColorDataChanged(XpsColorProfileSet*, DWORD*) override { return Log("Changed"); }
  HRESULT Log(const char* s) {
    calls.push_back(s);
    return S_OK;
  }
};

// Calls vtable slot `slot` of `itf` the way a caller in another library would:
// through the table, with the object as the first argument.
template <class I>
HRESULT CallSlot(I* itf, int slot) {
  using Fn = HRESULT (*)(I*, void*, void*, void*);
  // Relies on the COM object layout, where the first pointer-sized word of an interface is the
  // address of its function table.
  void** table = *reinterpret_cast<void***>(itf);
  // Three null arguments cover the longest parameter list in SlotSink. Shorter methods ignore the
  // extras, which needs a calling convention that tolerates surplus arguments, and the methods
  // taking an HRESULT see zero.
  return reinterpret_cast<Fn>(table[slot])(itf, nullptr, nullptr, nullptr);
}

TEST(RenderEventInterfaces, SlotOrder) {
  SlotSink sink;
  auto* render = static_cast<IXpsRenderEvents*>(&sink);
  // Slots 0 to 2 belong to IUnknown, so an interface's own methods start at 3. Moving a method in
  // the header changes the order of the logged names.
  for (int slot = 3; slot < 12; ++slot) CallSlot(render, slot);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"Hook", "Unhook", "JobStart", "DocumentStart", "PageStart", "Band",
                                                   "PageEnd", "DocumentEnd", "JobEnd"}));
  sink.calls.clear();
  // The cast moves the pointer to the second base, which has its own function table. Using the
  // address of the first base again would log Hook, Unhook and JobStart.
  auto* ext = static_cast<IXpsRMDataEventsExt*>(&sink);
  for (int slot = 3; slot < 6; ++slot) CallSlot(ext, slot);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"Types", "Data", "Changed"}));
}

TEST(RenderEventInterfaces, Identities) {
  EXPECT_EQ(KeshIidOf<IXpsRenderEvents>(), KeshGuid("{854A347B-99B5-4F01-9080-B1E88D4F32E3}"));
  EXPECT_EQ(KeshIidOf<IXpsRMDataEvents>(), KeshGuid("{D3C38772-ADB5-4F5A-8880-4A8911C7A78A}"));
  EXPECT_EQ(KeshIidOf<IXpsRMDataEventsExt>(), KeshGuid("{CFA1C12D-D6E7-4AB0-B1CD-56FE9E285DB1}"));
  EXPECT_EQ(KeshIidOf<ICoreFilterXpsRender>(), KeshGuid("{365DB52D-A62B-4913-86EB-60D6DD4268C5}"));
  EXPECT_EQ(CLSID_CCoOemFilterXpsRender.Data1, 0x93474517u);
  EXPECT_EQ(CLSID_CCoCoreFilterXpsRender.Data1, 0x2754621Fu);
}

// Every property name is the platform's own string form of its GUID.
TEST(RenderProperties, NamesAreRegistryFormGuids) {
  const WCHAR* names[] = {XPSPropRenderInfo1,       XPSPropRenderInfo2,    XPSPropRenderInfo3,
                          XPSPropRenderInfo4,       XPSPropRenderCore,     XPSPropBandMode,
                          XPSPropPrintableMargins,  XPSPropUserTicketPerPage, XPSPropOutputColorFormat,
                          XPSPropPaperSizeTable,    XPSPropObjectTagPlane, XPSPropStreamWellOrdered,
                          XPSPropSkipPadPages,      XPSPropUseColorResourceEvents};
  std::set<std::u16string> seen;
  for (const WCHAR* name : names) {
    std::u16string s(name);
    // 32 hex digits, four hyphens and two braces.
    ASSERT_EQ(s.size(), 38u);
    CLSID id{};
    ASSERT_EQ(CLSIDFromString(name, &id), S_OK);
    WCHAR again[39] = {};
    // The returned count includes the terminating null, hence 39 for a 38-character name.
    ASSERT_EQ(StringFromGUID2(id, again, 39), 39);
    // Parsing accepts either letter case but formatting writes capitals, so the round trip also
    // rejects a name with lower-case hex digits.
    EXPECT_EQ(std::u16string(again), s);
    EXPECT_TRUE(seen.insert(s).second);
  }
  EXPECT_EQ(kXpsRecordPropertyType, 0x4011);
}

TEST(RenderProperties, PaperTable) {
  std::set<DWORD> ids;
  std::set<int> codes;
  for (const XpsPaperSize& p : kXpsPaperSizes) {
    EXPECT_LT(p.paperId, kXpsPaperTableRows);
    EXPECT_TRUE(ids.insert(p.paperId).second) << p.paperId;
    EXPECT_TRUE(codes.insert(p.paperCode).second) << p.paperCode;
    EXPECT_LE(p.width, p.height) << p.paperId;  // every size is given upright
  }
  // Spot checks against the printed sizes.
  auto find = [](DWORD id) {
    for (const XpsPaperSize& p : kXpsPaperSizes)
      if (p.paperId == id) return p;
    // An id that isn't in the table gives a value-initialised entry, so the checks against fixed
    // sizes fail cleanly.
    return XpsPaperSize{};
  };
  // Sizes are in thousandths of a millimetre: 210000 is 210 mm, and 215900 below is 8.5 inches
  // times 25400.
  EXPECT_EQ(find(10).width, 210000u);
  EXPECT_EQ(find(10).height, 297000u);
  EXPECT_EQ(find(10).paperCode, 16);
  EXPECT_EQ(find(68).width, 215900u);
  EXPECT_EQ(find(68).height, 279400u);
  EXPECT_EQ(find(31).width, 104775u);
  EXPECT_EQ(find(46).width, 98425u);
  // Ids 50 and 52 share one size, so a search by size in table order meets 52 first. That's why
  // the order is pinned below.
  EXPECT_EQ(find(50).width, find(52).width);
  EXPECT_EQ(find(50).height, find(52).height);
  EXPECT_EQ(find(60).paperCode, 51);
  // The published order: 52 before 50.
  EXPECT_EQ(kXpsPaperSizes[12].paperId, 52u);
  EXPECT_EQ(kXpsPaperSizes[13].paperId, 50u);
}

// Bits per pixel, per component and the component count come out of each format
// word the way the raster info reports them.
TEST(RenderProperties, OutputFormatWords) {
  struct Expect {
    DWORD code;
    int bpp, bpc, components;
    bool interleaved;
  };
  // For the planar rows the bits per pixel count a single plane, so code 21 has 8 and not 32. Code
  // 1 is interleaved with 32 bits for three 8-bit components, so bits per pixel can't be computed
  // from the other two columns.
  const Expect table[] = {{1, 32, 8, 3, true},  {2, 24, 8, 3, true},  {12, 24, 8, 3, true}, {3, 8, 8, 3, false},
                          {21, 8, 8, 4, false}, {22, 4, 4, 4, false}, {23, 2, 2, 4, false}, {24, 1, 1, 4, false},
                          {41, 8, 8, 3, false}, {42, 4, 4, 3, false}, {43, 2, 2, 3, false}, {44, 1, 1, 3, false},
                          {61, 8, 8, 1, false}, {62, 4, 4, 1, false}, {63, 2, 2, 1, false}, {64, 1, 1, 1, false}};
  for (const Expect& e : table) {
    const XpsOutputFormat* f = XpsFindOutputFormat(e.code);
    ASSERT_NE(f, nullptr) << e.code;
    DWORD w = f->announcedFormat;
    // Each number is stored minus one: bits 0 to 5 for bits per component, 6 to 12 for bits per
    // pixel, 16 to 19 for components, with bit 14 as the interleaved flag. For code 12 these
    // fields combine to 7 + (23 << 6) + 0x4000 + (2 << 16) = 0x245C7.
    EXPECT_EQ(int((w >> 6) & 0x7F) + 1, e.bpp) << e.code;
    EXPECT_EQ(int(w & 0x3F) + 1, e.bpc) << e.code;
    EXPECT_EQ(int((w >> 16) & 0xF) + 1, e.components) << e.code;
    EXPECT_EQ(((w >> 14) & 1) != 0, e.interleaved) << e.code;
    // Interleaved formats keep all components in one plane; the others use one plane per
    // component.
    EXPECT_EQ(f->planeCount, e.interleaved ? 1 : e.components) << e.code;
  }
  EXPECT_EQ(XpsFindOutputFormat(4), nullptr);
  // Codes 2 and 12 have identical rows in the table above, and swapRB is what tells them apart.
  EXPECT_TRUE(XpsFindOutputFormat(12)->swapRB);
  EXPECT_FALSE(XpsFindOutputFormat(2)->swapRB);
}

}  // namespace
