// Helpers of the colour-answer tests: a job's store, colour-data request
// records, and a colour-data request fired through the event-source double
// with its answer copied out.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/filters/output/event_source.h"

namespace kmwstest {

// A CMYK job at 600 dpi with the job-scope items the colour answers read.
inline void ColourJob(FakeStore* s, DWORD grey = 433, DWORD matching = 801) {
  s->colorType = 11;
  s->Int(18, 1);
  s->Int(23, 600);
  s->Int(24, 600);
  s->Id(14, 27);
  s->Id(13, 231);
  s->Id(243, 308);
  s->Id(224, grey);
  s->Id(340, matching);
}

inline XpsColorDataRequest ColourRequest(DWORD kind, DWORD objectType, DWORD code, DWORD intent, BYTE bitsPerPixel) {
  return XpsColorDataRequest{XpsHeaderFor<XpsColorDataRequest>(), kind, objectType, code, intent, bitsPerPixel,
                             bitsPerPixel, 4, 4, 0, nullptr, 0};
}

struct ColourItem {
  XpsEventHeader header{};
  DWORD kind = 0;
  std::string id;  // the GUID as hex
  const void* data = nullptr;  // valid only during the job
  ULONGLONG size = 0;
  std::vector<BYTE> bytes;  // copied while valid
  bool hasIntent = false;
  XpsColorIntentInfo intent{};
  bool hasScreen = false;
  XpsScreenInfo screen{};
};

struct ColourAnswer {
  HRESULT hr = E_ABORT;
  bool answered = false;  // an answer list was handed back
  XpsEventHeader header{};
  std::vector<ColourItem> items;
};

inline std::string GuidText(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x", unsigned(g.Data1),
                unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Fires one colour-data request and copies the answer while it is valid.
inline ColourAnswer FireColourData(EventSource* s, std::vector<XpsColorDataRequest> requests) {
  ColourAnswer a;
  XpsItemList list{XpsHeaderFor<XpsItemList>(), requests.data(), DWORD(requests.size())};
  a.hr = s->dataExt.Fire<IXpsRMDataEventsExt>([&](IXpsRMDataEventsExt* sink) {
    XpsItemList64* answer = nullptr;
    HRESULT hr = sink->OnColorDataRequest(nullptr, &list, &answer);
    if (answer) {
      a.answered = true;
      a.header = answer->header;
      const auto* it = static_cast<const XpsColorDataItem*>(answer->items);
      for (ULONGLONG i = 0; i < answer->count; ++i) {
        ColourItem c;
        c.header = it[i].header;
        c.kind = it[i].kind;
        c.id = GuidText(it[i].id);
        c.data = it[i].data;
        c.size = it[i].size;
        if (c.data) c.bytes.assign(static_cast<const BYTE*>(c.data), static_cast<const BYTE*>(c.data) + c.size);
        const auto* detail = static_cast<const XpsEventHeader*>(it[i].detail);
        if (detail && detail->size == sizeof(XpsColorIntentInfo)) {
          c.hasIntent = true;
          c.intent = *static_cast<const XpsColorIntentInfo*>(it[i].detail);
        } else if (detail && detail->size == sizeof(XpsScreenInfo)) {
          c.hasScreen = true;
          c.screen = *static_cast<const XpsScreenInfo*>(it[i].detail);
        }
        a.items.push_back(c);
      }
    }
    return hr;
  });
  return a;
}

}  // namespace kmwstest
