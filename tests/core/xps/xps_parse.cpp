// xps-parse: parses one part of a package, or a file, with the markup parser and
// the recording stubs, and prints the result, every message and the stub trace.
//
//   xps-parse PACKAGE PART [ROOT]    one part (ROOT chosen from the name when absent)
//   xps-parse --file FILE ROOT       a file
//   xps-parse --metadata PACKAGE     every part's content type and every
//                                    relationships record (type, target, Id)
//
// ROOT is one of FixedDocumentSequence, FixedDocument, FixedPage,
// ResourceDictionary, Relationships, Types, DiscardControl, PrintTicket.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/core/xps/xps_markup_support.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: xps-parse PACKAGE PART [ROOT]\n"
          "       xps-parse --file FILE ROOT\n"
          "       xps-parse --metadata PACKAGE\n");
  return 2;
}

void PrintOutcome(int32_t result, const std::vector<std::string>& messages) {
  printf("result %d\n", result);
  for (const std::string& m : messages) printf("message %s\n", m.c_str());
  for (const std::string& t : XPSStubTrace()) printf("trace %s\n", t.c_str());
}

int ParseFile(const char* path, const char* rootName) {
  const XPSElementDescriptor* root = XPSTestRootByName(rootName);
  if (!root) return Usage();
  std::vector<uint8_t> bytes = XPSTestLoadFile(path);
  XPSTestJob t;
  XPSParser* parser = nullptr;
  int32_t r = XPSParserCreate(path, &t.job, root, &parser);
  if (r == 0) {
    r = XPSParseBuffer(parser, reinterpret_cast<const char*>(bytes.data()), int32_t(bytes.size()), 0);
    int32_t f = XPSParseBuffer(parser, nullptr, 0, 1);
    if (f != 0 && f != XPS_END_OF_DATA) r = f;
    if (parser->root.record.resource) XPSRelease(parser->root.record.resource);
    parser->root.record.resource = nullptr;
    XPSParserDestroy(parser);
  }
  PrintOutcome(r, t.package.messages);
  return 0;
}

int ParsePart(const char* packagePath, const char* partName, const char* rootName) {
  int fd = open(packagePath, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "xps-parse: cannot open %s\n", packagePath);
    return 1;
  }
  XPSTestJob t;
  int32_t r = t.Open(fd);
  if (r == 0) {
    XPSPart* part = nullptr;
    r = XPSInputDirectoryRequest(t.job.partDirectory, partName, &part);
    if (r == 0) {
      const XPSElementDescriptor* root = rootName ? XPSTestRootByName(rootName) : XPSTestRootForPart(partName);
      if (!root) {
        XPSRelease(part);
        return Usage();
      }
      r = XPSTestParsePart(&t.job, part, root);
    }
  }
  PrintOutcome(r, t.package.messages);
  t.Close();
  close(fd);
  return 0;
}

int Metadata(const char* packagePath) {
  int fd = open(packagePath, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "xps-parse: cannot open %s\n", packagePath);
    return 1;
  }
  XPSTestJob t;
  std::vector<std::string> lines;
  int32_t r = t.Open(fd);
  if (r == 0) r = XPSTestCollectMetadata(&t, &lines);
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) printf("%s\n", l.c_str());
  printf("result %d\n", r);
  for (const std::string& m : t.package.messages) printf("message %s\n", m.c_str());
  t.Close();
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--file") == 0) return ParseFile(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "--metadata") == 0) return Metadata(argv[2]);
  if (argc == 3 || argc == 4) return ParsePart(argv[1], argv[2], argc == 4 ? argv[3] : nullptr);
  return Usage();
}
