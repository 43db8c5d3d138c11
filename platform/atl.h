// ATL-lite: the object base, COM maps, class factories and the per-library
// module (object map, lock count behind DllCanUnloadNow), smart pointers,
// connection points with their firing rule, and event hooking through
// forwarding sinks.
//
// Everything here is header-only on purpose: a library built with
// kesh_add_com_library compiles it with hidden visibility, so each library has its
// own module state even though all of them share the host's platform.
#pragma once

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/sync.h"

// ---- class information and connection-point interfaces ----

struct ITypeInfo;
struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** typeInfo) = 0;
};
KESH_INTERFACE_IID(IProvideClassInfo, "B196B283-BAB4-101A-B69C-00AA00341D07");
struct IProvideClassInfo2 : IProvideClassInfo {
  virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;
};
KESH_INTERFACE_IID(IProvideClassInfo2, "A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851");

struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;
struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};
KESH_INTERFACE_IID(IConnectionPoint, "B196B286-BAB4-101A-B69C-00AA00341D07");
struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};
KESH_INTERFACE_IID(IConnectionPointContainer, "B196B284-BAB4-101A-B69C-00AA00341D07");

// ---- module ----

typedef HRESULT (*KeshCreatorFunc)(IUnknown* outer, REFIID riid, void** object);

// One per library: the object map and the lock count (live objects, live class
// factories and LockServer(TRUE) calls).
class KeshAtlModule {
 public:
  static KeshAtlModule& Instance() {
    static KeshAtlModule module;
    return module;
  }
  LONG Lock() { return InterlockedIncrement(&lockCount_); }
  LONG Unlock() { return InterlockedDecrement(&lockCount_); }
  LONG GetLockCount() const { return lockCount_; }
  HRESULT DllCanUnloadNow() const { return lockCount_ == 0 ? S_OK : S_FALSE; }
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
  void AddObjectEntry(const CLSID* clsid, KeshCreatorFunc create) { entries_.push_back({clsid, create}); }

 private:
  struct Entry {
    const CLSID* clsid;
    KeshCreatorFunc create;
  };
  LONG lockCount_ = 0;
  std::vector<Entry> entries_;
};

// ---- object base ----

struct CComMultiThreadModel {};
struct CComSingleThreadModel {};

struct KeshInterfaceEntry {
  const IID* iid;
  DWORD_PTR offset;
};

