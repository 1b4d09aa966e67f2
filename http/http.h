// Asynchronous HTTP/1.1 multipart POST client over a caller-owned io_service.
//
// An Http sends one multipart/form-data request built from a Form (ordered
// text fields, at most one file streamed from disk in blocks) to one host
// and reports errors, upload progress and the response through a callback
// of four integers (kind, a, b, c), always on the thread that runs the
// io_service:
//   (EVENT_ERROR, ERROR_CONNECT, errno, 1)   connect failed or was cancelled;
//                                            also a request refused by Send
//                                            (CR, LF or NUL in the resource
//                                            or a header, a header name that
//                                            is no token: errno EINVAL, and
//                                            nothing is sent)
//   (EVENT_ERROR, ERROR_SEND, errno, 1)      a write failed, the connection
//                                            ended before a complete
//                                            response (the read's error, or
//                                            ECONNRESET when the peer just
//                                            closed), the response's header
//                                            blocks were too large
//                                            (EMSGSIZE), or Close cancelled
//                                            the exchange (ECANCELED)
//   (EVENT_ERROR, ERROR_OPEN_FILE, 0, 0)     the file cannot be opened or read,
//                                            is no regular file, is shorter
//                                            than its planned size, or was
//                                            changed in place while it was
//                                            sent (the body is then left
//                                            incomplete)
//   (EVENT_PROGRESS, sent, total, 0)         body bytes written so far
//   (EVENT_RESPONSE, 0, 0, 0)                Http::response holds the answer
//                                            (interim 1xx answers skipped)
// The file is opened once per exchange and every block comes from that
// descriptor, so the body carries the file that was at the path when its
// part began, whatever is put at the path afterwards. Its bytes go from the
// page cache to the socket in the kernel where the file system allows it;
// the progress points are the same either way: after the text parts, after
// each block of blockSize - 2 file bytes (the last one with the CR LF after
// the file) and at the end.
// Every exchange ends with exactly one final event, an error or the
// response, and nothing follows it. A response that comes before the body is
// complete ends the exchange there and the rest of the body is not sent; a
// failed write ends it with the response when one arrives all the same,
// else with the write's error.
// Byte counts are the low 32 bits of the 64-bit counts.
#ifndef VORLA_HTTP_HTTP_H
#define VORLA_HTTP_HTTP_H

#include "http/httpmessage.h"
#include "http/httprequestwriter.h"
#include "http/httpresponsereader.h"
#include "http/httptypes.h"
#include "http/tcpconnection.h"

#include <boost/asio.hpp>
#include <boost/function.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace http {

// The one file part of a form. size is taken once, at construction: the
// file's size, or -1 when the path is not a regular file.
struct FileEntry {
    FileEntry(const std::string& name, const std::string& path, const std::string& contentType);
    ~FileEntry();

    std::string name;
    std::string path;
    std::string contentType;
    int64_t size;
};

struct Form {
    ~Form();
    void clear();

    std::string resource;
    std::list<std::pair<std::string, std::string>> fields;
    std::shared_ptr<FileEntry> file;
};

// A file descriptor that closes itself.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset();

private:
    int m_fd = -1;
};

// The plan of one request body: text parts, the file part and the buffer the
// file is read into block by block.
class PostData {
public:
    struct FilePart {
        std::shared_ptr<FileEntry> entry;
        int64_t bytesRead;
        // Bytes of the file the body carries: the size taken when the entry
        // was made, 0 for an entry that was no regular file.
        int64_t plannedSize;
        bool headerQueued;
        bool complete;
        // The file, opened once for the whole exchange (non-blocking,
        // regular files only): replacing the file at its path meanwhile
        // changes nothing of what is sent.
        FileDescriptor file;
        bool opened = false;
        // Size and modification time when it was opened: a file changed in
        // place while it is read is not sent whole.
        int64_t openedSize = 0;
        int64_t openedMtimeNs = 0;
    };

    // Body offsets at which progress is reported: after the text parts,
    // after each file block (the last one with the CR LF that follows the
    // file) and at the end. `index` counts from 0.
    int64_t eventPoint(std::size_t index) const;

    explicit PostData(int32_t bufferSize);
    ~PostData();
    PostData(const PostData&) = delete;
    PostData& operator=(const PostData&) = delete;

    std::string head;
    std::list<std::string> partHeaders;
    std::list<FilePart> files;
    std::string boundary;
    int64_t total;
    std::unique_ptr<char[]> buffer;
    int32_t bufferSize;
    // The closing delimiter, kept here until its write has completed.
    std::string closing;
};

class Http {
public:
    typedef boost::function<void(int kind, int a, int b, int c)> Callback;

    static constexpr int EVENT_ERROR = 1;
    static constexpr int EVENT_PROGRESS = 2;
    static constexpr int EVENT_RESPONSE = 3;
    static constexpr int ERROR_CONNECT = 20054;
    static constexpr int ERROR_SEND = 20056;
    static constexpr int ERROR_OPEN_FILE = 20061;
    static constexpr unsigned short DEFAULT_PORT = 80;

