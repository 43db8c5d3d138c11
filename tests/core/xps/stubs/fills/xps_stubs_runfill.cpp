// The job library's fill function for programs that read markup without the
// document traversal: its handlers and the box converter are their recording
// stubs. Linked explicitly (kesh_xps_run_stubs), never beside kesh_xps_job.
#include "core/xps/markup/xps_schema.h"
#include "tests/core/xps/stubs/xps_stubs.h"

void XPSSchemaFillRunHandlers(XPSSchemaHandlers* handlers) { XPSStubFillRunHandlers(handlers); }
