/*
 * Builds a synthetic XPS package, a zip of XML parts and generated PNG images, whose size and
 * layout come from the caller's options. The helpers return finished parts as strings, and
 * WriteXpsFixture names them, links them through relationship parts and queues them in one libzip
 * archive. Nothing in the output depends on a clock or random source, so page and image content
 * follows from the options alone. Queued data is read only when the archive is closed, so the part
 * buffers have to outlive that call.
 */
#include "tools/keshpipe/xpsfixture.h"

#include <zip.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Appends the most significant byte first, as PNG requires: 256 becomes 00 00 01 00.
void Be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(char(v >> (8 * i)));
}

// The length field counts the data alone, while the CRC covers the type and the data but not the
// length. Exactly four characters of type are read.
void Chunk(std::string& png, const char* type, const std::string& data) {
  Be32(png, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  Be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// An RGB PNG with a pattern that depends on `seed`.
std::string MakePng(int size, int seed) {
  // Red and blue shift with the seed and wrap at 256, so nearby seeds give different images. The
  // pattern repeats every 128 seeds: 40 * 128 and 90 * 128 are both multiples of 256, so seeds 1
  // and 129 give the same pixels.
  std::string raw;
  for (int y = 0; y < size; ++y) {
    // Every PNG scanline starts with a filter byte; 0 means the row is stored unfiltered.
    raw.push_back(0);
    for (int x = 0; x < size; ++x) {
      raw.push_back(char((x * 255 / size + seed * 40) & 255));
      raw.push_back(char((y * 255 / size) & 255));
      raw.push_back(char(((x ^ y) * 4 + seed * 90) & 255));
    }
  }
  // len goes in as the buffer capacity and comes back as the compressed size, hence the resize
  // afterwards.
  uLongf len = compressBound(uLong(raw.size()));
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  z.resize(len);
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  Be32(ihdr, uint32_t(size));
  Be32(ihdr, uint32_t(size));
  // Bit depth 8 and colour type 2 (RGB), then default compression, filter and no interlace. The
  // explicit length keeps the zero bytes, at which a plain C string would end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

std::string Ticket(const char* scope, int n) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
                     "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">"
                     "<!-- ") + scope + " " + std::to_string(n) + " --></psf:PrintTicket>\n";
}

const char kRelsHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
const char kTicketRel[] = "http://schemas.microsoft.com/xps/2005/06/printticket";
const char kResourceRel[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";

// Values are inserted without XML escaping, so they must not contain quotes, ampersands or angle
// brackets. The id has to be unique within one .rels part.
std::string Rel(const char* type, const std::string& target, int id) {
  return "<Relationship Type=\"" + std::string(type) + "\" Target=\"" + target + "\" Id=\"R" + std::to_string(id) + "\"/>";
}

}  // namespace

// Replaces any existing file at path. On failure it returns false and writes through error, which
// must not be null.
bool WriteXpsFixture(const std::string& path, const XpsFixtureOptions& o, std::string* error) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) {
    *error = "cannot create " + path;
    return false;
  }
  // libzip neither copies nor frees these buffers. Holding each string by shared_ptr keeps its
  // address fixed when the vector grows, which matters even for short strings stored inside the
  // object itself.
  std::vector<std::shared_ptr<std::string>> keep;
  bool ok = true;
  // A failure only clears ok; later parts are still queued and the result is checked once at the
  // end.
  auto add = [&](const std::string& name, std::string data) {
    auto d = std::make_shared<std::string>(std::move(data));
    keep.push_back(d);
    zip_source_t* s = zip_source_buffer(za, d->data(), d->size(), 0);
    if (!s || zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) ok = false;
  };
  add("[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
      "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
      "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/>"
      "<Default Extension=\"piece\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
      "</Types>");
  add("_rels/.rels", std::string(kRelsHead) +
                         "<Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
                         "Target=\"/FixedDocumentSequence.fdseq\" Id=\"R0\"/></Relationships>");
  std::string seq = "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  for (int d = 1; d <= o.documents; ++d)
    seq += "<DocumentReference Source=\"Documents/" + std::to_string(d) + "/FixedDocument.fdoc\"/>";
  add("FixedDocumentSequence.fdseq", seq + "</FixedDocumentSequence>");
  add("_rels/FixedDocumentSequence.fdseq.rels", std::string(kRelsHead) + Rel(kTicketRel, "/Metadata/Job_PT.xml", 1) + "</Relationships>");
  add("Metadata/Job_PT.xml", Ticket("job", 0));
  for (int i = 1; i <= o.images; ++i) add("Resources/Images/img" + std::to_string(i) + ".png", MakePng(o.imageSize, i));
  // Runs on across documents while p restarts at 1. With three pages per document, the second
  // document's first page is number 4.
  int pageNumber = 0;
  for (int d = 1; d <= o.documents; ++d) {
    std::string dir = "Documents/" + std::to_string(d) + "/";
    std::string doc = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
    // Page content is held back until the whole document is generated, because interleaving needs
    // neighbouring pages together.
    std::vector<std::pair<std::string, std::string>> pages;  // name, content
    for (int p = 1; p <= o.pagesPerDocument; ++p) {
      ++pageNumber;
      std::string name = dir + "Pages/" + std::to_string(p) + ".fpage";
      doc += "<PageContent Source=\"Pages/" + std::to_string(p) + ".fpage\" Width=\"816\" Height=\"1056\"/>";
      // Cycles through the images, with 0 meaning none: three images give pages 1 to 4 the images
      // 1, 2, 3, 1. The test also avoids a modulo by zero.
      int img = o.images ? (pageNumber - 1) % o.images + 1 : 0;
      std::string page =
          "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
          "<Path Data=\"M 96,96 L 720,96 720," + std::to_string(150 + 10 * (pageNumber % 20)) +
          " 96,300 Z\" Fill=\"#FF" + std::string(pageNumber % 2 ? "C03040" : "3040C0") + "\"/>";
      // The target resolves against the page part's folder, so from Documents/1/Pages/ it reaches
      // Documents/1/Metadata/.
      std::string rels = std::string(kRelsHead) + Rel(kTicketRel, "../Metadata/Page" + std::to_string(p) + "_PT.xml", 1);
      if (img) {
        // The same absolute name goes into the brush and the relationship, so the two references
        // stay in step.
        std::string src = "/Resources/Images/img" + std::to_string(img) + ".png";
        page += "<Path Data=\"M 96,400 L 496,400 496,800 96,800 Z\"><Path.Fill><ImageBrush ImageSource=\"" + src +
                "\" Viewbox=\"0,0," + std::to_string(o.imageSize) + "," + std::to_string(o.imageSize) +
                "\" ViewboxUnits=\"Absolute\" Viewport=\"96,400,400,400\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
        rels += Rel(kResourceRel, src, 2);
      }
      page += "</FixedPage>";
      pages.emplace_back(name, page);
      add(dir + "Pages/_rels/" + std::to_string(p) + ".fpage.rels", rels + "</Relationships>");
      add(dir + "Metadata/Page" + std::to_string(p) + "_PT.xml", Ticket("page", pageNumber));
    }
    if (o.interleaved) {
      // Three pieces per page; the pieces of neighbouring pages alternate.
      for (size_t i = 0; i < pages.size(); i += 2) {
        // Pages are taken in pairs, giving the order 1[0], 2[0], 1[1], 2[1], 1[2], 2[2]. An odd
        // final page has its pieces written alone.
        for (int piece = 0; piece < 3; ++piece)
          for (size_t k = i; k < std::min(pages.size(), i + 2); ++k) {
            const std::string& c = pages[k].second;
            size_t third = c.size() / 3;
            // The last piece takes the division remainder: 1000 bytes split into 333, 333 and 334,
            // so joining the pieces restores the page.
            std::string part = piece < 2 ? c.substr(piece * third, third) : c.substr(2 * third);
            // Piece names follow the package convention, such as 1.fpage/[0].piece, with .last
            // marking the final one.
            add(pages[k].first + "/[" + std::to_string(piece) + "]" + (piece == 2 ? ".last" : "") + ".piece", part);
          }
      }
    } else {
      for (auto& pg : pages) add(pg.first, pg.second);
    }
    add(dir + "FixedDocument.fdoc", doc + "</FixedDocument>");
    add(dir + "_rels/FixedDocument.fdoc.rels", std::string(kRelsHead) + Rel(kTicketRel, "Metadata/Doc_PT.xml", 1) + "</Relationships>");
    add(dir + "Metadata/Doc_PT.xml", Ticket("document", d));
  }
  // A failed add skips the close, so no incomplete package is written. zip_close frees the handle
  // only on success; otherwise it is still valid for reading the error text and must then be
  // discarded, in that order.
  if (!ok || zip_close(za) != 0) {
    *error = "cannot write " + path + ": " + zip_strerror(za);
    zip_discard(za);
    return false;
  }
  return true;
}
