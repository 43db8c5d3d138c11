/*
 * Reads an XPS package with libzip and libxml2, splits it into COM part objects for print filters,
 * and writes the parts that come back as a new package. Opening indexes the ZIP entries by
 * normalised name and joins pieces into whole parts. The provider builds its full part list up
 * front: XPS document, sequence, discard controls, then each document followed by its pages. The
 * serializer only records what it is sent; closing it rebuilds the listings from the order of
 * sending and streams out the ZIP. The parts share one Package, whose lock guards its archive
 * handle.
 */
#include "tools/keshpipe/xpspackage.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "platform/text.h"
#include "platform/unknown_impl.h"

namespace keshpipe {

// Relationship types are matched against these strings exactly, case included.
const char* const kRelFixedRepresentation = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
// The start relationship of an OpenXPS package, which is not printed.
const char* const kRelOpenXpsRepresentation = "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";
const char* const kRelPrintTicket = "http://schemas.microsoft.com/xps/2005/06/printticket";
const char* const kRelRequiredResource = "http://schemas.microsoft.com/xps/2005/06/required-resource";
const char* const kRelDiscardControl = "http://schemas.microsoft.com/xps/2005/06/discard-control";

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decodes only a '%' followed by two hex digits, so "a%20b" becomes "a b" while "100%" and "%zz"
// stay as they are.
std::string PercentDecode(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) && std::isxdigit((unsigned char)s[i + 2])) {
      o += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      o += s[i];
    }
  }
  return o;
}

bool IsExternal(const std::string& ref) {
  size_t colon = ref.find(':');
  size_t slash = ref.find('/');
  return colon != std::string::npos && (slash == std::string::npos || colon < slash);
}

// "Documents/1/Pages/1.fpage/[3].last.piece" → part "Documents/1/Pages/1.fpage", 3, last.
bool ParsePiece(const std::string& name, std::string* part, long* index, bool* last) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return false;
  std::string leaf = Lower(name.substr(slash + 1));
  // The shortest piece name is "[0].piece", nine characters.
  if (leaf.size() < 9 || leaf[0] != '[') return false;
  size_t close = leaf.find(']');
  // A closing bracket at position 1 would mean "[]", a piece without a number.
  if (close == std::string::npos || close < 2) return false;
  std::string digits = leaf.substr(1, close - 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit((unsigned char)c); })) return false;
  std::string rest = leaf.substr(close + 1);
  if (rest == ".piece")
    *last = false;
  else if (rest == ".last.piece")
    *last = true;
  else
    return false;
  *part = name.substr(0, slash);
  *index = std::stol(digits);
  return true;
}

// Owns a parsed tree, so nodes taken from it are valid only while this object lives. Malformed
// input reports nothing and leaves doc null, which makes Root() null; callers test that. NONET
// keeps the parser from fetching anything over the network.
struct XmlDoc {
  xmlDocPtr doc = nullptr;
  explicit XmlDoc(const std::string& bytes) {
    doc = xmlReadMemory(bytes.data(), int(bytes.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  }
  ~XmlDoc() {
    if (doc) xmlFreeDoc(doc);
  }
  xmlNodePtr Root() const { return doc ? xmlDocGetRootElement(doc) : nullptr; }
};

// An absent attribute and an empty one both come back as an empty string. xmlGetProp returns an
// allocated copy, hence the xmlFree.
std::string Attr(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s(reinterpret_cast<char*>(v));
  xmlFree(v);
  return s;
}

// The type test skips the whitespace text and comments between elements. Only the local name is
// compared; the namespace is not looked at.
bool Named(xmlNodePtr n, const char* name) {
  return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Serializes one element as text without the namespace declarations it inherits from its
// ancestors. A listing entry can therefore be parsed alone and put back later, where it falls
// under the default namespace of its new parent.
std::string DumpNode(xmlDocPtr doc, xmlNodePtr n) {
  xmlBufferPtr buf = xmlBufferCreate();
  xmlNodeDump(buf, doc, n, 0, 0);
  std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)), size_t(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return s;
}

std::string DumpDoc(xmlDocPtr doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
  std::string s(reinterpret_cast<char*>(mem), size_t(size));
  xmlFree(mem);
  return s;
}

}  // namespace

// Resolves a reference against the folder of the base part and drops any fragment. From
// "/Documents/1/Pages/1.fpage", "../../Resources/a.png" gives "/Documents/Resources/a.png", and
// "/Resources/a.png" stays as it is. External references come back without their fragment but
// otherwise unchanged.
std::string ResolvePartName(const std::string& base, const std::string& reference) {
  std::string ref = reference.substr(0, reference.find('#'));
  if (IsExternal(ref)) return ref;
  std::string path = !ref.empty() && ref[0] == '/' ? ref : base.substr(0, base.rfind('/') + 1) + ref;
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound includes path.size() so that a path ending in a slash yields one last empty segment,
  // which is dropped like the others; i then moves past the end and stops the loop.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      // A ".." at the root is ignored, so a result cannot climb above "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Runs before the members are destroyed, so a buffer held in bytes_ is still there while libzip
// lets go of the archive that reads from it.
Package::~Package() {
  if (zip_) zip_discard(zip_);
}

// The lookup key that makes spellings of one part name equal: a leading slash, percent escapes
// decoded, lower case. "Documents/1/My%20Page.fpage" and "/documents/1/my page.fpage" share a key.
// Index and look up items_ through this function only, or parts will be missed.
std::string Package::Key(const std::string& partName) const {
  std::string n = partName;
  if (n.empty() || n[0] != '/') n = "/" + n;
  return Lower(PercentDecode(n));
}

// Needs a non-null error, which is written on failure. The opened handle passes to FromZip, which
// owns it from then on, even when it fails.
std::shared_ptr<Package> Package::Open(const std::string& path, std::string* error) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    *error = "cannot read '" + path + "' as a package: " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return nullptr;
  }
  return FromZip(z, nullptr, path, error);
}