template <class ThreadModel = CComMultiThreadModel>
class CComObjectRootEx {
 public:
  CComObjectRootEx() { InitializeCriticalSection(&m_critsec); }
  ~CComObjectRootEx() { DeleteCriticalSection(&m_critsec); }
  CComObjectRootEx(const CComObjectRootEx&) = delete;
  CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;
  ULONG InternalAddRef() { return ULONG(InterlockedIncrement(&m_dwRef)); }
  ULONG InternalRelease() { return ULONG(InterlockedDecrement(&m_dwRef)); }
  // The object lock: recursive.
  void Lock() { EnterCriticalSection(&m_critsec); }
  void Unlock() { LeaveCriticalSection(&m_critsec); }
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  static HRESULT InternalQueryInterface(void* self, const KeshInterfaceEntry* entries, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    for (const KeshInterfaceEntry* e = entries; e->iid; ++e) {
      if (riid == *e->iid || (riid == IID_IUnknown && e == entries)) {
        auto* u = reinterpret_cast<IUnknown*>(static_cast<char*>(self) + e->offset);
        u->AddRef();
        *object = u;
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }

  LONG m_dwRef = 0;
  CRITICAL_SECTION m_critsec;
};
typedef CComObjectRootEx<CComMultiThreadModel> CComObjectRoot;

// Offset of the interface base I inside class T (a fake, suitably aligned address
// is cast; nothing is dereferenced).
template <class I, class T>
DWORD_PTR KeshOffsetOfClass() {
  return reinterpret_cast<DWORD_PTR>(static_cast<I*>(reinterpret_cast<T*>(0x10000))) - 0x10000;
}
template <class I, class Via, class T>
DWORD_PTR KeshOffsetOfClass2() {
  return reinterpret_cast<DWORD_PTR>(static_cast<I*>(static_cast<Via*>(reinterpret_cast<T*>(0x10000)))) - 0x10000;
}

// The first entry also answers IUnknown.
#define BEGIN_COM_MAP(Class)                                       \
 public:                                                           \
  typedef Class _ComMapClass;                                      \
  IUnknown* GetUnknown() {                                         \
    return reinterpret_cast<IUnknown*>(reinterpret_cast<char*>(this) + _GetEntries()[0].offset); \
  }                                                                \
  HRESULT _InternalQueryInterface(REFIID riid, void** object) {    \
    return InternalQueryInterface(this, _GetEntries(), riid, object); \
  }                                                                \
  static const KeshInterfaceEntry* _GetEntries() {                 \
    static const KeshInterfaceEntry entries[] = {
#define COM_INTERFACE_ENTRY(I) {&KeshIidOf<I>(), KeshOffsetOfClass<I, _ComMapClass>()},
#define COM_INTERFACE_ENTRY_IID(iid, I) {&(iid), KeshOffsetOfClass<I, _ComMapClass>()},
#define COM_INTERFACE_ENTRY2(I, Via) {&KeshIidOf<I>(), KeshOffsetOfClass2<I, Via, _ComMapClass>()},
#define END_COM_MAP() \
  {nullptr, 0}        \
  }                   \
  ;                   \
  return entries;     \
  }

// The creatable object: counts its module, runs FinalConstruct/FinalRelease.
template <class Base>
class CComObject final : public Base {
 public:
  CComObject() { KeshAtlModule::Instance().Lock(); }
  ~CComObject() {
    this->m_dwRef = -(INT32_MAX / 2);  // no resurrection from FinalRelease
    this->FinalRelease();
    KeshAtlModule::Instance().Unlock();
  }
  HRESULT QueryInterface(REFIID riid, void** object) override { return this->_InternalQueryInterface(riid, object); }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    ULONG n = this->InternalRelease();
    if (n == 0) delete this;
    return n;
  }
  // A new object with count 0 after FinalConstruct; deleted again when that fails.
  static HRESULT CreateInstance(CComObject<Base>** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* p = new (std::nothrow) CComObject<Base>();
    if (!p) return E_OUTOFMEMORY;
    p->m_dwRef = 1;  // FinalConstruct may hand out and release references
    HRESULT hr = p->FinalConstruct();
    p->m_dwRef = 0;
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *out = p;
    return S_OK;
  }
};

template <class T>
struct CComCreator {
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* p = nullptr;
    HRESULT hr = T::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    p->AddRef();
    hr = p->QueryInterface(riid, object);
    p->Release();
    return hr;
  }
};

template <class T, const CLSID* pclsid>
class CComCoClass {
 public:
  typedef CComCreator<CComObject<T>> _CreatorClass;
  static const CLSID& GetObjectCLSID() { return *pclsid; }
};

// Registers a class in its library's object map (one line in one .cpp per class).
struct KeshObjectEntryRegistrar {
  KeshObjectEntryRegistrar(const CLSID* clsid, KeshCreatorFunc create) {
    KeshAtlModule::Instance().AddObjectEntry(clsid, create);
  }
};
#define OBJECT_ENTRY_AUTO(clsid, Class) \
  static KeshObjectEntryRegistrar kesh_object_entry_##Class(&(clsid), &Class::_CreatorClass::CreateInstance);

// The class factory handed out by DllGetClassObject; while it lives it holds the
// module.
class KeshClassFactory final : public IClassFactory {
 public:
  explicit KeshClassFactory(KeshCreatorFunc create) : create_(create) { KeshAtlModule::Instance().Lock(); }
  ~KeshClassFactory() { KeshAtlModule::Instance().Unlock(); }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(InterlockedIncrement(&count_)); }
  ULONG Release() override {
    LONG n = InterlockedDecrement(&count_);
    if (n == 0) delete this;
    return ULONG(n);
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override { return create_(outer, riid, object); }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      KeshAtlModule::Instance().Lock();
    else
      KeshAtlModule::Instance().Unlock();
    return S_OK;
  }

 private:
  LONG count_ = 1;
  KeshCreatorFunc create_;
};

