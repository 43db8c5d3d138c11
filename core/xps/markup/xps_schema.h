// The schema tables: one descriptor per element of the XPS markup, package
// relationships, content types, discard control, Print Schema and markup
// compatibility vocabularies, with their attribute sets and content automata.
// The tables, the record structs and the generated handlers come from
// xps_schema_gen.py at build time.
#pragma once

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_mc.h"
#include "xps_schema_records.h"  // generated
