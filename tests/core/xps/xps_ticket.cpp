// xps-ticket: parses print-ticket files at the job, document and page levels
// in turn (with the test host's answers after each) and prints the settings
// record as JSON. Given a FixedPage size it also sets the page up and prints
// the page matrix, pixel size and N-up state. Messages of the log go to stderr.
//
// Usage: xps-ticket [-p WIDTHxHEIGHT] JOB [DOCUMENT [PAGE]]   ("-" for no ticket)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/core/xps/xps_pt_support.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: xps-ticket [-p WIDTHxHEIGHT] JOB [DOCUMENT [PAGE]]   (\"-\" for no ticket)\n");
  return 2;
}

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double width = 0, height = 0;
  bool page = false;
  int i = 1;
  if (i < argc && strcmp(argv[i], "-p") == 0) {
    if (i + 1 >= argc || sscanf(argv[i + 1], "%lfx%lf", &width, &height) != 2) return Usage();
    page = true;
    i += 2;
  }
  int files = argc - i;
  if (files < 1 || files > 3) return Usage();

  XPSTicketEnv env;
  std::string results;
  for (uint32_t level = 0; level < 3; ++level) {
    env.Begin(level);
    int32_t r = 0;
    if (int(level) < files && strcmp(argv[i + int(level)], "-") != 0) {
      std::string text;
      if (!ReadFile(argv[i + int(level)], &text)) {
        fprintf(stderr, "xps-ticket: cannot read %s\n", argv[i + int(level)]);
        return 1;
      }
      r = env.Parse(text);
    }
    int32_t q = env.Query(3);
    results += (level ? ", " : "") + std::to_string(r != 0 ? r : q);
  }
  std::string pageJson = "null";
  if (page) {
    XPSFixedPageDescription p{};
    p.width = width;
    p.height = height;
    p.contentBox = {0, 0, width, height};
    p.bleedBox = {0, 0, width, height};
    int32_t r = XPSPrintTicketSetupPage(&env.job, &p);
    const XPSPrintTicketSettings& s = *env.settings;
    char buf[512];
    snprintf(buf, sizeof buf,
             "{\"result\": %d, \"matrix\": [%.6g, %.6g, %.6g, %.6g, %.6g, %.6g], \"pixelWidth\": %d, "
             "\"pixelHeight\": %d, \"nUpActive\": %u, \"nUpPagesPerSheet\": %d, \"nUpColumns\": %d, \"nUpRows\": %d, "
             "\"nUpColumn\": %d, \"nUpRow\": %d}",
             r, s.page.matrix.a, s.page.matrix.b, s.page.matrix.c, s.page.matrix.d, s.page.matrix.tx,
             s.page.matrix.ty, s.page.pixelWidth, s.page.pixelHeight, s.nUpActive, s.nUpPagesPerSheet, s.nUpColumns,
             s.nUpRows, s.nUpColumn, s.nUpRow);
    pageJson = buf;
  }
  printf("{\"results\": [%s], \"settings\": %s, \"page\": %s}\n", results.c_str(),
         XPSTestSettingsJson(*env.settings).c_str(), pageJson.c_str());
  for (const std::string& m : env.messages) fprintf(stderr, "%s\n", m.c_str());
  return 0;
}
