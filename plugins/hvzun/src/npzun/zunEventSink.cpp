#include "npzun/zunEventSink.h"

#include "npzun/uploadEventParamObject.h"
#include "npzun/zunPluginObject.h"
#include "npzun/zunlog.h"
#include "plugins/npapi/npn.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool isProgress(uint32_t eventType)
{
    return eventType == ZUN_EVENT_SIGN_PROGRESS || eventType == ZUN_EVENT_UPLOAD_PROGRESS;
}

}  // namespace

CZunEventSink::CZunEventSink(CZunPluginObject* owner, npapi::InstanceRef instance)
    : m_token(std::make_shared<Token>(owner)),
      m_progress(std::make_shared<Progress>()),
      m_instance(instance),
      m_ownerForLog(ZunAddr(owner))
{
}

bool CZunEventSink::OnSubjectUpdate(const vx::ISubject<uploadEventParam_t>& subject)
{
    const uploadEventParam_t* state = subject.GetState();
    if (!state)
        return false;
    const unsigned int owner = m_ownerForLog;
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::OnSubjectUpdate(), begin! localid: %d, updateInfo: %x, "
            "event: %d\n",
            owner, static_cast<int>(state->LocalID), ZunAddr(state),
            static_cast<int>(state->EventType)));
    // An object of the list (not a pool task): its events count only while
    // it is still in the list when they arrive.
    const CZunObject* origin = dynamic_cast<const CZunObject*>(&subject);
    try {
        // The copy shares the user data's holder: no browser call here.
        auto record = std::make_shared<const uploadEventParam_t>(*state);
        std::shared_ptr<const uploadEventParam_t> replaced;  // goes outside the lock
        std::shared_ptr<Pending> slot;
        {
            std::lock_guard<std::mutex> hold(m_progress->lock);
            auto it = m_progress->waiting.find(&subject);
            if (isProgress(state->EventType)) {
                if (it != m_progress->waiting.end()) {
                    replaced = std::exchange(it->second->record, std::move(record));
                } else {
                    slot = std::make_shared<Pending>(Pending{std::move(record)});
                    m_progress->waiting[&subject] = slot;
                }
            } else if (it != m_progress->waiting.end()) {
                // The waiting hand-off still delivers its progress, before
                // this final event; later progress waits anew.
                m_progress->waiting.erase(it);
            }
        }
        if (slot)
            PostProgress(std::move(slot), &subject, origin);
        else if (record)
            Post(std::move(record), origin);
    } catch (const std::exception&) {
        PR_LOG(s_pluginlogm, PR_LOG_ERROR,
               ("[%x] CZunPluginObject::OnSubjectUpdate(), no memory, event %d dropped!\n", owner,
                static_cast<int>(state->EventType)));
        return false;
    }
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::OnSubjectUpdate(), end! localid: %d, updateInfo: %x, "
            "event: %d\n",
            owner, static_cast<int>(state->LocalID), ZunAddr(state),
            static_cast<int>(state->EventType)));
    return true;
}

void CZunEventSink::Post(std::shared_ptr<const uploadEventParam_t> record,
                         const CZunObject* origin)
{
    // Moved in, so the copy goes on the main thread with the post.
    npapi::post(m_instance, [token = m_token, record = std::move(record), origin]() {
        DoOnSubjectUpdate(token, *record, origin);
    });
}

void CZunEventSink::PostProgress(std::shared_ptr<Pending> slot, const void* subject,
                                 const CZunObject* origin)
{
    // Takes the newest record out of the slot; from then on the subject's
    // next progress waits in a new hand-off.
    auto take = [progress = m_progress, slot, subject]() {
        std::lock_guard<std::mutex> hold(progress->lock);
        auto it = progress->waiting.find(subject);
        if (it != progress->waiting.end() && it->second == slot)
            progress->waiting.erase(it);
        return std::move(slot->record);
    };
    npapi::post(
        m_instance,
        [token = m_token, take, origin]() {
            const std::shared_ptr<const uploadEventParam_t> record = take();
            if (record)
                DoOnSubjectUpdate(token, *record, origin);
        },
        [take]() { take(); });
}

