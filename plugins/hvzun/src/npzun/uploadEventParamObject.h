// The event object: the scriptable object in which the page receives an
// event record, reading and changing its fields as properties. Main
// thread only.
#ifndef NPZUN_UPLOADEVENTPARAMOBJECT_H
#define NPZUN_UPLOADEVENTPARAMOBJECT_H

#include "vx/scriptable_object.h"
#include "npzun/uploadEventParam.h"

class CUploadEventParamObject : public vx::nspr::CScriptableObjectBase {
public:
    CUploadEventParamObject(NPP npp, NPClass* npClass);
    ~CUploadEventParamObject() override;

    bool HasMethod(NPIdentifier name) override;
    bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result) override;
    bool HasProperty(NPIdentifier name) override;
    bool GetProperty(NPIdentifier name, NPVariant* result) override;
    bool SetProperty(NPIdentifier name, const NPVariant* value) override;
    bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result) override;

    uploadEventParam_t& EventParam() { return m_eventParam; }

    // A new event object through NPN_CreateObject with this class record,
    // holding one reference for the caller; null when the browser gives
    // none.
    static CUploadEventParamObject* Create(NPP npp);

    static NPClass sCUploadEventParamObject_NPClass;

private:
    // Property and method slots, in the order the identifiers are made.
    enum Id {
        kEventType, kLocalID, kErrorCode, kStep, kProcessed, kFileSize, kOCPort,
        kPath, kMd5, kSHA, kSHA3, kOCServer, kSvrKey, kFileIndex, kTestx, kUserData,
        kClean, kIdCount
    };
    static void InitIDs();
    static int Find(NPIdentifier name);
    uint32_t GetNumber(int id) const;
    void SetNumber(int id, uint32_t bits);
    std::string* TextField(int id);

    uploadEventParam_t m_eventParam;

    static bool sHasInitIDs;
    static NPIdentifier sIDs[kIdCount];
};

NPObject* AllocateUploadEventParamObject(NPP npp, NPClass* npClass);

#endif
