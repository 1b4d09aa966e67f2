/*
 * Adapts nettle's MD5 and SHA-1 to an init, update, final interface by building nettle's context
 * inside the caller's opaque storage. Its own header comes first, so the declarations are read
 * before nettle's macros can rename them. An init call must precede updates, and final ends the
 * context's use.
 */
#include "zunHash.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstring>
#include <new>

// Placement new below writes into the opaque array, so a nettle context that is larger or more
// strictly aligned must stop the build.
static_assert(sizeof(md5_ctx) <= sizeof(MD5_CTX::opaque), "MD5_CTX too small for nettle");
static_assert(alignof(md5_ctx) <= alignof(MD5_CTX), "MD5_CTX under-aligned for nettle");
static_assert(sizeof(sha1_ctx) <= sizeof(SHA_INFO::opaque), "SHA_INFO too small for nettle");
static_assert(alignof(sha1_ctx) <= alignof(SHA_INFO), "SHA_INFO under-aligned for nettle");

// From here on md5_init and md5_update are ours again.
#undef md5_init
#undef md5_update

namespace {

md5_ctx* nettleContext(MD5_CTX* context)
{
    // Valid only after init has created the context in this storage; launder gives a usable
    // pointer to that object.
    return std::launder(reinterpret_cast<md5_ctx*>(context->opaque));
}

sha1_ctx* nettleContext(SHA_INFO* context)
{
    return std::launder(reinterpret_cast<sha1_ctx*>(context->opaque));
}

}  // namespace

void md5_init(MD5_CTX* context)
{
    nettle_md5_init(new (context->opaque) md5_ctx);
}

void md5_update(MD5_CTX* context, const unsigned char* input, unsigned int length)
{
    // Empty input is skipped, so a null pointer with length 0 does not reach nettle.
    if (length > 0)
        nettle_md5_update(nettleContext(context), length, input);
}

void md5_final(unsigned char digest[MD5_DIGEST_BYTES], MD5_CTX* context)
{
    nettle_md5_digest(nettleContext(context), MD5_DIGEST_BYTES, digest);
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
