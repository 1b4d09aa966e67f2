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

    QKeySequence keySequence() const { return m_keySequence; }

signals:
    // After the user recorded a combination or cleared the field.
    void keySequenceChanged(const QKeySequence& sequence);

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

private:
    void key(QKeyEvent* event);
    void showContextMenu(const QPoint& globalPos);

    QKeySequence m_keySequence;
    bool m_bRestoreOnFocusOut = true;
};

#endif
