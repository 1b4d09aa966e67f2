#include "plugins/parlen/uploader.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <boost/bind/bind.hpp>

#include "base/logger.h"
#include "base/logtext.h"
#include "http/http.h"
#include "plugins/parlen/chelper.h"
#include "plugins/parlen/filekeys.h"
#include "plugins/parlen/netthread.h"
#include "plugins/parlen/pasteboard.h"

namespace {

const char kVersion[] = "1.0.1.34";
// Names the part that carries the file. The name passed to AddFormItem for a file is only checked
// for being empty and logged.
const char kFileFieldName[] = "UploadFile";

// A CR, LF or NUL would end a line of the request head early.
bool hasLineBreakOrNul(const std::string& text)
{
    // The length 3 is given because the third character is NUL: built from the bare literal, the
    // set would end there and hold only CR and LF.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Values of these headers are secrets: log lines show "<hidden>".
bool isSecretHeader(const std::string& name)
{
    // Header names are case-insensitive in HTTP, so "cookie" has to match too. AddHeader writes
    // the value of a name not listed here to the debug log.
    for (const char* secret : {"Cookie", "Authorization", "Proxy-Authorization"}) {
        if (strcasecmp(name.c_str(), secret) == 0)
            return true;
    }
    return false;
}

// "http", "//", host, optional ":" port, then the resource.
struct UrlParts {
    bool hasAuthority = false;  // at least two "/"
    bool isHttp = false;        // "http:" (any case) right before the "//"
    std::string host;
    // Stays true for a URL without a port.
    bool portValid = true;
    unsigned short port = http::Http::DEFAULT_PORT;
    std::string resource;  // from the third "/" on, "" without one
};

// False means the text is no usable port, and `port` then keeps its old value. "8080" gives 8080
// and "0080" gives 80, while "0", "+80", "65536" and "123456" are refused.
bool parsePort(const std::string& text, unsigned short& port)
{
    if (text.empty())
        return true;  // "host:" keeps the default port
    // At most five digits get past this check, so std::stoul can neither throw nor overflow: its
    // largest input is 99999.
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

UrlParts splitUrl(const std::string& text)
{
    UrlParts parts;
    const size_t first = text.find('/');
    const size_t second = first == std::string::npos ? first : text.find('/', first + 1);
    if (second == std::string::npos)
        return parts;
    parts.hasAuthority = true;
    parts.isHttp = second == first + 1 && strcasecmp(text.substr(0, first).c_str(), "http:") == 0;
    const size_t third = text.find('/', second + 1);
    const std::string authority =
        text.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    parts.resource = third == std::string::npos ? std::string() : text.substr(third);
    // The last colon counts, so a user part stays in the host: "u:p@h:80" gives the host "u:p@h".
    // Without a colon the whole authority is the host.
    const size_t colon = authority.rfind(':');
    parts.host = authority.substr(0, colon);
    if (colon != std::string::npos)
        parts.portValid = parsePort(authority.substr(colon + 1), parts.port);
    return parts;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory or a missing
// path does not. `size` is written only when the answer is true.
bool isRegularFile(const std::string& path, long long* size = nullptr)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (size)
        *size = static_cast<long long>(info.st_size);
    return true;
}

void voidResult(NPVariant* result)
{
    if (result)
        VOID_TO_NPVARIANT(*result);
}

}  // namespace

// ---------------------------------------------------------------------------
// PublishedResponse

void CUploader::PublishedResponse::publish(bool valid, uint32_t statusCode, std::string content)
{
    // All fields change under one lock, so a reader never gets the status of one response with the
    // content of another.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_present = true;
    m_valid = valid;
    m_statusCode = statusCode;
    m_content = std::move(content);
}

bool CUploader::PublishedResponse::read(bool& valid, uint32_t& statusCode,
                                        std::string& content) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The out parameters stay untouched here, so callers have to initialise them; GetResponse
    // relies on this for its empty text.
    if (!m_present)
        return false;
    valid = m_valid;
    statusCode = m_statusCode;
    content = m_content;
    return true;
}

// ---------------------------------------------------------------------------
// CUploader

CUploader::CUploader(NPP npp)
    : ScriptablePluginObjectBase(npp), m_form(std::make_shared<http::Form>())
{
    // Creates m_http and m_published, which the methods registered below use without a null check.
    newExchange();
    logger.Debug("Create a Uploader[%x]\n", addressForLog(this));
    addMethod("StartUpload", this, &CUploader::StartUpload);
    addMethod("StopUpload", this, &CUploader::StopUpload);
    addMethod("AddFormItem", this, &CUploader::AddFormItem);
    addMethod("ClearFormItems", this, &CUploader::ClearFormItems);
    addMethod("AddHeader", this, &CUploader::AddHeader);
    addMethod("ClearHeaders", this, &CUploader::ClearHeaders);
    addMethod("GetFileSize", this, &CUploader::GetFileSize);
    addMethod("GetClipboardFiles", this, &CUploader::GetClipboardFiles);
    addMethod("SelectFiles", this, &CUploader::SelectFiles);
    addProperty("Version", this, nullptr, &CUploader::GetVersion);
    addProperty("URL", this, &CUploader::SetURL, &CUploader::GetURL);
    addProperty("ResponseCode", this, nullptr, &CUploader::GetResponseCode);
    addProperty("Response", this, nullptr, &CUploader::GetResponse);
    addProperty("OnEvent", this, &CUploader::SetOnEvent, nullptr);
    addProperty("CodePage", this, &CUploader::SetCodePage, &CUploader::GetCodePage);
    addProperty("BlockSize", this, &CUploader::SetBlockSize, &CUploader::GetBlockSize);
}

CUploader::~CUploader()
{
    logger.Debug("[%x]~CUploader refCount[%d]\n", addressForLog(this), referenceCount);
    // Only a browser that frees objects whatever their count gets here with
    // a transfer running; nobody could hear of it any more.
    endWork();
    if (m_onEvent)
        NPN_ReleaseObject(m_onEvent);
}

// The list holds weak pointers, so an Http that nobody owns any more is skipped. It is emptied at
// the end, so a further call, such as the destructor's, finds nothing left to close.
void CUploader::endWork()
{
    for (const std::weak_ptr<http::Http>& weak : m_started) {
        if (std::shared_ptr<http::Http> running = weak.lock())
            running->Close();
    }
    m_started.clear();
}

NPObject* CUploader::AllocateScriptablePluginObject(NPP npp, NPClass*)
{
    return new CUploader(npp);
}

// Both are replaced as a pair. A transfer still running on the old Http publishes into the old
// PublishedResponse, so its late response cannot appear as that of the new Http.
void CUploader::newExchange()
{
    m_http = std::make_shared<http::Http>(g_ioService);
    m_published = std::make_shared<PublishedResponse>();
}

// Only the endpoint is reset; headers already added to this Http stay for the next valid URL.
void CUploader::forgetEndpoint()
{
    m_http->endpoint = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0);
}