std::shared_ptr<Package> Package::OpenBytes(std::shared_ptr<const std::string> bytes, const std::string& name,
                                            std::string* error) {
  zip_error_t e;
  zip_error_init(&e);
  // The 0 tells libzip not to free the buffer, and libzip makes no copy of it. The package
  // therefore has to keep the bytes as long as the archive is open, which is why they are moved
  // into FromZip below.
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &e);
  zip_t* z = source ? zip_open_from_source(source, ZIP_RDONLY, &e) : nullptr;
  if (!z) {
    *error = "cannot read " + name + " as a package: " + zip_error_strerror(&e);
    // libzip takes over the source only when the open succeeds; after a failed open it is still
    // ours to free.
    if (source) zip_source_free(source);
    zip_error_fini(&e);
    return nullptr;
  }
  zip_error_fini(&e);
  return FromZip(z, std::move(bytes), name, error);
}

std::shared_ptr<Package> Package::FromZip(zip_t* z, std::shared_ptr<const std::string> bytes, const std::string& path,
                                          std::string* error) {
  std::shared_ptr<Package> p(new Package);
  // Handing the archive to the package first means that each early return below closes it through
  // the destructor.
  p->zip_ = z;
  p->bytes_ = std::move(bytes);
  // Collects the pieces of one part by number, each with its ZIP entry index and whether it is the
  // last. The map sorts them, so the pieces of different parts may be interleaved and stand in any
  // order in the archive.
  struct PieceSet {
    std::string name;
    std::map<long, std::pair<long long, bool>> pieces;
  };
  std::map<std::string, PieceSet> pieced;
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    std::string name = raw;
    // A trailing slash marks a folder entry, which holds no data.
    if (name.empty() || name.back() == '/') continue;
    std::string part;
    long index = 0;
    bool last = false;
    if (ParsePiece(name, &part, &index, &last)) {
      PieceSet& s = pieced[p->Key(part)];
      s.name = "/" + part;
      if (!s.pieces.emplace(index, std::make_pair(i, last)).second) {
        *error = "package '" + path + "' repeats piece " + std::to_string(index) + " of /" + part;
        return nullptr;
      }
      continue;
    }
    p->items_[p->Key(name)] = Item{"/" + name, {i}};
  }
  for (auto& kv : pieced) {
    Item item{kv.second.name, {}};
    long expect = 0;
    bool ended = false;
    for (auto& pc : kv.second.pieces) {
      // Numbers must run from 0 without gaps, and nothing may follow the last piece. Pieces 0, 1
      // and 3 fail at 3, where 2 is expected; 0, 1.last and 2 fail at 2 because the part has
      // already ended.
      if (pc.first != expect++ || ended) {
        *error = "package '" + path + "' has a gap in the pieces of " + kv.second.name;
        return nullptr;
      }
      item.entries.push_back(pc.second.first);
      ended = pc.second.second;
    }
    if (!ended) {
      *error = "package '" + path + "' has no last piece for " + kv.second.name;
      return nullptr;
    }
    // A part assembled from pieces replaces a whole entry with the same key, since this runs after
    // all entries have been indexed.
    p->items_[kv.first] = item;
  }
  // Read goes through the index, so the content types may themselves be stored in pieces. This has
  // to come after the pieces are joined.
  auto ct = p->Read("/[Content_Types].xml", error);
  if (!ct) {
    *error = "package '" + path + "' has no [Content_Types].xml";
    return nullptr;
  }
  p->contentTypes_ = *ct;
  return p;
}

std::vector<std::string> Package::PartNames() const {
  std::vector<std::string> names;
  for (const auto& kv : items_) names.push_back(kv.second.name);
  return names;
}

bool Package::Has(const std::string& partName) const { return items_.count(Key(partName)) != 0; }

// Gives the name in the spelling the input package used, without the leading slash, as ZIP entries
// are named. A reference that differs in case or escaping is thus written back under the stored
// name; an unknown part keeps the name passed in.
std::string Package::ItemName(const std::string& partName) const {
  auto it = items_.find(Key(partName));
  std::string n = it == items_.end() ? partName : it->second.name;
  return n.size() && n[0] == '/' ? n.substr(1) : n;
}

