/*
 * Builds the header that goes in front of an uploaded block and decodes the server's reply, byte
 * by byte, so the machine's own byte order plays no part. A caller sizes its buffer with
 * HeaderLength; WriteHeader calls it again on the same texts, so buffer and header agree, and then
 * moves one cursor through the put helpers. DecodeReply stands apart, keeps no state and returns
 * its verdict by value.
 */
#include "zunBlockProtocol.h"

#include "vx/vx_tools.h"

#include <climits>
#include <cstring>

namespace zunblock {
namespace {

constexpr std::size_t kMaxFieldBytes = 0xFFFF;
// Four leading words, two 16-bit lengths and three trailing words: 16 + 4 + 12 = 32.
constexpr unsigned int kFixedHeaderBytes = 32;  // everything but the key and digest bytes

unsigned char* putBE16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
    return p + 2;
}

unsigned char* putBE32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    return p + 4;
}

// A 16-bit length and the bytes of a hex text; null when the text is not hex
// all through (an embedded NUL counts as not hex).
unsigned char* putHexField(unsigned char* p, const std::string& hex)
{
    const unsigned int bytes = static_cast<unsigned int>(hex.size() / 2);
    p = putBE16(p, bytes);
    if (vx::CTools::hexstr2byte(hex.c_str(), bytes, p) != static_cast<int>(bytes))
        return nullptr;
    return p + bytes;
}

}  // namespace

unsigned int HeaderLength(const std::string& serverKey, const std::string& sha)
{
    if (serverKey.size() % 2 != 0 || sha.size() % 2 != 0)
        return 0;
    if (serverKey.size() / 2 > kMaxFieldBytes || sha.size() / 2 > kMaxFieldBytes)
        return 0;
    // A key of 64 digits and a digest of 40 give 32 + 20 + 32 = 84 bytes.
    return static_cast<unsigned int>(serverKey.size() / 2 + sha.size() / 2) + kFixedHeaderBytes;
}

bool WriteHeader(unsigned char* out, unsigned int blockLength, unsigned int offset,
                 unsigned int fileSize, const std::string& serverKey, const std::string& sha)
{
    const unsigned int headerLength = HeaderLength(serverKey, sha);
    // Tested by subtraction, because the sum itself could wrap round to a small number.
    if (headerLength == 0 || blockLength > UINT_MAX - headerLength)
        return false;
    unsigned char* p = out;
    p = putBE32(p, kMagic);
    p = putBE32(p, kCommandUpload);
    p = putBE32(p, 0);
    // Leaves out the 16 bytes up to and including this word: a header of 84 and a block of 1000
    // give 1068.
    p = putBE32(p, headerLength - 16 + blockLength);
    if (!(p = putHexField(p, serverKey)) || !(p = putHexField(p, sha)))
        return false;
    p = putBE32(p, fileSize);
    p = putBE32(p, offset);
    putBE32(p, blockLength);
    return true;
}

Reply DecodeReply(const unsigned char* body, unsigned int size)
{
    Reply reply;
    if (size < kReplyHeaderBytes || ReadBE32(body) != kMagic)
        return reply;
    reply.result = ReadBE32(body + 4);
    if (reply.result != 0) {
        reply.kind = Reply::Refused;
        return reply;
    }
    const uint32_t payload = ReadBE32(body + 12);
    if (payload > UINT_MAX - kReplyHeaderBytes || payload + kReplyHeaderBytes != size)
        return reply;
    if (payload != kPositionPayloadBytes) {
        reply.kind = Reply::NoPosition;
        return reply;
    }
    // A payload of 5 means a body of exactly 21 bytes, so the flag at 16 and the offset at 17 to
    // 20 lie inside it.
    const unsigned char finish = body[16];
    if (finish > 1)
        return reply;
    reply.kind = finish == 1 ? Reply::Finished : Reply::More;
    reply.nextOffset = ReadBE32(body + 17);
    return reply;
}

}  // namespace zunblock
