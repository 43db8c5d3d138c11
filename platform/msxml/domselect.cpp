#include "platform/msxml/domselect.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "41" -> "42", "99" -> "100", on the decimal text (no overflow).
std::string PlusOne(std::string digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

}  // namespace

std::string KeshXPathFromZeroBased(const std::string& expression) {
  std::string out;
  out.reserve(expression.size() + 4);
  size_t at = 0;
  while (at < expression.size()) {
    char c = expression[at];
    if (c == '\'' || c == '"') {
      size_t end = expression.find(c, at + 1);
      end = end == std::string::npos ? expression.size() : end + 1;
      out.append(expression, at, end - at);
      at = end;
      continue;
    }
    if (c == '[') {
      size_t p = at + 1;
      while (p < expression.size() && IsSpace(expression[p])) ++p;
      size_t digitsStart = p;
      while (p < expression.size() && IsDigit(expression[p])) ++p;
      size_t digitsEnd = p;
      while (p < expression.size() && IsSpace(expression[p])) ++p;
      if (digitsEnd > digitsStart && p < expression.size() && expression[p] == ']') {
        out += '[';
        out += PlusOne(expression.substr(digitsStart, digitsEnd - digitsStart));
        out += ']';
        at = p + 1;
        continue;
      }
    }
    out += c;
    ++at;
  }
  return out;
}
