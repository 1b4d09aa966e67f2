/*
 * Writes and removes the desktop entry that starts a program at login. Adding encodes the
 * executable's path as an Exec value and saves it in the autostart folder; removing decodes the
 * Exec values found there and deletes the entries that run the given program. The encoder and the
 * decoder have to stay inverses of each other: if the escaping changes in one alone, removal no
 * longer recognises the entries that adding wrote. Callers get no result back; progress goes to
 * the log.
 */
#include "app/loginitem.h"

#include "base/appdirs.h"
#include "base/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>

namespace {

QString runningExecutable()
{
    // The result is empty when the program's file no longer exists, for example after it was
    // deleted while running; adding and removing then change nothing.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Backslash escapes inside a quoted Exec argument.
bool needsArgumentEscape(QChar c)
{
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

// Undoes the outer layer only, in one pass from left to right, so a backslash produced by one
// escape is never read as the start of the next: \\s gives \s, not a space.
QString unescapeStringValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        if (n == 's')
            out += ' ';
        else if (n == 'n')
            out += '\n';
        else if (n == 't')
            out += '\t';
        else if (n == 'r')
            out += '\r';
        else if (n == '\\')
            out += '\\';
        else
            out += QStringLiteral("\\") + n;  // not a string escape: the quoting's
    }
    return out;
}

// The Exec value of the [Desktop Entry] group of a desktop file.
QString readExecValue(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).remove('\n').remove('\r');
        if (line.startsWith('[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const int eq = line.indexOf('=');
        // The key has to match whole, so TryExec or Exec[de] is passed over, and the first match
        // wins.
        if (eq > 0 && line.left(eq).trimmed() == QStringLiteral("Exec"))
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

bool samePath(const QString& a, const QString& b)
{
    // Equal text is enough, so an entry still matches after its program was deleted. Otherwise
    // links are resolved on both sides, and a path that does not exist matches nothing.
    if (a == b)
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

}  // namespace

QString autostartFolder()
{
    // Only an absolute XDG_CONFIG_HOME counts.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls back to the default.
    QString base = config && config[0] == '/' ? QString::fromLocal8Bit(config)
                                              : QString::fromStdString(platform::homeDir()) +
                                                    QStringLiteral("/.config");
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    return base + QStringLiteral("/autostart");
}

QString desktopEntryExecValue(const QString& executable)
{
    // The argument is quoted; then the string escapes are applied over it.
    QString quoted = QStringLiteral("\"");
    for (QChar c : executable) {
        if (needsArgumentEscape(c))
            quoted += '\\';
        if (c == '%')
            quoted += '%';  // field codes: a literal % is %%
        quoted += c;
    }
    quoted += '"';
    // The path /opt/a$b is "/opt/a\$b" after the quoting and "/opt/a\\$b" after this pass; a
    // backslash in the path ends up as four.
    QString value;
    for (QChar c : quoted) {
        if (c == '\\')
            value += QStringLiteral("\\\\");
        else if (c == '\n')
            value += QStringLiteral("\\n");
        else if (c == '\t')
            value += QStringLiteral("\\t");
        else if (c == '\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

QString desktopEntryExecProgram(const QString& execValue)
{
    const QString exec = unescapeStringValue(execValue);
    QString program;
    int i = 0;
    while (i < exec.size() && exec[i] == ' ')
        ++i;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            // Only the characters the encoder escapes lose their backslash; before others it is
            // literal. The skip also keeps an escaped quote from ending the loop.
            if (exec[i] == '\\' && i + 1 < exec.size() && needsArgumentEscape(exec[i + 1]))
                ++i;
            program += exec[i];
        }
        if (i == exec.size())
            return QString();  // no closing quote
    } else {
        for (; i < exec.size() && exec[i] != ' '; ++i)
            program += exec[i];
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

void addAppAsLoginItem()
{
    addAppAsLoginItem(runningExecutable());
}

void addAppAsLoginItem(const QString& executable)
{
    logger.Debug("addAppAsLoginItem [%s]\n", executable.toUtf8().constData());
    if (executable.isEmpty())
        return;
    const QString folder = autostartFolder();
    logger.Debug("addAppAsLoginItem2\n");
    if (!QDir().mkpath(folder)) {
        logger.Debug("addAppAsLoginItem: cannot make [%s]\n", folder.toUtf8().constData());
        return;
    }
    logger.Debug("addAppAsLoginItem3\n");
    // QSaveFile puts the new content in place only at commit(), so a failed write leaves an
    // earlier entry untouched. The fixed name makes a repeated call replace the entry, not add a
    // second.
    QSaveFile file(folder + QStringLiteral("/Vorla.desktop"));
    if (file.open(QIODevice::WriteOnly)) {
        const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Vorla\n"
                                             "Exec=%1\nTerminal=false\n"
                                             "X-GNOME-Autostart-enabled=true\n")
                                  .arg(desktopEntryExecValue(executable));
        file.write(entry.toUtf8());
        logger.Debug("addAppAsLoginItem4\n");
        const bool written = file.commit();
        logger.Debug("addAppAsLoginItem5 [%d]\n", written ? 1 : 0);
    }
    logger.Debug("addAppAsLoginItem6\n");
}

void removeAppFromLoginItems()
{
    removeAppFromLoginItems(runningExecutable());
}

void removeAppFromLoginItems(const QString& executable)
{
    logger.Debug("removeAppFromLoginItems [%s]\n", executable.toUtf8().constData());
    if (executable.isEmpty())
        return;
    const QDir folder(autostartFolder());
    const QStringList entries =
        folder.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : entries) {
        const QString path = folder.filePath(name);
        // The program decides, not the file name: a renamed entry goes too. An entry without a
        // readable Exec yields an empty path, which cannot match because the executable is not
        // empty here.
        if (!samePath(desktopEntryExecProgram(readExecValue(path)), executable))
            continue;
        const bool removed = QFile::remove(path);
        logger.Debug("removeAppFromLoginItems: [%s] %s\n", path.toUtf8().constData(),
                     removed ? "removed" : "not removed");
    }
}