// Joins the entries of a part in piece order into one new string. Nothing is cached, so each call
// inflates the part again. Null means failure, and error may be null here.
std::shared_ptr<const std::string> Package::Read(const std::string& partName, std::string* error) {
  auto it = items_.find(Key(partName));
  if (it == items_.end()) {
    if (error) *error = "missing part " + partName;
    return nullptr;
  }
  auto out = std::make_shared<std::string>();
  // The archive handle is shared by all users of the package and libzip does not synchronise
  // access to it, so the lock is kept for the whole read.
  std::lock_guard<std::mutex> hold(lock_);
  // A part is held whole here: one that declares more than a part may hold,
  // or inflates past what it declares (a deflate bomb), is refused before it
  // can take the job's memory.
  auto refuse = [&](const std::string& why) {
    if (error) *error = "cannot read part " + partName + ": " + why;
    return nullptr;
  };
  for (long long entry : it->second.entries) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, zip_uint64_t(entry), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return refuse(zip_strerror(zip_));
    // Written as a subtraction so that a huge declared size cannot overflow a sum. It cannot wrap
    // either, because the checks keep out->size() within kPartLimit from piece to piece.
    if (st.size > kPartLimit - out->size())
      return refuse("it declares " + std::to_string(out->size() + st.size) + " bytes, over the " +
                    std::to_string(kPartLimit >> 20) + " MiB a part may hold");
    const uint64_t declared = out->size() + st.size;
    out->reserve(size_t(declared));
    zip_file_t* f = zip_fopen_index(zip_, zip_uint64_t(entry), 0);
    if (!f) return refuse(zip_strerror(zip_));
    char buf[65536];
    zip_int64_t got;
    bool over = false;
    while (!over && (got = zip_fread(f, buf, sizeof buf)) > 0) {
      // Compares each block with what is left of the declared size before appending it. If an
      // entry declares 100 bytes and the first read yields 4096, the block is dropped and the part
      // refused.
      over = uint64_t(got) > declared - out->size();
      if (!over) out->append(buf, size_t(got));
    }
    // The message is copied before zip_fclose because it belongs to the open file handle.
    const std::string failure = over ? "it inflates past the " + std::to_string(st.size) + " bytes its ZIP entry declares"
                                     : got < 0 ? std::string(zip_file_strerror(f)) : std::string();
    zip_fclose(f);
    if (!failure.empty()) return refuse(failure);
  }
  return out;
}

// Returns a source for the deflated bytes of a part as they stand, or null when the caller has to
// inflate and add the part itself: it is unknown, stored in several pieces, or not deflated. The
// lock covers only the making of the source. Its data is read when the target archive is closed,
// so this package must still be open then and its handle not in use elsewhere.
zip_source* Package::DeflatedSource(zip* into, const std::string& partName) {
  auto it = items_.find(Key(partName));
  if (it == items_.end() || it->second.entries.size() != 1) return nullptr;
  const zip_uint64_t entry = zip_uint64_t(it->second.entries[0]);
  std::lock_guard<std::mutex> hold(lock_);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, entry, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_METHOD) || st.comp_method != ZIP_CM_DEFLATE)
    return nullptr;
  return zip_source_zip(into, zip_, entry, ZIP_FL_COMPRESSED, 0, -1);
}

// The relationships of "/Documents/1/Pages/1.fpage" are in
// "/Documents/1/Pages/_rels/1.fpage.rels"; those of the package itself are in "/_rels/.rels".
std::string Package::RelationshipsPartOf(const std::string& partName) const {
  if (partName == "/" || partName.empty()) return "/_rels/.rels";
  size_t slash = partName.rfind('/');
  return partName.substr(0, slash + 1) + "_rels/" + partName.substr(slash + 1) + ".rels";
}

// A part without a relationships part, or with one that cannot be read or parsed, gives an empty
// list rather than an error. Internal targets come back as absolute part names, external ones as
// written.
std::vector<Relationship> Package::RelationshipsOf(const std::string& partName) {
  std::vector<Relationship> out;
  auto bytes = Read(RelationshipsPartOf(partName));
  if (!bytes) return out;
  XmlDoc x(*bytes);
  if (!x.Root()) return out;
  std::string base = partName == "/" ? "/" : partName;
  for (xmlNodePtr n = x.Root()->children; n; n = n->next) {
    if (!Named(n, "Relationship")) continue;
    Relationship r;
    r.type = Attr(n, "Type");
    r.external = Attr(n, "TargetMode") == "External";
    std::string target = Attr(n, "Target");
    r.target = r.external ? target : ResolvePartName(base, target);
    out.push_back(r);
  }
  return out;
}

// ticketRef and resourceRefs hold the counted references; ticket and resources point to the same
// objects without owning them and must not be used after this.
HostPart::~HostPart() {
  if (ticketRef) ticketRef->Release();
  for (IUnknown* r : resourceRefs) r->Release();
}

std::shared_ptr<const std::string> HostPart::Bytes(std::string* error) {
  // Parts without a name, such as the XPS document and the discard controls, have empty content. A
  // null result is thereby left to mean a failed read.
  if (!package || name.empty()) return std::make_shared<const std::string>();
  return package->Read(name, error);
}

namespace {

// ---- part objects ----

template <class I, class... More>
class PartObject : public KeshUnknown<I, IKeshHostPart, More...>, public HostPart {
 public:
  HostPart* Host() override { return this; }
};

HRESULT UriOf(HostPart* p, BSTR* uri) {
  if (!uri) return E_POINTER;
  *uri = SysAllocString(KeshWideFromUtf8(p->name).c_str());
  return *uri ? S_OK : E_OUTOFMEMORY;
}

HRESULT TicketOf(HostPart* p, IPartPrintTicket** ticket) {
  if (!ticket) return E_POINTER;
  *ticket = nullptr;
  if (p->cancel && p->cancel->Aborted()) return E_ABORT;
  // Having no ticket is an ordinary outcome and has its own code, distinct from a failed read.
  if (!p->ticketRef) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  // QueryInterface adds the reference the caller has to release; the part keeps its own.
  return p->ticketRef->QueryInterface(IID_IPartPrintTicket, reinterpret_cast<void**>(ticket));
}

HRESULT StreamOf(HostPart* p, IPrintReadStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (p->cancel && p->cancel->Aborted()) return E_ABORT;
  // Loads the whole part before the stream exists, so a damaged or oversized part fails here and
  // not halfway through a filter's reading.
  auto bytes = p->Bytes();
  if (!bytes) return E_FAIL;
  return KeshCreateMemoryReadStream(bytes, stream, p->cancel);
}

// The part-base methods, shared by pages, tickets and resources.
template <class I>
class BasePartObject : public PartObject<I> {
 public:
  HRESULT GetUri(BSTR* uri) override { return UriOf(this, uri); }
  HRESULT GetStream(IPrintReadStream** stream) override { return StreamOf(this, stream); }
  HRESULT GetPartCompression(EXpsCompressionOptions* c) override {
    if (!c) return E_POINTER;
    *c = this->compression;
    return S_OK;
  }
  // Only records the choice. The serializer reads it when it is closed, so a change made after the
  // part was sent still counts.
  HRESULT SetPartCompression(EXpsCompressionOptions c) override {
    if (c < Compression_NotCompressed || c > Compression_Fast) return E_INVALIDARG;
    this->compression = c;
    return S_OK;
  }

