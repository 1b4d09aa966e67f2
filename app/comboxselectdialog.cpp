/*
 * Offers save folders and writes a choice to the Setting at once. refreshItems() builds the
 * entries from the stored path, with each folder's path as item data, and notes in m_currentIndex
 * which entry stands for it. A choice goes through comboboxChange() to storeFolder(), which stores
 * the path and rebuilds the list. The last entry opens a folder dialog instead, whose result
 * arrives later in selectedPath() or cancelSelect().
 */
#include "app/comboxselectdialog.h"

#include "base/logger.h"
#include "base/logtext.h"
#include "shell/setting.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWheelEvent>

namespace {

struct FixedFolder {
    QStandardPaths::StandardLocation location;
    const char* label;
};

// The user's own folders, from the XDG user folders (each falls back to
// the folder of that name in the home folder).
const FixedFolder kFixedFolders[] = {
    {QStandardPaths::DesktopLocation, QT_TRANSLATE_NOOP("ComboxSelectDialog", "Desktop")},
    {QStandardPaths::PicturesLocation, QT_TRANSLATE_NOOP("ComboxSelectDialog", "Pictures")},
    {QStandardPaths::DocumentsLocation, QT_TRANSLATE_NOOP("ComboxSelectDialog", "Documents")},
};

QString fixedFolderPath(const FixedFolder& folder)
{
    return QStandardPaths::writableLocation(folder.location);
}

// Separators at index 999 are appended.
constexpr int kAppend = 999;

}  // namespace

ComboxSelectDialog::ComboxSelectDialog(Setting* setting, QWidget* parent)
    : QComboBox(parent), m_pSetting(setting)
{
    setFocusPolicy(Qt::NoFocus);
    // Filled before the signal is connected, so building the list does not count as a choice.
    refreshItems();
    connect(this, &QComboBox::currentIndexChanged, this, &ComboxSelectDialog::comboboxChange);
}

void ComboxSelectDialog::refreshItems()
{
    clear();
    const QString stored = m_pSetting->autoSavePath();
    QFileIconProvider icons;

    // The stored folder gets an entry of its own only if it is none of the fixed ones; otherwise
    // it would be listed twice.
    QString custom = stored;
    for (const FixedFolder& folder : kFixedFolders) {
        if (stored == fixedFolderPath(folder))
            custom.clear();
    }
    int fixedStart = 0;
    if (!custom.isEmpty() || stored.isEmpty()) {
        // With nothing stored, QDir names the empty path ".", which is shown as a blank entry
        // instead.
        const QString name = QDir(custom).dirName();
        addItem(icons.icon(QFileInfo(custom)), name == QLatin1String(".") ? QString() : name, custom);
        m_currentIndex = 0;
        setCurrentIndex(0);
        insertSeparator(kAppend);
        // The separator counts as an entry: the custom folder is 0, the separator 1, so Pictures
        // (i = 1) gets index 2 + 1 = 3. Without a custom entry it gets 1.
        fixedStart = 2;
    }
    for (int i = 0; i < int(std::size(kFixedFolders)); ++i) {
        const QString path = fixedFolderPath(kFixedFolders[i]);
        addItem(icons.icon(QFileInfo(path)), tr(kFixedFolders[i].label), path);
        if (path == stored) {
            m_currentIndex = fixedStart + i;
            setCurrentIndex(m_currentIndex);
        }
    }
    insertSeparator(kAppend);
    addItem(tr("other"));
}

QString ComboxSelectDialog::currentEntryFolder() const
{
    return itemData(m_currentIndex).toString();
}

void ComboxSelectDialog::storeFolder(const QString& folder)
{
    // The rebuild emits currentIndexChanged. Without the flag, comboboxChange() would see index -1
    // with a count of 0 after clear(), take that for the last entry and open the folder dialog.
    m_bBusy = true;
    m_pSetting->setAutoSavePath(folder);
    refreshItems();
    m_bBusy = false;
}

void ComboxSelectDialog::comboboxChange(int index)
{
    if (m_bBusy)
        return;
    if (index == count() - 1) {
        auto* dialog = new QFileDialog(this, Qt::Sheet);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // Folders only: a file can never become the save folder.
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        connect(dialog, &QFileDialog::fileSelected, this, &ComboxSelectDialog::selectedPath);
        connect(dialog, &QFileDialog::finished, this, &ComboxSelectDialog::cancelSelect);
        connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
        // Returns at once. While the dialog is open the box shows "other", but m_currentIndex
        // still names the stored folder, so currentEntryFolder() can bring it back.
        dialog->show();
        logger.Debug("ComboxSelectDialog::comboboxChange [%d, %d]\n", index, count());
        return;
    }
    const QString folder = itemData(index).toString();
    logger.Debug("ComboxSelectDialog::comboboxChange [%d, %d, %s]\n", index, count(),
                 logText(folder.toUtf8().toStdString()).c_str());
    storeFolder(folder);
}

void ComboxSelectDialog::selectedPath(const QString& path)
{
    logger.Debug("ComboxSelectDialog::selectedPath [%s]\n", logText(path.toUtf8().toStdString()).c_str());
    QString folder = path;
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        logger.Debug("ComboxSelectDialog::selectedPath: not a folder, the save folder stays\n");
        folder.clear();
    }
    storeFolder(folder.isEmpty() ? currentEntryFolder() : folder);
}

void ComboxSelectDialog::cancelSelect(int result)
{
    logger.Debug("ComboxSelectDialog::selectedPath [%d]\n", result);
    if (result == QDialog::Rejected)
        storeFolder(currentEntryFolder());  // shows the stored folder instead of "other"
}

void ComboxSelectDialog::wheelEvent(QWheelEvent*)
{
    // The wheel neither changes the choice nor scrolls what lies behind.
}
