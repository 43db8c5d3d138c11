// The MD5 message digest (RFC 1321): profile IDs and cache identities.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];  // bits, low word first
  uint8_t buffer[64];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const uint8_t* data, size_t length);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
// Writes the 16-byte digest and clears the context.
void MD5Final(uint8_t digest[16], MD5_CTX* ctx);
