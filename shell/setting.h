// The main program's preferences and the update service's latest answer,
// plus the small path, locale and version helpers of the shell.
#ifndef VORLA_SHELL_SETTING_H
#define VORLA_SHELL_SETTING_H

#include <QObject>
#include <QString>

#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <string>

namespace http {
class Http;
struct Form;
}

// What one update response says, parsed off the GUI thread.
struct UpdateRecord {
    std::map<std::string, std::string> server;  // every key of the response
    QString version;                            // "info", Latin-1; empty: keep the held one
    QString url;                                // "url", Latin-1
    long interval = 0;                          // "interval", read like atol
    QString content;                            // "content", UTF-8
    QString contentZhCN;                        // "content_zh_CN", UTF-8
};

// Lines of key "=" value separated by LF; nothing is trimmed, a later key wins.
UpdateRecord parseUpdateResponse(const std::string& body);

class Setting : public QObject {
    Q_OBJECT
public:
    explicit Setting(QObject* parent = nullptr);
    ~Setting() override;

    bool isService = true;           // tray application (true) or plug-in mode
    bool autoInstallPlugin = true;   // wanted plug-ins; never stored

    const QString& hotkey() const { return m_hotkey; }
    const QString& autoSavePath() const { return m_autoSavePath; }
    bool isFirstRun() const { return m_bFirstRun; }
    bool saveToClipboard() const { return m_bSaveToClipboard; }
    bool playSound() const { return m_bPlaySound; }
    bool autoStart() const { return m_bAutoStart; }
    bool autoUpdate() const { return m_bAutoUpdate; }
    const QString& commentVersion() const { return m_commentVersion; }
    qint64 lastShowUpdateTime() const { return m_lastShowUpdateTime; }
    const QString& announcedVersion() const { return m_version; }
    const QString& downloadUrl() const { return m_url; }
    long updateInterval() const { return m_interval; }
    const QString& content() const { return m_content; }
    const QString& contentZhCN() const { return m_contentZhCN; }
    const std::map<std::string, std::string>& serverRecord() const { return m_server; }

    // Writes every preference now (also done by each saving setter and at
    // the end): for the session manager's commit request and the welcome's close.
    void save();

    void checkUpdate(bool force);
    bool hasShowUpdateVersion() const;
    const QString& getUpdateContent() const;

    // The update request's callback; runs on the network thread. `alive`
    // tells whether this Setting still exists when the answer comes;
    // `check` is the check the request belongs to.
    struct Liveness;
    static void HandleResponse(std::shared_ptr<Liveness> alive, std::shared_ptr<http::Http> http,
                               std::shared_ptr<http::Form> form, quint64 check, int kind, int a, int b, int c);

    // GUI thread: stores a parsed answer and announces it, unless it is
    // the answer of a check that has announced already (its time-out came
    // first). Check 0: an answer given directly, always announced.
    void applyUpdateRecord(const UpdateRecord& record, quint64 check = 0);
    // GUI thread: keeps the Http of the newest request.
    void keepHttp(std::shared_ptr<http::Http> http);
    std::shared_ptr<Liveness> liveness() const { return m_alive; }

signals:
    void HotkeyChange(const QString& oldHotkey, const QString& newHotkey);
    void updateServerCallback();

public slots:
    void setPlaySound(bool checked = false);
    void setAutoStart(bool saveToFile);
    void setAutoSavePath(const QString& dir);
    void setStartCaptureHotKey(const QString& hotkey);
    void setSaveToClipboard(bool bSaveToClipboard);
    void setAutoUpdate(bool bAutoUpdate);
    void setAutoInstallPlugin(bool bAutoInstallPlugin);
    void setLastShowUpdateVersion();

private slots:
    // The time-out of the check `check`.
    void stopIOService(quint64 check);

private:
    void load();

    QString m_version;
    QString m_url;
    bool m_bFirstRun = true;
    bool m_bSaveToClipboard = true;
    QString m_autoSavePath;
    QString m_hotkey;
    bool m_bPlaySound = true;
    bool m_bAutoStart = true;
    bool m_bAutoUpdate = true;
    QString m_commentVersion;
    qint64 m_lastShowUpdateTime = 0;
    long m_interval = 0;
    QString m_content;
    QString m_contentZhCN;
    std::map<std::string, std::string> m_server;
    std::shared_ptr<http::Http> m_http;
    std::shared_ptr<Liveness> m_alive;
    // Each check announces once, by its answer or its time-out, whichever
    // comes first: the checks sent and not yet announced.
    quint64 m_lastCheck = 0;
    std::set<quint64> m_unannounced;
};

// A Setting's token for threads that may outlive it: they post to the
// Setting only while holding the lock and while `target` is set.
struct Setting::Liveness {
    std::mutex mutex;
    Setting* target = nullptr;
};

// The application's version, its build number and the version of the
// plug-ins it carries.
extern const char* const kAppVersion;      // "1.0"
extern const char* const kBuildNumber;     // "1003"
extern const char* const kPluginVersion;   // "1.0.0.0"

// The default save folder: the desktop of the user's XDG folders
// (~/Desktop when none is configured). It may not exist yet.
QString defaultSaveFolder();

QString getAppSupportDir();
QString getAppSupportSubDir(const QString& name);
QString getPluginFolder();
QString getAppLocation();
const char* getLocaleLanguage();
bool isChineseLocale();
bool compareVersion(const QString& a, const QString& b);

// The update service's host: the program's constant, or VORLA_UPDATE_HOST.
std::string updateServiceHost();

#endif
