// Splits a request URL into protocol, user information, host, port, path,
// query and anchor. Accepts any text and fills what it finds.
#ifndef VX_URL_H
#define VX_URL_H

#include <string>

namespace vx {

class Url {
public:
    static const std::string PROTOCOL_HTTP;
    static const std::string PROTOCOL_FTP;

    Url() = default;
    explicit Url(const std::string& text);
    Url(const Url&) = default;
    Url& operator=(const Url&) = default;

    unsigned short port() const { return m_port; }
    const std::string& protocol() const { return m_protocol; }
    const std::string& host() const { return m_host; }
    const std::string& path() const { return m_path; }
    const std::string& query() const { return m_query; }
    const std::string& anchor() const { return m_anchor; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }

private:
    void parseAuthority(std::string authority);

    unsigned short m_port = 0;
    std::string m_protocol;
    std::string m_host;
    std::string m_path;
    std::string m_query;
    std::string m_anchor;
    std::string m_user;
    std::string m_password;
};

} // namespace vx

#endif
