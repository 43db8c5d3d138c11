// The custom size dialog's field parser: fields by spaces, digits only, and
// long digit runs held at the largest value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/pages/dpu_custom.h"

namespace {

struct Case {
  const char* text;
  DWORD field;
  DWORD expected;
};

TEST(ParseNumberField, KnownAnswers) {
  const Case cases[] = {
      {"612 792 0 0 ShortEdge", 0, 612},
      {"612 792 0 0 ShortEdge", 1, 792},
      {"612 792 0 0 ShortEdge", 2, 0},
      {"612 792 0 0 ShortEdge", 4, 0},  // no digits in the feed edge
      {"612 792 0 0 ShortEdge", 9, 0},  // no such field
      {"21.5", 0, 215},                 // other characters are skipped
      {"-40", 0, 40},                   // no sign
      {"", 0, 0},
      {"abc", 0, 0},
      {"  7", 2, 7},                    // each space is a field
      {"4294967295", 0, 4294967295u},
      {"4294967296", 0, 4294967295u},
      {"123456789012", 0, 4294967295u},
      {"99999999999 99999999999 0 0 ShortEdge", 0, 4294967295u},
      {"99999999999 99999999999 0 0 ShortEdge", 1, 4294967295u},
      {"99999999999 99999999999 0 0 ShortEdge", 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dpuParseNumberField(c.text, DWORD(std::strlen(c.text)), c.field), c.expected)
        << '"' << c.text << "\" field " << c.field;
}

TEST(ParseNumberField, StopsAtTheLengthOrTheTerminator) {
  // The length bounds the walk: a text without a terminator in reach.
  const char unterminated[] = {'6', '1', '2', ' ', '7', '9', '2'};
  EXPECT_EQ(dpuParseNumberField(unterminated, 2, 0), 61u);
  EXPECT_EQ(dpuParseNumberField(unterminated, sizeof unterminated, 1), 792u);
  // The terminator ends it before the length does.
  const std::string text("12\0" "34", 5);
  EXPECT_EQ(dpuParseNumberField(text.data(), 5, 0), 12u);
  EXPECT_EQ(dpuParseNumberField(nullptr, 10, 0), 0u);
  EXPECT_EQ(dpuParseNumberField("612", 0, 0), 0u);
}

}  // namespace
