// CItemList: a doubly linked list of item pointers between two sentinels, with
// a position cache for walks by ascending index and an optional lock.
#pragma once

#include "driver/plat.h"

class CItemList {
 public:
  struct Node {
    void* item;
    Node* next;
    Node* prev;
  };

  CItemList();
  ~CItemList();
  CItemList(const CItemList&) = delete;
  CItemList& operator=(const CItemList&) = delete;

  // False when the construction could not allocate its sentinels.
  bool IsValid() const { return m_head && m_tail; }

  // Appends before the tail; a null item is ignored. False when nothing was added.
  bool Add(void* item);
  // Inserts before the item at index n, or appends when n is not below the
  // count; the new node becomes the cache. False when nothing was added.
  bool InsertAt(LONG n, void* item);
  void* GetAt(LONG n);
  bool RemoveAt(LONG n);
  void RemoveAll();
  Node* NodeAt(LONG n);
  // Removes the last node and returns its item; none for an empty list.
  void* PopTail();
  LONG GetCount();

  // The list takes ownership of the section: every operation enters it, and the
  // destructor deletes it.
  void AttachLock(CRITICAL_SECTION* lock) { m_lock = lock; }
  bool HasLock() const { return m_lock != nullptr; }
  // Switching the cache off also forgets the cached node.
  void SetCacheOn(bool on);

  // Inspection for tests: the cached index, -1 when there is no cache node.
  LONG CacheIndex();

 private:
  class Guard;
  Node* NodeAtLocked(LONG n);
  void RemoveNodeLocked(Node* node, LONG n);

  Node* m_head;
  Node* m_tail;
  LONG m_count;
  Node* m_cacheNode;
  LONG m_cacheIndex;
  CRITICAL_SECTION* m_lock;
  LONG m_cacheOn;
};
