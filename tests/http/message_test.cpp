// Header table order, request heads and the multipart boundary.
#include "http/http.h"
#include "http/httpmessage.h"
#include "http/httptypes.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using http::HeaderTable;

namespace {
// Copies the table into a plain vector, so that one comparison checks order, spelling and values
// together.
std::vector<std::pair<std::string, std::string>> entries(const HeaderTable& table)
{
    return {table.begin(), table.end()};
}
} // namespace

// Traces the order rule: Accept starts the table, Host goes before it, "accept" and "HOST" join
// the end of their groups, and X, a new name, goes first. Each entry keeps the spelling it was
// added with.
TEST(HeaderTable, GroupsKeepAdditionOrderAndNewNamesGoFirst)
{
    HeaderTable table;
    table.insert("Accept", "a");
    table.insert("Host", "h1");
    table.insert("accept", "b");
    table.insert("HOST", "h2");
    table.insert("X", "x");
    EXPECT_EQ(entries(table), (std::vector<std::pair<std::string, std::string>>{
                                  {"X", "x"}, {"Host", "h1"}, {"HOST", "h2"}, {"Accept", "a"}, {"accept", "b"}}));
    // A look-up by name lands on the first entry of its group, h1, not on the later h2.
    EXPECT_EQ(table.find("hOsT")->second, "h1");
    EXPECT_EQ(table.count("ACCEPT"), 2u);
    EXPECT_EQ(table.find("missing"), table.end());

    // Copies keep the order and look-ups work on the copy.
    HeaderTable copy = table;
    // Emptying the source first shows that the copy's look-ups don't lean on the source's entries.
    table.clear();
    EXPECT_EQ(copy.find("accept")->second, "a");
    EXPECT_EQ(copy.erase("host"), 2u);
    EXPECT_EQ(entries(copy), (std::vector<std::pair<std::string, std::string>>{
                                 {"X", "x"}, {"Accept", "a"}, {"accept", "b"}}));
    // Erasing took the whole Host group, so Host counts as a new name again and goes to the front.
    copy.insert("Host", "again");
    EXPECT_EQ(copy.begin()->second, "again");
}

TEST(HeaderTable, CaseInsensitiveHash)
{
    http::CaseInsensitiveHash hash;
    EXPECT_EQ(hash("Ab"), hash("aB"));
    // Pins the formula: letters count in lower case and the hash so far is multiplied by 65599
    // before the next one is added, so "ab" gives 97 * 65599 + 98 = 6363201.
    EXPECT_EQ(hash("ab"), static_cast<std::size_t>(uint64_t('a') * 65599u + 'b'));
    http::CaseInsensitiveEqual equal;
    EXPECT_TRUE(equal("Content-Length", "content-LENGTH"));
    // The second name is a prefix of the first, so comparing just the shared characters would
    // wrongly call them equal.
    EXPECT_FALSE(equal("Content-Length", "Content-Lengt"));
}

// The two length lines become one and keep the place and spelling of the first, and the connection
// line keeps its name but gets a new value. Repeated Content-Type lines both stay, in the order
// added.
TEST(HTTPRequest, HeadReplacesConnectionAndLengthOfAnyCase)
{
    http::HTTPRequest request;
    request.method = "POST";
    request.resource = "/r?a=1";
    request.addHeader("Host", "example");
    request.addHeader("content-length", "7");
    request.addHeader("CONTENT-LENGTH", "8");
    request.addHeader("connection", "close");
    request.addHeader("Content-Type", "a");
    request.addHeader("Content-Type", "b");
    // This is 2^32 + 5, so a length squeezed into 32 bits would show up in the head as 5.
    request.contentLength = 4294967301ull;
    std::string head;
    request.prepareBuffersForSend(head, true, false);
    EXPECT_EQ(head,
              "POST /r?a=1 HTTP/1.1\r\n"
              "Content-Type: a\r\n"
              "Content-Type: b\r\n"
              "connection: Keep-Alive\r\n"
              "content-length: 4294967301\r\n"
              "Host: example\r\n"
              "\r\n");

    http::HTTPResponse response;
    response.statusCode = 404;
    response.statusMessage = "Not Found";
    response.versionMinor = 0;
    response.updateFirstLine();
    EXPECT_EQ(response.firstLine, "HTTP/1.0 404 Not Found");
}

