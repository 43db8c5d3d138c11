// Row packing of 1-bit and 4-bit pixels for raw StretchBlt data.
#include "filters/output/cmr.h"
#include "filters/output/kmws.h"

// Joins rows of 1-bit (format 1) or 4-bit (format 2) pixels into one unbroken bit stream, high bit
// first, dropping the stride padding. Bits that do not fill a byte are carried into the next row,
// and the last partial byte is padded with zeros. Three rows of 3 one-bit pixels make 9 bits, so 2
// bytes. Returns the bytes written, or -1.
int32_t PackBytes2Bits(const BYTE* src, DWORD width, DWORD lines, DWORD stride, BYTE* out, int format,
                       const BYTE* low, const BYTE* high) {
  if (format != 1 && format != 2) return -1;
  if (!src || !out) return -1;
  const uint64_t bits = format == 1 ? 1 : 4;
  const uint64_t rowBits = bits * width;
  const uint64_t fullBytes = rowBits / 8;
  const unsigned leftoverBits = static_cast<unsigned>(rowBits % 8);
  // A single row never steps by the stride, so a short one matters from the second row on.
  if (static_cast<uint64_t>(stride) < (rowBits + 7) / 8 && lines > 1) return -1;
  // The byte count must fit the signed return value.
  if ((rowBits * lines + 7) / 8 > 0x7FFFFFFF) return -1;

  BYTE* pos = out;
  unsigned carryBits = 0;  // pixels waiting in carry, as a bit count (0..7)
  BYTE carry = 0;          // high-aligned
  for (DWORD y = 0; y < lines; ++y) {
    const BYTE* row = src + static_cast<size_t>(y) * stride;
    // Bytes this row completes: the carry plus the row's bits, in whole bytes.
    const uint64_t emit = (carryBits + rowBits) / 8;
    if (emit && cmrCheckBounds(pos, static_cast<uint32_t>(emit), low, high, "xps_util", __LINE__)) return -1;
    if (carryBits == 0) {
      for (uint64_t i = 0; i < fullBytes; ++i) *pos++ = row[i];
      if (leftoverBits) {
        // Clears the padding bits, which would otherwise be ORed into the next row: 3 leftover
        // bits give the mask 0xE0.
        carry = static_cast<BYTE>(row[fullBytes] & (0xFF00 >> leftoverBits));
        carryBits = leftoverBits;
      }
    } else {
      for (uint64_t i = 0; i < fullBytes; ++i) {
        *pos++ = static_cast<BYTE>(carry | (row[i] >> carryBits));
        carry = static_cast<BYTE>(row[i] << (8 - carryBits));
      }
      if (leftoverBits) {
        const BYTE rest = static_cast<BYTE>(row[fullBytes] & (0xFF00 >> leftoverBits));
        carry = static_cast<BYTE>(carry | (rest >> carryBits));
        const unsigned total = carryBits + leftoverBits;
        if (total >= 8) {
          *pos++ = carry;
          carry = static_cast<BYTE>(rest << (8 - carryBits));
          carryBits = total - 8;
        } else {
          carryBits = total;
        }
      }
    }
  }
  if (carryBits) {
    if (cmrCheckBounds(pos, 1, low, high, "xps_util", __LINE__)) return -1;
    *pos++ = carry;
  }
  return static_cast<int32_t>(pos - out);
}
