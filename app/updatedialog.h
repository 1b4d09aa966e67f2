// The modal prompt that offers a newer version with its release notes and
// opens the download page.
#ifndef VORLA_APP_UPDATEDIALOG_H
#define VORLA_APP_UPDATEDIALOG_H

#include <QDialog>

class NotesView;
class Setting;

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(Setting* setting, QWidget* parent = nullptr);

    // Records the time of this prompt, then runs it. True when the user
    // chose " Update "; false for Cancel, Escape or the close button.
    bool runModal();

    static constexpr int kWidth = 470;
    static constexpr int kHeight = 150;     // without notes, and at least
    static constexpr int kMaxHeight = 480;  // beyond it the notes scroll

private slots:
    void updateUrl();

private:
    void createBody();
    void fitToNotes();

    Setting* m_pSetting;
    NotesView* m_pNotes = nullptr;  // the release notes, when there are any
};

#endif
