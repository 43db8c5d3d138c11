// The reversible test codec of the job-code stand-ins (jobcode_stub.cpp), for
// the stand-ins and for the tests that read back what went through them.
// Output: one byte naming the mode, then each input byte xor the mode's
// keystream (mode 3 and its inverse 259: the codec block; mode 2: the UTF-16
// bytes of the login name and the key; modes 4 and 1: fixed bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jc_codec {

inline std::vector<uint8_t> Keystream(uint32_t mode, const std::vector<uint8_t>& parameter) {
  if (mode == 3 || mode == 259 || mode == 2) return parameter;
  return {uint8_t(mode == 4 ? 0xA5 : 0x3C)};
}

inline std::vector<uint8_t> NameKeyBytes(const std::u16string& name, const std::u16string& key) {
  std::vector<uint8_t> out;
  for (const std::u16string* s : {&name, &key})
    for (char16_t c : *s) {
      out.push_back(uint8_t(c & 0xFF));
      out.push_back(uint8_t(c >> 8));
    }
  if (out.empty()) out.push_back(0x5A);
  return out;
}

// Nothing when the input does not fit the mode (a decode of another mode's output).
inline std::optional<std::vector<uint8_t>> Run(uint32_t mode, const std::vector<uint8_t>& parameter,
                                               const std::vector<uint8_t>& input) {
  std::vector<uint8_t> ks = Keystream(mode, parameter);
  if (ks.empty()) return std::nullopt;
  std::vector<uint8_t> out;
  size_t from = 0;
  if (mode == 259) {
    if (input.empty() || input[0] != 3) return std::nullopt;
    from = 1;
  } else {
    out.push_back(uint8_t(mode));
  }
  for (size_t i = from; i < input.size(); ++i) out.push_back(uint8_t(input[i] ^ ks[(i - from) % ks.size()]));
  return out;
}

}  // namespace jc_codec