inline HRESULT KeshAtlModule::DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const Entry& e : entries_) {
    if (*e.clsid == clsid) {
      auto* f = new (std::nothrow) KeshClassFactory(e.create);
      if (!f) return E_OUTOFMEMORY;
      HRESULT hr = f->QueryInterface(riid, object);
      f->Release();
      return hr;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// ---- smart pointers and value wrappers ----

template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(T* p) : p(p) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p) {}
  CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~CComPtr() { Release(); }
  CComPtr& operator=(T* q) {
    if (q) q->AddRef();
    Release();
    p = q;
    return *this;
  }
  CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
  CComPtr& operator=(CComPtr&& o) noexcept {
    if (this != std::addressof(o)) {  // operator& is the out-parameter's
      Release();
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  operator T*() const { return p; }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
  void Release() {
    T* q = p;
    p = nullptr;
    if (q) q->Release();
  }
  void Attach(T* q) {
    Release();
    p = q;
  }
  T* Detach() {
    T* q = p;
    p = nullptr;
    return q;
  }
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    return p ? p->QueryInterface(KeshIidOf<Q>(), reinterpret_cast<void**>(out)) : E_POINTER;
  }
  T* p = nullptr;
};

class CComBSTR {
 public:
  CComBSTR() = default;
  CComBSTR(LPCOLESTR s) : m_str(SysAllocString(s)) {}
  CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& o) {
    if (this != &o) {
      SysFreeString(m_str);
      m_str = o.Copy();
    }
    return *this;
  }
  operator BSTR() const { return m_str; }
  BSTR* operator&() { return &m_str; }
  UINT Length() const { return SysStringLen(m_str); }
  BSTR Copy() const { return m_str ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), SysStringByteLen(m_str)) : nullptr; }
  BSTR Detach() {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
  }
  HRESULT Append(LPCOLESTR s) {
    BSTR add = SysAllocString(s ? s : u"");
    if (!add) return E_OUTOFMEMORY;
    BSTR joined = nullptr;
    HRESULT hr = VarBstrCat(m_str, add, &joined);
    SysFreeString(add);
    if (FAILED(hr)) return hr;
    SysFreeString(m_str);
    m_str = joined;
    return S_OK;
  }
  BSTR m_str = nullptr;
};

class CComVariant : public VARIANT {
 public:
  CComVariant() {
    VariantInit(this);
    ullVal = 0;
  }
  CComVariant(const VARIANT& v) : CComVariant() { VariantCopy(this, &v); }
  CComVariant(const CComVariant& v) : CComVariant() { VariantCopy(this, &v); }
  CComVariant& operator=(const CComVariant& v) {
    VariantCopy(this, &v);
    return *this;
  }
  ~CComVariant() { VariantClear(this); }
  HRESULT Clear() { return VariantClear(this); }
  HRESULT Copy(const VARIANT* v) { return VariantCopy(this, v); }
};

// ---- connection points ----

