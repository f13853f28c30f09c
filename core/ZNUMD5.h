#pragma once
// MD5 digests as RFC 1321 defines them, in the shape of its reference implementation: a context
// that is initialised, fed any number of byte runs and finalised.

#include <array>
#include <cstdint>
#include <string>

#include "platform/vcl/Streams.h"

// Fixed arrays of the block transform.
using TArray4UINT4 = std::array<uint32_t, 4>;
using TArray2UINT4 = std::array<uint32_t, 2>;
using TArray16Byte = std::array<uint8_t, 16>;
using TArray64Byte = std::array<uint8_t, 64>;
using TByteArray = std::array<uint8_t, 64>;     // one block as bytes
using TUINT4Array = std::array<uint32_t, 16>;  // one block as little-endian words

// The digest, 16 bytes in RFC 1321 byte order.
using TMD5Digest = TArray16Byte;

struct TMD5Context {
  TArray4UINT4 state;  // A, B, C, D
  TArray2UINT4 count;  // bits fed so far, low word first
  TArray64Byte buffer; // the partial block
};
static_assert(sizeof(TMD5Context) == 88);

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Input, uint32_t Length);
// Pads, appends the bit count, writes the digest and fills the whole context with zeros.
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);

// Digest of the bytes of S (UTF-8), without terminator.
TMD5Digest MD5String(const std::string& S);
// Digest of Size bytes at Buffer; a negative Size digests nothing.
TMD5Digest MD5Buffer(const void* Buffer, int32_t Size);
// Digest of the whole stream from its start; the stream's position is kept.
TMD5Digest MD5Stream(vcl::TStream& Stream);
// Digest of a whole file, opened read-only; raises EFOpenError when it cannot be opened.
TMD5Digest MD5File(const std::string& FileName);

// 32 hexadecimal digits, two per byte in byte order: upper case, and lower case.
std::string MD5DigestToStr(const TMD5Digest& Digest);
std::string MD5Print(const TMD5Digest& Digest);
bool MD5DigestCompare(const TMD5Digest& Digest1, const TMD5Digest& Digest2);
