// Sends four document events and prints, for each, the returned HRESULT and
// the answer (77 when left alone), then how many escape calls were made and
// how many events the filter returned. Run under other program names to see
// the 32-bit host check.
#include <cstdio>

#include "tests/ui/devmode_fixture.h"
#include "tests/ui/sheet_doubles.h"
#include "platform/docevent.h"
#include "ui/oemui.h"

int main() {
  DOCEVENT_FILTER filter[3] = {};
  filter[0].cElementsAllocated = 4;
  kesh_test::FullDevmode devmode(64);
  DOCEVENT_CREATEDCPRE pre{nullptr, nullptr, devmode.Public(), FALSE};
  DEVMODEW* out = nullptr;
  DEVMODEW* post = devmode.Public();
  struct Event {
    INT code;
    ULONG cbIn;
    void* in;
    ULONG cbOut;
    void* out;
  } events[] = {
      {DOCUMENTEVENT_QUERYFILTER, 0, nullptr, sizeof filter, filter},
      {DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof out, &out},
      {DOCUMENTEVENT_CREATEDCPOST, sizeof post, &post, 0, nullptr},
      {DOCUMENTEVENT_STARTDOC, 0, nullptr, 0, nullptr},
  };
  for (const Event& e : events) {
    INT result = 77;
    HRESULT hr = OEMDocumentEvent(nullptr, nullptr, e.code, e.cbIn, e.in, e.cbOut, e.out, &result);
    std::printf("%d %d ", (int)hr, result);
  }
  std::printf("escapes %d filter %u\n", sheet_doubles::log().Count("aruSendJobEscapes"), filter[0].cElementsReturned);
  return 0;
}
