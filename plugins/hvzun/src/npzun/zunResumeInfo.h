// Asks the service what it knows about a partly uploaded file: its server
// key, path, upload server and port, and SHA-1 (event 6). A release stops
// it at once, without an event, as it stops every step: a browser must
// not wait for a service's reply.
#ifndef NPZUN_ZUNRESUMEINFO_H
#define NPZUN_ZUNRESUMEINFO_H

#include "npzun/zunCgiExchange.h"
#include "npzun/zunObject.h"

#include <cstdint>
#include <memory>
#include <string>

class CZunResumeInfo : public CZunObject, public CZunCgiExchange {
public:
    // The service word in upper case: the plug-in object finds these
    // objects by this name.
    static const char kName[];
    static const char kCgiPath[];
    static const CZunCgiSteps kSteps;

    CZunResumeInfo(uint32_t uin, const std::string& cookie, const std::string& sid,
                   const std::string& host, unsigned int port, const std::string& fileKey);

    // The object for a start from the page, or null when the page's texts
    // cannot go into a request (CZunCgiExchange::AcceptsRequest).
    static std::unique_ptr<CZunResumeInfo> Make(uint32_t uin, const std::string& cookie,
                                                const std::string& sid, const std::string& host,
                                                unsigned int port, const std::string& fileKey);

protected:
    void Process() override;
    void UploadProgress();

    void OnCgiReply(const ReplyLines& lines) override;
    bool CgiStopRequested() const override { return stopRequested(); }
};

#endif