bool CUploader::StartUpload(const NPVariant*, uint32_t, NPVariant* result)
{
    logger.Debug("[%x]StartUpload...", addressForLog(this));
    // The transfer works on its own copy of the form; Send copies the header
    // table. The page may change both at once without touching the transfer.
    auto form = std::make_shared<http::Form>(*m_form);
    // The transfer keeps this object until its final event has reached the
    // main thread, so the page may drop it meanwhile.
    holdWhileBusy();
    // Drops the entries whose Http is already destroyed. Those of a living Http stay, even several
    // for the same one, and endWork then closes it more than once.
    m_started.erase(std::remove_if(m_started.begin(), m_started.end(),
                                   [](const std::weak_ptr<http::Http>& h) { return h.expired(); }),
                    m_started.end());
    m_started.push_back(m_http);
    // The callback binds shared pointers by value, so the Http, the form copy and the response
    // slot live as long as it does, even after ClearHeaders has replaced the members. The handler
    // is static and gets a token instead of `this`, because the uploader may be gone by the time
    // an event arrives on the network thread.
    m_http->Send(form, boost::bind(&CUploader::HandleResponse, liveToken(), addressForLog(this), m_http,
                                   form, m_published, boost::placeholders::_1,
                                   boost::placeholders::_2, boost::placeholders::_3,
                                   boost::placeholders::_4));
    logger.Debug("done\n");
    voidResult(result);
    return true;
}

