// MD5 and SHA-1 against the system's md5sum and sha1sum, over lengths
// around the 64-byte block and padding boundaries and the signing step's
// 512 KiB reads, fed whole and in uneven pieces.
#include "npzun/zunHash.h"
#include "tests/support/hex.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::hexOf;

// The first word of `tool path`'s output (argv, no shell).
std::string runDigestTool(const char* tool, const std::string& path)
{
    const std::string out = testsupport::capture({tool, path});
    return out.substr(0, out.find(' '));
}

std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

// Both digests of the data, fed in pieces of the given sizes (cycled).
std::pair<std::string, std::string> digests(const std::vector<unsigned char>& data,
                                            const std::vector<unsigned>& pieces)
{
    MD5_CTX md5;
    SHA_INFO sha;
    md5_init(&md5);
    sha_init(&sha);
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < data.size(); ++i) {
        // The minimum is taken in size_t and narrowed afterwards, so the piece of 4294967295
        // becomes the whole input. Pieces of 7, 64, 1 and 200 split 128 bytes into 7, 64, 1 and
        // 56.
        const unsigned n =
            unsigned(std::min<std::size_t>(pieces[i % pieces.size()], data.size() - pos));
        md5_update(&md5, data.data() + pos, n);
        sha_update(&sha, data.data() + pos, n);
        pos += n;
    }
    unsigned char m[MD5_DIGEST_BYTES], s[SHA_DIGEST_BYTES];
    md5_final(m, &md5);
    sha_final(s, &sha);
    return {hexOf(m, sizeof m), hexOf(s, sizeof s)};
}

TEST(ZunHash, EqualsTheSystemToolsAtEveryBoundary)
{
    // Padding takes one byte and the bit length eight, so 55 bytes still fit one 64-byte block and
    // 56 need a second; 119 and 120 are the same edge one block later. The last length is six
    // reads of 524288 bytes and 7 more.
    const std::size_t lengths[] = {0,   3,   55,  56,     63,     64,     65,
                                   119, 120, 128, 524287, 524288, 524289, 3145728 + 7};
    const std::string path = testing::TempDir() + "/zun_hash_input";
    for (const std::size_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        const auto data = randomBytes(length, unsigned(length) + 1);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the tools read it.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        const std::string md5sum = runDigestTool("md5sum", path);
        const std::string sha1sum = runDigestTool("sha1sum", path);
        ASSERT_EQ(md5sum.size(), 32u);
        ASSERT_EQ(sha1sum.size(), 40u);

        const std::vector<std::vector<unsigned>> feeds = {
            {4294967295u}, {1}, {7, 64, 1, 200}, {524288}};
        for (const auto& feed : feeds) {
            if (feed[0] == 1 && length > 65536)
                continue;  // byte at a time only for the short inputs
            const auto got = digests(data, feed);
            EXPECT_EQ(got.first, md5sum);
            EXPECT_EQ(got.second, sha1sum);
        }
    }
    std::remove(path.c_str());
}

TEST(ZunHash, KnownDigestsAndFinalClearsTheContext)
{
    const std::vector<unsigned char> abc = {'a', 'b', 'c'};
    EXPECT_EQ(digests(abc, {3}),
              std::make_pair(std::string("900150983cd24fb0d6963f7d28e17f72"),
                             std::string("a9993e364706816aba3e25717850c26c9cd0d89d")));
    // For empty data the loop in digests() never runs, so this covers a final call with no update
    // before it.
    EXPECT_EQ(digests({}, {1}),
              std::make_pair(std::string("d41d8cd98f00b204e9800998ecf8427e"),
                             std::string("da39a3ee5e6b4b0d3255bfef95601890afd80709")));

    // The contexts are kept here, as digests() does not give its own back and their bytes are
    // examined after the final calls.
    MD5_CTX md5;
    SHA_INFO sha;
    md5_init(&md5);
    sha_init(&sha);
    md5_update(&md5, abc.data(), 3);
    sha_update(&sha, abc.data(), 3);
    unsigned char m[MD5_DIGEST_BYTES], s[SHA_DIGEST_BYTES];
    md5_final(m, &md5);
    sha_final(s, &sha);
    for (unsigned char byte : md5.opaque)
        EXPECT_EQ(byte, 0);
    for (unsigned char byte : sha.opaque)
        EXPECT_EQ(byte, 0);
    // A context used again after a new init starts from scratch.
    md5_init(&md5);
    // No update follows the new init, so the result must be the digest of empty input; anything
    // left of "abc" would change it.
    md5_final(m, &md5);
    EXPECT_EQ(hexOf(m, sizeof m), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
