// The registry of the pages and dialogs uishot shows (see uishot.h).
#include "tools/uishot/uishot.h"

std::vector<UishotEntry>& UishotRegistry() {
  static std::vector<UishotEntry> entries;
  return entries;
}

std::vector<UishotSheet>& UishotSheets() {
  static std::vector<UishotSheet> sheets;
  return sheets;
}