bool CUploader::StopUpload(const NPVariant*, uint32_t, NPVariant* result)
{
    logger.Debug("[%x]StopUpload\n", addressForLog(this));
    // Reaches the current Http only. A transfer started before ClearHeaders is no longer stopped
    // from here, only by endWork.
    m_http->Close();
    voidResult(result);
    return true;
}

// Takes name, type, subtype and value, and returns false when their number or kinds do not fit. An
// item refused for its content returns true with the number 0 in `result`. Type 0 adds a text
// field, types 1 to 4 a file. A numeric value becomes text, so 12 is stored as "12".
bool CUploader::AddFormItem(const NPVariant* args, uint32_t argc, NPVariant* result)
{
    if (argc < 4 || !args || !CHelper::Check_NPVariant('s', args[0]) ||
        !CHelper::Check_NPVariant('n', args[1]) || !CHelper::Check_NPVariant('n', args[2]) ||
        !(CHelper::Check_NPVariant('s', args[3]) || CHelper::Check_NPVariant('n', args[3])))
        return false;
    const std::string name = CHelper::NPString_to_String(args[0].value.stringValue);
    const int32_t type = CHelper::NPVariant_to_Int32(args[1]);
    const int32_t subtype = CHelper::NPVariant_to_Int32(args[2]);
    std::string value;
    if (NPVARIANT_IS_STRING(args[3]))
        value = CHelper::NPString_to_String(args[3].value.stringValue);
    else
        value = std::to_string(CHelper::NPVariant_to_Int32(args[3]));
    logger.Debug("[%x]AddFormItem %s=%s, type[%d]-subtype[%d]\n", addressForLog(this),
                 logText(name).c_str(), logText(value).c_str(), type, subtype);

    int32_t answer = 1;
    if (name.empty()) {
        answer = 0;
    } else if (type == 0) {
        // Fields are appended, so adding the same name twice leaves two fields in that order. The
        // form has room for one file only, and a later one replaces it.
        m_form->fields.emplace_back(name, value);
    } else if (type >= 1 && type <= 4) {
        // For a file the value is a key from markFileWatching, not a path; an empty lookup result
        // is taken as an unknown key.
        const std::string path = getWatchingFilename(value);
        if (path.empty()) {
            logger.Error("[%x]error: invalid key[%s]\n", addressForLog(this), logText(value).c_str());
            answer = 0;
        } else if (!isRegularFile(path)) {
            logger.Error("[%x]error: file not existed, key[%s], filename[%s]\n", addressForLog(this),
                         logText(value).c_str(), logText(path).c_str());
            answer = 0;
        } else {
            // The content type is fixed: nothing of the page reaches the part
            // header but the file's own path, which the library escapes.
            m_form->file = std::make_shared<http::FileEntry>(kFileFieldName, path, std::string());
            logger.Debug("[%x]file[%s], size[%u]\n", addressForLog(this), logText(path).c_str(),
                         static_cast<unsigned>(static_cast<uint64_t>(m_form->file->size)));
        }
    }
    INT32_TO_NPVARIANT(answer, *result);
    return true;
}

bool CUploader::ClearFormItems(const NPVariant*, uint32_t, NPVariant* result)
{
    logger.Debug("[%x]ClearFormItems\n", addressForLog(this));
    m_form->clear();
    logger.Debug("[%x]ClearFormItems end\n", addressForLog(this));
    voidResult(result);
    return true;
}

// Only unfit arguments make this return false. A dropped pair returns true like an accepted one,
// so the drop shows only in the log.
bool CUploader::AddHeader(const NPVariant* args, uint32_t argc, NPVariant* result)
{
    if (argc < 2 || !args || !CHelper::Check_NPVariant('s', args[0]) ||
        !CHelper::Check_NPVariant('s', args[1]))
        return false;
    const std::string name = CHelper::NPString_to_String(args[0].value.stringValue);
    const std::string value = CHelper::NPString_to_String(args[1].value.stringValue);
    voidResult(result);
    if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value)) {
        // Such a pair would split the request head; neither text is logged.
        logger.Error("[%x]AddHeader dropped a pair holding CR, LF or NUL\n", addressForLog(this));
        return true;
    }
    if (!http::Http::isToken(name)) {
        // An empty name, or one with blanks or separators, is no header.
        logger.Error("[%x]AddHeader dropped a pair whose name is no HTTP token\n", addressForLog(this));
        return true;
    }
    logger.Debug("[%x]AddHeader %s=%s\n", addressForLog(this), logText(name).c_str(),
                 isSecretHeader(name) ? "<hidden>" : logText(value).c_str());
    m_http->headers.insert(name, value);
    return true;
}

