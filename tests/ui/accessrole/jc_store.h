// The job-code stand-in's store of one printer (jobcode_stub.cpp): one line
// per item, its id, a TAB and the text's UTF-16 code units in hexadecimal.
// Tests read and seed it with the same functions.
#pragma once

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace jc_store {

// The store's file in `folder` for a printer name.
inline std::string Path(const std::string& folder, const std::u16string& printer) {
  std::string name;
  for (char16_t c : printer) name += (c < 128 && std::isalnum(int(c))) ? char(c) : '_';
  return folder + "/store-" + name + ".txt";
}

inline std::map<unsigned, std::u16string> Read(const std::string& path) {
  std::map<unsigned, std::u16string> items;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::u16string text;
    for (size_t at = tab + 1; at + 4 <= line.size(); at += 4)
      text += char16_t(std::stoul(line.substr(at, 4), nullptr, 16));
    items[unsigned(std::stoul(line.substr(0, tab)))] = text;
  }
  return items;
}

inline void Write(const std::string& path, const std::map<unsigned, std::u16string>& items) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& [id, text] : items) {
    out << id << "\t";
    char hex[8];
    for (char16_t c : text) {
      std::snprintf(hex, sizeof hex, "%04x", unsigned(c));
      out << hex;
    }
    out << "\n";
  }
}

}  // namespace jc_store
