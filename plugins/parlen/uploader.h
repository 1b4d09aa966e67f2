// The page's uploader object. Made by the main object's "CreateUploader";
// the page owns it. A running transfer keeps it with a reference of its own
// until its final event, and reaches it from the network thread only through
// its LiveToken; when the instance ends, its transfers are stopped.
//
// The page sets the URL, headers and form items, starts a multipart POST
// and receives its errors, progress and response through "OnEvent"
// (uploader, kind, a, b, c), always on the browser's main thread. The
// transfer runs on the plug-in's network thread with its own copy of the
// form and of the header table, so later calls of the page never race it.
#ifndef VORLA_PARLEN_UPLOADER_H
#define VORLA_PARLEN_UPLOADER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/parlen/scriptable.h"

namespace http {
class Http;
struct Form;
}

class CUploader : public ScriptablePluginObjectBase {
public:
    explicit CUploader(NPP npp);
    ~CUploader() override;

    static NPObject* AllocateScriptablePluginObject(NPP npp, NPClass* aClass);

    // The last response of one Http, copied on the network thread when it
    // arrives and read on the main thread.
    class PublishedResponse {
    public:
        void publish(bool valid, uint32_t statusCode, std::string content);
        // False while no response has arrived.
        bool read(bool& valid, uint32_t& statusCode, std::string& content) const;

    private:
        mutable std::mutex m_mutex;
        bool m_present = false;
        bool m_valid = false;
        uint32_t m_statusCode = 0;
        std::string m_content;
    };

    // Methods.
    bool StartUpload(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool StopUpload(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool AddFormItem(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool ClearFormItems(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool AddHeader(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool ClearHeaders(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool GetFileSize(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool GetClipboardFiles(const NPVariant* args, uint32_t argc, NPVariant* result);
    bool SelectFiles(const NPVariant* args, uint32_t argc, NPVariant* result);

    // Properties.
    bool GetVersion(NPVariant* result);
    bool SetURL(const NPVariant* value);
    bool GetURL(NPVariant* result);
    bool GetResponseCode(NPVariant* result);
    bool GetResponse(NPVariant* result);
    bool SetOnEvent(const NPVariant* value);
    bool SetCodePage(const NPVariant* value);
    bool GetCodePage(NPVariant* result);
    bool SetBlockSize(const NPVariant* value);
    bool GetBlockSize(NPVariant* result);

    // The transfer's callback; network thread. It reaches the uploader
    // through `token` only; `logId` names it in log lines.
    static void HandleResponse(const std::shared_ptr<LiveToken>& token, unsigned logId,
                               const std::shared_ptr<http::Http>& http,
                               const std::shared_ptr<http::Form>& form,
                               const std::shared_ptr<PublishedResponse>& published, int kind, int a,
                               int b, int c);

protected:
    // The page is gone: every transfer of this uploader is stopped.
    void endWork() override;

private:
    void fire(int kind, int a, int b, int c);
    void newExchange();
    // The endpoint is set to one no connect reaches, so the next upload
    // fails with the connect error instead of going to an older server.
    void forgetEndpoint();

    NPObject* m_onEvent = nullptr;
    std::string m_url;
    int32_t m_blockSize = 0;
    int32_t m_codePage = 0;
    std::shared_ptr<http::Form> m_form;
    std::shared_ptr<http::Http> m_http;
    // The response of m_http as the main thread may read it.
    std::shared_ptr<PublishedResponse> m_published;
    // Mirrors "OnEvent has been set" for the network thread, which must not
    // read m_onEvent itself.
    std::atomic<bool> m_hasOnEvent{false};
    // Every Http a transfer was started on (ClearHeaders replaces m_http
    // while the old one may still run), for endWork. Main thread only.
    std::vector<std::weak_ptr<http::Http>> m_started;
};

#endif