void CZunEventSink::DoOnSubjectUpdate(const std::shared_ptr<Token>& token,
                                      const uploadEventParam_t& record, const CZunObject* origin)
{
    try {
        // Null once the plug-in object has shut down: the event is dropped.
        if (CZunPluginObject* object = token->get())
            object->DeliverEvent(record, origin);
    } catch (...) {
        PR_LOG(s_pluginlogm, PR_LOG_ERROR,
               ("CZunPluginObject::DoOnSubjectUpdate(), catch exception! event: %d\n",
                static_cast<int>(record.EventType)));
    }
}

void CZunPluginObject::DeliverEvent(const uploadEventParam_t& record, const CZunObject* origin)
{
    if (!m_pEventHandler) {
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
               ("[%x] CZunPluginObject::DoSubjectUpdate(), m_pEventHandler is NULL!\n",
                ZunAddr(this)));
        return;
    }
    if (!m_instance.live())
        return;
    // An object released since it sent this reports nothing more.
    if (origin && m_objectList.GetObjectByID(record.LocalID) != origin)
        return;
    CUploadEventParamObject* event = CUploadEventParamObject::Create(m_npp);
    if (!event) {
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
               ("[%x] CZunPluginObject::DoSubjectUpdate(), Get EventParamObject failed!\n",
                ZunAddr(this)));
        return;
    }
    m_lastEvent = record;
    event->EventParam() = m_lastEvent;
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::DoOnSubjectUpdate() pre! localid: %d, updateInfo: %x, event: "
            "%d, processed: %d, filesize: %d, step: %d, err: %d\n",
            ZunAddr(this), static_cast<int>(record.LocalID), ZunAddr(&record),
            static_cast<int>(record.EventType), static_cast<int>(record.uProcessed),
            static_cast<int>(record.uFileSize), static_cast<int>(record.Step),
            static_cast<int>(record.ErrorCode)));

    // The page's function may release this object, replace "OnEvent", or
    // even end the instance. This object, the function and the event are
    // held for the call; when the instance ends meanwhile, its shut-down
    // lets go of them while the instance still lives (or the browser's free
    // of this object forgets them), and the call says so here.
    const NPP npp = m_npp;
    const npapi::InstanceRef instance = m_instance;
    CallInFlight call{NPN_RetainObject(m_pEventHandler), event};
    NPN_RetainObject(this);
    m_calls.push_back(&call);
    NPVariant argument;
    OBJECT_TO_NPVARIANT(event, argument);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    NPN_InvokeDefault(npp, call.handler, &argument, 1, &result);
    // An object in the result may have gone with its instance.
    if (result.type != NPVariantType_Object || instance.live())
        NPN_ReleaseVariantValue(&result);
    if (call.released)
        return;  // this object may have gone: nothing of it is touched
    m_calls.erase(std::find(m_calls.begin(), m_calls.end(), &call));
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::DoOnSubjectUpdate(), post! localid: %d, updateInfo: %x, "
            "event: %d\n",
            ZunAddr(this), static_cast<int>(record.LocalID), ZunAddr(&record),
            static_cast<int>(record.EventType)));
    NPN_ReleaseObject(call.event);  // lives on only if the page kept it
    NPN_ReleaseObject(call.handler);
    NPN_ReleaseObject(this);  // last: it may end this object
}

void CZunPluginObject::LetGoOfCalls(bool release)
{
    std::vector<CallInFlight*> calls;
    calls.swap(m_calls);
    for (CallInFlight* call : calls) {
        call->released = true;
        // The handler is the page's; the event and this object are ours,
        // and only a live instance's browser still counts their references.
        if (m_instance.live())
            NPN_ReleaseObject(call->handler);
        if (release) {
            NPN_ReleaseObject(call->event);
            NPN_ReleaseObject(this);
        }
    }
}
