/*
 * Takes a URL apart by cutting pieces off a working copy: the protocol from the front, the anchor
 * and then the query from the back, and the authority after "//", which parseAuthority divides
 * further. What remains is the path. The anchor must go before the query, so that a "?" behind "#"
 * stays in the anchor.
 */
#include "vx_url.h"

#include <cctype>
#include <cstdio>

namespace vx {

const std::string Url::PROTOCOL_HTTP = "http";
const std::string Url::PROTOCOL_FTP = "ftp";

Url::Url(const std::string& source)
{
    std::string text = source;

    const std::string::size_type colon = text.find(':');
    const std::string::size_type slash = text.find('/');
    // A colon behind the first slash belongs to the path, so "/a:b" has no protocol.
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        m_protocol = text.substr(0, colon);
        for (char& c : m_protocol)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        text.erase(0, colon + 1);
    }

    const std::string::size_type hash = text.find('#');
    if (hash != std::string::npos) {
        m_anchor = text.substr(hash + 1);
        text.erase(hash);
    }

    const std::string::size_type question = text.find('?');
    if (question != std::string::npos) {
        m_query = text.substr(question + 1);
        text.erase(question);
    }

    if (text.compare(0, 2, "//") == 0) {
        text.erase(0, 2);
        const std::string::size_type end = text.find('/');
        // Without a further slash end is npos: the whole rest is the authority, the erase empties
        // text and the path becomes "/".
        parseAuthority(text.substr(0, end));
        text.erase(0, end);
    }

    m_path = text.empty() ? "/" : text;
}

void Url::parseAuthority(std::string authority)
{
    const std::string::size_type at = authority.find('@');
    const std::string::size_type userColon = authority.find(':');
    if (at != std::string::npos && userColon != std::string::npos && userColon < at) {
        m_user = authority.substr(0, userColon);
        // For "u:p@h:81" userColon is 1 and at is 3, giving user "u", password "p" and "h:81" left
        // over.
        m_password = authority.substr(userColon + 1, at - userColon - 1);
        authority.erase(0, at + 1);
    }

    const std::string::size_type portColon = authority.rfind(':');
    if (portColon != std::string::npos && portColon + 1 < authority.size()) {
        unsigned int port = 0;
        if (std::sscanf(authority.c_str() + portColon + 1, "%u", &port) == 1) {
            m_port = static_cast<unsigned short>(port);
            authority.erase(portColon);
        }
    }
    m_host = authority;
}

} // namespace vx