// The headers go by replacing the whole Http, which also drops the endpoint and resets
// ResponseCode to 0 and Response to an empty string. The resource in m_form and the text in m_url
// remain.
bool CUploader::ClearHeaders(const NPVariant*, uint32_t, NPVariant* result)
{
    logger.Debug("[%x]ClearHeaders\n", addressForLog(this));
    // A transfer still running on the old Http keeps it through its callback.
    newExchange();
    voidResult(result);
    return true;
}

// Takes a path, not a key, and answers with text. A missing file, a directory and an empty file
// all give "0", so the page cannot tell them apart.
bool CUploader::GetFileSize(const NPVariant* args, uint32_t argc, NPVariant* result)
{
    if (argc < 1 || !args || !CHelper::Check_NPVariant('s', args[0]))
        return false;
    logger.Debug("[%x]CUploader::GetFileSize...\n", addressForLog(this));
    const std::string path = CHelper::NPString_to_String(args[0].value.stringValue);
    std::string answer = "0";
    long long size = 0;
    if (path.empty()) {
        logger.Debug("\tfilename empty!\n");
    } else if (isRegularFile(path, &size)) {
        // An empty file is a file like any other: its size is "0".
        answer = std::to_string(static_cast<uint32_t>(static_cast<unsigned long long>(size)));
        logger.Debug("\tFileSize[%s], [%s]\n", answer.c_str(), logText(path).c_str());
    } else {
        logger.Debug("\tfile not exists or not a file or zero size!\n");
    }
    CHelper::String_to_NPVariant(answer, result);
    return true;
}

bool CUploader::GetClipboardFiles(const NPVariant*, uint32_t, NPVariant* result)
{
    std::string answer;
    std::vector<std::string> paths;
    if (pasteboardFilePaths(paths)) {
        for (const std::string& path : paths) {
            // The answer is one "path key" line per file: a name holding a
            // line break would forge lines, one holding a NUL would stand
            // for another file.
            if (hasLineBreakOrNul(path)) {
                logger.Error("[%x]GetClipboardFiles left out a name holding CR, LF or NUL\n",
                             addressForLog(this));
                continue;
            }
            if (isRegularFile(path))
                answer += path + " " + markFileWatching(path) + "\r\n";
        }
    }
    CHelper::String_to_NPVariant(answer, result);
    return true;
}

bool CUploader::SelectFiles(const NPVariant* args, uint32_t argc, NPVariant* result)
{
    if (argc < 1 || !args || !CHelper::Check_NPVariant('o', args[0]))
        return false;
    logger.Info("[%x]SelectFiles\n", addressForLog(this));
    std::string answer;
    // The paths are listed as chosen, without the regular-file check of GetClipboardFiles;
    // AddFormItem makes that check when the key is used.
    for (const std::string& path : SelectFiles_mac(true))
        answer += markFileWatching(path) + " " + path + "\r\n";
    logger.Debug("[%x]CUploader::SelectFiles[%s]\n", addressForLog(this), logText(answer).c_str());
    CHelper::String_to_NPVariant(answer, result);
    return true;
}

bool CUploader::GetVersion(NPVariant* result)
{
    logger.Debug("[%x]CUploader::GetVersion\n", addressForLog(this));
    CHelper::String_to_NPVariant(kVersion, result);
    return true;
}

// A password in the URL's user part is a secret: log lines show "<hidden>"
// for the user part, whatever the URL looks like and whether or not it is
// ever sent ("http://u:p@h/", "ftp://u:p@h", "http:/u:p@h/", "u:p@h/x").
static std::string urlForLog(const std::string& url)
{
    // After a scheme ("letters:") and any slashes comes the authority.
    size_t start = 0;
    const size_t colon = url.find(':');
    if (colon != std::string::npos && colon > 0 &&
        url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == colon)
        start = colon + 1;
    while (start < url.size() && url[start] == '/')
        ++start;
    const size_t end = url.find_first_of("/?#", start);
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + "<hidden>" + url.substr(at);
}

