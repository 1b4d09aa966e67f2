/*
 * Holds the user's preferences in memory between one read of QSettings at construction and a write
 * at destruction, with most setters writing at once as well. An update answer takes a second path:
 * parseUpdateResponse() turns the text into a record without touching a Setting, and
 * applyUpdateRecord() copies it into the fields and signals the listeners. hasShowUpdateVersion()
 * then combines that answer with the stored time of the last notice. The free functions supply
 * folders, the bundle's place, the language and the service host.
 */
#include "shell/setting.h"

#include "base/appdirs.h"
#include "base/logger.h"
#include "base/logtext.h"
#include "shell/shortcutrule.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <cstdlib>
#include <cstring>

const char* const kAppVersion = "1.0";
const char* const kBuildNumber = "1003";
const char* const kPluginVersion = "1.0.0.0";

namespace {

const char* const kDefaultHotkey = "Meta+Ctrl+A";
const char* const kDefaultUpdateHost = "update.halvane.com";

QString latin1(const std::map<std::string, std::string>& m, const char* key)
{
    auto it = m.find(key);
    return it == m.end() ? QString() : QString::fromLatin1(it->second.data(), int(it->second.size()));
}

QString utf8(const std::map<std::string, std::string>& m, const char* key)
{
    auto it = m.find(key);
    return it == m.end() ? QString() : QString::fromUtf8(it->second.data(), int(it->second.size()));
}

}  // namespace

