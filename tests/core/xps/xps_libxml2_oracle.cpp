// libxml2's XML 1.0 Appendix B character classes, as an independent oracle for
// the markup parser's own name check.
#include <libxml/chvalid.h>

int XPSTestLibxml2NameChar(unsigned c, int first) {
  bool letter = xmlIsBaseChar(c) || xmlIsIdeographic(c);
  if (first) return letter || c == '_';
  return letter || xmlIsDigit(c) || xmlIsCombining(c) || xmlIsExtender(c) || c == '.' || c == '-' || c == '_';
}
