// Fuzzes the response parser. The first input byte picks how the rest is cut
// into pieces; the pieces must parse exactly like the whole, and the content
// must respect the cap.
#include "http/httpparser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Holds what two runs over the same input are compared by. Headers are compared by number alone,
// so a difference in names or values alone goes unnoticed here.
struct Result {
    http::ParseResult result;
    bool valid;
    uint32_t status;
    std::string content;
    uint64_t consumed;
    std::size_t headers;
};

// Parses size bytes in reads of at most piece bytes; piece 0 hands over all of them in one read.
Result run(const char* data, std::size_t size, std::size_t piece)
{
    http::HTTPParser parser(false, 1048576);
    http::HTTPResponse response;
    http::ParseResult result = http::ParseResult::NeedMore;
    std::size_t pos = 0;
    // The body runs before the test, so an input of no bytes still gets one parse call with an
    // empty buffer.
    do {
        const std::size_t n = piece == 0 ? size - pos : std::min(piece, size - pos);
        parser.setReadBuffer(data + pos, n);
        result = parser.parse(response);
        pos += n;
    } while (result == http::ParseResult::NeedMore && pos < size);
    // Running out of input stands for the connection's close, which is what ends a body without a
    // stated length.
    if (result == http::ParseResult::NeedMore && parser.isParsingContentUntilClose())
        parser.finishContentUntilClose(response);
    if (response.content.size() > 1048576 || response.contentLength > 1048576)
        std::abort();
    return Result{result, response.isValid, response.statusCode, response.content, parser.bytesTotalRead(),
                  response.headers.size()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Gives 1 to 16, never the 0 that run() takes as "whole": a first byte of 35 gives 35 % 16 + 1
    // = 4.
    const std::size_t piece = (data[0] % 16) + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const Result whole = run(text, size - 1, 0);
    const Result split = run(text, size - 1, piece);
    if (whole.result != split.result || whole.valid != split.valid || whole.status != split.status
        || whole.content != split.content || whole.consumed != split.consumed || whole.headers != split.headers)
        std::abort();
    return 0;
}
