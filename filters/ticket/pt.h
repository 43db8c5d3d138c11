// keshticket: the first filter of every job. It reads each part of the spooled
// job, turns every print ticket into the print-ticket item store, publishes the
// store in the property bag and passes the parts on unchanged.
#pragma once

#include "driver/itemlist.h"
#include "driver/ptstore.h"
#include "driver/xsc.h"
#include "platform/pipeline.h"

namespace keshticket {

inline constexpr CLSID kFilterClass = KeshGuid("{9FB8445D-0501-4253-AFE2-65D4176333D9}");

// Live filter objects, for DllCanUnloadNow.
extern LONG g_objectCount;

// ---- the ticket tree ----

class CTicketElement : public IXscElement {
 public:
  int EnumFeatures(LONG scope, CPropertyMan* store);
  int EnumProperties(LONG scope, const char* elementName, size_t nameSize, CPropertyMan* store);
};

class CTicketLeaf : public IXscLeaf {
 public:
  int CheckName(const char* text, size_t size) override;
  // flag 1: the name, 0: the value. Answers 1 when it fitted into the buffer.
  int GetText(int flag, char* buffer, size_t bufferSize, size_t* needed);
};

IXscElement* ptCreateTicketElement();
IXscLeaf* ptCreateTicketLeaf();
HRESULT ptEnumPrintTicket(LONG scope, const char* text, size_t length, CPropertyMan* store);
// UTF-8 to the ANSI code page through UTF-16; *size becomes the converted size
// with its terminator. The result is GlobalAlloc'ed.
HRESULT ptUtf8ToAnsi(const char* text, size_t size, char** out, size_t* outSize);

// ---- part wrappers ----

class CPtPart {
 public:
  CPtPart(LONG scope) : m_scope(scope) {}
  virtual ~CPtPart();
  virtual HRESULT SetPart(IUnknown* part);
  virtual HRESULT ParseTicket(IPrintPipelinePropertyBag* bag) = 0;
  virtual HRESULT Send(IXpsDocumentConsumer* writer) = 0;
  virtual HRESULT ReadTicket(IPartPrintTicket* ticket, IPrintPipelinePropertyBag* bag);
  virtual HRESULT ptReadTicketStream(IPrintReadStream* stream, IPrintPipelinePropertyBag* bag);

  CPropertyMan* Store() const { return m_store; }

 protected:
  // Shared by the document and page wrappers.
  HRESULT ParseOwnTicket(IPrintPipelinePropertyBag* bag, IPartPrintTicket* ticket, HRESULT got);

  IUnknown* m_part = nullptr;
  LONG m_scope;
  CPropertyMan* m_store = nullptr;
};

class CPtXpsDocumentPart : public CPtPart {
 public:
  CPtXpsDocumentPart() : CPtPart(PT_SCOPE_JOB) {}
  HRESULT ParseTicket(IPrintPipelinePropertyBag*) override { return S_OK; }
  HRESULT Send(IXpsDocumentConsumer* writer) override;
};

class CPtSequencePart : public CPtPart {
 public:
  CPtSequencePart() : CPtPart(PT_SCOPE_JOB) {}
  HRESULT ParseTicket(IPrintPipelinePropertyBag* bag) override;
  HRESULT Send(IXpsDocumentConsumer* writer) override;
  virtual HRESULT ptMergeUserTicket(IPrintPipelinePropertyBag* bag);
};

class CPtDocumentPart : public CPtPart {
 public:
  CPtDocumentPart() : CPtPart(PT_SCOPE_DOCUMENT) {}
  HRESULT ParseTicket(IPrintPipelinePropertyBag* bag) override;
  HRESULT Send(IXpsDocumentConsumer* writer) override;
};

class CPtPagePart : public CPtPart {
 public:
  explicit CPtPagePart(LONG page) : CPtPart(page) {}
  HRESULT ParseTicket(IPrintPipelinePropertyBag* bag) override;
  HRESULT Send(IXpsDocumentConsumer* writer) override;
};

// ---- managers ----

class CStateManager {
 public:
  virtual ~CStateManager() = default;
  virtual void SetStop() { __atomic_store_n(&m_stop, 1, __ATOMIC_RELEASE); }
  virtual BOOL IsStopped() { return __atomic_load_n(&m_stop, __ATOMIC_ACQUIRE) != 0; }

 private:
  LONG m_stop = 0;
};

class CContainerManager {
 public:
  CContainerManager();
  virtual ~CContainerManager();
  virtual HRESULT Run(CStateManager* state, IXpsDocumentConsumer* writer, IPrintPipelinePropertyBag* bag);

 protected:
  virtual HRESULT Work(CStateManager* state, IXpsDocumentConsumer* writer, IPrintPipelinePropertyBag* bag) = 0;
  CItemList* m_children = nullptr;
};

class CPageManager : public CContainerManager {
 protected:
  HRESULT Work(CStateManager*, IXpsDocumentConsumer*, IPrintPipelinePropertyBag*) override { return S_OK; }
};

class CJobManager : public CContainerManager {
 public:
  explicit CJobManager(IXpsDocumentProvider* reader);
  ~CJobManager() override;
  bool IsValid() const { return m_pages != nullptr && m_children != nullptr; }
  virtual HRESULT ProcessParts(CStateManager* state, IXpsDocumentConsumer* writer, IPrintPipelinePropertyBag* bag);
  virtual HRESULT StoreJobInfo(IPrintPipelinePropertyBag* bag);

 protected:
  HRESULT Work(CStateManager* state, IXpsDocumentConsumer* writer, IPrintPipelinePropertyBag* bag) override {
    return ProcessParts(state, writer, bag);
  }

 private:
  CItemList* m_pages = nullptr;
  IXpsDocumentProvider* m_reader = nullptr;
};

class CXpsFilter {
 public:
  virtual ~CXpsFilter();
  virtual HRESULT Shutdown();
  virtual HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                   IPrintPipelineManagerControl* control);
  virtual HRESULT StartOperation();

 private:
  void EnsureProperty();
  CJobManager* m_job = nullptr;
  CStateManager* m_state = nullptr;
  IPrintPipelineManagerControl* m_control = nullptr;
  IXpsDocumentConsumer* m_writer = nullptr;
  IPrintPipelinePropertyBag* m_bag = nullptr;
};

// Reads the store published under "Derno_EnumPrintTicket"; false when the
// property is missing (a present property with data word 0 gives true and null).
bool ptGetPublishedStore(IPrintPipelinePropertyBag* bag, CPropertyMan** store);
HRESULT ptPublishStore(IPrintPipelinePropertyBag* bag, CPropertyMan* store);

}  // namespace keshticket

// The pipeline's object: hands its three operations to the filter manager.
class DernoXpsFilter : public IPrintPipelineFilter {
 public:
  DernoXpsFilter();
  virtual ~DernoXpsFilter();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation() override;
  HRESULT StartOperation() override;

 private:
  LONG m_refs = 1;
  keshticket::CXpsFilter* m_inner = nullptr;
};

HRESULT keshticketGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT keshticketCanUnloadNow();
