// Event delivery of the page's upload object. Upload objects never reach
// the plug-in object itself: they report to its sink on their own threads;
// the sink copies each record and posts it to the main thread for the
// object's instance, where the page's "OnEvent" is called with a new event
// object. The plug-in object clears the sink's token when it shuts down,
// so an event posted before or after finds nothing to call.
#ifndef NPZUN_ZUNEVENTSINK_H
#define NPZUN_ZUNEVENTSINK_H

#include "npzun/uploadEventParam.h"
#include "npzun/zunObject.h"
#include "plugins/npapi/instances.h"

#include <memory>

class CZunPluginObject;

class CZunEventSink : public CZunObserver {
public:
    using Token = npapi::LiveToken<CZunPluginObject>;

    // Main thread, by the plug-in object it reports to.
    CZunEventSink(CZunPluginObject* owner, npapi::InstanceRef instance);

    // Worker thread: copies the subject's record and posts it to the main
    // thread; never waits.
    bool OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject) override;

    // Main thread: nothing reaches the owner any more.
    void Clear() { m_token->clear(); }
    // The owner's token, which no other object ever has (a tag for what
    // the owner opens).
    const void* Tag() const { return m_token.get(); }

private:
    // Main thread: a posted event for its owner, when that still answers.
    static void DoOnSubjectUpdate(const std::shared_ptr<Token>& token,
                                  const uploadEventParam_t& record);

    const std::shared_ptr<Token> m_token;
    const npapi::InstanceRef m_instance;
    const unsigned int m_ownerForLog;  // the owner's address, printed only
};

#endif
