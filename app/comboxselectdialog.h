// The save-folder box of the preferences: the stored folder, the Desktop,
// Pictures and Documents folders, and "other", which asks for a folder.
// The choice is stored the moment the user makes it.
#ifndef VORLA_APP_COMBOXSELECTDIALOG_H
#define VORLA_APP_COMBOXSELECTDIALOG_H

#include <QComboBox>

class Setting;

class ComboxSelectDialog : public QComboBox {
    Q_OBJECT
public:
    explicit ComboxSelectDialog(Setting* setting, QWidget* parent = nullptr);

public slots:
    void comboboxChange(int index);
    void selectedPath(const QString& path);
    void cancelSelect(int result);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void refreshItems();
    // Stores `folder` and rebuilds the entries without taking the index
    // changes of the rebuild for choices of the user.
    void storeFolder(const QString& folder);
    QString currentEntryFolder() const;

    Setting* m_pSetting;
    int m_currentIndex = 0;  // the entry that stands for the stored folder
    bool m_bBusy = false;
};

#endif
