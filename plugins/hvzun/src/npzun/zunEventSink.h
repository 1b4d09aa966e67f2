// Event delivery of the page's upload object. Upload objects never reach
// the plug-in object itself: they report to its sink on their own threads;
// the sink copies each record and posts it to the main thread for the
// object's instance, where the page's "OnEvent" is called with a new event
// object. The plug-in object clears the sink's token when it shuts down,
// so an event posted before or after finds nothing to call.
//
// Progress is bounded: of the progress events (types 2 and 4) of one upload
// object at most one hand-off waits at a time, carrying the newest record;
// a newer progress record replaces the waiting one. Final events are always
// posted, after the waiting progress of their object.
//
// The sink is shared: an upload object that ends on its own after its
// release, or a report still running when the pool stopped, keeps it.
#ifndef NPZUN_ZUNEVENTSINK_H
#define NPZUN_ZUNEVENTSINK_H

#include "npzun/uploadEventParam.h"
#include "npzun/zunObject.h"
#include "plugins/npapi/instances.h"

#include <map>
#include <memory>
#include <mutex>

class CZunPluginObject;

class CZunEventSink : public CZunObserver {
public:
    using Token = npapi::LiveToken<CZunPluginObject>;

    // Main thread, by the plug-in object it reports to.
    CZunEventSink(CZunPluginObject* owner, npapi::InstanceRef instance);

    // Worker thread: copies the subject's record and posts it to the main
    // thread (or, for progress, puts it into the waiting hand-off); never
    // waits for the main thread.
    bool OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject) override;

    // Main thread: nothing reaches the owner any more.
    void Clear() { m_token->clear(); }
    // The owner's token, which no other object ever has (a tag for what
    // the owner opens).
    const void* Tag() const { return m_token.get(); }

private:
    // The newest progress record of one subject whose hand-off waits.
    struct Pending {
        std::shared_ptr<const uploadEventParam_t> record;
    };
    // The waiting progress hand-offs by subject; shared with the hand-offs.
    struct Progress {
        std::mutex lock;
        std::map<const void*, std::shared_ptr<Pending>> waiting;
    };

    void Post(std::shared_ptr<const uploadEventParam_t> record, const CZunObject* origin);
    void PostProgress(std::shared_ptr<Pending> slot, const void* subject, const CZunObject* origin);

    // Main thread: a posted event for its owner, when that still answers.
    static void DoOnSubjectUpdate(const std::shared_ptr<Token>& token,
                                  const uploadEventParam_t& record, const CZunObject* origin);

    const std::shared_ptr<Token> m_token;
    const std::shared_ptr<Progress> m_progress;
    const npapi::InstanceRef m_instance;
    const unsigned int m_ownerForLog;  // the owner's address, printed only
};

#endif
