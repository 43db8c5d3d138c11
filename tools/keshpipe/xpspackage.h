// The XPS side of the pipeline host: a package read from a ZIP file (pieces
// joined, content types and relationships read), the part objects handed to the
// XPS filters, the part provider over a package, and the package serializer that
// writes what the last XPS filter sent into a byte stream.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pipelinehost.h"

struct zip;
struct zip_source;

namespace keshpipe {

struct Relationship {
  std::string type;
  std::string target;  // absolute part name ("/Documents/1/FixedDocument.fdoc"), or the external URI
  bool external = false;
};

// The most bytes the host holds of one part: the largest part the rendering
// core takes (an image).
constexpr uint64_t kPartLimit = uint64_t(512) << 20;

// A package opened from a ZIP file. Part names are absolute ("/a/b.fpage") and
// compared without regard to case, as the package format says.
class Package {
 public:
  // Answers null and sets *error (one line) for a file that is not a readable
  // package.
  static std::shared_ptr<Package> Open(const std::string& path, std::string* error);
  // The same for a package held in memory (read from standard input); name
  // stands for it in messages.
  static std::shared_ptr<Package> OpenBytes(std::shared_ptr<const std::string> bytes, const std::string& name,
                                            std::string* error);
  ~Package();

  bool Has(const std::string& partName) const;
  // The part's bytes (pieces joined); null when it cannot be read.
  std::shared_ptr<const std::string> Read(const std::string& partName, std::string* error = nullptr);
  // The relationships of a part ("/" for the package's own).
  std::vector<Relationship> RelationshipsOf(const std::string& partName);
  std::string RelationshipsPartOf(const std::string& partName) const;
  const std::string& ContentTypesXml() const { return contentTypes_; }
  // A source for `into` that copies the part's deflated entry as it is, for a
  // part held in one deflated entry; null otherwise. The copy is read when
  // `into` is closed, under Hold().
  zip_source* DeflatedSource(zip* into, const std::string& partName);
  std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(lock_); }
  // The name the ZIP holds a part under (pieces: the part's own name).
  std::string ItemName(const std::string& partName) const;
  // Every part's name, as the ZIP holds it (with the leading '/').
  std::vector<std::string> PartNames() const;

 private:
  Package() = default;
  static std::shared_ptr<Package> FromZip(zip* z, std::shared_ptr<const std::string> bytes, const std::string& path,
                                          std::string* error);
  struct Item {
    std::string name;                  // the part name as written in the ZIP (with leading '/')
    std::vector<long long> entries;    // one entry, or the pieces in order
  };
  std::string Key(const std::string& partName) const;
  std::mutex lock_;  // the ZIP reader is not thread-safe
  zip* zip_ = nullptr;
  std::map<std::string, Item> items_;  // by lower-case, percent-decoded name
  std::string contentTypes_;
  std::shared_ptr<const std::string> bytes_;  // what zip_ reads, for a package held in memory
};

// Resolves a relative reference against the part that holds it.
std::string ResolvePartName(const std::string& base, const std::string& reference);

// Relationship types the host follows.
extern const char* const kRelFixedRepresentation;
extern const char* const kRelPrintTicket;
extern const char* const kRelRequiredResource;
extern const char* const kRelDiscardControl;

enum class PartKind { XpsDocument, Sequence, Document, Page, Ticket, Resource, DiscardControl, Other };

// Every part object of the host answers this private interface, so the serializer
// knows its own parts (and refuses others).
struct IKeshHostPart : IUnknown {
  virtual class HostPart* Host() = 0;
};
KESH_INTERFACE_IID(IKeshHostPart, "5E1F7C2B-9A44-4D1E-8B63-0C2D7A9E4F10");

class HostPart {
 public:
  PartKind kind = PartKind::Other;
  std::string name;  // absolute part name
  std::shared_ptr<Package> package;
  KeshCancelRef cancel;
  EXpsCompressionOptions compression = Compression_Normal;
  HostPart* ticket = nullptr;              // owned through `ticketRef`
  IUnknown* ticketRef = nullptr;           // the ticket's COM object
  std::vector<IUnknown*> resourceRefs;     // pages: required resources; XPS document: package-level parts
  std::vector<HostPart*> resources;
  std::string originalDocument;            // pages: the document that listed them
  std::string pageContentXml;              // pages: the PageContent element as the document had it
  std::string relsName;                    // the part's relationships part, when it has one
  // Discard control: the two URIs.
  std::string sentinel, discard;
  virtual ~HostPart();
  std::shared_ptr<const std::string> Bytes(std::string* error = nullptr);
};

// Creates the part objects and hands them out in package order: the XPS document,
// the sequence, discard-control parts, then each document followed by its pages.
HRESULT CreateXpsProvider(std::shared_ptr<Package> package, KeshCancelRef cancel, IXpsDocumentProvider** provider,
                          std::string* error);

// The consumer at the end of the XPS filters: it keeps what is sent and, at
// CloseSender, writes the whole package to `out` and closes it. `saved`, when
// given, receives a copy of the bytes. The first failure is kept in *result.
HRESULT CreateSerializer(KeshCancelRef cancel, IPrintWriteStream* out, std::shared_ptr<HRESULT> result,
                         IXpsDocumentConsumer** consumer);

}  // namespace keshpipe