static std::string hostForLog(const std::string& host)
{
    // splitUrl leaves the user part in the host, so "u:p@h" is logged as "<hidden>@h".
    const size_t at = host.rfind('@');
    return at == std::string::npos ? host : "<hidden>" + host.substr(at);
}

// Returns false only for a value that is no string or holds CR, LF or NUL, and the earlier URL and
// server then stay in force. Any other text is stored and returns true, even when no server could
// be set; the page learns of that from the error event of its next upload.
bool CUploader::SetURL(const NPVariant* value)
{
    if (!value || !CHelper::Check_NPVariant('s', *value))
        return false;
    const std::string text = CHelper::NPString_to_String(value->value.stringValue);
    if (hasLineBreakOrNul(text)) {
        logger.Error("[%x]SetURL refused: CR, LF or NUL in the URL\n", addressForLog(this));
        return false;
    }
    logger.Debug("[%x]SetURL[%s]\n", addressForLog(this), logText(urlForLog(text)).c_str());
    m_url = text;

    const UrlParts parts = splitUrl(text);
    if (!parts.hasAuthority) {
        // No host: nothing to look up, and no older server may be reached.
        logger.Error("[%x]SetURL: no host in the URL, no server set\n", addressForLog(this));
        forgetEndpoint();
        return true;
    }
    m_form->resource = parts.resource;
    if (!parts.isHttp || parts.host.empty() || !parts.portValid) {
        // Only plain http goes out; anything else is never sent in the clear.
        logger.Error("[%x]SetURL: not an http URL with a host and a valid port, no server set\n",
                     addressForLog(this));
        forgetEndpoint();
        return true;
    }
    try {
        // A failed lookup leaves SetHost as an exception. It is caught here so that it cannot pass
        // into the browser's calling code, and the endpoint is reset so that the next upload does
        // not go to the server of an earlier URL.
        m_http->SetHost(parts.host, parts.port);
    } catch (const boost::system::system_error& error) {
        logger.Error("[%x]SetURL: cannot resolve [%s]: %s, no server set\n", addressForLog(this),
                     logText(hostForLog(parts.host)).c_str(), error.what());
        forgetEndpoint();
        return true;
    }
    logger.Debug("[%x]connected to %s\n", addressForLog(this), logText(hostForLog(parts.host)).c_str());
    return true;
}

bool CUploader::GetURL(NPVariant* result)
{
    logger.Debug("[%x]GetURL[%s]\n", addressForLog(this), logText(urlForLog(m_url)).c_str());
    // The page gets the text back as it set it, user part included; only the log line is masked.
    CHelper::String_to_NPVariant(m_url, result);
    return true;
}

// The answer 0 stands both for no response so far and for one that could not be parsed.
bool CUploader::GetResponseCode(NPVariant* result)
{
    bool valid = false;
    uint32_t statusCode = 0;
    std::string content;
    // A response that could not be parsed has no status of its own.
    if (m_published->read(valid, statusCode, content) && valid) {
        logger.Debug("[%x]GetResponseCode[%d]\n", addressForLog(this), static_cast<int>(statusCode));
        INT32_TO_NPVARIANT(static_cast<int32_t>(statusCode), *result);
    } else {
        logger.Debug("[%x]GetResponseCode error\n", addressForLog(this));
        INT32_TO_NPVARIANT(0, *result);
    }
    return true;
}

// Unlike GetResponseCode this ignores `valid`, so the text of a response that could not be parsed
// is still returned.
bool CUploader::GetResponse(NPVariant* result)
{
    bool valid = false;
    uint32_t statusCode = 0;
    std::string content;
    if (m_published->read(valid, statusCode, content)) {
        logger.Debug("[%x]GetResponse[%s]\n", addressForLog(this), logText(content).c_str());
    } else {
        logger.Debug("[%x]GetResponse error\n", addressForLog(this));
    }
    CHelper::String_to_NPVariant(content, result);
    return true;
}

