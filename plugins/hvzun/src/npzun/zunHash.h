// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) with the usual three-call interface,
// contexts on the caller's stack. The signing step hashes whole files with
// both; the block upload step takes the MD5 of every block.
//
// SHA-1 is nettle's, which uses the processor's SHA instructions; MD5 is
// libcrypto's, whose assembly rounds are about 15 % faster than nettle's
// (MD5 is serial and bounds the signing step). Neither library's headers
// come in here: nettle renames md5_init and md5_update through macros and
// libcrypto has an MD5_CTX of its own, so the contexts here are opaque
// storage sized for theirs.
#ifndef NPZUN_ZUNHASH_H
#define NPZUN_ZUNHASH_H

constexpr unsigned int MD5_DIGEST_BYTES = 16;
constexpr unsigned int SHA_DIGEST_BYTES = 20;

struct MD5_CTX {
    alignas(8) unsigned char opaque[128];
};

struct SHA_INFO {
    alignas(8) unsigned char opaque[128];
};

void md5_init(MD5_CTX* context);
void md5_update(MD5_CTX* context, const unsigned char* input, unsigned int length);
// Writes the 16-byte digest and clears the context; md5_init starts again.
void md5_final(unsigned char digest[MD5_DIGEST_BYTES], MD5_CTX* context);

void sha_init(SHA_INFO* context);
void sha_update(SHA_INFO* context, const unsigned char* input, unsigned int length);
// Writes the 20-byte digest (big-endian words) and clears the context.
void sha_final(unsigned char digest[SHA_DIGEST_BYTES], SHA_INFO* context);

#endif
