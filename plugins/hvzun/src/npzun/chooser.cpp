// The modeless chooser. The chooser program of the platform layer runs as a
// child while the browser goes on; a watcher thread waits for it and hands
// the answer to the main thread, where the callback runs. One chooser per
// process; closing it ends the child.
#include "npzun/chooser.h"

#include "npzun/zunlog.h"
#include "platform/plugin/filechooser.h"
#include "plugins/npapi/instances.h"
#include "plugins/npapi/npn.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace {

struct modelessDlg;

// The answer of one chooser on its way to the main thread. Made with the
// chooser, so the watcher never needs memory to report. The token tells a
// late answer of a closed chooser from the open one's.
struct ChooserAnswer {
    std::shared_ptr<npapi::LiveToken<modelessDlg>> chooser;
    std::string text;
};

// The open chooser: who asked, and the child with its watcher.
struct modelessDlg {
    ~modelessDlg()
    {
        token->clear();
        // Ends a child still running; the watcher then returns at once.
        process.cancel();
        if (watcher.joinable())
            watcher.join();
    }

    std::shared_ptr<npapi::LiveToken<modelessDlg>> token =
        std::make_shared<npapi::LiveToken<modelessDlg>>(this);
    SelectFilesCallback m_callback = nullptr;
    void* m_userData = nullptr;
    const void* owner = nullptr;
    platform::FileChooserProcess process;
    std::unique_ptr<ChooserAnswer> answer;  // handed to the watcher when it starts
    std::thread watcher;
};

std::unique_ptr<modelessDlg> gOpenFileDlg;

// Every path followed by CR LF; "" for a cancel or a failure.
std::string answerText(const platform::FileChoice& choice)
{
    std::string text;
    if (choice.outcome != platform::FileChoice::Outcome::Chosen)
        return text;
    for (const std::string& path : choice.paths)
        text += path + "\r\n";
    return text;
}

// Main thread: the answer of its chooser, unless that was closed meanwhile.
void deliverAnswer(void* data)
{
    std::unique_ptr<ChooserAnswer> answer(static_cast<ChooserAnswer*>(data));
    if (!answer || !gOpenFileDlg || answer->chooser->get() != gOpenFileDlg.get())
        return;
    // Cleared before the callback, which may open the next chooser.
    std::unique_ptr<modelessDlg> dlg = std::move(gOpenFileDlg);
    const SelectFilesCallback callback = dlg->m_callback;
    void* const context = dlg->m_userData;
    dlg.reset();  // joins the watcher, which has posted and returns
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG,
           ("modelessDlg::openPanelDidEnd(), answer bytes: %u\n",
            static_cast<unsigned>(answer->text.size())));
    callback(answer->text.c_str(), context);
}

// The watcher thread: waits for the child and posts its answer.
void watch(modelessDlg* dlg, ChooserAnswer* answer)
{
    const platform::FileChoice choice = dlg->process.wait();
    if (choice.outcome == platform::FileChoice::Outcome::Failed)
        PR_LOG(s_pluginlogm, PR_LOG_ERROR,
               ("modelessDlg, the chooser failed: %s\n", choice.error.c_str()));
    try {
        answer->text = answerText(choice);
    } catch (...) {
        answer->text.clear();  // no memory for the paths: answered as a cancel
    }
    NPN_PluginThreadAsyncCall_mac(deliverAnswer, answer);
}

// Opens the chooser for the callback; false when it cannot be opened.
bool openChooser(SelectFilesCallback callback, void* context, const void* owner)
{
    auto dlg = std::make_unique<modelessDlg>();
    dlg->m_callback = callback;
    dlg->m_userData = context;
    dlg->owner = owner;
    dlg->answer.reset(new ChooserAnswer{dlg->token, std::string()});
    std::string error;
    if (!dlg->process.start(std::string(), error)) {
        PR_LOG(s_pluginlogm, PR_LOG_ERROR, ("modelessDlg, no chooser: %s\n", error.c_str()));
        return false;
    }
    try {
        dlg->watcher = std::thread(watch, dlg.get(), dlg->answer.get());
    } catch (const std::system_error&) {
        PR_LOG(s_pluginlogm, PR_LOG_ERROR, ("modelessDlg, no watcher thread\n"));
        return false;  // the child is ended with dlg
    }
    dlg->answer.release();  // the watcher posts it; deliverAnswer frees it
    gOpenFileDlg = std::move(dlg);
    return true;
}

}  // namespace

void SelectFilesAsync_mac(bool, SelectFilesCallback callback, void* context, void* reserved)
{
    if (!callback)
        return;
    if (gOpenFileDlg) {
        PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("SelectFilesAsync_mac(), a chooser is open already\n"));
        callback("", context);
        return;
    }
    bool opened = false;
    try {
        opened = openChooser(callback, context, reserved);
    } catch (const std::bad_alloc&) {
        PR_LOG(s_pluginlogm, PR_LOG_ERROR, ("SelectFilesAsync_mac(), out of memory\n"));
    }
    // A chooser that cannot be shown answers as a cancelled one would.
    if (!opened)
        callback("", context);
}

void SelectFilesAsyncClose_mac()
{
    if (!gOpenFileDlg)
        return;
    std::unique_ptr<modelessDlg> dlg = std::move(gOpenFileDlg);
    const SelectFilesCallback callback = dlg->m_callback;
    void* const context = dlg->m_userData;
    dlg.reset();  // ends the child and joins the watcher; its answer is dropped
    PR_LOG(s_pluginlogm, PR_LOG_DEBUG, ("modelessDlg::closeModelessOpenPanel()\n"));
    callback(nullptr, context);
}

void SelectFilesAsyncCloseOwn_mac(const void* owner)
{
    if (gOpenFileDlg && gOpenFileDlg->owner == owner)
        SelectFilesAsyncClose_mac();
}
