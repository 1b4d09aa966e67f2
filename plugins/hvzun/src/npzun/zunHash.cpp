#include "zunHash.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

static_assert(sizeof(sha1_ctx) <= sizeof(SHA_INFO::opaque), "SHA_INFO too small for nettle");
static_assert(alignof(sha1_ctx) <= alignof(SHA_INFO), "SHA_INFO under-aligned for nettle");

namespace {

// --- MD5 (RFC 1321) ---------------------------------------------------------

struct Md5State {
    uint32_t h[4];
    uint64_t length;  // bytes hashed so far
    unsigned char block[64];
    unsigned int used;  // bytes held in block
};

static_assert(sizeof(Md5State) <= sizeof(MD5_CTX::opaque), "MD5_CTX too small");
static_assert(alignof(Md5State) <= alignof(MD5_CTX), "MD5_CTX under-aligned");

Md5State* md5State(MD5_CTX* context)
{
    return std::launder(reinterpret_cast<Md5State*>(context->opaque));
}

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t load32le(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32le(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each step adds the message word and the constant first, which do not
// depend on the chain, and G's two halves (disjoint bits, so an add is
// their OR) separately: the processor works on them while the previous
// step finishes.
#define MD5_F(a, b, c, d, m, k, s)       \
    a += (m) + (k);                      \
    a += (d) ^ ((b) & ((c) ^ (d)));      \
    a = rotl(a, s) + (b);
#define MD5_G(a, b, c, d, m, k, s)       \
    a += (m) + (k);                      \
    a += ~(d) & (c);                     \
    a += (d) & (b);                      \
    a = rotl(a, s) + (b);
#define MD5_H(a, b, c, d, m, k, s)       \
    a += (m) + (k);                      \
    a += (b) ^ (c) ^ (d);                \
    a = rotl(a, s) + (b);
#define MD5_I(a, b, c, d, m, k, s)       \
    a += (m) + (k);                      \
    a += (c) ^ ((b) | ~(d));             \
    a = rotl(a, s) + (b);

void md5Compress(uint32_t h[4], const unsigned char* data, std::size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = load32le(data + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];

        MD5_F(a, b, c, d, m[0], 0xd76aa478, 7)
        MD5_F(d, a, b, c, m[1], 0xe8c7b756, 12)
        MD5_F(c, d, a, b, m[2], 0x242070db, 17)
        MD5_F(b, c, d, a, m[3], 0xc1bdceee, 22)
        MD5_F(a, b, c, d, m[4], 0xf57c0faf, 7)
        MD5_F(d, a, b, c, m[5], 0x4787c62a, 12)
        MD5_F(c, d, a, b, m[6], 0xa8304613, 17)
        MD5_F(b, c, d, a, m[7], 0xfd469501, 22)
        MD5_F(a, b, c, d, m[8], 0x698098d8, 7)
        MD5_F(d, a, b, c, m[9], 0x8b44f7af, 12)
        MD5_F(c, d, a, b, m[10], 0xffff5bb1, 17)
        MD5_F(b, c, d, a, m[11], 0x895cd7be, 22)
        MD5_F(a, b, c, d, m[12], 0x6b901122, 7)
        MD5_F(d, a, b, c, m[13], 0xfd987193, 12)
        MD5_F(c, d, a, b, m[14], 0xa679438e, 17)
        MD5_F(b, c, d, a, m[15], 0x49b40821, 22)

        MD5_G(a, b, c, d, m[1], 0xf61e2562, 5)
        MD5_G(d, a, b, c, m[6], 0xc040b340, 9)
        MD5_G(c, d, a, b, m[11], 0x265e5a51, 14)
        MD5_G(b, c, d, a, m[0], 0xe9b6c7aa, 20)
        MD5_G(a, b, c, d, m[5], 0xd62f105d, 5)
        MD5_G(d, a, b, c, m[10], 0x02441453, 9)
        MD5_G(c, d, a, b, m[15], 0xd8a1e681, 14)
        MD5_G(b, c, d, a, m[4], 0xe7d3fbc8, 20)
        MD5_G(a, b, c, d, m[9], 0x21e1cde6, 5)
        MD5_G(d, a, b, c, m[14], 0xc33707d6, 9)
        MD5_G(c, d, a, b, m[3], 0xf4d50d87, 14)
        MD5_G(b, c, d, a, m[8], 0x455a14ed, 20)
        MD5_G(a, b, c, d, m[13], 0xa9e3e905, 5)
        MD5_G(d, a, b, c, m[2], 0xfcefa3f8, 9)
        MD5_G(c, d, a, b, m[7], 0x676f02d9, 14)
        MD5_G(b, c, d, a, m[12], 0x8d2a4c8a, 20)

        MD5_H(a, b, c, d, m[5], 0xfffa3942, 4)
        MD5_H(d, a, b, c, m[8], 0x8771f681, 11)
        MD5_H(c, d, a, b, m[11], 0x6d9d6122, 16)
        MD5_H(b, c, d, a, m[14], 0xfde5380c, 23)
        MD5_H(a, b, c, d, m[1], 0xa4beea44, 4)
        MD5_H(d, a, b, c, m[4], 0x4bdecfa9, 11)
        MD5_H(c, d, a, b, m[7], 0xf6bb4b60, 16)
        MD5_H(b, c, d, a, m[10], 0xbebfbc70, 23)
        MD5_H(a, b, c, d, m[13], 0x289b7ec6, 4)
        MD5_H(d, a, b, c, m[0], 0xeaa127fa, 11)
        MD5_H(c, d, a, b, m[3], 0xd4ef3085, 16)
        MD5_H(b, c, d, a, m[6], 0x04881d05, 23)
        MD5_H(a, b, c, d, m[9], 0xd9d4d039, 4)
        MD5_H(d, a, b, c, m[12], 0xe6db99e5, 11)
        MD5_H(c, d, a, b, m[15], 0x1fa27cf8, 16)
        MD5_H(b, c, d, a, m[2], 0xc4ac5665, 23)

        MD5_I(a, b, c, d, m[0], 0xf4292244, 6)
        MD5_I(d, a, b, c, m[7], 0x432aff97, 10)
        MD5_I(c, d, a, b, m[14], 0xab9423a7, 15)
        MD5_I(b, c, d, a, m[5], 0xfc93a039, 21)
        MD5_I(a, b, c, d, m[12], 0x655b59c3, 6)
        MD5_I(d, a, b, c, m[3], 0x8f0ccc92, 10)
        MD5_I(c, d, a, b, m[10], 0xffeff47d, 15)
        MD5_I(b, c, d, a, m[1], 0x85845dd1, 21)
        MD5_I(a, b, c, d, m[8], 0x6fa87e4f, 6)
        MD5_I(d, a, b, c, m[15], 0xfe2ce6e0, 10)
        MD5_I(c, d, a, b, m[6], 0xa3014314, 15)
        MD5_I(b, c, d, a, m[13], 0x4e0811a1, 21)
        MD5_I(a, b, c, d, m[4], 0xf7537e82, 6)
        MD5_I(d, a, b, c, m[11], 0xbd3af235, 10)
        MD5_I(c, d, a, b, m[2], 0x2ad7d2bb, 15)
        MD5_I(b, c, d, a, m[9], 0xeb86d391, 21)

        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

sha1_ctx* nettleContext(SHA_INFO* context)
{
    return std::launder(reinterpret_cast<sha1_ctx*>(context->opaque));
}

}  // namespace

void md5_init(MD5_CTX* context)
{
    Md5State* state = new (context->opaque) Md5State;
    state->h[0] = 0x67452301;
    state->h[1] = 0xefcdab89;
    state->h[2] = 0x98badcfe;
    state->h[3] = 0x10325476;
    state->length = 0;
    state->used = 0;
}

void md5_update(MD5_CTX* context, const unsigned char* input, unsigned int length)
{
    if (length == 0)
        return;
    Md5State* state = md5State(context);
    state->length += length;
    if (state->used > 0) {
        const unsigned int take = std::min(length, 64 - state->used);
        std::memcpy(state->block + state->used, input, take);
        state->used += take;
        input += take;
        length -= take;
        if (state->used < 64)
            return;
        md5Compress(state->h, state->block, 1);
        state->used = 0;
    }
    const std::size_t blocks = length / 64;
    md5Compress(state->h, input, blocks);
    input += blocks * 64;
    length -= static_cast<unsigned int>(blocks * 64);
    if (length > 0)
        std::memcpy(state->block, input, length);
    state->used = length;
}

void md5_final(unsigned char digest[MD5_DIGEST_BYTES], MD5_CTX* context)
{
    Md5State* state = md5State(context);
    const uint64_t bits = state->length * 8;
    // A 0x80 byte, zeros up to 56 bytes of a block, the length in bits.
    unsigned char padding[72] = {0x80};
    const unsigned int pad = (state->used < 56 ? 56 : 120) - state->used;
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    md5_update(context, padding, pad);
    md5_update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        store32le(digest + 4 * i, state->h[i]);
    std::memset(context->opaque, 0, sizeof context->opaque);
}

void sha_init(SHA_INFO* context)
{
    nettle_sha1_init(new (context->opaque) sha1_ctx);
}

void sha_update(SHA_INFO* context, const unsigned char* input, unsigned int length)
{
    if (length > 0)
        nettle_sha1_update(nettleContext(context), length, input);
}

void sha_final(unsigned char digest[SHA_DIGEST_BYTES], SHA_INFO* context)
{
    nettle_sha1_digest(nettleContext(context), SHA_DIGEST_BYTES, digest);
    std::memset(context->opaque, 0, sizeof context->opaque);
}