 protected:
  bool QueryExtra(REFIID riid, void** object) override {
    if (riid != IID_IPartBase) return false;
    *object = static_cast<IPartBase*>(static_cast<I*>(this));
    return true;
  }
};

class PageObject final : public BasePartObject<IFixedPage> {
 public:
  HRESULT GetPrintTicket(IPartPrintTicket** t) override { return TicketOf(this, t); }
  HRESULT SetPrintTicket(IPartPrintTicket*) override { return E_NOTIMPL; }
};

class TicketObject final : public BasePartObject<IPartPrintTicket> {};

// Here IPartBase is the main interface itself, so the extra query that BasePartObject answers is
// not needed.
class ResourceObject final : public PartObject<IPartBase> {
 public:
  HRESULT GetUri(BSTR* uri) override { return UriOf(this, uri); }
  HRESULT GetStream(IPrintReadStream** stream) override { return StreamOf(this, stream); }
  HRESULT GetPartCompression(EXpsCompressionOptions* c) override {
    if (!c) return E_POINTER;
    *c = compression;
    return S_OK;
  }
  HRESULT SetPartCompression(EXpsCompressionOptions c) override {
    if (c < Compression_NotCompressed || c > Compression_Fast) return E_INVALIDARG;
    compression = c;
    return S_OK;
  }
};

// Offers no stream: a document's content is a list of pages, which the serializer writes anew from
// the pages sent after it. The same holds for the sequence and its documents.
class DocumentObject final : public PartObject<IFixedDocument> {
 public:
  HRESULT GetUri(BSTR* uri) override { return UriOf(this, uri); }
  HRESULT GetPrintTicket(IPartPrintTicket** t) override { return TicketOf(this, t); }
  HRESULT SetPrintTicket(IPartPrintTicket*) override { return E_NOTIMPL; }
};

class SequenceObject final : public PartObject<IFixedDocumentSequence> {
 public:
  HRESULT GetUri(BSTR* uri) override { return UriOf(this, uri); }
  HRESULT GetPrintTicket(IPartPrintTicket** t) override { return TicketOf(this, t); }
  HRESULT SetPrintTicket(IPartPrintTicket*) override { return E_NOTIMPL; }
};

// Stands for the package as a whole and has no name or content of its own. Thumbnails are not
// offered through GetThumbnail but travel among its resources.
class XpsDocumentObject final : public PartObject<IXpsDocument> {
 public:
  HRESULT GetThumbnail(IPartThumbnail** t) override {
    if (t) *t = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT SetThumbnail(IPartThumbnail*) override { return E_NOTIMPL; }
};

class DiscardObject final : public PartObject<IPartDiscardControl> {
 public:
  // Both strings are absolute part names already resolved by CreateXpsProvider; the caller frees
  // them.
  HRESULT GetDiscardProperties(BSTR* sentinelPage, BSTR* partToDiscard) override {
    if (!sentinelPage || !partToDiscard) return E_POINTER;
    *sentinelPage = SysAllocString(KeshWideFromUtf8(sentinel).c_str());
    *partToDiscard = SysAllocString(KeshWideFromUtf8(discard).c_str());
    return S_OK;
  }
};

// The new object starts with one reference, which belongs to whoever stores the result: the
// provider's list, ticketRef or resourceRefs. None of them adds another.
template <class T>
T* NewPart(PartKind kind, const std::string& name, const std::shared_ptr<Package>& pkg, const KeshCancelRef& cancel) {
  T* t = new T;
  t->kind = kind;
  t->name = name;
  t->package = pkg;
  t->cancel = cancel;
  return t;
}

// Attaches the part's ticket (from its relationships) and, for pages, its
// required resources.
bool AttachRelated(HostPart* part, IUnknown*, Package& pkg, const std::shared_ptr<Package>& shared,
                   const KeshCancelRef& cancel, std::string* error) {
  std::string rels = pkg.RelationshipsPartOf(part->name);
  if (pkg.Has(rels)) part->relsName = rels;
  for (const Relationship& r : pkg.RelationshipsOf(part->name)) {
    if (r.external) continue;
    // The first ticket counts; further ticket relationships of the same part match none of the
    // branches and are ignored.
    if (r.type == kRelPrintTicket && !part->ticketRef) {
      // A missing ticket or required resource fails the whole package, whereas a missing part of
      // another type is merely skipped below. Whatever was attached before a failure is released
      // with the part.
      if (!pkg.Has(r.target)) {
        *error = "missing print ticket " + r.target + " of " + part->name;
        return false;
      }
      auto* t = NewPart<TicketObject>(PartKind::Ticket, r.target, shared, cancel);
      part->ticket = t;
      part->ticketRef = static_cast<IPartPrintTicket*>(t);
    } else if (r.type == kRelRequiredResource && part->kind == PartKind::Page) {
      if (!pkg.Has(r.target)) {
        *error = "missing resource " + r.target + " of " + part->name;
        return false;
      }
      // An image used by three pages gets three objects, one per page. The duplicates fall away in
      // ZipWriter, which writes each item name once.
      auto* res = NewPart<ResourceObject>(PartKind::Resource, r.target, shared, cancel);
      part->resources.push_back(res);
      part->resourceRefs.push_back(static_cast<IPartBase*>(res));
    } else if (r.type != kRelPrintTicket && pkg.Has(r.target) && r.target != part->name) {
      // Other related parts (document structure, story fragments, thumbnails) go
      // with the part, so that its relationships stay whole.
      auto* res = NewPart<ResourceObject>(PartKind::Other, r.target, shared, cancel);
      part->resources.push_back(res);
      part->resourceRefs.push_back(static_cast<IPartBase*>(res));
    }
  }
  return true;
}

// Hands out the finished list one part at a time, in order. Each part leaves with the reference
// the list held, so the destructor releases only those from next_ onwards.
class Provider final : public KeshUnknown<IXpsDocumentProvider> {
 public:
  ~Provider() override {
    for (size_t i = next_; i < parts_.size(); ++i) parts_[i]->Release();
  }
  HRESULT GetXpsPart(IUnknown** part) override {
    if (!part) return E_POINTER;
    *part = nullptr;
    if (cancel_->Aborted()) return E_ABORT;
    std::lock_guard<std::mutex> hold(lock_);
    if (next_ < parts_.size()) *part = parts_[next_++];  // the reference passes to the caller
    // The end of the list is S_OK with a null part, not an error code.
    return S_OK;
  }
  std::vector<IUnknown*> parts_;
  size_t next_ = 0;
  KeshCancelRef cancel_;
  std::mutex lock_;
};

}  // namespace

// Builds all parts before returning, so structural errors such as a missing page show up here and
// not in the middle of a job. On success the caller owns one reference to the provider; on failure
// *out stays null and *error, which must not be null, holds the reason.
HRESULT CreateXpsProvider(std::shared_ptr<Package> pkg, KeshCancelRef cancel, IXpsDocumentProvider** out,
                          std::string* error) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* provider = new Provider;
  provider->cancel_ = cancel;
  // Releasing the provider frees every part listed so far, with its tickets and resources. For
  // that to hold, each part is put in the list before AttachRelated can fail.
  auto fail = [&](const std::string& message) {
    *error = message;
    provider->Release();
    return E_FAIL;
  };
  // The XPS document carries the package-level parts (properties, thumbnails).
  auto* xdoc = NewPart<XpsDocumentObject>(PartKind::XpsDocument, "", pkg, cancel);
  provider->parts_.push_back(static_cast<IXpsDocument*>(xdoc));
  std::string sequenceName, discardName;
  bool openXps = false;
  // The first fixed representation names the sequence and is not attached here, as the sequence is
  // sent as a part of its own. Other internal targets that exist go with the XPS document,
  // including the discard control part, which is thus both written back and parsed below.
  for (const Relationship& r : pkg->RelationshipsOf("/")) {
    if (r.external) continue;
    if (r.type == kRelOpenXpsRepresentation) openXps = true;
    if (r.type == kRelFixedRepresentation && sequenceName.empty()) {
      sequenceName = r.target;
      continue;
    }
    if (r.type == kRelDiscardControl) discardName = r.target;
    if (!pkg->Has(r.target)) continue;
    auto* res = NewPart<ResourceObject>(PartKind::Other, r.target, pkg, cancel);
    xdoc->resources.push_back(res);
    xdoc->resourceRefs.push_back(static_cast<IPartBase*>(res));
  }
  // An OpenXPS relationship alone is refused; a package that also has an XPS start relationship is
  // printed from that one.
  if (sequenceName.empty() && openXps)
    return fail("the package is an OpenXPS document (its start relationship is of the OpenXPS namespace): only "
                "XPS packages are printed");
  if (sequenceName.empty()) return fail("the package names no fixed document sequence");
  std::string err;
  auto seqBytes = pkg->Read(sequenceName, &err);
  if (!seqBytes) return fail(err);
  auto* seq = NewPart<SequenceObject>(PartKind::Sequence, sequenceName, pkg, cancel);
  provider->parts_.push_back(static_cast<IFixedDocumentSequence*>(seq));
  if (!AttachRelated(seq, nullptr, *pkg, pkg, cancel, error)) return fail(*error);

