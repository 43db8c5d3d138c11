// The page library's fill function for programs that read markup without the
// page elements: every page-element handler and converter is its recording
// stub. Linked explicitly (kesh_xps_page_stubs), never beside kesh_xps_page.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

void XPSSchemaFillPageHandlers(XPSSchemaHandlers* handlers) { XPSStubFillPageHandlers(handlers); }
