// Captures what the diagnostic sink receives while it lives.
#pragma once

#include <mutex>
#include <string>

#include "platform/diag.h"

// Installs itself as the diagnostic sink when built and puts the earlier sink back when destroyed,
// gathering the text under a mutex in between; nested captures must therefore end in reverse
// order.
class DiagCapture {
 public:
  DiagCapture() { m_previous = KeshDiagSetSink(&DiagCapture::Sink, this, &m_previousContext); }
  ~DiagCapture() { KeshDiagSetSink(m_previous, m_previousContext); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::string Text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }
  // Searches the copy that Text() returns, so the lock is free again before the search.
  bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
  }

 private:
  static void Sink(void* context, const char* text) {
    auto* self = static_cast<DiagCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_text += text;
  }
  std::mutex m_mutex;
  std::string m_text;
  KeshDiagSink m_previous = nullptr;
  void* m_previousContext = nullptr;
};
