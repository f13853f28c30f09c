/*
 * Computes MD5 digests of memory, strings, streams and files. The helpers all come down to one
 * sequence on a local context: MD5Init, then MD5Update for the bytes, then MD5Final. MD5Update
 * gathers its input into 64-byte blocks and hands each full one to Transform, which mixes it into
 * the four state words; a remainder waits in the context's buffer for the next call. MD5Final
 * leaves the context zeroed, so it needs a new MD5Init before it is fed again.
 */
#include "core/ZNUMD5.h"

#include <cstring>

namespace {

// n has to lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; the steps
// below use 4 to 23. Bits pushed out at the top come back at the bottom: 0x80000001 rotated by 4
// gives 0x00000018.
constexpr uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Acts as a bitwise switch: where a bit of x is set the result takes y's bit, elsewhere z's. G
// does the same with z choosing between x and y.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Expands to two statements, the second left open for the caller's semicolon, so it cannot be the
// body of an unbraced if.
#define ZN_MD5_STEP(f, a, b, c, d, x, s, ac) \
  a += f(b, c, d) + (x) + (ac);              \
  a = RotateLeft(a, s) + b

// Assembling the words from shifted bytes, low byte first, makes the result independent of the
// machine's byte order and of the block's alignment: 01 02 03 04 becomes 0x04030201.
TUINT4Array Decode(const uint8_t* block) {
  TUINT4Array x;
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) |
           (uint32_t(block[4 * i + 2]) << 16) | (uint32_t(block[4 * i + 3]) << 24);
  return x;
}

// The inverse of Decode; out must have room for 4 * words bytes.
void Encode(uint8_t* out, const uint32_t* in, int words) {
  for (int i = 0; i < words; ++i) {
    out[4 * i] = static_cast<uint8_t>(in[i]);
    out[4 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(in[i] >> 16);
    out[4 * i + 3] = static_cast<uint8_t>(in[i] >> 24);
  }
}

void Transform(TArray4UINT4& state, const uint8_t* block) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  const TUINT4Array x = Decode(block);

  // The variables shift by one place from step to step, so each is updated in turn and none has to
  // be moved. This round takes the words in order.
  ZN_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
  ZN_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
  ZN_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
  ZN_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
  ZN_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
  ZN_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
  ZN_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
  ZN_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
  ZN_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
  ZN_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
  ZN_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
  ZN_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
  ZN_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
  ZN_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
  ZN_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
  ZN_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

  // The word index now starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0 and so on.
  ZN_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
  ZN_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
  ZN_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
  ZN_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  ZN_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
  ZN_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
  ZN_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
  ZN_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  ZN_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
  ZN_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
  ZN_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
  ZN_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
  ZN_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
  ZN_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  ZN_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
  ZN_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Here the index starts at 5 and advances by 3 modulo 16.
  ZN_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
  ZN_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
  ZN_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
  ZN_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
  ZN_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
  ZN_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  ZN_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  ZN_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
  ZN_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
  ZN_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
  ZN_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
  ZN_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
  ZN_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
  ZN_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
  ZN_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  ZN_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

  // Here the index starts at 0 and advances by 7 modulo 16.
  ZN_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
  ZN_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
  ZN_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
  ZN_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
  ZN_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
  ZN_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  ZN_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
  ZN_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
  ZN_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  ZN_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  ZN_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
  ZN_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
  ZN_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
  ZN_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
  ZN_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  ZN_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

  // Adding to the old state instead of replacing it chains this block to those before it; the sums
  // wrap modulo 2^32.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef ZN_MD5_STEP

// digits must hold 16 characters. The high half of a byte comes first, so 0x3A gives "3" and then
// "A" or "a".
std::string Hex(const TMD5Digest& Digest, const char* digits) {
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    s[2 * i] = digits[Digest[i] >> 4];
    s[2 * i + 1] = digits[Digest[i] & 15];
  }
  return s;
}

}  // namespace

void MD5Init(TMD5Context& Context) {
  Context.state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  Context.count = {0, 0};
  Context.buffer.fill(0);
}

void MD5Update(TMD5Context& Context, const void* Input, uint32_t Length) {
  const uint8_t* in = static_cast<const uint8_t*>(Input);
  // The bit count doubles as the buffer's fill level: after 70 bytes it is 560, which gives 70
  // again and an index of 6.
  uint32_t index = (Context.count[0] >> 3) & 0x3F;
  uint32_t bits = Length << 3;
  Context.count[0] += bits;
  // A sum smaller than what was added means the low word wrapped. The three bits that Length << 3
  // drops reach the high word through Length >> 29.
  if (Context.count[0] < bits) ++Context.count[1];
  Context.count[1] += Length >> 29;

  uint32_t partLen = 64 - index;
  uint32_t i = 0;
  // With index 6 and Length 130, 58 bytes complete the buffered block, 64 are transformed straight
  // from the input and 8 stay in the buffer.
  if (Length >= partLen) {
    std::memcpy(&Context.buffer[index], in, partLen);
    Transform(Context.state, Context.buffer.data());
    for (i = partLen; Length - i >= 64; i += 64) Transform(Context.state, in + i);
    index = 0;
  }
  if (Length > i) std::memcpy(&Context.buffer[index], in + i, Length - i);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
  static const uint8_t padding[64] = {0x80};
  uint8_t bits[8];
  // The count is saved first, because MD5Update counts the padding too.
  Encode(bits, Context.count.data(), 2);
  uint32_t index = (Context.count[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64, leaving 8 for the count, and by at least one byte: index 3 gives
  // 53, 56 gives 64 and 60 gives 60.
  uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(Context, padding, padLen);
  MD5Update(Context, bits, 8);
  Encode(Digest.data(), Context.state.data(), 4);
  std::memset(&Context, 0, sizeof(Context));
}

TMD5Digest MD5String(const std::string& S) {
  return MD5Buffer(S.data(), static_cast<int32_t>(S.size()));
}

TMD5Digest MD5Buffer(const void* Buffer, int32_t Size) {
  TMD5Context context;
  MD5Init(context);
  if (Size > 0) MD5Update(context, Buffer, static_cast<uint32_t>(Size));
  TMD5Digest digest;
  MD5Final(digest, context);
  return digest;
}

TMD5Digest MD5Stream(vcl::TStream& Stream) {
  TMD5Context context;
  MD5Init(context);
  const int64_t size = Stream.GetSize();
  const int64_t saved = Stream.GetPosition();
  Stream.SetPosition(0);
  uint8_t block[4096];
  int64_t total = 0;
  while (total < size) {
    int64_t n = Stream.Read(block, sizeof(block));
    // A read that yields nothing ends the loop early; the digest then covers the bytes read until
    // then.
    if (n <= 0) break;
    total += n;
    MD5Update(context, block, static_cast<uint32_t>(n));
  }
  Stream.SetPosition(saved);
  TMD5Digest digest;
  MD5Final(digest, context);
  return digest;
}

TMD5Digest MD5File(const std::string& FileName) {
  // Other openers are denied writing while the digest is taken.
  vcl::TFileStream file(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  return MD5Stream(file);
}

std::string MD5DigestToStr(const TMD5Digest& Digest) { return Hex(Digest, "0123456789ABCDEF"); }

std::string MD5Print(const TMD5Digest& Digest) { return Hex(Digest, "0123456789abcdef"); }

bool MD5DigestCompare(const TMD5Digest& Digest1, const TMD5Digest& Digest2) {
  return Digest1 == Digest2;
}
