#include "npzun/zunEventSink.h"

#include "npzun/uploadEventParamObject.h"
#include "npzun/zunPluginObject.h"
#include "npzun/zunlog.h"
#include "plugins/npapi/npn.h"

CZunEventSink::CZunEventSink(CZunPluginObject* owner, npapi::InstanceRef instance)
    : m_token(std::make_shared<Token>(owner)), m_instance(instance), m_ownerForLog(ZunAddr(owner))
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
    try {
        // The copy shares the user data's holder: no browser call here.
        auto record = std::make_shared<const uploadEventParam_t>(*state);
        // Moved in, so the copy goes on the main thread with the post.
        npapi::post(m_instance, [token = m_token, record = std::move(record)]() {
            DoOnSubjectUpdate(token, *record);
        });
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

void CZunEventSink::DoOnSubjectUpdate(const std::shared_ptr<Token>& token,
                                      const uploadEventParam_t& record)
{
    try {
        // Null once the plug-in object has shut down: the event is dropped.
        if (CZunPluginObject* object = token->get())
            object->DeliverEvent(record);
    } catch (...) {
        PR_LOG(s_pluginlogm, PR_LOG_ERROR,
               ("CZunPluginObject::DoOnSubjectUpdate(), catch exception! event: %d\n",
                static_cast<int>(record.EventType)));
    }
}

void CZunPluginObject::DeliverEvent(const uploadEventParam_t& record)
{
    if (!m_pEventHandler) {
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
               ("[%x] CZunPluginObject::DoSubjectUpdate(), m_pEventHandler is NULL!\n",
                ZunAddr(this)));
        return;
    }
    if (!m_instance.live())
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
    // even end the instance: this object and the function are held for the
    // call, and the instance is asked for again before anything is touched.
    const NPP npp = m_npp;
    const npapi::InstanceRef instance = m_instance;
    NPObject* handler = NPN_RetainObject(m_pEventHandler);
    NPN_RetainObject(this);
    NPVariant argument;
    OBJECT_TO_NPVARIANT(event, argument);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    NPN_InvokeDefault(npp, handler, &argument, 1, &result);
    if (!instance.live())
        return;  // the browser may have freed the instance's objects with it
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("[%x] CZunPluginObject::DoOnSubjectUpdate(), post! localid: %d, updateInfo: %x, "
            "event: %d\n",
            ZunAddr(this), static_cast<int>(record.LocalID), ZunAddr(&record),
            static_cast<int>(record.EventType)));
    NPN_ReleaseVariantValue(&result);
    NPN_ReleaseObject(event);  // lives on only if the page kept it
    NPN_ReleaseObject(handler);
    NPN_ReleaseObject(this);  // last: it may end this object
}
