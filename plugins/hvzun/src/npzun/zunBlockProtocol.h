// The binary framing of the block upload: the header in front of each
// block's bytes in the request body, and the reply that says whether the
// block was taken and where the next one starts. All integers big-endian.
//
// Request body:  u32 magic, u32 command 1000, u32 0, u32 rest length
//                (everything after this word, block included), u16 key
//                length + key bytes, u16 digest length + SHA-1 bytes,
//                u32 file size, u32 offset, u32 block length, block.
// Reply body:    u32 magic, u32 result (0 taken), u32 unread, u32 payload
//                length P (the body is exactly P + 16 bytes); for P = 5 a
//                finish flag (0 more, 1 complete) and the u32 next offset.
#ifndef NPZUN_ZUNBLOCKPROTOCOL_H
#define NPZUN_ZUNBLOCKPROTOCOL_H

#include <cstdint>
#include <string>

namespace zunblock {

constexpr uint32_t kMagic = 0xABCD9876u;
constexpr uint32_t kCommandUpload = 1000;
constexpr unsigned int kReplyHeaderBytes = 16;
constexpr uint32_t kPositionPayloadBytes = 5;

// The header's length for a server key and a SHA-1 given as hex texts:
// K + S + 32, K and S being half the texts' lengths. 0 when the texts cannot
// form a header: a text of odd length, or one whose byte count does not fit
// its 16-bit length field.
unsigned int HeaderLength(const std::string& serverKey, const std::string& sha);

// Writes the HeaderLength() bytes of the header for one block into out.
// False (out's contents then undefined) when a text holds a character that is
// not a hex digit, when HeaderLength() is 0, or when the block is too long
// for the 32-bit length word and the request's Content-Length.
bool WriteHeader(unsigned char* out, unsigned int blockLength, unsigned int offset,
                 unsigned int fileSize, const std::string& serverKey, const std::string& sha);

// One reply body, checked in this order: at least 16 bytes and the magic
// (else Malformed), result 0 (else Refused), exactly P + 16 bytes (else
// Malformed), P = 5 (else NoPosition: taken, no position given), then the
// finish flag: 0 More, 1 Finished, anything else Malformed.
struct Reply {
    enum Kind { Malformed, Refused, NoPosition, More, Finished };
    Kind kind = Malformed;
    uint32_t result = 0;      // Refused: the server's result word
    uint32_t nextOffset = 0;  // More and Finished
};
Reply DecodeReply(const unsigned char* body, unsigned int size);

inline uint32_t ReadBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace zunblock

#endif
