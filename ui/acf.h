// Auto configuration: two items of the printer tree (a mode and a run item)
// that ask the printer for its trays, papers and installed options through
// the maker's communication library and set the tree's items from the answers.
#pragma once

#include "driver/dal_ui.h"
#include "platform/compstui.h"

inline constexpr BYTE ACF_MODE_ITEM = 1;  // UserItemID of the mode item
inline constexpr BYTE ACF_RUN_ITEM = 2;   // UserItemID of the run item

// Non-zero when auto configuration applies to the printer of the context.
int acfIsSupported(DalContext* context);
// Adds the mode and run items at `index`: 0 with next = index + 2, or 1 with
// next = index when they are not added.
int acfAddTreeItems(DalContext* context, OEMCUIPPARAM* param, DWORD index, DWORD* next);
// Enables or disables the run item after the mode and writes "AutoConfigMode".
void acfStoreMode(OEMCUIPPARAM* param);
// 0 when a run went through (or the mode was stored), 1 when nothing ran or
// the run failed. `activation`: 1 for page activation, 0 for a selection change.
int acfRun(DalContext* context, PCPSUICBPARAM callback, OEMCUIPPARAM* param, int activation);
