// Protocol constants and the header table shared by every HTTP message.
#ifndef VORLA_HTTP_HTTPTYPES_H
#define VORLA_HTTP_HTTPTYPES_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace http {

// h = h * 65599 + lower(byte), wrapping in 64 bits.
struct CaseInsensitiveHash {
    std::size_t operator()(const std::string& key) const;
};

struct CaseInsensitiveEqual {
    bool operator()(const std::string& a, const std::string& b) const;
};

// A multimap from header name to value whose names compare without regard to
// case. Entries of one name form a group that keeps the order of addition; a
// name seen for the first time starts a new group in front of the others. The
// order of iteration is therefore fixed by the order of addition alone, and
// that is the order of the header lines on the wire.
class HeaderTable {
public:
    typedef std::pair<std::string, std::string> Entry;
    typedef std::list<Entry>::iterator iterator;
    typedef std::list<Entry>::const_iterator const_iterator;

    HeaderTable();
    HeaderTable(const HeaderTable& other);
    HeaderTable& operator=(const HeaderTable& other);
    HeaderTable(HeaderTable&& other) noexcept;
    HeaderTable& operator=(HeaderTable&& other) noexcept;

    iterator insert(const std::string& name, const std::string& value);
    iterator insert(const Entry& entry) { return insert(entry.first, entry.second); }

    // First entry of the group, or end().
    iterator find(const std::string& name);
    const_iterator find(const std::string& name) const;
    std::size_t count(const std::string& name) const;
    // Removes every entry of the name; answers how many went.
    std::size_t erase(const std::string& name);
    iterator erase(iterator pos);

    void clear();
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

private:
    struct Group {
        iterator first;
        iterator last;
        std::size_t count;
    };
    void rebuildIndex();

    std::list<Entry> m_entries;
    std::unordered_map<std::string, Group, CaseInsensitiveHash, CaseInsensitiveEqual> m_index;
};

struct HTTPTypes {
    static const std::string STRING_EMPTY;
    static const std::string STRING_CRLF;
    static const std::string STRING_HTTP_VERSION;
    static const std::string HEADER_NAME_VALUE_DELIMITER;

    static const std::string HEADER_HOST;
    static const std::string HEADER_COOKIE;
    static const std::string HEADER_SET_COOKIE;
    static const std::string HEADER_CONNECTION;
    static const std::string HEADER_CONTENT_TYPE;
    static const std::string HEADER_CONTENT_LENGTH;
    static const std::string HEADER_CONTENT_LOCATION;
    static const std::string HEADER_CONTENT_ENCODING;
    static const std::string HEADER_LAST_MODIFIED;
    static const std::string HEADER_IF_MODIFIED_SINCE;
    static const std::string HEADER_TRANSFER_ENCODING;
    static const std::string HEADER_LOCATION;
    static const std::string HEADER_AUTHORIZATION;
    static const std::string HEADER_REFERER;
    static const std::string HEADER_USER_AGENT;
    static const std::string HEADER_X_FORWARDED_FOR;

    static const std::string CONTENT_TYPE_HTML;
    static const std::string CONTENT_TYPE_TEXT;
    static const std::string CONTENT_TYPE_XML;
    static const std::string CONTENT_TYPE_URLENCODED;
    static const std::string CONTENT_TYPE_BINARY;
    static const std::string CONTENT_TYPE_BMP;
    static const std::string CONTENT_TYPE_JPEG;
    static const std::string CONTENT_TYPE_GIF;
    static const std::string CONTENT_TYPE_MULTIPART;

    static const std::string REQUEST_METHOD_HEAD;
    static const std::string REQUEST_METHOD_GET;
    static const std::string REQUEST_METHOD_PUT;
    static const std::string REQUEST_METHOD_POST;
    static const std::string REQUEST_METHOD_DELETE;

    static const std::string RESPONSE_MESSAGE_OK;
    static const std::string RESPONSE_MESSAGE_CREATED;
    static const std::string RESPONSE_MESSAGE_NO_CONTENT;
    static const std::string RESPONSE_MESSAGE_FOUND;
    static const std::string RESPONSE_MESSAGE_UNAUTHORIZED;
    static const std::string RESPONSE_MESSAGE_FORBIDDEN;
    static const std::string RESPONSE_MESSAGE_NOT_FOUND;
    static const std::string RESPONSE_MESSAGE_METHOD_NOT_ALLOWED;
    static const std::string RESPONSE_MESSAGE_NOT_MODIFIED;
    static const std::string RESPONSE_MESSAGE_BAD_REQUEST;
    static const std::string RESPONSE_MESSAGE_SERVER_ERROR;
    static const std::string RESPONSE_MESSAGE_NOT_IMPLEMENTED;
    static const std::string RESPONSE_MESSAGE_CONTINUE;

    static constexpr uint32_t RESPONSE_CODE_OK = 200;
    static constexpr uint32_t RESPONSE_CODE_CREATED = 201;
    static constexpr uint32_t RESPONSE_CODE_NO_CONTENT = 204;
    static constexpr uint32_t RESPONSE_CODE_FOUND = 302;
    static constexpr uint32_t RESPONSE_CODE_UNAUTHORIZED = 401;
    static constexpr uint32_t RESPONSE_CODE_FORBIDDEN = 403;
    static constexpr uint32_t RESPONSE_CODE_NOT_FOUND = 404;
    static constexpr uint32_t RESPONSE_CODE_METHOD_NOT_ALLOWED = 405;
    static constexpr uint32_t RESPONSE_CODE_NOT_MODIFIED = 304;
    static constexpr uint32_t RESPONSE_CODE_BAD_REQUEST = 400;
    static constexpr uint32_t RESPONSE_CODE_SERVER_ERROR = 500;
    static constexpr uint32_t RESPONSE_CODE_NOT_IMPLEMENTED = 501;
    static constexpr uint32_t RESPONSE_CODE_CONTINUE = 100;
};

} // namespace http

#endif