UpdateRecord parseUpdateResponse(const std::string& body)
{
    UpdateRecord rec;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string line = body.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            rec.server[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    rec.version = latin1(rec.server, "info");
    rec.url = latin1(rec.server, "url");
    auto it = rec.server.find("interval");
    rec.interval = it == rec.server.end() ? 0 : std::atol(it->second.c_str());
    rec.content = utf8(rec.server, "content");
    rec.contentZhCN = utf8(rec.server, "content_zh_CN");
    return rec;
}

Setting::Setting(QObject* parent)
    : QObject(parent), m_alive(std::make_shared<Liveness>())
{
    m_alive->target = this;
    // These names decide which store a default-constructed QSettings opens, so they must be set
    // before load().
    QCoreApplication::setOrganizationName("halvane");
    QCoreApplication::setOrganizationDomain("halvane.com");
    QCoreApplication::setApplicationName("Halvane Screen Capture");
    load();
}

Setting::~Setting()
{
    {
        // Waits for a network thread that is just posting to this object; once target is null, no
        // later post is made. The inner scope releases the mutex before save(), so no thread waits
        // for the disk.
        std::lock_guard<std::mutex> lock(m_alive->mutex);
        m_alive->target = nullptr;
    }
    logger.Debug("~Setting\n");
    save();
}

void Setting::load()
{
    QSettings s;
    // The default goes in first and stays unless a stored text passes isAcceptedHotkeyText(). Part
    // of that test, the clash with standard shortcuts, works only once a QGuiApplication exists.
    m_hotkey = kDefaultHotkey;
    if (s.contains("hotkey")) {
        m_hotkey = s.value("hotkey").toString();
        if (m_hotkey.isEmpty()) {
            m_hotkey = kDefaultHotkey;
        } else if (!isAcceptedHotkeyText(m_hotkey)) {
            // A plain "a" would be taken from every program on the desktop.
            logger.Warming("Setting: the stored hot key [%s] is not one the shortcut field accepts; using %s\n",
                           logText(m_hotkey.toUtf8().toStdString()).c_str(), kDefaultHotkey);
            m_hotkey = kDefaultHotkey;
        }
    }
    m_autoSavePath = defaultSaveFolder();
    if (s.contains("autosavepath")) {
        m_autoSavePath = s.value("autosavepath").toString();
        if (m_autoSavePath.isEmpty())
            m_autoSavePath = defaultSaveFolder();
    }
    m_commentVersion = s.value("commentversion").toString();
    m_lastShowUpdateTime = s.value("showupdatetime", 0).toLongLong();
    m_bFirstRun = s.value("firstrunapp", true).toBool();
    m_bPlaySound = s.value("playsound", true).toBool();
    m_bAutoStart = s.value("autostart", true).toBool();
    m_bAutoUpdate = s.value("autoupdate", true).toBool();
    m_bSaveToClipboard = s.value("autosavetoclipboard", true).toBool();
    logger.Info("Setting[%d][%d][%d][%d][%d][%s][%s]\n", m_bFirstRun, m_bPlaySound, m_bAutoStart,
                m_bAutoUpdate, m_bSaveToClipboard, logText(m_hotkey.toUtf8().toStdString()).c_str(),
                logText(m_autoSavePath.toUtf8().toStdString()).c_str());
}

void Setting::save()
{
    QSettings s;
    s.setValue("hotkey", m_hotkey);
    s.setValue("autosavepath", m_autoSavePath);
    // The first tray run stores false; plug-in mode keeps a pending first run.
    s.setValue("firstrunapp", m_bFirstRun && !isService);
    s.setValue("playsound", m_bPlaySound);
    s.setValue("autostart", m_bAutoStart);
    s.setValue("autoupdate", m_bAutoUpdate);
    s.setValue("autosavetoclipboard", m_bSaveToClipboard);
    s.setValue("commentversion", m_commentVersion);
    s.setValue("showupdatetime", m_lastShowUpdateTime);
    s.sync();
}

void Setting::setPlaySound(bool checked)
{
    m_bPlaySound = checked;
    save();
}

// saveToFile is the new auto-start value itself; the preferences are written whether it is true or
// false.
void Setting::setAutoStart(bool saveToFile)
{
    m_bAutoStart = saveToFile;
    save();
}

void Setting::setAutoSavePath(const QString& dir)
{
    m_autoSavePath = dir;
    save();
}

void Setting::setStartCaptureHotKey(const QString& hotkey)
{
    if (hotkey == m_hotkey)
        return;
    // Emitted before the field changes, so a directly connected slot still reads the old key from
    // hotkey(). An equal key never gets here.
    emit HotkeyChange(m_hotkey, hotkey);
    m_hotkey = hotkey;
    save();
}

void Setting::setSaveToClipboard(bool bSaveToClipboard)
{
    m_bSaveToClipboard = bSaveToClipboard;  // written with the next save
}

void Setting::setAutoUpdate(bool bAutoUpdate)
{
    m_bAutoUpdate = bAutoUpdate;
    save();
}

void Setting::setAutoInstallPlugin(bool bAutoInstallPlugin)
{
    autoInstallPlugin = bAutoInstallPlugin;
}

void Setting::setLastShowUpdateVersion()
{
    m_lastShowUpdateTime = QDateTime::currentSecsSinceEpoch();
    save();
}

bool Setting::hasShowUpdateVersion() const
{
    if (m_url.isEmpty() || m_version.isEmpty())
        return false;
    if (!compareVersion(m_version, kAppVersion))
        return false;
    // m_interval counts seconds: with 3600 and a last notice at 10000, the answer is false at
    // 13600 and true from 13601.
    return QDateTime::currentSecsSinceEpoch() - m_lastShowUpdateTime > m_interval;
}

const QString& Setting::getUpdateContent() const
{
    return std::strcmp(getLocaleLanguage(), "zh_CN") == 0 ? m_contentZhCN : m_content;
}

void Setting::applyUpdateRecord(const UpdateRecord& record, quint64 check)
{
    m_server = record.server;
    // Only the version outlives an answer that lacks it. The address, interval and notes are
    // replaced even by empty values, so an answer without "url" makes hasShowUpdateVersion()
    // false.
    if (!record.version.isEmpty())
        m_version = record.version;
    m_url = record.url;
    m_interval = record.interval;
    m_content = record.content;
    m_contentZhCN = record.contentZhCN;
    // erase() returns 0 when stopIOService() has already taken this check out and announced it;
    // the fields above still get the late answer. checkUpdate() numbers from 1, so 0 is free to
    // mean a direct answer.
    if (check != 0 && m_unannounced.erase(check) == 0) {
        logger.Debug("update check %llu: answered after its time-out, not announced again\n",
                     static_cast<unsigned long long>(check));
        return;
    }
    emit updateServerCallback();
}

void Setting::keepHttp(std::shared_ptr<http::Http> http)
{
    m_http = std::move(http);
}

// ---- shell helpers ------------------------------------------------------

QString defaultSaveFolder()
{
    // Reads user-dirs.dirs; without an entry, home + "/Desktop".
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString getAppSupportDir()
{
    return QString::fromStdString(platform::appSupportDir());
}

QString getAppSupportSubDir(const QString& name)
{
    return QString::fromStdString(platform::appSupportSubDir(name.toStdString()));
}

QString getPluginFolder()
{
    return QString::fromStdString(platform::pluginFolder());
}

QString getAppLocation()
{
    // The bundle is the folder whose Contents/MacOS holds the executable.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QDir dir = QFileInfo(exe).dir();
    QString location;
    // cdUp() moves dir, so the order of the tests matters: from /opt/V.app/Contents/MacOS it
    // climbs to Contents, then to /opt/V.app. Any other layout leaves location empty.
    if (dir.dirName() == "MacOS" && dir.cdUp() && dir.dirName() == "Contents" && dir.cdUp())
        location = dir.absolutePath();
    if (location.toUtf8().size() >= 512)
        location.clear();
    logger.Debug("getAppLocation[%s]\n", location.toUtf8().constData());
    return location;
}

const char* getLocaleLanguage()
{
    // Shared by all calls, so the returned pointer stays valid; 8 bytes hold either five-character
    // code and its NUL.
    static char result[8];
    const QStringList langs = QLocale::system().uiLanguages();
    const QByteArray first = langs.isEmpty() ? QByteArray() : langs.first().toUtf8();
    // Only the prefix counts: "zh-Hant-TW" also gives "zh_CN", and an empty list gives "en_US".
    std::strcpy(result, first.startsWith("zh") ? "zh_CN" : "en_US");
    logger.Debug("getLocaleLanguage [%s, %s]\n", logText(first.toStdString(), 64).c_str(), result);
    return result;
}

bool isChineseLocale()
{
    return std::strcmp(getLocaleLanguage(), "zh_CN") == 0;
}

bool compareVersion(const QString& a, const QString& b)
{
    const QStringList pa = a.split('.');
    const QStringList pb = b.split('.');
    logger.Debug("compareVersion [%d,%d]\n", int(pa.size()), int(pb.size()));
    const int n = int(std::min(pa.size(), pb.size()));
    for (int i = 0; i < n; ++i) {
        // Fields compare as numbers, so "1.10" beats "1.9" because 10 > 9. toInt() gives 0 for a
        // field that is not wholly a number.
        const int x = pa[i].toInt(), y = pb[i].toInt();
        logger.Debug("compareVersion [%d,%d,%d]\n", x, y, x - y);
        if (x != y)
            return x > y;
    }
    return false;
}

std::string updateServiceHost()
{
    const char* host = std::getenv("VORLA_UPDATE_HOST");
    return host && *host ? host : kDefaultUpdateHost;
}
