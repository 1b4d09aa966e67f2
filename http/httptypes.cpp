/*
 * Keeps headers in a list that fixes their order, beside a hash index that finds them by name. The
 * index holds iterators into the list, so a change to one has to be matched in the other. Entries
 * of one name stay adjacent, which lets a group be described by its first entry, its last entry
 * and a count. The protocol's strings are defined after the table.
 */
#include "http/httptypes.h"

#include <iterator>

namespace http {

namespace {
// Folds ASCII letters only, whatever the locale: 'H' becomes 'h', other bytes pass unchanged. Hash
// and equality both go through it, so names that compare equal also hash equal, as unordered_map
// demands.
inline unsigned char lowerByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
} // namespace

std::size_t CaseInsensitiveHash::operator()(const std::string& key) const
{
    uint64_t h = 0;
    // Taken as unsigned char, so bytes from 0x80 up add 128 to 255 and not a negative number. For
    // "Ab" h goes to 97, then to 97 * 65599 + 98 = 6363201, the same as for "aB".
    for (unsigned char c : key)
        h = h * 65599u + lowerByte(c);
    return static_cast<std::size_t>(h);
}

bool CaseInsensitiveEqual::operator()(const std::string& a, const std::string& b) const
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerByte(static_cast<unsigned char>(a[i])) != lowerByte(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Eleven is the starting bucket count of the index; it has no effect on iteration, which follows
// the list.
HeaderTable::HeaderTable() : m_index(11) {}

// The index is not copied, since its iterators would point into the other table's list.
HeaderTable::HeaderTable(const HeaderTable& other) : m_entries(other.m_entries), m_index(11)
{
    rebuildIndex();
}

HeaderTable& HeaderTable::operator=(const HeaderTable& other)
{
    if (this != &other) {
        m_entries = other.m_entries;
        rebuildIndex();
    }
    return *this;
}

// Moving a list keeps iterators to its entries valid, so the index can move along without a
// rebuild. The source is cleared so that both its containers are empty and it can be filled again.
HeaderTable::HeaderTable(HeaderTable&& other) noexcept
    : m_entries(std::move(other.m_entries)), m_index(std::move(other.m_index))
{
    other.clear();
}

HeaderTable& HeaderTable::operator=(HeaderTable&& other) noexcept
{
    if (this != &other) {
        m_entries = std::move(other.m_entries);
        m_index = std::move(other.m_index);
        other.clear();
    }
    return *this;
}

// The list is already in group order; only the index needs the iterators.
void HeaderTable::rebuildIndex()
{
    m_index.clear();
    for (iterator it = m_entries.begin(); it != m_entries.end(); ++it) {
        auto found = m_index.find(it->first);
        if (found == m_index.end()) {
            m_index.emplace(it->first, Group{it, it, 1});
        } else {
            found->second.last = it;
            ++found->second.count;
        }
    }
}

// A new name goes to the front, a known one right behind its group's last entry. Adding Host,
// Cookie, Accept and then cookie gives the order Accept, Cookie, cookie, Host.
HeaderTable::iterator HeaderTable::insert(const std::string& name, const std::string& value)
{
    auto found = m_index.find(name);
    if (found == m_index.end()) {
        m_entries.emplace_front(name, value);
        iterator it = m_entries.begin();
        m_index.emplace(name, Group{it, it, 1});
        return it;
    }
    Group& group = found->second;
    iterator it = m_entries.emplace(std::next(group.last), name, value);
    group.last = it;
    ++group.count;
    return it;
}

HeaderTable::iterator HeaderTable::find(const std::string& name)
{
    auto found = m_index.find(name);
    return found == m_index.end() ? m_entries.end() : found->second.first;
}

HeaderTable::const_iterator HeaderTable::find(const std::string& name) const
{
    auto found = m_index.find(name);
    return found == m_index.end() ? m_entries.end() : const_iterator(found->second.first);
}

std::size_t HeaderTable::count(const std::string& name) const
{
    auto found = m_index.find(name);
    return found == m_index.end() ? 0 : found->second.count;
}

std::size_t HeaderTable::erase(const std::string& name)
{
    auto found = m_index.find(name);
    if (found == m_index.end())
        return 0;
    // Copied, because erasing the index entry destroys the group that found refers to, and its
    // iterators are still needed for the list.
    const Group group = found->second;
    m_index.erase(found);
    m_entries.erase(group.first, std::next(group.last));
    return group.count;
}

// pos has to point at an entry of this table; end() is not allowed, as pos->first is read at once.
// The result is the entry that followed in the list.
HeaderTable::iterator HeaderTable::erase(iterator pos)
{
    auto found = m_index.find(pos->first);
    Group& group = found->second;
    if (group.count == 1) {
        m_index.erase(found);
    } else {
        // The group's ends move inward before the node goes, while its neighbours can still be
        // reached through pos. With three entries, removing the middle one only lowers count from
        // 3 to 2.
        if (pos == group.first)
            group.first = std::next(pos);
        else if (pos == group.last)
            group.last = std::prev(pos);
        --group.count;
    }
    return m_entries.erase(pos);
}

void HeaderTable::clear()
{
    m_entries.clear();
    m_index.clear();
}

const std::string HTTPTypes::STRING_EMPTY;
const std::string HTTPTypes::STRING_CRLF("\r\n");
const std::string HTTPTypes::STRING_HTTP_VERSION("HTTP/");
const std::string HTTPTypes::HEADER_NAME_VALUE_DELIMITER(": ");

// A header added under one of these names keeps this spelling in the table, while find() matches
// any case, content-length as well as Content-Length.
const std::string HTTPTypes::HEADER_HOST("Host");
const std::string HTTPTypes::HEADER_COOKIE("Cookie");
const std::string HTTPTypes::HEADER_SET_COOKIE("Set-Cookie");
const std::string HTTPTypes::HEADER_CONNECTION("Connection");
const std::string HTTPTypes::HEADER_CONTENT_TYPE("Content-Type");
const std::string HTTPTypes::HEADER_CONTENT_LENGTH("Content-Length");
const std::string HTTPTypes::HEADER_CONTENT_LOCATION("Content-Location");
const std::string HTTPTypes::HEADER_CONTENT_ENCODING("Content-Encoding");
const std::string HTTPTypes::HEADER_LAST_MODIFIED("Last-Modified");
const std::string HTTPTypes::HEADER_IF_MODIFIED_SINCE("If-Modified-Since");
const std::string HTTPTypes::HEADER_TRANSFER_ENCODING("Transfer-Encoding");
const std::string HTTPTypes::HEADER_LOCATION("Location");
const std::string HTTPTypes::HEADER_AUTHORIZATION("Authorization");
const std::string HTTPTypes::HEADER_REFERER("Referer");
const std::string HTTPTypes::HEADER_USER_AGENT("User-Agent");
const std::string HTTPTypes::HEADER_X_FORWARDED_FOR("X-Forwarded-For");

const std::string HTTPTypes::CONTENT_TYPE_HTML("text/html");
const std::string HTTPTypes::CONTENT_TYPE_TEXT("text/plain");
const std::string HTTPTypes::CONTENT_TYPE_XML("text/xml");
const std::string HTTPTypes::CONTENT_TYPE_URLENCODED("application/x-www-form-urlencoded");
const std::string HTTPTypes::CONTENT_TYPE_BINARY("application/octet-stream");
const std::string HTTPTypes::CONTENT_TYPE_BMP("image/bmp");
const std::string HTTPTypes::CONTENT_TYPE_JPEG("image/jpeg");
const std::string HTTPTypes::CONTENT_TYPE_GIF("image/gif");
const std::string HTTPTypes::CONTENT_TYPE_MULTIPART("multipart/form-data");

const std::string HTTPTypes::REQUEST_METHOD_HEAD("HEAD");
const std::string HTTPTypes::REQUEST_METHOD_GET("GET");
const std::string HTTPTypes::REQUEST_METHOD_PUT("PUT");
const std::string HTTPTypes::REQUEST_METHOD_POST("POST");
const std::string HTTPTypes::REQUEST_METHOD_DELETE("DELETE");

// Reason phrases as text only; the numeric codes get their values inside the class, while these
// strings need a definition here.
const std::string HTTPTypes::RESPONSE_MESSAGE_OK("OK");
const std::string HTTPTypes::RESPONSE_MESSAGE_CREATED("Created");
const std::string HTTPTypes::RESPONSE_MESSAGE_NO_CONTENT("No Content");
const std::string HTTPTypes::RESPONSE_MESSAGE_FOUND("Found");
const std::string HTTPTypes::RESPONSE_MESSAGE_UNAUTHORIZED("Unauthorized");
const std::string HTTPTypes::RESPONSE_MESSAGE_FORBIDDEN("Forbidden");
const std::string HTTPTypes::RESPONSE_MESSAGE_NOT_FOUND("Not Found");
const std::string HTTPTypes::RESPONSE_MESSAGE_METHOD_NOT_ALLOWED("Method Not Allowed");
const std::string HTTPTypes::RESPONSE_MESSAGE_NOT_MODIFIED("Not Modified");
const std::string HTTPTypes::RESPONSE_MESSAGE_BAD_REQUEST("Bad Request");
const std::string HTTPTypes::RESPONSE_MESSAGE_SERVER_ERROR("Server Error");
const std::string HTTPTypes::RESPONSE_MESSAGE_NOT_IMPLEMENTED("Not Implemented");
const std::string HTTPTypes::RESPONSE_MESSAGE_CONTINUE("Continue");

} // namespace http
