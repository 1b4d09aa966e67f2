// The registration step: posts the user's identity, the file's path, size
// and digests to the service's "/cgi-bin/zunCreatefile" and reads back the
// upload server, its port, the server key and the file index (event 5).
#ifndef NPZUN_ZUNFILECREATE_H
#define NPZUN_ZUNFILECREATE_H

#include "npzun/zunCgiExchange.h"
#include "npzun/zunObject.h"

#include <cstdint>
#include <memory>
#include <string>

class CZunFileCreate : public CZunObject, public CZunCgiExchange {
public:
    static const char kName[];
    static const char kCgiPath[];
    static const CZunCgiSteps kSteps;
    // Step codes of this request beyond those of every CGI request.
    static constexpr uint32_t kStepFileInfo = 2;  // NSPR error; files over 4 GiB - 1 too
    static constexpr uint32_t kStepFormBuffer = 3;
    static constexpr uint32_t kStepFormLength = 4;

    CZunFileCreate(uint32_t uin, const std::string& cookie, const std::string& sid,
                   const std::string& host, unsigned int port, const std::string& path,
                   const std::string& md5, const std::string& sha, const std::string& sha3);

    // The object for a start from the page, or null when the page's texts
    // cannot go into a request (CZunCgiExchange::AcceptsRequest).
    static std::unique_ptr<CZunFileCreate> Make(uint32_t uin, const std::string& cookie,
                                                const std::string& sid, const std::string& host,
                                                unsigned int port, const std::string& path,
                                                const std::string& md5, const std::string& sha,
                                                const std::string& sha3);

protected:
    void Process() override;
    void RequestFile();

    void OnCgiReply(const ReplyLines& lines) override;
    bool CgiStopRequested() const override { return stopRequested(); }
};

#endif
