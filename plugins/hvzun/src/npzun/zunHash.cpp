#include <nettle/sha1.h>

// libcrypto's MD5_CTX is renamed on the way in, so that ours keeps its name.
// Its low-level calls keep the state in caller memory, which the interface
// needs: a step that stops halfway has nothing to free.
#define OPENSSL_SUPPRESS_DEPRECATED
#define MD5_CTX CRYPTO_MD5_CTX
#include <openssl/md5.h>
#undef MD5_CTX

#include "zunHash.h"

#include <cstring>
#include <new>

static_assert(sizeof(CRYPTO_MD5_CTX) <= sizeof(MD5_CTX::opaque), "MD5_CTX too small for libcrypto");
static_assert(alignof(CRYPTO_MD5_CTX) <= alignof(MD5_CTX), "MD5_CTX under-aligned for libcrypto");
static_assert(sizeof(sha1_ctx) <= sizeof(SHA_INFO::opaque), "SHA_INFO too small for nettle");
static_assert(alignof(sha1_ctx) <= alignof(SHA_INFO), "SHA_INFO under-aligned for nettle");

namespace {

CRYPTO_MD5_CTX* cryptoContext(MD5_CTX* context)
{
    return std::launder(reinterpret_cast<CRYPTO_MD5_CTX*>(context->opaque));
}

sha1_ctx* nettleContext(SHA_INFO* context)
{
    return std::launder(reinterpret_cast<sha1_ctx*>(context->opaque));
}

}  // namespace

void md5_init(MD5_CTX* context)
{
    MD5_Init(new (context->opaque) CRYPTO_MD5_CTX);
}

void md5_update(MD5_CTX* context, const unsigned char* input, unsigned int length)
{
    if (length > 0)
        MD5_Update(cryptoContext(context), input, length);
}

void md5_final(unsigned char digest[MD5_DIGEST_BYTES], MD5_CTX* context)
{
    MD5_Final(digest, cryptoContext(context));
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