  if (!discardName.empty()) {
    // A discard control part that cannot be read or parsed does not stop the job; it just yields
    // no discard parts.
    if (auto bytes = pkg->Read(discardName)) {
      XmlDoc x(*bytes);
      for (xmlNodePtr n = x.Root() ? x.Root()->children : nullptr; n; n = n->next) {
        if (!Named(n, "Discard")) continue;
        // The empty name keeps the serializer from writing anything for this object; the XML it
        // came from travels with the XPS document.
        auto* d = NewPart<DiscardObject>(PartKind::DiscardControl, "", pkg, cancel);
        d->sentinel = ResolvePartName(discardName, Attr(n, "SentinelPage"));
        d->discard = ResolvePartName(discardName, Attr(n, "Target"));
        provider->parts_.push_back(static_cast<IPartDiscardControl*>(d));
      }
    }
  }

  // Has to outlive the loop below, which walks its nodes and dumps them through sx.doc.
  XmlDoc sx(*seqBytes);
  if (!sx.Root() || std::strcmp(reinterpret_cast<const char*>(sx.Root()->name), "FixedDocumentSequence") != 0)
    return fail("the fixed document sequence " + sequenceName + " is not well-formed");
  for (xmlNodePtr dn = sx.Root()->children; dn; dn = dn->next) {
    if (!Named(dn, "DocumentReference")) continue;
    std::string docName = ResolvePartName(sequenceName, Attr(dn, "Source"));
    auto docBytes = pkg->Read(docName, &err);
    if (!docBytes) return fail(err);
    auto* doc = NewPart<DocumentObject>(PartKind::Document, docName, pkg, cancel);
    // For a document this field holds its DocumentReference element, which goes back into the
    // sequence when the package is written.
    doc->pageContentXml = DumpNode(sx.doc, dn);
    provider->parts_.push_back(static_cast<IFixedDocument*>(doc));
    if (!AttachRelated(doc, nullptr, *pkg, pkg, cancel, error)) return fail(*error);
    XmlDoc dx(*docBytes);
    if (!dx.Root() || std::strcmp(reinterpret_cast<const char*>(dx.Root()->name), "FixedDocument") != 0)
      return fail("the fixed document " + docName + " is not well-formed");
    for (xmlNodePtr pn = dx.Root()->children; pn; pn = pn->next) {
      if (!Named(pn, "PageContent")) continue;
      std::string pageName = ResolvePartName(docName, Attr(pn, "Source"));
      // Only checks that the page exists. Its content is not read until a filter asks for the
      // stream or the package is written.
      if (!pkg->Has(pageName)) return fail("missing page " + pageName + " of " + docName);
      auto* page = NewPart<PageObject>(PartKind::Page, pageName, pkg, cancel);
      // Records whose listing the element comes from, since its Source may be relative to that
      // document. The serializer uses this to notice a page that was sent under another one.
      page->originalDocument = docName;
      page->pageContentXml = DumpNode(dx.doc, pn);
      provider->parts_.push_back(static_cast<IFixedPage*>(page));
      if (!AttachRelated(page, nullptr, *pkg, pkg, cancel, error)) return fail(*error);
    }
  }
  *out = provider;
  return S_OK;
}

