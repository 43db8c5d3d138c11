// keshturn: the page-order filter. It passes parts on and, when the job's
// page order is reverse, holds the fixed pages and sends them last first at the
// end of the job.
#pragma once

#include <vector>

#include "filters/turn/xd.h"

class CPropertyMan;

namespace keshturn {

inline constexpr CLSID kFilterClass = KeshGuid("{2E74042E-2428-4CE5-A720-ADAFD7099533}");

// Live filter objects, for DllCanUnloadNow.
extern LONG g_objectCount;

// The page order read from the store: a selector (always 0) and the order
// (0 normal, 1 reverse).
struct CPageOrder {
  LONG selector = 0;
  LONG order = 0;
};

// Waits for keshticket's store: at most 61 one-second waits, then a trace and
// no store (S_OK either way). *store is the published pointer, or null. A set
// `stop` event (the pipeline's shutdown) ends the wait at once with E_ABORT.
HRESULT trnWaitForTicketStore(IPrintPipelinePropertyBag* bag, CPropertyMan** store, HANDLE stop = nullptr);
// The job's page order from the store (ERROR_NOT_FOUND as an HRESULT when
// there is none).
HRESULT trnQueryPageOrder(CPropertyMan* store, CPageOrder* order);

class CReverseFilter final : public CXpsPartFilter {
 public:
  CReverseFilter();
  ~CReverseFilter() override;
  HRESULT ProcessDiscardControl(IUnknown* part) override { return HoldPart(part); }
  HRESULT ProcessFixedPage(IFixedPage* page) override;
  HRESULT ProcessFixedDocument(IFixedDocument* document) override;
  HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) override;
  HRESULT Finish() override;

  HRESULT HoldPart(IUnknown* part);
  HRESULT ReadPageOrder(IXMLDOMDocument2* ticket);
  HRESULT FlushParts();
  HRESULT FlushPages();

  // For tests.
  LONG HoldMode() const { return m_holdMode; }
  LONG LastFirst() const { return m_lastFirst; }
  size_t HeldPages() const { return m_pages.size(); }
  size_t HeldParts() const { return m_parts.size(); }

 private:
  std::vector<IFixedPage*> m_pages;
  std::vector<IUnknown*> m_parts;
  LONG m_holdMode = 0;
  LONG m_lastFirst = 0;
  // Set once a wait for the store ran out: later reads do not wait again.
  bool m_storeWaitExpired = false;
};

}  // namespace keshturn

HRESULT keshturnGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT keshturnCanUnloadNow();
