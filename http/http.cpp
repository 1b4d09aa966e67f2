#include "http/http.h"

#include "base/logger.h"
#include "base/logtext.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace http {

namespace {

const char kAccept[] = "application/xml,application/xhtml+xml,tapplication/vnd.ms-xpsdocumen,text/html,*/*";
const char kAcceptLanguage[] = "zh-CN,en-US;q=0.8,en;q=0.6";
const char kAcceptCharset[] = "GBK,utf-8;q=0.7,*;q=0.3";

// Events carry the low 32 bits of 64-bit byte counts.
inline int low32(int64_t value)
{
    // Counts past 31 bits do not survive as numbers: 3000000000 arrives as -1294967296 and
    // 4294967301 as 5. A receiver has to treat the value as a bit pattern.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// A CR, LF or NUL would end a line of the request head early.
bool isSafeHeadText(const std::string& text)
{
    // The length 3 is needed: built from the bare literal, the set would stop at the NUL and NUL
    // would not be searched for.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Random words from the kernel. The process-wide rand() is the browser's
// own: seeding it here would make every other user of it predictable.
void systemRandom(uint32_t* words, std::size_t count)
{
    std::size_t filled = 0;
    char* out = reinterpret_cast<char*>(words);
    const std::size_t wanted = count * sizeof(uint32_t);
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from the bytes already filled. Any other error leaves the remaining bytes with the
    // caller's initial values.
    while (filled < wanted) {
        const ssize_t n = ::getrandom(out + filled, wanted - filled, 0);
        if (n > 0)
            filled += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    // Without a random source (it cannot fail on Linux 3.17 and later) the
    // words stay as given; a boundary need not be secret.
}

bool isTokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // strchr also matches the terminator of its string, so NUL would count as a token character
    // without the second test. Bytes above 127 match nothing and are refused.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

int64_t nanoseconds(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A write to a socket whose peer has gone raises SIGPIPE, which would end
// the browser; sendfile has no MSG_NOSIGNAL. While one is held, SIGPIPE is
// blocked on this thread, and one raised meanwhile is taken back.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_pendingBefore = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_blocked = ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous) == 0;
    }
    ~SigpipeGuard()
    {
        if (!m_blocked)
            return;
        if (m_raised && !m_pendingBefore) {
            const struct timespec now = {0, 0};
            while (::sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    void sawBrokenPipe() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_pendingBefore = false;
    bool m_blocked = false;
    bool m_raised = false;
};

// Errors of sendfile that come from the socket, not from the file.
bool isSocketError(int error)
{
    switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENETRESET:
        return true;
    default:
        return false;
    }
}

// sendfile cannot copy from this file; the block buffer must.
bool kernelCopyUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EOVERFLOW;
}

// At most this many blocks per turn of one exchange, so other exchanges on
// the network thread get their turn while the socket keeps taking bytes.
constexpr int kBlocksPerTurn = 16;

} // namespace

// The size is measured once, here, and later fixes the Content-Length. It stays -1 when stat fails
// or the path is no regular file; stat follows links, so a link to a regular file counts as one.
FileEntry::FileEntry(const std::string& name_, const std::string& path_, const std::string& contentType_)
    : name(name_), path(path_), contentType(contentType_), size(-1)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        size = static_cast<int64_t>(info.st_size);
    } else {
        logger.Debug("file error\n");
    }
}

FileEntry::~FileEntry()
{
    logger.Debug("~FileEntry\n%s\n", logText(path).c_str());
}

Form::~Form()
{
    logger.Debug("~Form\n");
}

// Send keeps the caller's form by pointer and ConnectProcess reads it only once connected.
// Clearing a form before that point would empty the pending request.
void Form::clear()
{
    resource.clear();
    fields.clear();
    file.reset();
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void FileDescriptor::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int64_t PostData::eventPoint(std::size_t index) const
{
    const int64_t head64 = static_cast<int64_t>(head.size());
    if (index == 0)
        return head64;
    if (files.empty())
        return total;
    const FilePart& part = files.front();
    const int64_t blockBytes = bufferSize - 2;
    const int64_t blocks = part.plannedSize > 0 ? (part.plannedSize + blockBytes - 1) / blockBytes : 1;
    if (static_cast<int64_t>(index) > blocks)
        return total;
    const int64_t fileEnd = std::min<int64_t>(static_cast<int64_t>(index) * blockBytes, part.plannedSize);
    const int64_t partStart = head64 + static_cast<int64_t>(partHeaders.front().size());
    return partStart + fileEnd + (static_cast<int64_t>(index) == blocks ? 2 : 0);
}

// A block holds at least one file byte besides the two of the CR LF.
PostData::PostData(int32_t bufferSize_)
    : total(0), buffer(new char[bufferSize_ > 3 ? bufferSize_ : 3]), bufferSize(bufferSize_ > 3 ? bufferSize_ : 3)
{
    logger.Debug("PostData\n");
}

PostData::~PostData()
{
    logger.Debug("~PostData\n");
}

Http::Http(boost::asio::io_service* ioService_, const std::string& host)
    : ioService(ioService_), endpoint(boost::asio::ip::address_v4(), 0), blockSize(262144)
{
    if (!host.empty())
        headers.insert(HTTPTypes::HEADER_HOST, host);
    headers.insert("Cache-control", "max-age=0");
    headers.insert("Accept", kAccept);
    headers.insert("Accept-Language", kAcceptLanguage);
    headers.insert("Accept-Charset", kAcceptCharset);
    // The boundary must exist before the Content-Type header is built from it. The body is later
    // delimited with the same member, and a server could not split the parts if the two differed.
    boundary = makeBoundary();
    headers.insert(HTTPTypes::HEADER_CONTENT_TYPE, HTTPTypes::CONTENT_TYPE_MULTIPART + "; boundary=" + boundary);
    if (!host.empty())
        resolve(host, DEFAULT_PORT, false);
}

Http::~Http()
{
    logger.Debug("~Http\n");
}

std::string Http::makeBoundary()
{
    // Four values in rand()'s range, multiplied as before.
    uint32_t r[4] = {0x2545f491u, 0x9e3779b9u, 0x7f4a7c15u, 0x6c8e9cf5u};
    systemRandom(r, 4);
    for (uint32_t& value : r)
        value &= 0x7fffffffu;
    // Unsigned products wrap without undefined behaviour; shown signed.
    const int first = static_cast<int>(r[2] * r[3]);
    // The product is taken modulo 2^32 and read as signed, so it can be negative: 65536 times
    // 32768 gives -2147483648. The text may therefore hold two hyphens in a row.
    const int second = static_cast<int>(r[0] * r[1]);
    char text[32];
    const int written = std::snprintf(text, sizeof text, "parlen-plugin-%d-%d", first, second);
    if (written < 0)
        return "parlen-plugin-";
    return text;
}

bool Http::isToken(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!isTokenChar(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// A quote would end the quoted parameter and a line break would start a new part header line, so
// these three become percent codes: a"b turns into a%22b. A percent sign passes unchanged, so the
// result cannot be decoded unambiguously.
std::string Http::escapePartParameter(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c; break;
        }
    }
    return out;
}

void Http::SetHost(const std::string& host)
{
    SetHost(host, DEFAULT_PORT);
}

void Http::SetHost(const std::string& host, unsigned short port)
{
    if (host.empty())
        return;
    // The port is added to the header only when it differs from the default, so port 8080 gives
    // the host followed by ":8080".
    headers.insert(HTTPTypes::HEADER_HOST, port == DEFAULT_PORT ? host : host + ":" + std::to_string(port));
    resolve(host, port, true);
}

// Blocks the calling thread until the lookup ends. It asks for IPv4 addresses alone and takes the
// first result; later ones are not tried when connecting fails.
void Http::resolve(const std::string& host, unsigned short port, bool logResult)
{
    using boost::asio::ip::tcp;
    tcp::resolver resolver(*ioService);
    tcp::resolver::query query(tcp::v4(), host, std::to_string(port), tcp::resolver::query::address_configured);
    // Throws boost::system::system_error when the lookup fails.
    tcp::resolver::iterator results = resolver.resolve(query);
    if (results == tcp::resolver::iterator())
        throw boost::system::system_error(boost::asio::error::host_not_found);
    // Assigned only after a successful lookup, so a throw above leaves the previous endpoint in
    // place.
    endpoint = results->endpoint();
    if (logResult) {
        logger.Info("set host[%s], resolve addr[%s]\n", logText(host).c_str(),
                    endpoint.address().to_string().c_str());
    }
}

// Covers what goes into the request head. Field values may contain line breaks, since they travel
// in the body, whose length is announced in advance.
bool Http::requestIsSafe(const Form& form) const
{
    if (!isSafeHeadText(form.resource))
        return false;
    for (const HeaderTable::Entry& entry : headers) {
        if (!isToken(entry.first) || !isSafeHeadText(entry.second))
            return false;
    }
    return true;
}

void Http::Send(std::shared_ptr<Form> form, Callback callback)
{
    logger.Debug("connecting to[%s]\n", endpoint.address().to_string().c_str());
    if (!form || !requestIsSafe(*form)) {
        // Refused before anything is connected or written; reported like a
        // failed connect, on the io_service thread as every event is.
        logger.Error("Http::Send refused: no form, CR, LF or NUL in the resource or a header, "
                     "or a header name that is no token\n");
        ioService->post([callback]() { callback(EVENT_ERROR, ERROR_CONNECT, EINVAL, 1); });
        return;
    }

    std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>();
    exchange->form = form;
    exchange->callback = callback;
    exchange->headers = headers;
    exchange->boundary = boundary;
    exchange->blockSize = blockSize;
    exchange->kernelCopy = kernelCopy;
    exchange->connection = TCPConnection::create(*ioService);
    {
        std::lock_guard<std::mutex> lock(m_exchangesMutex);
        connection = exchange->connection;
        m_exchanges.erase(std::remove_if(m_exchanges.begin(), m_exchanges.end(),
                                         [](const std::weak_ptr<Exchange>& e) { return e.expired(); }),
                          m_exchanges.end());
        m_exchanges.push_back(exchange);
    }
    exchange->connection->asyncConnect(endpoint, [this, exchange](const boost::system::error_code& error) {
        ConnectProcess(exchange, error);
    });
}

void Http::Close()
{
    std::vector<std::weak_ptr<Exchange>> running;
    {
        std::lock_guard<std::mutex> lock(m_exchangesMutex);
        // The swap empties the list under the lock, so a second Close finds nothing to do and an
        // exchange started afterwards is not cancelled by this one.
        running.swap(m_exchanges);
    }
    if (running.empty())
        return;
    // A handler may be using the socket right now: the exchanges end on the
    // io_service thread, between handlers. Cancelling first and closing
    // after means a write caught between two of its steps cannot report
    // anything but the cancellation.
    ioService->post([running]() {
        for (const std::weak_ptr<Exchange>& weak : running) {
            if (std::shared_ptr<Exchange> exchange = weak.lock())
                exchange->cancel();
        }
    });
}

// Gives the one final event of an exchange and returns whether this call was the one that gave it.
// The flag is set before the callback runs, so whatever the callback triggers already finds the
// exchange ended.
bool Http::Exchange::finish(int kind, int a, int b, int c)
{
    if (finished)
        return false;
    finished = true;
    callback(kind, a, b, c);
    return true;
}

// The last event argument is 0 for a file that could not be read and 1 for connection errors.
// Closing makes operations still pending complete with an error; their handlers then return at the
// finished test.
void Http::Exchange::fail(int code, int error)
{
    finish(EVENT_ERROR, code, error, code == ERROR_OPEN_FILE ? 0 : 1);
    connection->close();
}

void Http::Exchange::cancel()
{
    if (finished)
        return;
    logger.Debug("Http: exchange cancelled\n");
    // The code tells how far the exchange had come: a connect error before the connection stood, a
    // send error after it.
    fail(connected ? ERROR_SEND : ERROR_CONNECT, ECANCELED);
}

void Http::ConnectProcess(const std::shared_ptr<Exchange>& exchange, const boost::system::error_code& error)
{
    // Close may have ended the exchange while the connect was under way; nothing may be written or
    // reported then.
    if (exchange->finished)
        return;
    if (error) {
        logger.Error("ConnectProcess error: %s\n", error.message().c_str());
        exchange->fail(ERROR_CONNECT, error.value());
        return;
    }
    exchange->connected = true;
    logger.Debug("ConnectProcess\n");
    std::shared_ptr<HTTPRequest> request = std::make_shared<HTTPRequest>();
    request->method = HTTPTypes::REQUEST_METHOD_POST;
    // A URL without a path asks for the root.
    request->resource = exchange->form->resource.empty() ? "/" : exchange->form->resource;
    request->headers = exchange->headers;

    exchange->connection->setReuseMode(TCPConnection::ReuseKeepAlive);
    exchange->writer = HTTPRequestWriter::create(exchange->connection, request);
    // The plan is stored in the exchange because the writes refer to its strings and buffer, which
    // must live until their handlers have run.
    exchange->postData = PareparePostData(*exchange->form, exchange->boundary, exchange->blockSize);

    const PostData& plan = *exchange->postData;
    exchange->writer->clear();
    if (!plan.head.empty())
        exchange->writer->writeNoCopy(plan.head);
    exchange->writer->setContentLength(static_cast<uint64_t>(plan.total));
    // Each handler receives the body offset that holds once its own write is done. The first write
    // carries the request head and all plain fields, so it starts at the size of plan.head, or 0
    // without fields.
    const int64_t offset = static_cast<int64_t>(plan.head.size());
    exchange->writer->sendMoreData([this, exchange, offset](const boost::system::error_code& e, std::size_t n) {
        SendProcess(exchange, offset, e, n);
    });

    // Reading begins while the body is still being written, so a server that answers early is
    // heard. The failure handler is set before receive so that no failure can miss it.
    HTTPResponseReaderPtr reader = HTTPResponseReader::create(
        exchange->connection,
        [this, exchange](std::shared_ptr<HTTPResponse> r, TCPConnectionPtr c) { ReceiveProcess(exchange, r, c); });
    reader->setFailedHandler(
        [this, exchange](const boost::system::error_code& e) { ReceiveFailed(exchange, e); });
    reader->receive();
    logger.Debug("ConnectProcess end\n");
}

std::shared_ptr<PostData> Http::PareparePostData(const Form& form, const std::string& boundary_, int32_t blockSize_)
{
    std::shared_ptr<PostData> plan = std::make_shared<PostData>(blockSize_);
    plan->boundary = boundary_;
    const std::string delimiter = "--" + boundary_ + HTTPTypes::STRING_CRLF;

    for (const auto& field : form.fields) {
        plan->head += delimiter;
        plan->head += "Content-Disposition: form-data; name=\"";
        plan->head += escapePartParameter(field.first);
        plan->head += "\"\r\n\r\n";
        plan->head += field.second;
        plan->head += HTTPTypes::STRING_CRLF;
    }

    int64_t fileBytes = 0;
    if (form.file) {
        const FileEntry& entry = *form.file;
        std::string partHeader = delimiter;
        partHeader += "Content-Disposition: form-data; name=\"";
        partHeader += escapePartParameter(entry.name);
        partHeader += "\"; filename=\"";
        partHeader += escapePartParameter(entry.path);
        partHeader += "\"\r\nContent-Type: ";
        partHeader += entry.contentType.empty() ? HTTPTypes::CONTENT_TYPE_BINARY : entry.contentType;
        partHeader += "\r\n\r\n";
        const int64_t planned = entry.size > 0 ? entry.size : 0;
        fileBytes = static_cast<int64_t>(partHeader.size()) + planned + 2;
        plan->partHeaders.push_back(partHeader);
        plan->files.emplace_back();
        PostData::FilePart& part = plan->files.back();
        part.entry = form.file;
        part.bytesRead = 0;
        part.plannedSize = planned;
        part.headerQueued = false;
        part.complete = false;
    }

    plan->closing = "--" + boundary_ + "--" + HTTPTypes::STRING_CRLF;
    plan->total = static_cast<int64_t>(plan->head.size()) + fileBytes + static_cast<int64_t>(delimiter.size()) + 2;
    logger.Info("content-length: %lld\n", static_cast<long long>(plan->total));
    return plan;
}

bool Http::openFilePart(PostData::FilePart& part)
{
    part.opened = true;
    // An entry that was no regular file is sent as an empty part.
    if (part.entry->size < 0)
        return true;
    // Non-blocking: a FIFO or a device put at the path must not hold the
    // network thread in open(); only a regular file is read.
    FileDescriptor fd(::open(part.entry->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        logger.Error("SendProcess cannot open the file: %s\n", std::strerror(errno));
        return false;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        logger.Error("SendProcess: the path no longer names a regular file\n");
        return false;
    }
    // Nothing is sent of a file that can no longer fill its part.
    if (static_cast<int64_t>(info.st_size) < part.plannedSize) {
        logger.Error("SendProcess: the file is shorter than when it was added\n");
        return false;
    }
    part.openedSize = static_cast<int64_t>(info.st_size);
    part.openedMtimeNs = nanoseconds(info.st_mtim);
    part.file = std::move(fd);
    return true;
}

bool Http::fileUnchanged(const PostData::FilePart& part)
{
    if (!part.file.valid())
        return true;
    struct stat info;
    if (::fstat(part.file.get(), &info) != 0)
        return false;
    // Not the change time: renaming another file over the path changes it,
    // and that leaves this file as it was.
    return static_cast<int64_t>(info.st_size) == part.openedSize && nanoseconds(info.st_mtim) == part.openedMtimeNs;
}

bool Http::readFileBlock(PostData& plan, PostData::FilePart& part, std::size_t& bytesRead)
{
    bytesRead = 0;
    if (!part.file.valid())
        return true;
    // Up to the end of the current block, and never more than the plan
    // still needs: a file that grew is cut there.
    const int64_t blockBytes = plan.bufferSize - 2;
    const int64_t blockEnd = std::min<int64_t>((part.bytesRead / blockBytes + 1) * blockBytes, part.plannedSize);
    const int64_t wanted64 = blockEnd - part.bytesRead;
    const std::size_t wanted = static_cast<std::size_t>(wanted64 > 0 ? wanted64 : 0);
    while (bytesRead < wanted) {
        const ssize_t n = ::pread(part.file.get(), plan.buffer.get() + bytesRead, wanted - bytesRead,
                                  static_cast<off_t>(part.bytesRead + static_cast<int64_t>(bytesRead)));
        if (n < 0 && errno == EINTR)
            continue;
        // A read error, or the file shrank below its planned size.
        if (n <= 0)
            return false;
        bytesRead += static_cast<std::size_t>(n);
    }
    return true;
}

void Http::reportProgress(Exchange& exchange, int64_t written)
{
    const PostData& plan = *exchange.postData;
    for (;;) {
        const int64_t point = plan.eventPoint(exchange.nextEvent);
        if (point >= plan.total || point > written)
            return;
        ++exchange.nextEvent;
        logger.Debug("offsetContentLength = %lld\n", static_cast<long long>(point));
        exchange.callback(EVENT_PROGRESS, low32(point), low32(plan.total), 0);
    }
}

void Http::SendProcess(const std::shared_ptr<Exchange>& exchange, int64_t offset,
                       const boost::system::error_code& error, std::size_t /*bytesTransferred*/)
{
    logger.Debug("SendProcess\n");
    if (exchange->finished)
        return;
    if (error) {
        logger.Error("SendProcess error: %s\n", error.message().c_str());
        // The reader ends too on a broken connection, with the response
        // when it had arrived first; the exchange ends there.
        exchange->writeError = error;
        return;
    }
    PostData& plan = *exchange->postData;
    reportProgress(*exchange, offset);
    if (offset >= plan.total) {
        exchange->bodyComplete = true;
        exchange->callback(EVENT_PROGRESS, low32(plan.total), low32(plan.total), 0);
        logger.Debug("SendProcess finished\n");
        return;
    }

    HTTPRequestWriter& writer = *exchange->writer;
    writer.clear();
    if (plan.files.empty() || plan.files.front().complete) {
        sendClosing(exchange, offset, false);
        return;
    }
    PostData::FilePart& part = plan.files.front();
    if (!part.opened && !openFilePart(part)) {
        // The request cannot be completed: no answer can come.
        exchange->fail(ERROR_OPEN_FILE, 0);
        return;
    }
    if (!part.headerQueued) {
        writer.writeNoCopy(plan.partHeaders.front());
        offset += static_cast<int64_t>(plan.partHeaders.front().size());
        part.headerQueued = true;
        if (exchange->kernelCopy) {
            // The part header first; the file bytes follow from the kernel.
            writer.sendMoreData([this, exchange, offset](const boost::system::error_code& e, std::size_t bytes) {
                SendProcess(exchange, offset, e, bytes);
            });
            return;
        }
    }
    if (exchange->kernelCopy) {
        SendFileProcess(exchange, offset);
        return;
    }

    std::size_t n = 0;
    if (!readFileBlock(plan, part, n)) {
        logger.Error("SendProcess cannot read the file\n");
        exchange->fail(ERROR_OPEN_FILE, 0);
        return;
    }
    part.bytesRead += static_cast<int64_t>(n);
    if (part.bytesRead >= part.plannedSize) {
        if (!fileUnchanged(part)) {
            logger.Error("SendProcess: the file changed while it was sent\n");
            exchange->fail(ERROR_OPEN_FILE, 0);
            return;
        }
        plan.buffer[n] = '\r';
        plan.buffer[n + 1] = '\n';
        n += 2;
        part.complete = true;
        part.file.reset();
    }
    logger.Debug("readlen = %zu\n", n);
    if (n > 0)
        writer.writeNoCopy(plan.buffer.get(), n);
    const int64_t next = offset + static_cast<int64_t>(n);
    writer.sendMoreData([this, exchange, next](const boost::system::error_code& e, std::size_t bytes) {
        SendProcess(exchange, next, e, bytes);
    });
}

void Http::sendClosing(const std::shared_ptr<Exchange>& exchange, int64_t offset, bool withFileEnd)
{
    logger.Debug("SendProcess last\n");
    HTTPRequestWriter& writer = *exchange->writer;
    PostData& plan = *exchange->postData;
    writer.clear();
    if (withFileEnd) {
        writer.writeNoCopy(HTTPTypes::STRING_CRLF);
        offset += static_cast<int64_t>(HTTPTypes::STRING_CRLF.size());
    }
    writer.writeNoCopy(plan.closing);
    const int64_t next = offset + static_cast<int64_t>(plan.closing.size());
    writer.sendMoreData([this, exchange, next](const boost::system::error_code& e, std::size_t bytes) {
        SendProcess(exchange, next, e, bytes);
    });
}

void Http::SendFileProcess(const std::shared_ptr<Exchange>& exchange, int64_t offset)
{
    if (exchange->finished)
        return;
    PostData& plan = *exchange->postData;
    PostData::FilePart& part = plan.files.front();
    const int64_t blockBytes = plan.bufferSize - 2;
    boost::asio::ip::tcp::socket& socket = exchange->connection->getSocket();
    boost::system::error_code ignored;
    socket.native_non_blocking(true, ignored);

    SigpipeGuard sigpipe;
    for (int blocks = 0; blocks < kBlocksPerTurn;) {
        if (part.bytesRead >= part.plannedSize) {
            if (!fileUnchanged(part)) {
                logger.Error("SendProcess: the file changed while it was sent\n");
                exchange->fail(ERROR_OPEN_FILE, 0);
                return;
            }
            part.complete = true;
            part.file.reset();
            sendClosing(exchange, offset, true);
            return;
        }
        // Up to the end of the current block, so progress is reported
        // before the next block is read, as when it is read into the buffer.
        const int64_t blockEnd = std::min<int64_t>((part.bytesRead / blockBytes + 1) * blockBytes, part.plannedSize);
        off_t position = static_cast<off_t>(part.bytesRead);
        const ssize_t n = ::sendfile(socket.native_handle(), part.file.get(), &position,
                                     static_cast<std::size_t>(blockEnd - part.bytesRead));
        if (n > 0) {
            part.bytesRead += n;
            offset += n;
            if (part.bytesRead == blockEnd) {
                ++blocks;
                reportProgress(*exchange, offset);
            }
            continue;
        }
        const int error = n == 0 ? 0 : errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                              [this, exchange, offset](const boost::system::error_code& e) {
                                  if (e) {
                                      SendProcess(exchange, offset, e, 0);
                                      return;
                                  }
                                  SendFileProcess(exchange, offset);
                              });
            return;
        }
        if (n == 0) {
            logger.Error("SendProcess: the file ended before its size\n");
            exchange->fail(ERROR_OPEN_FILE, 0);
            return;
        }
        if (error == EPIPE)
            sigpipe.sawBrokenPipe();
        if (isSocketError(error)) {
            SendProcess(exchange, offset, boost::system::error_code(error, boost::system::system_category()), 0);
            return;
        }
        if (kernelCopyUnsupported(error)) {
            // This file system cannot copy in the kernel: the block buffer
            // takes over from here, within the current block.
            logger.Debug("SendProcess: sendfile unsupported (%s), reading blocks\n", std::strerror(error));
            exchange->kernelCopy = false;
            break;
        }
        logger.Error("SendProcess cannot read the file: %s\n", std::strerror(error));
        exchange->fail(ERROR_OPEN_FILE, 0);
        return;
    }
    // This exchange's turn is over; the rest follows after other handlers.
    boost::asio::post(*ioService, [this, exchange, offset]() {
        if (exchange->kernelCopy)
            SendFileProcess(exchange, offset);
        else
            SendProcess(exchange, offset, boost::system::error_code(), 0);
    });
}

void Http::ReceiveProcess(const std::shared_ptr<Exchange>& exchange, std::shared_ptr<HTTPResponse> received,
                          TCPConnectionPtr /*connection*/)
{
    logger.Debug("ReceiveProcess\n");
    if (exchange->finished)
        return;
    // Stored before finish so that the callback can already read it, and after the finished test
    // so that a cancelled exchange does not replace an earlier response.
    response = received;
    exchange->finish(EVENT_RESPONSE, 0, 0, 0);
    // The server has answered: the rest of a body still being written
    // would go nowhere.
    if (!exchange->bodyComplete)
        exchange->connection->close();
}

void Http::ReceiveFailed(const std::shared_ptr<Exchange>& exchange, const boost::system::error_code& error)
{
    if (exchange->finished)
        return;
    // No answer can come any more. A write that failed first tells why.
    int value = error == boost::asio::error::eof ? ECONNRESET : error.value();
    // Asio's end of file has its own numbering and would be misread as an errno value, so it was
    // turned into ECONNRESET; an earlier write error takes precedence over both.
    if (exchange->writeError)
        value = exchange->writeError.value();
    logger.Error("ReceiveProcess: the connection ended before a complete response: %s\n",
                 (exchange->writeError ? exchange->writeError : error).message().c_str());
    exchange->fail(ERROR_SEND, value);
}

} // namespace http