// One outgoing interface of a container object. The sink array lives in the
// connection point and changes only under the container's object lock; the
// connection point's reference count is the container's.
template <class Owner>
class KeshConnectionPoint final : public IConnectionPoint {
 public:
  KeshConnectionPoint(Owner* owner, const IID& iid) : owner_(owner), iid_(iid) {}
  ~KeshConnectionPoint() { ReleaseAll(); }
  KeshConnectionPoint(const KeshConnectionPoint&) = delete;
  KeshConnectionPoint& operator=(const KeshConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
      *object = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return owner_->GetUnknown()->AddRef(); }
  ULONG Release() override { return owner_->GetUnknown()->Release(); }
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    return owner_->GetUnknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
  }
  // The sink is asked for the connection interface; that reference is kept.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IUnknown* itf = nullptr;
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&itf))) || !itf) return CONNECT_E_CANNOTCONNECT;
    owner_->Lock();
    size_t slot = 0;
    while (slot < sinks_.size() && sinks_[slot]) ++slot;
    if (slot == sinks_.size()) sinks_.push_back(nullptr);
    sinks_[slot] = itf;
    *cookie = DWORD(slot + 1);
    owner_->Unlock();
    return S_OK;
  }
  HRESULT Unadvise(DWORD cookie) override {
    IUnknown* itf = nullptr;
    owner_->Lock();
    if (cookie >= 1 && cookie <= sinks_.size()) {
      itf = sinks_[cookie - 1];
      sinks_[cookie - 1] = nullptr;
    }
    owner_->Unlock();
    if (!itf) return CONNECT_E_NOCONNECTION;
    itf->Release();
    return S_OK;
  }
  HRESULT EnumConnections(IEnumConnections** connections) override {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;
  }

  const IID& Iid() const { return iid_; }

  // The firing rule: the sinks are copied (with a reference) under the lock and
  // called outside it, in Advise order; the result is S_OK or the last failure.
  // With no sink nothing is called, so out arguments keep what the caller set.
  template <class I, class Call>
  HRESULT Fire(Call&& call) {
    std::vector<IUnknown*> copy;
    owner_->Lock();
    for (IUnknown* s : sinks_)
      if (s) {
        s->AddRef();
        copy.push_back(s);
      }
    owner_->Unlock();
    HRESULT result = S_OK;
    for (IUnknown* s : copy) {
      HRESULT hr = call(static_cast<I*>(s));
      if (FAILED(hr)) result = hr;
    }
    for (IUnknown* s : copy) s->Release();
    return result;
  }

  size_t SinkCount() {
    owner_->Lock();
    size_t n = 0;
    for (IUnknown* s : sinks_) n += s != nullptr;
    owner_->Unlock();
    return n;
  }

  void ReleaseAll() {
    std::vector<IUnknown*> old;
    owner_->Lock();
    old.swap(sinks_);
    owner_->Unlock();
    for (IUnknown* s : old)
      if (s) s->Release();
  }

 private:
  Owner* owner_;
  IID iid_;
  std::vector<IUnknown*> sinks_;
};

// Finds a connection point among those an object lists.
template <class Owner>
HRESULT KeshFindConnectionPoint(std::initializer_list<KeshConnectionPoint<Owner>*> points, REFIID riid,
                                IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  for (KeshConnectionPoint<Owner>* cp : points) {
    if (cp->Iid() == riid) {
      cp->AddRef();
      *point = cp;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

// ---- event hooking ----

// Base of a forwarding sink: it implements interface I by calling its owner's
// methods (the derived class writes those forwards). Its AddRef and Release do
// not count and hold no reference on the owner, so an owner that holds the event
// source (which holds its sinks) can still reach its destructor, which unhooks.
template <class I, class Owner>
class KeshForwardingSink : public I {
 public:
  explicit KeshForwardingSink(Owner* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == KeshIidOf<I>()) {
      *object = static_cast<I*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

 protected:
  Owner* owner_;
};

// The connections one object made: per interface the source and the cookie. A
// second hook for an interface already connected does nothing.
class KeshEventHooks {
 public:
  KeshEventHooks() = default;
  KeshEventHooks(const KeshEventHooks&) = delete;
  KeshEventHooks& operator=(const KeshEventHooks&) = delete;
  ~KeshEventHooks() { Unhook(nullptr); }

  HRESULT Hook(IUnknown* source, REFIID iid, IUnknown* sink) {
    if (!source || !sink) return E_POINTER;
    for (const Connection& c : connections_)
      if (c.iid == iid) return S_OK;
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(iid, &point);
    container->Release();
    if (FAILED(hr)) return hr;
    DWORD cookie = 0;
    hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) {
      point->Release();
      return hr;
    }
    // The source is remembered without a reference of its own: the connection point
    // is held, and through it the source.
    connections_.push_back({iid, source, point, cookie});
    return S_OK;
  }

  // Disconnects what was hooked to `source` (every connection when null).
  HRESULT Unhook(IUnknown* source) {
    HRESULT result = S_OK;
    for (size_t i = connections_.size(); i-- > 0;) {
      Connection c = connections_[i];
      if (source && c.source != source) continue;
      connections_.erase(connections_.begin() + long(i));
      HRESULT hr = c.point->Unadvise(c.cookie);
      if (FAILED(hr)) result = hr;
      c.point->Release();
    }
    return result;
  }

  bool IsHooked(REFIID iid) const {
    for (const Connection& c : connections_)
      if (c.iid == iid) return true;
    return false;
  }
  size_t Count() const { return connections_.size(); }

 private:
  struct Connection {
    IID iid;
    IUnknown* source;
    IConnectionPoint* point;
    DWORD cookie;
  };
  std::vector<Connection> connections_;
};
