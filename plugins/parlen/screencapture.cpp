#include "plugins/parlen/screencapture.h"

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "base/logger.h"
#include "base/logtext.h"
#include "base/privatetemp.h"
#include "plugins/parlen/chelper.h"
#include "plugins/parlen/filekeys.h"
#include "plugins/parlen/pasteboard.h"
#include "plugins/parlen/plugin.h"

namespace {

const char kVersion[] = "1.0.1.34";
const char kImageFolderName[] = "com.halvane.parlenplugins";
const char kImageTemplate[] = "lgParlen_ck.XXXXXX.png";
constexpr int kImageSuffixLength = 4;  // ".png"

// The one capture of the process. Claimed by "DoCapture" on the main thread,
// holding the child while it runs, emptied by the capture thread.
class CaptureSlot {
public:
    // Test and claim in one step under the lock. When taken already,
    // `holder` tells what holds it (the child, or 0 before it started).
    bool tryClaim(uintptr_t& holder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_claimed) {
            holder = reinterpret_cast<uintptr_t>(m_process);
            return false;
        }
        m_claimed = true;
        return true;
    }
    void hold(QProcess* process)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_process = process;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_process = nullptr;
        m_claimed = false;
    }

private:
    std::mutex m_mutex;
    bool m_claimed = false;
    QProcess* m_process = nullptr;
};

CaptureSlot& g_captureProcess()
{
    // Never destroyed: a capture thread may still end while the process
    // exits.
    static auto* slot = new CaptureSlot;
    return *slot;
}

}  // namespace

std::string getPluginPath()
{
    std::string folder;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&getPluginPath), &info) && info.dli_fname) {
        // The browser may have loaded us through the link in its plug-in
        // folder: the program lies beside the real library, in the bundle.
        char resolved[PATH_MAX];
        folder = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
        const size_t slash = folder.rfind('/');
        if (slash != std::string::npos)
            folder.erase(slash + 1);
    }
    logger.Debug("getPluginPath [%s]\n", folder.c_str());
    return folder;
}

std::string temporaryImageFolder()
{
    // Another user must not be able to place or swap our image files: an
    // existing folder must be a real, private folder of this user.
    const std::string folder = platform::privateTempDir(kImageFolderName);
    if (folder.empty())
        logger.Error("temporary image folder [%s] cannot be made, or is no private folder of this "
                     "user (a link, another owner, or writable by others)\n",
                     kImageFolderName);
    return folder;
}

CScreenCapture::CScreenCapture(NPP npp)
    : ScriptablePluginObjectBase(npp)
{
    logger.Debug("[%x]CScreenCapture refCount[%d]\n", addressForLog(this), referenceCount);
    addMethod("DoCapture", this, &CScreenCapture::DoCapture);
    addMethod("SaveClipBoardBmpToFile", this, &CScreenCapture::SaveClipBoardBmpToFile);
    addProperty("Version", this, nullptr, &CScreenCapture::GetVersion);
    addProperty("OnCaptureFinished", this, &CScreenCapture::SetOnCaptureFinished, nullptr);
    addProperty("OnCaptureCanceled", this, &CScreenCapture::SetOnCaptureCanceled, nullptr);
    addProperty("IsClipBoardImage", this, nullptr, &CScreenCapture::GetIsClipBoardImage);
}

CScreenCapture::~CScreenCapture()
{
    logger.Debug("[%x]~CScreenCapture refCount[%d]\n", addressForLog(this), referenceCount);
    if (m_onCaptureFinished)
        NPN_ReleaseObject(m_onCaptureFinished);
    if (m_onCaptureCanceled)
        NPN_ReleaseObject(m_onCaptureCanceled);
}

NPObject* CScreenCapture::AllocateScriptablePluginObject(NPP npp, NPClass*)
{
    return new CScreenCapture(npp);
}

bool CScreenCapture::DoCapture(const NPVariant*, uint32_t, NPVariant* result)
{
    uintptr_t holder = 0;
    if (!g_captureProcess().tryClaim(holder)) {
        logger.Debug("[%x]DoCapture [%x]\n", addressForLog(this),
                     static_cast<unsigned>(holder));
        INT32_TO_NPVARIANT(0, *result);
        return true;
    }
    // The capture keeps this object until its result has been delivered,
    // so the page may drop it meanwhile.
    holdWhileBusy();
    try {
        std::thread capture(&CScreenCapture::runCapture, liveToken(), addressForLog(this));
        logger.Debug("[%x]DoCapture begin[%x]\n", addressForLog(this),
                     static_cast<unsigned>(std::hash<std::thread::id>()(capture.get_id())));
        capture.detach();
    } catch (const std::system_error& error) {
        logger.Error("[%x]DoCapture cannot start the capture thread: %s\n", addressForLog(this),
                     error.what());
        g_captureProcess().release();
        NPN_ReleaseObject(this);
        INT32_TO_NPVARIANT(0, *result);
        return true;
    }
    INT32_TO_NPVARIANT(1, *result);
    return true;
}

