// Replays an event recording (make_recording.py describes the format) through
// the event-source double.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/filters/output/event_source.h"

namespace kmwstest {

// Turns a text index back into calls on an event source, one line per call and in file order.
// Replay picks the call by the line's first word and parses the rest as its arguments; ReadRaw
// loads the files that band lines name, giving an empty vector for one that cannot be opened. A
// failing event does not stop the loop.
inline std::vector<BYTE> ReadRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Fires every event of DIR/events.txt; each result is appended. False when
// the index cannot be read or a line is malformed.
inline bool Replay(EventSource* s, const std::string& dir, std::vector<HRESULT>* results) {
  std::ifstream index(dir + "/events.txt");
  if (!index) return false;
  // Lives outside the loop so the address given to PageStart stays valid during the bands that
  // follow.
  XpsRasterInfo raster{};
  std::string line;
  while (std::getline(index, line)) {
    std::istringstream in(line);
    std::string event;
    in >> event;
    if (event == "job-start") {
      results->push_back(s->JobStart());
    } else if (event == "document-start") {
      DWORD number = 0;
      std::string name;
      in >> number >> name;
      std::u16string wide(name.begin(), name.end());
      results->push_back(s->DocumentStart(number, wide.c_str()));
    } else if (event == "page-start") {
      DWORD code = 0, width = 0, height = 0, dpi = 0, tagBits = 0, pad = 0;
      if (!(in >> code >> width >> height >> dpi >> tagBits >> pad)) return false;
      raster = RasterInfoFor(code, width, height, WORD(dpi), BYTE(tagBits));
      results->push_back(s->PageStart(&raster, pad));
    } else if (event == "band") {
      DWORD first = 0, lines = 0, stride = 0, tagStride = 0;
      std::string file, tagFile;
      if (!(in >> first >> lines >> stride >> file)) return false;
      std::vector<BYTE> data = ReadRaw(dir + "/" + file);
      std::vector<BYTE> tags;
      // The tag pair is optional: "band 0 64 14880 b0.raw" ends before it, so this read fails and
      // the band gets a null tag pointer, size 0 and stride 0.
      if (in >> tagStride >> tagFile) tags = ReadRaw(dir + "/" + tagFile);
      XpsBandInfo band{XpsHeaderFor<XpsBandInfo>(), first, lines, data.data(), data.size(), stride,
                       tags.empty() ? nullptr : tags.data(), tags.size(), tagStride};
      results->push_back(s->Band(&band));
    } else if (event == "page-end") {
      results->push_back(s->PageEnd());
    } else if (event == "document-end") {
      results->push_back(s->DocumentEnd());
    } else if (event == "job-end") {
      results->push_back(s->JobEnd());
    } else if (!event.empty()) {
      // Blank lines are skipped; an unknown word ends the replay, keeping the results gathered so
      // far.
      return false;
    }
  }
  return true;
}

}  // namespace kmwstest