bool CUploader::SetOnEvent(const NPVariant* value)
{
    if (!value || !CHelper::Check_NPVariant('o', *value))
        return false;
    // The new callback is retained before the old one is released. If the page sets the same
    // object again and this is its last reference, the reverse order would free it before the
    // retain.
    NPObject* callback = NPN_RetainObject(value->value.objectValue);
    if (m_onEvent)
        NPN_ReleaseObject(m_onEvent);
    m_onEvent = callback;
    // Set only once m_onEvent holds a callback, so fire never sees true while there is none.
    m_hasOnEvent = true;
    logger.Debug("[%x]SetOnEvent[%x]\n", addressForLog(this), addressForLog(m_onEvent));
    return true;
}

bool CUploader::SetCodePage(const NPVariant* value)
{
    if (!value || !CHelper::Check_NPVariant('n', *value))
        return false;
    // The number is kept as given, without a range check; SetBlockSize does the same.
    m_codePage = CHelper::NPVariant_to_Int32(*value);
    logger.Debug("[%x]SetCodePage[%d]\n", addressForLog(this), m_codePage);
    return true;
}

bool CUploader::GetCodePage(NPVariant* result)
{
    logger.Debug("[%x]GetCodePage[%d]\n", addressForLog(this), m_codePage);
    INT32_TO_NPVARIANT(m_codePage, *result);
    return true;
}

bool CUploader::SetBlockSize(const NPVariant* value)
{
    if (!value || !CHelper::Check_NPVariant('n', *value))
        return false;
    m_blockSize = CHelper::NPVariant_to_Int32(*value);
    logger.Debug("[%x]SetBlockSize[%d]\n", addressForLog(this), m_blockSize);
    return true;
}

bool CUploader::GetBlockSize(NPVariant* result)
{
    logger.Debug("[%x]GetBlockSize[%d]\n", addressForLog(this), m_blockSize);
    INT32_TO_NPVARIANT(m_blockSize, *result);
    return true;
}

void CUploader::HandleResponse(const std::shared_ptr<LiveToken>& token, unsigned logId,
                               const std::shared_ptr<http::Http>& http,
                               const std::shared_ptr<http::Form>&,
                               const std::shared_ptr<PublishedResponse>& published, int kind, int a,
                               int b, int c)
{
    if (kind == http::Http::EVENT_RESPONSE && http->response) {
        // Copied here, on the thread that wrote it, before the page hears of
        // it; the main thread reads only the copy.
        const http::HTTPResponse& response = *http->response;
        const std::string& content = response.content;
        // Going through c_str() ends the text at its first NUL: a body of "ab", NUL, "cd" is
        // published as "ab". This works even after the uploader is gone, because the callback owns
        // `published` itself.
        published->publish(response.isValid, response.statusCode,
                           std::string(content.c_str()));
    }
    // The lambda runs only while the uploader is alive; otherwise with() returns false and the
    // event is dropped. The cast holds because StartUpload binds the token of a CUploader.
    const bool gone = !token->with([&](ScriptablePluginObjectBase& object) {
        static_cast<CUploader&>(object).fire(kind, a, b, c);
    });
    if (gone)
        logger.Debug("[%x]uploader has gone, event (%d, %d, %d, %d) dropped\n", logId, kind, a, b, c);
}

// Network thread, with the uploader kept alive by its token.
void CUploader::fire(int kind, int a, int b, int c)
{
    // Every exchange ends with exactly one error or response.
    const bool final = kind == http::Http::EVENT_ERROR || kind == http::Http::EVENT_RESPONSE;
    // Without a callback, progress events are dropped, but a final one is still queued with a null
    // callback. It ends the hold that StartUpload took with holdWhileBusy; without it the uploader
    // would never be let go.
    if (!m_hasOnEvent) {
        logger.Debug("[%x]error! callback not set!\n", addressForLog(this));
        if (final)
            asyncFireFinalEvent(nullptr, {});
        return;
    }
    logger.Debug("[%x]firing callback...\n", addressForLog(this));
    std::vector<EventValue> args = {EventValue::object(this), EventValue::int32(kind), EventValue::int32(a),
                                    EventValue::int32(b), EventValue::int32(c)};
    // The address of m_onEvent is passed, not its value, because SetOnEvent may be replacing the
    // callback on the main thread at this moment.
    if (final)
        asyncFireFinalEvent(&m_onEvent, std::move(args));
    else
        asyncFireEvent(&m_onEvent, std::move(args));
}