void CScreenCapture::runCapture(std::shared_ptr<LiveToken> token, unsigned logId)
{
    const QString program = QString::fromStdString(getPluginPath() + sAppScreend);
    bool finished = false;
    QByteArray output;
    QByteArray errors;
    {
        auto process = std::make_unique<QProcess>();
        g_captureProcess().hold(process.get());
        process->start(program, QStringList{QStringLiteral("-pluginmode"), QStringLiteral("capture")},
                       QIODevice::ReadWrite);
        // The user takes as long as they like.
        finished = process->waitForFinished(-1) && process->exitStatus() == QProcess::NormalExit;
        errors = process->readAllStandardError();
        output = process->readAllStandardOutput();
        if (!finished && errors.isEmpty())
            errors = process->errorString().toUtf8();
        g_captureProcess().hold(nullptr);
    }
    logger.Info("[%x]DoCapture ret: %d, err:[%s], std:[%s]\n", logId, finished ? 1 : 0,
                logText(errors.toStdString()).c_str(), logText(output.toStdString()).c_str());

    // Free before the page hears of it: the page may start the next capture
    // from inside its callback.
    g_captureProcess().release();
    const bool saved = finished && output == "true";
    const std::string text = output.toStdString();
    if (!token->with([&](ScriptablePluginObjectBase& object) {
            static_cast<CScreenCapture&>(object).fireResult(saved, text);
        }))
        logger.Debug("[%x]capture object has gone, result dropped\n", logId);
}

// Capture thread, with the object kept alive by its token.
void CScreenCapture::fireResult(bool saved, const std::string& output)
{
    asyncFireFinalEvent(saved ? &m_onCaptureFinished : &m_onCaptureCanceled,
                        {EventValue::string(output)});
}

bool CScreenCapture::SaveClipBoardBmpToFile(const NPVariant*, uint32_t, NPVariant* result)
{
    logger.Debug("[%x]SaveClipBoardBmpToFile\n", addressForLog(this));
    std::string key;
    const std::string folder = temporaryImageFolder();
    if (!folder.empty()) {
        const std::string path =
            platform::createTempFile(folder + "/" + kImageTemplate, kImageSuffixLength);
        if (path.empty()) {
            logger.Error("[%x]SaveClipBoardBmpToFile cannot create a file in [%s]: %s\n",
                         addressForLog(this), folder.c_str(), std::strerror(errno));
        } else {
            std::string png;
            if (pasteboardCopyPNG(png) && saveToPng(png, path)) {
                key = markFileWatching(path);
                logger.Debug("[%x]SaveClipBoardBmpToFile markfile[%s]\n", addressForLog(this),
                             key.c_str());
            }
        }
    }
    CHelper::String_to_NPVariant(key, result);
    return true;
}

bool CScreenCapture::GetVersion(NPVariant* result)
{
    logger.Debug("[%x]ScreenCapture::GetVersion\n", addressForLog(this));
    CHelper::String_to_NPVariant(kVersion, result);
    return true;
}

bool CScreenCapture::setCallback(NPObject** slot, const NPVariant* value, const char* name)
{
    if (!value || !CHelper::Check_NPVariant('o', *value)) {
        logger.Debug("[%x]Set%s invalid arg\n", addressForLog(this), name);
        return false;
    }
    NPObject* callback = NPN_RetainObject(value->value.objectValue);
    if (*slot)
        NPN_ReleaseObject(*slot);
    *slot = callback;
    logger.Debug("[%x]Set%s[%x]\n", addressForLog(this), name, addressForLog(*slot));
    return true;
}

bool CScreenCapture::SetOnCaptureFinished(const NPVariant* value)
{
    return setCallback(&m_onCaptureFinished, value, "OnCaptureFinished");
}

bool CScreenCapture::SetOnCaptureCanceled(const NPVariant* value)
{
    return setCallback(&m_onCaptureCanceled, value, "OnCaptureCanceled");
}

bool CScreenCapture::GetIsClipBoardImage(NPVariant* result)
{
    logger.Debug("[%x]IsClipBoardImage\n", addressForLog(this));
    INT32_TO_NPVARIANT(pasteboardContainsPNG() ? 1 : 0, *result);
    return true;
}
