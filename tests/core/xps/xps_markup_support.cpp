/*
 * Wires a job to a package opened from memory or a file descriptor, so that single parts or the
 * metadata of a whole package can be read without running XPSProcessJob. The constructor gives the
 * job the package's memory context and error log, and opening gives it the part directory, so a
 * successful open must come before any parsing. The metadata walk registers parts as they arrive,
 * starts their relationships once they are filed, and then turns the records into text lines.
 * Closing ends the readers first, because job and package share the directory.
 */
#include "tests/core/xps/xps_markup_support.h"

#include <cstring>
#include <set>

XPSTestJob::XPSTestJob() {
  job.memoryContext = &package.ctx;
  job.schemaHandlers = XPSStubSchemaHandlers();
  job.errorLog = package.log;
  job.ticketSettings = &settings;
  XPSStubTraceClear();
}

XPSTestJob::~XPSTestJob() { Close(); }

int32_t XPSTestJob::Open(int fd) {
  int32_t r = package.OpenFd(fd);
  job.partDirectory = package.dir;
  return r;
}

int32_t XPSTestJob::OpenMemory(const void* data, size_t size, const XPSHostStreamOptions& options) {
  int32_t r = package.OpenMemory(data, size, options);
  job.partDirectory = package.dir;
  return r;
}

// The destructor calls this again after a test has closed the job itself, so every step must bear
// being repeated.
void XPSTestJob::Close() {
  while (job.relationshipsList) XPSRelationshipsFinish(job.relationshipsList);
  XPSDiscardEpilog(&job);
  XPSContentTypeEpilog(&job);
  XPSPrintTicketFinish(&job, 0);
  if (package.dir) XPSPartDirectorySetArrivalCallback(package.dir, nullptr, nullptr);
  package.Close();
  job.partDirectory = nullptr;
}

const XPSElementDescriptor* XPSTestRootByName(const char* name) {
  const XPSElementDescriptor* roots[] = {&XPSDesc_FixedDocumentSequence, &XPSDesc_FixedDocument, &XPSDesc_FixedPage,
                                         &XPSDesc_ResourceDictionary,    &XPSDesc_RelRelationships, &XPSDesc_CTTypes,
                                         &XPSDesc_DCDiscardControl,      &XPSDesc_PTPrintTicket};
  for (const XPSElementDescriptor* d : roots)
    if (strcmp(d->name, name) == 0) return d;
  return nullptr;
}

const XPSElementDescriptor* XPSTestRootForPart(const std::string& name) {
  auto ends = [&](const char* suffix) {
    size_t n = strlen(suffix);
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
  };
  // Tested first, because this name also ends in .xml and would otherwise be taken for a print
  // ticket. The suffix tests ignore case; this one does not.
  if (name == "[Content_Types].xml") return &XPSDesc_CTTypes;
  if (ends(".fdseq")) return &XPSDesc_FixedDocumentSequence;
  if (ends(".fdoc")) return &XPSDesc_FixedDocument;
  if (ends(".fpage")) return &XPSDesc_FixedPage;
  if (ends(".rels")) return &XPSDesc_RelRelationships;
  if (ends(".dict")) return &XPSDesc_ResourceDictionary;
  if (ends(".xml")) return &XPSDesc_PTPrintTicket;
  return nullptr;
}

int32_t XPSTestParsePart(XPSJob* job, XPSPart* part, const XPSElementDescriptor* root) {
  CoreRefObject* resource = nullptr;
  int32_t r = XPSParse(part, job, root, nullptr, &resource);
  if (resource) XPSRelease(resource);
  return r;
}

namespace {

struct Arrival {
  XPSJob* job;
  std::vector<std::string>* names;
};

int32_t RecordArrival(void* argument, XPSPart** link) {
  auto* a = static_cast<Arrival*>(argument);
  const char* name = XPSPartName(*link);
  // Copies only the base part of the name, and does so before the part is handed on for
  // registration.
  a->names->emplace_back(name, XPSPartNameBaseLength(name, nullptr));
  return XPSRegisterPart(a->job, link);
}

bool IsRelsPart(const std::string& name) {
  // The length test keeps size() - 5 from wrapping around. The names _rels/.rels and
  // a/_rels/b.rels match, a/b.rels does not.
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".rels") == 0 &&
         (name.rfind("_rels/", 0) == 0 || name.find("/_rels/") != std::string::npos);
}

}  // namespace

int32_t XPSTestCollectMetadata(XPSTestJob* t, std::vector<std::string>* lines) {
  XPSJob* job = &t->job;
  std::vector<std::string> names;
  Arrival arrival{job, &names};
  int32_t r = XPSPartDirectorySetArrivalCallback(job->partDirectory, RecordArrival, &arrival);
  if (r == 0) r = XPSRelationshipsStart(job, nullptr);
  // Relationships are started for every part once it is filed, also for parts
  // that arrived while a reader was reading ahead.
  std::vector<XPSPart*> held;
  size_t started = 0;
  while (r == 0) {
    XPSPart* part = nullptr;
    r = XPSInputDirectoryRequest(job->partDirectory, nullptr, &part);
    if (part) XPSRelease(part);
    // Running out of parts is the normal end, not an error. The names are still worked through
    // once more before the loop stops.
    bool end = r == XPS_NOT_FOUND;
    if (end) r = 0;
    while (r == 0 && started < names.size()) {
      // The index moves on before the lookup, so each recorded name is tried once, and one that is
      // not found is not tried again.
      std::string name = names[started++];
      if (IsRelsPart(name)) continue;
      XPSPart* filed = nullptr;
      if (XPSPartDirectoryFind(job->partDirectory, name.c_str(), &filed) != 0) continue;
      if (filed->relationships) {
        XPSRelease(filed);
        continue;
      }
      // The reference is kept until the relationship records have been finished at the end.
      held.push_back(filed);
      r = XPSRelationshipsStart(job, filed);
    }
    if (end) break;
  }
  for (XPSRelationships* rec = job->relationshipsList; rec; rec = rec->next)
    for (XPSRelationship* b : rec->buckets)
      for (XPSRelationship* e = b; e; e = e->next)
        lines->push_back(std::string("rel ") + rec->sourceName + "\t" + e->type + "\t" + e->target + "\t" + e->id);
  // A name may have been recorded more than once; the set leaves one line for each, in sorted
  // order.
  std::set<std::string> unique(names.begin(), names.end());
  for (const std::string& name : unique) {
    XPSContentTypeEntry* entry = nullptr;
    XPSContentTypeLookup(job, name.c_str(), &entry);
    lines->push_back("ct " + name + "\t" + (entry ? entry->contentType : "-"));
  }
  while (job->relationshipsList) XPSRelationshipsFinish(job->relationshipsList);
  for (XPSPart* p : held) XPSRelease(p);
  // The callback holds the address of a local variable, so it must be removed before returning,
  // also after an error.
  XPSPartDirectorySetArrivalCallback(job->partDirectory, nullptr, nullptr);
  return r;
}