    // Everything one exchange uses; its handlers hold it, so a later Send
    // never touches the buffers of one still running. The state below the
    // buffers is touched on the io_service thread only.
    struct Exchange {
        std::shared_ptr<Form> form;
        Callback callback;
        TCPConnectionPtr connection;
        HeaderTable headers;
        std::string boundary;
        int32_t blockSize = 0;
        HTTPRequestWriterPtr writer;
        std::shared_ptr<PostData> postData;

        // The file goes from the page cache straight to the socket; false:
        // it is read into the block buffer and written from there.
        bool kernelCopy = true;
        // The next progress point to report (PostData::eventPoint).
        std::size_t nextEvent = 0;

        bool connected = false;     // the connect completed
        bool bodyComplete = false;  // every body byte has been written
        bool finished = false;      // the final event has been reported
        // The first failed write; the exchange still waits for the reader,
        // which may hold a response that came before the failure.
        boost::system::error_code writeError;

        // Reports the one final event; later calls do nothing.
        bool finish(int kind, int a, int b, int c);
        // Final error event, then the connection is closed so every pending
        // operation completes at once.
        void fail(int code, int error);
        // Close() on the io_service thread: the cancellation error, once.
        void cancel();
    };

    // A non-empty host is looked up at once; a failed lookup throws
    // boost::system::system_error.
    explicit Http(boost::asio::io_service* ioService, const std::string& host = std::string());
    ~Http();
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    // Adds a "Host" entry and looks the host up on this thread (IPv4). A
    // failed lookup throws boost::system::system_error and leaves the
    // endpoint as it was. An empty host does nothing. With a port other than
    // 80 the Host entry reads "host:port".
    void SetHost(const std::string& host);
    void SetHost(const std::string& host, unsigned short port);

    // Starts one exchange and returns at once. The headers are copied here;
    // the Http and the form must outlive the exchange (bind shared pointers
    // to both into the callback).
    void Send(std::shared_ptr<Form> form, Callback callback);

    // Ends every running exchange of this Http on the io_service thread:
    // each reports (EVENT_ERROR, ERROR_SEND, ECANCELED, 1) once (a connect
    // still pending: ERROR_CONNECT) and its connection is closed. Reports
    // nothing for exchanges that have ended, or when none was started.
    void Close();

    // Completion handlers; they run on the io_service thread.
    void ConnectProcess(const std::shared_ptr<Exchange>& exchange, const boost::system::error_code& error);
    std::shared_ptr<PostData> PareparePostData(const Form& form, const std::string& boundary, int32_t blockSize);
    void SendProcess(const std::shared_ptr<Exchange>& exchange, int64_t offset,
                     const boost::system::error_code& error, std::size_t bytesTransferred);
    void ReceiveProcess(const std::shared_ptr<Exchange>& exchange, std::shared_ptr<HTTPResponse> response,
                        TCPConnectionPtr connection);
    void ReceiveFailed(const std::shared_ptr<Exchange>& exchange, const boost::system::error_code& error);
    // Copies file bytes to the socket in the kernel, block by block, until
    // the socket is full, the file part is done or this turn's share of the
    // thread is used up.
    void SendFileProcess(const std::shared_ptr<Exchange>& exchange, int64_t offset);

    // "parlen-plugin-%d-%d" from two products of random numbers drawn from
    // the system's random source, at most 31 characters.
    static std::string makeBoundary();
    // An HTTP token (RFC 9110): what a header name must be.
    static bool isToken(const std::string& text);
    // Part header text: '"', CR and LF become %22, %0D and %0A.
    static std::string escapePartParameter(const std::string& text);

    boost::asio::io_service* ioService;
    boost::asio::ip::tcp::endpoint endpoint;
    int32_t blockSize;
    std::string boundary;
    TCPConnectionPtr connection;
    HeaderTable headers;
    std::shared_ptr<HTTPResponse> response;
    // Exchanges started from now on copy file bytes in the kernel
    // (sendfile); false reads them through the block buffer. Either way the
    // bytes and events are the same.
    bool kernelCopy = true;

private:
    // The exchanges Send started, for Close. Send and Close may come from
    // different threads of the caller (the update check sends on a thread of
    // its own and closes on the GUI thread).
    std::mutex m_exchangesMutex;
    std::vector<std::weak_ptr<Exchange>> m_exchanges;

    void resolve(const std::string& host, unsigned short port, bool logResult);
    bool requestIsSafe(const Form& form) const;
    // Opens the file part's file once; false when it cannot be opened, is
    // no regular file or is shorter than planned.
    static bool openFilePart(PostData::FilePart& part);
    // True when the file is as it was when it was opened.
    static bool fileUnchanged(const PostData::FilePart& part);
    // Reads the next block of the file part into the buffer; false when the
    // file ends before its planned size or cannot be read.
    static bool readFileBlock(PostData& plan, PostData::FilePart& part, std::size_t& bytesRead);
    // Reports every progress point the body has reached.
    static void reportProgress(Exchange& exchange, int64_t written);
    // Queues the CR LF after the file and the closing delimiter.
    void sendClosing(const std::shared_ptr<Exchange>& exchange, int64_t offset, bool withFileEnd);
};

} // namespace http

#endif
