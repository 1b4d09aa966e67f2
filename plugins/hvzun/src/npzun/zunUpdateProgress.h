// Tells the service how many bytes of a file have been uploaded (event 7).
// A task of the plug-in object's pool: it waits there under its file key
// and is replaced, without an event, by a newer report for the same key
// that comes before it has started.
#ifndef NPZUN_ZUNUPDATEPROGRESS_H
#define NPZUN_ZUNUPDATEPROGRESS_H

#include "npzun/zunCgiExchange.h"
#include "npzun/zunObject.h"

#include <cstdint>
#include <memory>
#include <string>

class CZunUpdateProgress : public CZunTask, public CZunCgiExchange {
public:
    static const char kName[];
    static const char kCgiPath[];
    static const CZunCgiSteps kSteps;

    CZunUpdateProgress(uint32_t uin, const std::string& cookie, const std::string& sid,
                       const std::string& host, unsigned int port, const std::string& fileKey,
                       uint32_t uploadedSize, uint32_t fileSize);

    // The task for a report from the page, or null when the page's texts
    // cannot go into a request (CZunCgiExchange::AcceptsRequest).
    static std::unique_ptr<CZunUpdateProgress> Make(uint32_t uin, const std::string& cookie,
                                                    const std::string& sid, const std::string& host,
                                                    unsigned int port, const std::string& fileKey,
                                                    uint32_t uploadedSize, uint32_t fileSize);

    void Process() override;

protected:
    void UploadProgress();

    void OnCgiReply(const ReplyLines& lines) override;
    // The pool's stop (its end) ends the report's waits, without an event.
    bool CgiStopRequested() const override { return TaskStopRequested(); }
};

#endif
