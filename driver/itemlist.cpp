/*
 * Keeps item pointers in a doubly linked list between two sentinel nodes, so linking and unlinking
 * never meet a null neighbour. Calls by index go through NodeAtLocked, which walks from the head,
 * the tail or the cached node, whichever is nearest, and the changing calls keep that cache in
 * step. The Locked helpers rely on their caller to hold the optional lock. Only nodes are freed
 * here; the items stay the caller's.
 */
#include "driver/itemlist.h"

#include <new>

class CItemList::Guard {
 public:
  explicit Guard(CRITICAL_SECTION* lock) : m_lock(lock) {
    if (m_lock) EnterCriticalSection(m_lock);
  }
  ~Guard() {
    if (m_lock) LeaveCriticalSection(m_lock);
  }

 private:
  CRITICAL_SECTION* m_lock;
};

CItemList::CItemList()
    : m_head(new (std::nothrow) Node{nullptr, nullptr, nullptr}),
      m_tail(new (std::nothrow) Node{nullptr, nullptr, nullptr}),
      m_count(0),
      m_cacheNode(nullptr),
      m_cacheIndex(0),
      m_lock(nullptr),
      m_cacheOn(1) {
  if (m_head && m_tail) {
    m_head->next = m_tail;
    m_tail->prev = m_head;
  }
}

CItemList::~CItemList() {
  // Runs before the sentinels and the lock go, since it uses both.
  RemoveAll();
  delete m_head;
  delete m_tail;
  if (m_lock) {
    DeleteCriticalSection(m_lock);
    // The section must have come from new.
    delete m_lock;
  }
}

bool CItemList::Add(void* item) {
  if (!item || !IsValid()) return false;
  Node* node = new (std::nothrow) Node{item, nullptr, nullptr};
  if (!node) return false;
  Guard guard(m_lock);
  // An append moves no existing index, so the cache stays correct as it is.
  node->prev = m_tail->prev;
  node->next = m_tail;
  m_tail->prev->next = node;
  m_tail->prev = node;
  ++m_count;
  return true;
}

bool CItemList::InsertAt(LONG n, void* item) {
  if (!item || !IsValid() || n < 0) return false;
  Node* node = new (std::nothrow) Node{item, nullptr, nullptr};
  if (!node) return false;
  Guard guard(m_lock);
  // Clamped under the lock, because the count may change until then.
  if (n > m_count) n = m_count;
  Node* next = n == m_count ? m_tail : NodeAtLocked(n);
  node->prev = next->prev;
  node->next = next;
  next->prev->next = node;
  next->prev = node;
  ++m_count;
  // Indexes from n on moved by one; the new node is a correct cache.
  if (m_cacheOn) {
    m_cacheNode = node;
    m_cacheIndex = n;
  } else {
    m_cacheNode = nullptr;
  }
  return true;
}

LONG CItemList::GetCount() {
  Guard guard(m_lock);
  return m_count;
}

void CItemList::SetCacheOn(bool on) {
  Guard guard(m_lock);
  m_cacheOn = on ? 1 : 0;
  if (!on) {
    m_cacheNode = nullptr;
    m_cacheIndex = 0;
  }
}

LONG CItemList::CacheIndex() {
  Guard guard(m_lock);
  return m_cacheNode ? m_cacheIndex : -1;
}

CItemList::Node* CItemList::NodeAt(LONG n) {
  Guard guard(m_lock);
  return NodeAtLocked(n);
}

CItemList::Node* CItemList::NodeAtLocked(LONG n) {
  if (!IsValid() || n < 0 || n >= m_count) return nullptr;
  // Steps from the head, the tail and the cache. With 10 items and the cache at 6, index 7 gives
  // 7, 2 and 1, so the walk starts at the cache; index 1 gives 1, 8 and 5, so it starts at the
  // head.
  LONG dh = n;
  LONG dt = m_count - 1 - n;
  LONG dc = m_count;
  if (m_cacheNode) dc = n >= m_cacheIndex ? n - m_cacheIndex : m_cacheIndex - n;
  Node* node;
  if (m_cacheNode && dc <= dh && dc <= dt) {
    node = m_cacheNode;
    if (n >= m_cacheIndex)
      for (LONG i = 0; i < dc; ++i) node = node->next;
    else
      for (LONG i = 0; i < dc; ++i) node = node->prev;
  } else if (dh <= dt) {
    node = m_head->next;
    for (LONG i = 0; i < dh; ++i) node = node->next;
  } else {
    node = m_tail->prev;
    for (LONG i = 0; i < dt; ++i) node = node->prev;
  }
  return node;
}

void* CItemList::GetAt(LONG n) {
  Guard guard(m_lock);
  Node* node = NodeAtLocked(n);
  if (!node) return nullptr;
  if (m_cacheOn) {
    m_cacheNode = node;
    m_cacheIndex = n;
  }
  return node->item;
}

// n must be the index of node, as the new cache position is derived from it.
void CItemList::RemoveNodeLocked(Node* node, LONG n) {
  Node* next = node->next;
  Node* prev = node->prev;
  prev->next = next;
  next->prev = prev;
  delete node;
  --m_count;
  if (m_cacheOn) {
    if (m_count == 0) {
      m_cacheNode = nullptr;
      m_cacheIndex = 0;
    } else if (next != m_tail) {
      // The follower now has index n: removing index 2 of 5 caches the old item 3 as 2. Removing
      // index 4 of 5 caches its predecessor as 3.
      m_cacheNode = next;
      m_cacheIndex = n;
    } else {
      m_cacheNode = prev;
      m_cacheIndex = n - 1;
    }
  } else {
    m_cacheNode = nullptr;
  }
}

bool CItemList::RemoveAt(LONG n) {
  Guard guard(m_lock);
  Node* node = NodeAtLocked(n);
  if (!node) return false;
  RemoveNodeLocked(node, n);
  return true;
}

void CItemList::RemoveAll() {
  Guard guard(m_lock);
  if (!IsValid()) return;
  Node* node = m_head->next;
  while (node != m_tail) {
    Node* next = node->next;
    delete node;
    node = next;
  }
  m_head->next = m_tail;
  m_tail->prev = m_head;
  m_count = 0;
  // The cached node was deleted with the rest, so a later walk must not start from it.
  m_cacheNode = nullptr;
  m_cacheIndex = 0;
}

void* CItemList::PopTail() {
  Guard guard(m_lock);
  if (!IsValid() || m_count == 0) return nullptr;
  Node* node = m_tail->prev;
  // Read first, since RemoveNodeLocked deletes the node.
  void* item = node->item;
  RemoveNodeLocked(node, m_count - 1);
  return item;
}