// ---- serializer ----

namespace {

// Collects parts and writes nothing until CloseSender. The order of calls carries meaning: a page
// belongs to the document sent most recently before it.
class Serializer final : public KeshUnknown<IXpsDocumentConsumer> {
 public:
  Serializer(KeshCancelRef c, IPrintWriteStream* out, std::shared_ptr<HRESULT> result)
      : cancel_(std::move(c)), out_(out), result_(std::move(result)) {
    out_->AddRef();
  }
  ~Serializer() override {
    // A sender that was never closed is closed here, so the package is still built and the output
    // stream closed. This must come before the parts are released, because Build reads them.
    CloseSender();
    for (auto& s : sent_) s.ref->Release();
    out_->Release();
  }
  HRESULT SendXpsUnknown(IUnknown* part) override { return Send(part, PartKind::Other); }
  HRESULT SendXpsDocument(IXpsDocument* part) override { return Send(part, PartKind::XpsDocument); }
  HRESULT SendFixedDocumentSequence(IFixedDocumentSequence* part) override { return Send(part, PartKind::Sequence); }
  HRESULT SendFixedDocument(IFixedDocument* part) override { return Send(part, PartKind::Document); }
  HRESULT SendFixedPage(IFixedPage* part) override { return Send(part, PartKind::Page); }
  HRESULT CloseSender() override;

 private:
  struct Sent {
    IUnknown* ref;
    HostPart* part;
  };
  // Checks the part and keeps it. The reference from QueryInterface stays in sent_, so the
  // HostPart pointer beside it is valid until the destructor; each refusal after the query gives
  // that reference back.
  HRESULT Send(IUnknown* part, PartKind expected) {
    if (!part) return E_POINTER;
    if (cancel_->Aborted()) return E_ABORT;
    IKeshHostPart* host = nullptr;
    if (FAILED(part->QueryInterface(IID_IKeshHostPart, reinterpret_cast<void**>(&host))) || !host)
      return E_INVALIDARG;  // only the host's own parts can be written
    HostPart* hp = host->Host();
    // Other means no check: SendXpsUnknown accepts a host part of any kind, and Build sorts them
    // by their real kind.
    if (expected != PartKind::Other && hp->kind != expected) {
      host->Release();
      return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) {
      host->Release();
      return E_UNEXPECTED;
    }
    sent_.push_back({host, hp});
    return S_OK;
  }
  HRESULT Build(std::string* zipBytes, std::string* error);

  KeshCancelRef cancel_;
  IPrintWriteStream* out_;
  std::shared_ptr<HRESULT> result_;
  std::mutex lock_;
  bool closed_ = false;
  std::vector<Sent> sent_;
};

// Rebuilds a sequence or document: the listing children are replaced by the given
// elements, in order.
std::string Relist(const std::string& original, const char* childName, const std::vector<std::string>& children) {
  XmlDoc x(original);
  xmlNodePtr root = x.Root();
  if (!root) return original;
  for (xmlNodePtr n = root->children; n;) {
    // The next sibling has to be fetched first, as the node may be freed below.
    xmlNodePtr next = n->next;
    if (Named(n, childName)) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    }
    n = next;
  }
  for (const std::string& c : children) {
    XmlDoc frag(c);
    xmlNodePtr node = frag.Root();
    if (!node) continue;
    // The fragment's tree is freed at the end of each pass, so the node is copied into the target
    // document instead of being moved.
    xmlNodePtr copy = xmlDocCopyNode(node, x.doc, 1);
    if (copy) xmlAddChild(root, copy);
  }
  return DumpDoc(x.doc);
}

