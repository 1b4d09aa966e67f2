// The shortcut field of the preferences: records one key combination with at
// least one modifier and shows it in the platform's notation.
#ifndef VORLA_APP_KEYSEQUENCEEDIT_H
#define VORLA_APP_KEYSEQUENCEEDIT_H

#include <QKeySequence>
#include <QLineEdit>

class KeySequenceEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit KeySequenceEdit(QWidget* parent = nullptr);
    ~KeySequenceEdit() override;

    QKeySequence keySequence() const { return m_keySequence; }

signals:
    // After the user recorded a combination or cleared the field.
    void keySequenceChanged(const QKeySequence& sequence);
    // True when the field takes the keyboard to record a combination, false
    // when it gives it up (focus lost, hidden or gone): while it records, the
    // global capture hot key must not take the combination away from it.
    void recordingChanged(bool recording);

public slots:
    void setKeySequence(const QKeySequence& sequence);
    void slotClearShortcut();
    void setIsFocusout();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setRecording(bool recording);

    void key(QKeyEvent* event);
    void showContextMenu(const QPoint& globalPos);

    QKeySequence m_keySequence;
    bool m_bRestoreOnFocusOut = true;
    bool m_bRecording = false;
};

#endif