TEST(Http, BoundaryFormAndDefaultHeaders)
{
    boost::asio::io_service ios;
    // The process's rand() belongs to the browser: making an Http neither
    // seeds nor draws from it, and boundaries come from the system's source.
    std::srand(7);
    // Notes the first number after seeding with 7. The same seed is then set again, and drawing
    // that number after both clients are made proves that they left the generator alone.
    const int expected = std::rand();
    std::srand(7);
    http::Http first(&ios);
    http::Http second(&ios);
    EXPECT_EQ(std::rand(), expected);
    const std::regex form("parlen-plugin--?[0-9]+-?(-[0-9]*)?");
    // The prefix takes 14 of the 31 characters, which leaves at most 17 for the numbers; the
    // pattern therefore accepts a short or absent tail.
    EXPECT_LE(first.boundary.size(), 31u);
    EXPECT_EQ(first.boundary.rfind("parlen-plugin-", 0), 0u);
    EXPECT_TRUE(std::regex_match(first.boundary, form)) << first.boundary;
    EXPECT_NE(first.boundary, second.boundary) << "made within the same second";

    // The Content-Type value must carry the object's own boundary, or a receiver could not find
    // the parts of the body.
    EXPECT_EQ(entries(first.headers),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Content-Type", "multipart/form-data; boundary=" + first.boundary},
                  {"Accept-Charset", "GBK,utf-8;q=0.7,*;q=0.3"},
                  {"Accept-Language", "zh-CN,en-US;q=0.8,en;q=0.6"},
                  {"Accept", "application/xml,application/xhtml+xml,tapplication/vnd.ms-xpsdocumen,text/html,*/*"},
                  {"Cache-control", "max-age=0"}}));
}

// loopback::Events::waitFor() takes any kind but 2 as final when asked for kind 0, so the progress
// value must stay 2 for the waiting to work.
TEST(Http, EventConstants)
{
    EXPECT_EQ(http::Http::EVENT_ERROR, 1);
    EXPECT_EQ(http::Http::EVENT_PROGRESS, 2);
    EXPECT_EQ(http::Http::EVENT_RESPONSE, 3);
    EXPECT_EQ(http::Http::ERROR_CONNECT, 20054);
    EXPECT_EQ(http::Http::ERROR_SEND, 20056);
    EXPECT_EQ(http::Http::ERROR_OPEN_FILE, 20061);
    EXPECT_EQ(http::HTTPTypes::RESPONSE_CODE_NOT_MODIFIED, 304u);
}

// A quote or line break in a part's name would end the parameter or the header line, so these
// become %22, %0D and %0A; a percent sign stays as it is. Field values are body bytes and go out
// unchanged.
TEST(Http, PartParametersAreEscapedValuesAreNot)
{
    EXPECT_EQ(http::Http::escapePartParameter("a\"b\r\nc%"), "a%22b%0D%0Ac%");
    boost::asio::io_service ios;
    http::Http client(&ios);
    http::Form form;
    form.fields.push_back({"n\"a\r\nme", "v\"a\r\nlue"});
    const std::shared_ptr<http::PostData> plan = client.PareparePostData(form, "B", 262144);
    EXPECT_EQ(plan->head, "--B\r\nContent-Disposition: form-data; name=\"n%22a%0D%0Ame\"\r\n\r\nv\"a\r\nlue\r\n");
    // The 7 bytes beyond the head are the closing line "--B--" with its CR LF.
    EXPECT_EQ(plan->total, static_cast<int64_t>(plan->head.size() + 7));
}

TEST(Http, PlanOfAFileAbove4GiBKeepsTheWholeLength)
{
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/five-gib.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Setting the length without writing data gives a 5 GiB file that needs hardly any disk space
    // where sparse files are supported.
    const bool sized = ::ftruncate(fd, 5ll << 30) == 0;
    ::close(fd);
    if (!sized) {
        ::unlink(path.c_str());
        GTEST_SKIP() << "no sparse 5 GiB file in " << path;
    }
    boost::asio::io_service ios;
    http::Http client(&ios);
    http::Form form;
    form.file = std::make_shared<http::FileEntry>("f", path, "");
    ::unlink(path.c_str());
    // The path is already unlinked here, so the size and the plan below must come from what the
    // entry took when it was made.
    ASSERT_EQ(form.file->size, 5ll << 30);
    const std::shared_ptr<http::PostData> plan = client.PareparePostData(form, "B", 262144);
    ASSERT_EQ(plan->partHeaders.size(), 1u);
    // Adds the part's headers, the file, 2 bytes of CR LF after the file and 7 for the closing
    // "--B--" line. A 32-bit sum would lose 4 GiB of this.
    EXPECT_EQ(plan->total, static_cast<int64_t>(plan->partHeaders.front().size()) + (5ll << 30) + 2 + 7);
}