// Sets the Source attribute of a one-element fragment.
std::string WithSource(const std::string& fragment, const char* element, const std::string& source) {
  XmlDoc frag(fragment);
  if (!frag.Root()) return std::string("<") + element + " Source=\"" + source + "\"/>";
  xmlSetProp(frag.Root(), reinterpret_cast<const xmlChar*>("Source"), reinterpret_cast<const xmlChar*>(source.c_str()));
  return DumpNode(frag.doc, frag.Root());
}

// Builds a ZIP in memory. Call Begin, then the adding methods, then Finish once. libzip does not
// read the added data until Finish closes the archive, so everything behind the sources must live
// until then.
struct ZipWriter {
  zip_source_t* src = nullptr;
  zip_t* za = nullptr;
  std::vector<std::shared_ptr<const std::string>> keep;  // data must live until the archive is closed
  std::set<std::string> written;                         // lower-case item names
  std::string error;

  bool Begin() {
    zip_error_t e;
    zip_error_init(&e);
    src = zip_source_buffer_create(nullptr, 0, 0, &e);
    if (!src) return false;
    // The archive takes over one reference to the source and drops it on closing. This second one
    // keeps the buffer alive so that Finish can read the result back.
    zip_source_keep(src);
    za = zip_open_from_source(src, ZIP_TRUNCATE, &e);
    zip_error_fini(&e);
    return za != nullptr;
  }
  // The package only travels to the next filter, so each option takes the
  // deflate level its name asks for: Normal zlib's default, Small the smallest,
  // Fast the quickest; NotCompressed stores.
  bool Add(const std::string& itemName, std::shared_ptr<const std::string> data,
           EXpsCompressionOptions option = Compression_Normal) {
    std::string key = Lower(itemName);
    // The first item under a name wins, and a repeat counts as success. A resource shared by
    // several pages is therefore written once, with the compression of the first object that
    // reached here.
    if (!written.insert(key).second) return true;
    keep.push_back(data);
    zip_source_t* s = zip_source_buffer(za, data->data(), data->size(), 0);
    if (!s) return Fail();
    zip_int64_t idx = zip_file_add(za, itemName.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // A source becomes the archive's only once zip_file_add succeeds; until then it has to be
      // freed here.
      zip_source_free(s);
      return Fail();
    }
    zip_int32_t method = ZIP_CM_DEFLATE;
    zip_uint32_t level = 6;
    if (option == Compression_NotCompressed) {
      method = ZIP_CM_STORE;
      level = 0;
    } else if (option == Compression_Small) {
      level = 9;
    } else if (option == Compression_Fast) {
      level = 1;
    }
    if (zip_set_file_compression(za, zip_uint64_t(idx), method, level) != 0) return Fail();
    return true;
  }
  // Adds an entry whose source already holds its compressed bytes.
  bool AddSource(const std::string& itemName, zip_source_t* s) {
    if (!written.insert(Lower(itemName)).second) {
      zip_source_free(s);
      return true;
    }
    if (zip_file_add(za, itemName.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(s);
      return Fail();
    }
    return true;
  }
  bool Fail() {
    error = za ? zip_strerror(za) : "cannot create the package";
    return false;
  }
  bool Finish(std::string* out) {
    if (zip_close(za) != 0) {
      // Fetches the message before the discard, which destroys the archive it is kept in. A failed
      // zip_close leaves the archive open, so it has to be discarded explicitly.
      Fail();
      zip_discard(za);
      za = nullptr;
      return false;
    }
    za = nullptr;
    // Only now may the data go: zip_close was the last to read it.
    keep.clear();
    if (zip_source_open(src) != 0) return false;
    // Seeking to the end gives the length; an empty result skips the read, and a short read counts
    // as failure.
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    out->resize(size_t(size));
    zip_int64_t got = size ? zip_source_read(src, out->data(), zip_uint64_t(size)) : 0;
    zip_source_close(src);
    return got == size;
  }
  ~ZipWriter() {
    if (za) zip_discard(za);
    if (src) zip_source_free(src);
  }
};

HRESULT Serializer::Build(std::string* zipBytes, std::string* error) {
  ZipWriter w;
  if (!w.Begin()) {
    *error = "cannot create the package";
    return E_OUTOFMEMORY;
  }
  std::shared_ptr<Package> pkg;
  // The first part that carries a package supplies the input. Item names, relationships and
  // deflated copies are all looked up in this one, so the parts sent have to come from the same
  // package.
  for (auto& s : sent_)
    if (s.part->package) {
      pkg = s.part->package;
      break;
    }
  if (!pkg) {
    *error = "nothing was sent to the package";
    return E_FAIL;
  }
  auto add = [&](HostPart* p) -> bool {
    // A part without a ticket, or one without a name, has nothing to write and must not stop the
    // build.
    if (!p || p->name.empty()) return true;
    std::string err;
    auto bytes = p->Bytes(&err);
    if (!bytes) {
      w.error = err;
      return false;
    }
    // A Normal part already deflated in the input goes on as it is: the read
    // above has checked it, and deflating it again would only cost time.
    if (p->compression == Compression_Normal)
      if (zip_source_t* copy = pkg->DeflatedSource(w.za, p->name)) return w.AddSource(pkg->ItemName(p->name), copy);
    return w.Add(pkg->ItemName(p->name), bytes, p->compression);
  };
  // For parts that have no object of their own, such as relationships. An absent one is skipped,
  // not treated as an error.
  auto addRaw = [&](const std::string& partName) -> bool {
    if (partName.empty() || !pkg->Has(partName)) return true;
    std::string err;
    auto bytes = pkg->Read(partName, &err);
    if (!bytes) {
      w.error = err;
      return false;
    }
    if (zip_source_t* copy = pkg->DeflatedSource(w.za, partName)) return w.AddSource(pkg->ItemName(partName), copy);
    return w.Add(pkg->ItemName(partName), bytes);
  };
  bool ok = w.Add("[Content_Types].xml", std::make_shared<const std::string>(pkg->ContentTypesXml())) &&
            addRaw("/_rels/.rels");

  // Which pages each document lists, and which documents the sequence lists: what
  // was sent to them, in order.
  std::map<HostPart*, std::vector<HostPart*>> pagesOf;
  std::vector<HostPart*> docs;
  HostPart* currentDoc = nullptr;
  // Sending D1, P1, P2, D2, P3 gives D1 the pages P1 and P2, and D2 the page P3. A page that a
  // filter left out appears in no listing, and one sent before any document is written but not
  // listed.
  for (auto& s : sent_) {
    if (s.part->kind == PartKind::Document) {
      currentDoc = s.part;
      docs.push_back(s.part);
      pagesOf[s.part];
    } else if (s.part->kind == PartKind::Page && currentDoc) {
      pagesOf[currentDoc].push_back(s.part);
    }
  }
  for (auto& s : sent_) {
    if (!ok) break;
    HostPart* p = s.part;
    switch (p->kind) {
      case PartKind::XpsDocument:
        for (HostPart* r : p->resources) ok = ok && add(r);
        break;
      case PartKind::Sequence: {
        ok = add(p->ticket) && addRaw(p->relsName);
        for (HostPart* r : p->resources) ok = ok && add(r);
        std::vector<std::string> refs;
        // Lists only the documents that were sent, in that order. This is why the grouping above
        // has to be complete before the sequence is written, although the sequence is normally
        // sent first.
        for (HostPart* d : docs) refs.push_back(d->pageContentXml);
        auto bytes = pkg->Read(p->name, &w.error);
        ok = ok && bytes && w.Add(pkg->ItemName(p->name), std::make_shared<const std::string>(Relist(*bytes, "DocumentReference", refs)));
        break;
      }
      case PartKind::Document: {
        ok = add(p->ticket) && addRaw(p->relsName);
        for (HostPart* r : p->resources) ok = ok && add(r);
        std::vector<std::string> refs;
        // A page under its own document keeps its entry as it was. One moved to another document
        // gets its absolute name: "Pages/1.fpage" from document 1 would otherwise resolve to a
        // page in the folder of document 2.
        for (HostPart* page : pagesOf[p])
          refs.push_back(page->originalDocument == p->name ? page->pageContentXml
                                                           : WithSource(page->pageContentXml, "PageContent", page->name));
        auto bytes = pkg->Read(p->name, &w.error);
        ok = ok && bytes && w.Add(pkg->ItemName(p->name), std::make_shared<const std::string>(Relist(*bytes, "PageContent", refs)));
        break;
      }
      case PartKind::Page:
        ok = add(p->ticket);
        for (HostPart* r : p->resources) ok = ok && add(r);
        ok = ok && addRaw(p->relsName) && add(p);
        break;
      default:
        ok = add(p);
        break;
    }
  }
  // Closing reads the entries copied from the input package.
  bool written = false;
  if (ok) {
    // zip_close pulls the copied entries through the same archive handle that Read uses, so the
    // hold has to last until Finish is done.
    auto hold = pkg->Hold();
    written = w.Finish(zipBytes);
  }
  if (!written) {
    *error = "cannot write the package: " + w.error;
    return E_FAIL;
  }
  return S_OK;
}

// Builds and sends the package once. A later call, such as the destructor's, does nothing and
// returns S_OK; the outcome of the first stays in result_.
HRESULT Serializer::CloseSender() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return S_OK;
    // Set under the lock so that Send refuses parts from here on. sent_ then no longer changes,
    // and Build can run without holding the lock.
    closed_ = true;
  }
  HRESULT hr = S_OK;
  if (cancel_->Aborted()) {
    hr = E_ABORT;
  } else {
    std::string bytes, error;
    hr = Build(&bytes, &error);
    if (FAILED(hr)) {
      std::fprintf(stderr, "keshpipe: %s\n", error.c_str());
    } else {
      // Writes in blocks of 64 KiB and stops at the first failure: 150000 bytes go out as 65536,
      // 65536 and 18928.
      for (size_t at = 0; at < bytes.size() && SUCCEEDED(hr); at += 65536) {
        ULONG n = 0;
        hr = out_->WriteBytes(bytes.data() + at, ULONG(std::min<size_t>(65536, bytes.size() - at)), &n);
      }
    }
  }
  // Closed on every path, also after a cancel or a failed build.
  out_->Close();
  // An earlier failure already in the shared result is kept, not overwritten. The result pointer
  // may be null.
  if (FAILED(hr) && result_ && SUCCEEDED(*result_)) *result_ = hr;
  return hr;
}

}  // namespace

// The caller owns one reference to the consumer, while the serializer adds its own to the output
// stream. The outcome of the write is stored in result, which may be null, when the sender closes.
HRESULT CreateSerializer(KeshCancelRef cancel, IPrintWriteStream* out, std::shared_ptr<HRESULT> result,
                         IXpsDocumentConsumer** consumer) {
  if (!consumer || !out || !cancel) return E_POINTER;
  *consumer = new Serializer(std::move(cancel), out, std::move(result));
  return S_OK;
}

}  // namespace keshpipe
