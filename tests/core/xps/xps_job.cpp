// xps-job: runs a whole job on a package read from standard input through the
// host-stream stand-in and the job test host, drawing with the real page
// elements. Prints every message as it is logged ("message <text>"), one line
// per delivered side
//   side <n> sequence <pageSequence> page <-, or pad> <F|B> pad <0|1> copies <n>
// (linked with the recording stubs instead, the page field names the Paths drawn)
// and "result <code>".
// Usage: xps-job [-c JOB_COPIES] [-n PAGES_PER_SHEET] [-r DPI] [-f FORMAT] [-m a4|letter] [-s] [-d PREFIX] < package
//   -m sets the job's media (A4 unless a ticket says otherwise); -s skips pad
//   pages; -d writes each side as PREFIX<n>.pbm (one-bit) or .pgm.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/core/xps/xps_job_host.h"

int main(int argc, char** argv) {
  XPSTestJobRun run;
  auto usage = [] {
    fprintf(stderr,
            "usage: xps-job [-c copies] [-n pages per sheet] [-r dpi] [-f format] [-m a4|letter] [-s] [-d prefix] "
            "< package\n");
    return 2;
  };
  int opt;
  while ((opt = getopt(argc, argv, "c:n:r:f:m:sd:")) != -1) {
    switch (opt) {
      case 'c': run.host.jobCopies = uint32_t(strtoul(optarg, nullptr, 0)); break;
      case 'n': run.host.nUpPagesPerSheet = uint32_t(strtoul(optarg, nullptr, 0)); break;
      case 'r': run.host.defaultResolution = int16_t(strtol(optarg, nullptr, 0)); break;
      case 'f': run.host.format = DLColorFormat(strtol(optarg, nullptr, 0)); break;
      case 'm':
        if (strcmp(optarg, "letter") == 0)
          run.host.afterDefaults = [](XPSPrintTicketSettings* s) { s->job.document.page.media.id = PTO_NorthAmericaLetter; };
        else if (strcmp(optarg, "a4") != 0)
          return usage();
        break;
      case 's': run.host.skipPadPages = true; break;
      case 'd': run.host.dumpPrefix = optarg; break;
      default: return usage();
    }
  }
  int32_t result = run.package.OpenFd(0);
  if (result == 0) {
    // Messages go out as they are logged.
    run.package.log->printCallback = [](uint32_t, void*, const char* message) { printf("message %s\n", message); };
    XPSPartDirectory* dir = run.package.dir;
    run.package.dir = nullptr;
    run.host.onPage = [](XPSFinishedPage*) { fflush(stdout); };
    result = XPSProcessJob(&run.package.ctx, &run.host, XPSTestJobQuery, XPSTestJobPageReady, run.package.log,
                           &run.actions, dir);
  }
  int n = 0;
  for (const XPSTestSide& s : run.host.sides)
    printf("side %d sequence %d page %s %s pad %d copies %d\n", ++n, s.pageSequence, s.page.empty() ? "-" : s.page.c_str(),
           s.backSide ? "B" : "F", s.padPage, s.copies);
  printf("result %d\n", result);
  run.package.Close();
  return 0;
}
