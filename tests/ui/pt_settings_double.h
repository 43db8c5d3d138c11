// A double of the settings layer's entry points that the ticket conversions
// call, for the test programs that link the conversions without the driver
// library. Every item id is answered from a map kept per private DEVMODE part
// (the context's private_devmode), so that items the shipped item table does
// not hold (50, 70, 71, 90, 93, 94, 285) take part too. Item 299 (the core
// driver's N-up feature) lives in the same map.
//
// Numbers: on/off items read 0 or 1 (On stores 1, Off 0); missing items read 0
// (strings empty), with S_OK. Strings are kept as the bytes given (at most the
// size given, stopped at the first zero), and dalGetStringItem answers 1 with
// the needed size when the buffer is short, as the real layer does. The map
// keeps texts as UTF-8; the wide items (52-54, 96, 126, 168) cross the entry
// points as UTF-16.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "driver/dal_ui.h"

namespace pt_double {

struct Item {
  LONG number = 0;
  std::string text;
  bool isText = false;
};

// The items of one private part.
std::map<DWORD, Item>& Items(const OemPrivateDevmode* part);
void SetNumber(const OemPrivateDevmode* part, DWORD id, LONG value);
void SetText(const OemPrivateDevmode* part, DWORD id, const std::string& text);
LONG Number(const OemPrivateDevmode* part, DWORD id);
std::string Text(const OemPrivateDevmode* part, DWORD id);
// Forgets every part's items and the unsupported set.
void Reset();
// dalIsItemSupported answers E_NOTIMPL for these ids (all others: S_OK).
std::set<DWORD>& Unsupported();
// Every write (id), in order.
std::multiset<DWORD>& Writes();

}  // namespace pt_double
