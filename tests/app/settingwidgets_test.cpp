// The shortcut field and the save-folder box of the preferences, driven
// through Qt's own key, wheel and context-menu events.
#include "app/comboxselectdialog.h"
#include "app/keysequenceedit.h"
#include "shell/setting.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

// Polls `done` while delivering pending Qt events, so conditions that depend on focus changes or
// newly shown windows can come true. `done` runs many times, and the time limit is only looked at
// between event passes, so a wait can run slightly past `ms`.
bool waitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more instead of reporting the time-out, so a condition met during the last event
    // pass still counts as success.
    return done();
}

// The field in a dialog, as the preferences hold it, with another field
// to move the focus to.
class ShortcutField : public ::testing::Test {
protected:
    // Leaves every test with an active dialog, the keyboard in the shortcut field and Meta+Ctrl+A
    // stored. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&m_dialog);
        m_field = new KeySequenceEdit(&m_dialog);
        m_other = new QLineEdit(&m_dialog);
        layout->addWidget(m_field);
        layout->addWidget(m_other);
        m_field->setKeySequence(QKeySequence(QStringLiteral("Meta+Ctrl+A")));
        m_dialog.show();
        m_dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dialog));
        m_field->setFocus();
        ASSERT_TRUE(waitFor([this] { return m_field->hasFocus(); }));
        // Attached last, so nothing signalled during the setup is counted and each test starts
        // from zero.
        m_spy = std::make_unique<QSignalSpy>(m_field, &KeySequenceEdit::keySequenceChanged);
    }

    // Portable text keeps the expected strings independent of platform and language; the native
    // form is only compared with what the field displays.
    std::string stored() const { return m_field->keySequence().toString(QKeySequence::PortableText).toStdString(); }

    // Owns both fields as their parent. Members are destroyed in reverse order, so the spy goes
    // before the dialog and the field it watches.
    QDialog m_dialog;
    KeySequenceEdit* m_field = nullptr;
    QLineEdit* m_other = nullptr;
    std::unique_ptr<QSignalSpy> m_spy;
};

TEST_F(ShortcutField, IsBlankWhileFocusedAndShowsTheStoredShortcutAfterwards)
{
    // The setup left the focus in the field, so it must be blank even though a shortcut is stored.
    EXPECT_EQ(m_field->text(), "");
    m_other->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_other->hasFocus(); }));
    EXPECT_EQ(m_field->text(), "Meta+Ctrl+A");
}

struct KeyCase {
    // Names the row in failure messages through SCOPED_TRACE; it plays no part in the checks.
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* stored;  // nullptr: the press changes nothing
};

TEST_F(ShortcutField, RecordsOnlyCombinationsTheHotKeyManagerCanBind)
{
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    // The rows run in order on one field. Each accepted row replaces the stored shortcut, so every
    // refused row, from the plain key on, must leave Shift+Space in place.
    const KeyCase cases[] = {
        {"Ctrl+Shift+F2", Qt::Key_F2, ctrl | shift, "Ctrl+Shift+F2"},
        {"Ctrl+Alt+K", Qt::Key_K, ctrl | Qt::AltModifier, "Ctrl+Alt+K"},
        {"Super+Ctrl+7", Qt::Key_7, ctrl | Qt::MetaModifier, "Meta+Ctrl+7"},
        {"Shift+Space", Qt::Key_Space, shift, "Shift+Space"},
        {"a plain key", Qt::Key_A, Qt::NoModifier, nullptr},
        {"Ctrl+Escape", Qt::Key_Escape, ctrl, nullptr},
        {"a lone modifier", Qt::Key_Shift, ctrl | shift, nullptr},
        {"Ctrl+; (no letter or digit last)", Qt::Key_Semicolon, ctrl, nullptr},
        {"Ctrl+C (Copy)", Qt::Key_C, ctrl, nullptr},
        {"Ctrl+S (Save)", Qt::Key_S, ctrl, nullptr},
        {"Ctrl+Z (Undo)", Qt::Key_Z, ctrl, nullptr},
        // Texts the hot-key manager would read differently or not at all.
        {"Ctrl+Return", Qt::Key_Return, ctrl, nullptr},
        {"Ctrl+F16", Qt::Key_F16, ctrl, nullptr},
        {"Ctrl+Home", Qt::Key_Home, ctrl, nullptr},
        {"Ctrl+E acute", Qt::Key_Eacute, ctrl, nullptr},
        {"Ctrl+keypad Enter", Qt::Key_Enter, ctrl | Qt::KeypadModifier, nullptr},
        {"Ctrl+keypad 1", Qt::Key_1, ctrl | Qt::KeypadModifier, nullptr},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = stored();
        m_spy->clear();
        // An accepted press leaves its shortcut displayed. Emptying the text first lets the
        // refused branch prove that the key was not typed either: a plain A that reached ordinary
        // line editing would leave a letter here.
        m_field->setText(QString());
        QTest::keyClick(m_field, Qt::Key(c.key), c.modifiers);
        if (c.stored) {
            EXPECT_EQ(stored(), c.stored);
            EXPECT_EQ(m_field->text(), m_field->keySequence().toString(QKeySequence::NativeText));
            // Must be an ASSERT, because the next line reads the first recorded signal, which does
            // not exist when the count is 0.
            ASSERT_EQ(m_spy->count(), 1);
            EXPECT_EQ(m_spy->at(0).at(0).value<QKeySequence>(), m_field->keySequence());
        } else {
            EXPECT_EQ(stored(), before);
            EXPECT_EQ(m_field->text(), "") << "the ignored press was typed";
            EXPECT_EQ(m_spy->count(), 0);
        }
    }
}

TEST_F(ShortcutField, RecordingTheStoredCombinationAgainStillAnnouncesIt)
{
    // The same combination the setup stored. The signal reports a completed recording, not a
    // difference in value, so one is expected although the stored text stays equal.
    QTest::keyClick(m_field, Qt::Key_A, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(stored(), "Meta+Ctrl+A");
    EXPECT_EQ(m_spy->count(), 1);
}

TEST_F(ShortcutField, BackspaceOrDeleteClearsItOnceAndAnEmptyFieldAnnouncesNothing)
{
    // The four clearing presses in this test use Shift, nothing, Ctrl and Ctrl, so a modifier held
    // with Backspace or Delete must neither prevent the clearing nor be recorded as a shortcut.
    QTest::keyClick(m_field, Qt::Key_Backspace, Qt::ShiftModifier);
    EXPECT_TRUE(m_field->keySequence().isEmpty());
    EXPECT_EQ(m_field->text(), "");
    ASSERT_EQ(m_spy->count(), 1);
    EXPECT_TRUE(m_spy->at(0).at(0).value<QKeySequence>().isEmpty());

    // The field is already empty, so neither press may add to the count of 1.
    QTest::keyClick(m_field, Qt::Key_Delete);
    QTest::keyClick(m_field, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(m_spy->count(), 1);

    m_field->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+K")));
    QTest::keyClick(m_field, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(m_field->keySequence().isEmpty());
    // One signal from the first clearing and one from this one. The setKeySequence() call in
    // between must add none, so setting the shortcut from code is silent.
    EXPECT_EQ(m_spy->count(), 2);
}

TEST_F(ShortcutField, EscapeInTheFieldDoesNotCloseTheDialogAndApplicationShortcutsWait)
{
    QAction global(&m_dialog);
    global.setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F2")));
    // Adding the action to the dialog makes its shortcut live for the whole window, including
    // while the shortcut field has the focus.
    m_dialog.addAction(&global);
    QSignalSpy fired(&global, &QAction::triggered);

    // QDialog closes on an Escape that its focused child leaves unhandled, so the field has to
    // consume the key.
    QTest::keyClick(m_field, Qt::Key_Escape);
    EXPECT_TRUE(m_dialog.isVisible());
    // QTest offers a key press to the shortcut system before delivering it. The action would
    // therefore win unless the field claims the combination first; the checks below want it
    // recorded and not fired.
    QTest::keyClick(m_field, Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fired.count(), 0) << "an application shortcut fired while the field records";
    EXPECT_EQ(stored(), "Ctrl+Shift+F2");

    // Elsewhere in the same dialog the shortcut does fire.
    m_other->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_other->hasFocus(); }));
    QTest::keyClick(m_other, Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fired.count(), 1);
    // The counterpart to the Escape above: from an ordinary line edit it does close the dialog. It
    // comes last because the dialog is hidden afterwards.
    QTest::keyClick(m_other, Qt::Key_Escape);
    EXPECT_FALSE(m_dialog.isVisible());
}

// Opens the field's context menu and hands it to `inspect` while it runs.
void runContextMenu(KeySequenceEdit* field, const std::function<void(QMenu*)>& inspect)
{
    bool inspected = false;
    // Scheduled before the event is sent, because the menu runs its own event loop and sendEvent()
    // returns only once it has closed. The timer fires inside that loop, and closing the menu
    // there lets the test go on.
    QTimer::singleShot(100, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu)
            inspect(menu);
        inspected = menu != nullptr;
        if (menu)
            menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(field, &event);
    // Without this check, a menu that never opened would let every expectation inside `inspect`
    // pass unrun.
    EXPECT_TRUE(inspected) << "no context menu ran";
}

TEST_F(ShortcutField, TheContextMenuStartsWithClearShortcutWhichIsEnabledOnlyWithAShortcut)
{
    // Away from the focus the field displays Meta+Ctrl+A, so the later check for empty text shows
    // that clearing updates the display. With the focus in the field it would be blank anyway.
    m_other->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_other->hasFocus(); }));
    runContextMenu(m_field, [](QMenu* menu) {
        const QList<QAction*> actions = menu->actions();
        // Leaves only this lambda when it fails; runContextMenu() still closes the menu.
        ASSERT_GE(actions.size(), 3);
        EXPECT_EQ(actions[0]->text(), "Clear Shortcut");
        EXPECT_TRUE(actions[0]->isEnabled());
        EXPECT_TRUE(actions[1]->isSeparator());
        for (QAction* a : actions) {
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
            // QMenu draws whatever follows a tab in an entry's text as its key hint, so an empty
            // shortcut() alone would not prove that no keys are shown.
            EXPECT_FALSE(a->text().contains('\t')) << a->text().toStdString();
        }
        actions[0]->trigger();
    });
    EXPECT_TRUE(m_field->keySequence().isEmpty());
    EXPECT_EQ(m_field->text(), "");
    EXPECT_EQ(m_spy->count(), 1);

    // The shortcut was cleared through the first menu, so a newly opened one must show the entry
    // disabled.
    runContextMenu(m_field, [](QMenu* menu) { EXPECT_FALSE(menu->actions().at(0)->isEnabled()); });
}

// The field says when it takes the keyboard to record and when it gives it
// up, so that the capture hot key can be released for it meanwhile: its own
// context menu borrows the keyboard without ending the recording.
TEST_F(ShortcutField, TellsWhenItRecordsAndWhenItStops)
{
    // Created after the setup gave the field the focus, so that first start of recording is not in
    // the list and the counts below begin at 0.
    QSignalSpy recording(m_field, &KeySequenceEdit::recordingChanged);
    // Gives -1 when nothing was announced yet, otherwise 0 for stopped and 1 for recording, so
    // silence is not mistaken for a stop.
    const auto last = [&] { return recording.isEmpty() ? -1 : int(recording.last().at(0).toBool()); };
    m_other->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_other->hasFocus(); }));
    EXPECT_EQ(recording.count(), 1);
    EXPECT_EQ(last(), 0);
    m_field->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_field->hasFocus(); }));
    EXPECT_EQ(recording.count(), 2);
    EXPECT_EQ(last(), 1);

    runContextMenu(m_field, [](QMenu*) {});
    // The result is ignored on purpose: this only allows up to half a second for the focus to come
    // back. What counts is the last announced state.
    waitFor([this] { return m_field->hasFocus(); }, 500);
    EXPECT_EQ(last(), 1) << "the context menu ended the recording";

    m_dialog.hide();
    EXPECT_EQ(last(), 0) << "a hidden field still records";
    m_dialog.show();
    m_dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dialog));
    m_field->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_field->hasFocus(); }));
    EXPECT_EQ(last(), 1);
    // Taken while the field records, so the deletion must add exactly one announcement, and that
    // one must say stopped.
    const int before = recording.count();
    delete m_field;
    // The dialog drops a deleted child by itself; resetting the pointer keeps the fixture from
    // holding a dangling one.
    m_field = nullptr;
    EXPECT_EQ(recording.count(), before + 1);
    EXPECT_EQ(last(), 0) << "a field that goes while recording never lets go";
}

TEST_F(ShortcutField, TheMenusOwnEditingChangesOnlyTheShownText)
{
    // With the focus elsewhere the field displays the stored shortcut, so pasting changes visible
    // text that differs from a recording. The check therefore looks only at how the text ends.
    m_other->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_other->hasFocus(); }));
    QApplication::clipboard()->setText(QStringLiteral("typed"));
    runContextMenu(m_field, [](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            // Menu texts carry an ampersand before the mnemonic letter, so "&Paste" has to be
            // stripped before comparing.
            if (a->text().remove('&') == "Paste")
                a->trigger();
        }
    });
    EXPECT_TRUE(m_field->text().endsWith("typed")) << m_field->text().toStdString();
    EXPECT_EQ(stored(), "Meta+Ctrl+A");
    EXPECT_EQ(m_spy->count(), 0);
    // One round of gaining and losing the focus must discard the pasted text and display the
    // stored shortcut again.
    m_field->setFocus();
    m_other->setFocus();
    ASSERT_TRUE(waitFor([this] { return m_other->hasFocus(); }));
    EXPECT_EQ(m_field->text(), "Meta+Ctrl+A");
}

// ---- the save-folder box ---------------------------------------------------

QString desktop() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }
QString pictures() { return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); }

// The entries as text, a separator as "---".
QStringList entries(const QComboBox& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i) {
        // QComboBox has no public query for separators; insertSeparator() marks its item with this
        // accessible description.
        const bool separator = box.itemData(i, Qt::AccessibleDescriptionRole).toString() ==
                               QLatin1String("separator");
        out << (separator ? QStringLiteral("---") : box.itemText(i));
    }
    return out;
}

class SaveFolderBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to precede the construction of Setting, so that no folder stored by an earlier test
        // is picked up.
        QSettings().clear();
        m_setting = std::make_unique<Setting>();
        m_custom = QDir::homePath() + "/My Shots";
        // The folder must really exist, since the folder dialog is later asked to accept it.
        ASSERT_TRUE(QDir().mkpath(m_custom));
    }

    std::unique_ptr<ComboxSelectDialog> makeBox(const QString& stored)
    {
        // The path is stored before the box is built, because the tests check the entries and the
        // selection the box has from the start.
        m_setting->setAutoSavePath(stored);
        auto box = std::make_unique<ComboxSelectDialog>(m_setting.get());
        box->show();
        return box;
    }

    // Reads through a separate QSettings object, so the tests see what was written to the settings
    // and not just what Setting holds in memory.
    QString storedFolder() const { return QSettings().value("autosavepath").toString(); }

    // The folder dialog that "other" opened.
    static QFileDialog* chooser(ComboxSelectDialog& box)
    {
        QFileDialog* dialog = nullptr;
        // The search is repeated on each poll, as the dialog may appear only after some events. A
        // null result means that no folder dialog was found within the default 3 seconds.
        waitFor([&] { return (dialog = box.findChild<QFileDialog*>()) && dialog->isVisible(); });
        return dialog;
    }

    std::unique_ptr<Setting> m_setting;
    QString m_custom;
};

TEST_F(SaveFolderBox, ListsTheStoredFolderFirstUnlessItIsOneOfTheFixedOnes)
{
    const QStringList fixed = {"Desktop", "Pictures", "Documents", "---", "other"};
    auto box = makeBox(desktop());
    EXPECT_EQ(entries(*box), fixed);
    EXPECT_EQ(box->currentIndex(), 0);

    box = makeBox(pictures());
    EXPECT_EQ(entries(*box), fixed);
    EXPECT_EQ(box->currentIndex(), 1);

    box = makeBox(m_custom);
    // A folder outside the fixed three adds itself and a separator in front, which moves each
    // fixed entry down by two.
    EXPECT_EQ(entries(*box), QStringList({"My Shots", "---"}) + fixed);
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(box->itemData(0).toString(), m_custom);

    box = makeBox(QString());
    // An empty stored path is treated like a custom folder: it gets a blank first entry, and none
    // of the fixed folders is selected in its place.
    EXPECT_EQ(entries(*box), QStringList({"", "---"}) + fixed);
    EXPECT_EQ(box->currentIndex(), 0);
}

TEST_F(SaveFolderBox, AFixedFolderChosenReplacesTheCustomOne)
{
    auto box = makeBox(m_custom);
    // Separators take an index too: 0 is My Shots, 1 the separator, 2 Desktop, 3 Pictures. Once
    // the custom entry and its separator are gone, the same folder sits at index 1, as checked
    // below.
    box->setCurrentIndex(3);  // Pictures
    EXPECT_EQ(m_setting->autoSavePath(), pictures());
    EXPECT_EQ(storedFolder(), pictures());
    EXPECT_EQ(entries(*box), QStringList({"Desktop", "Pictures", "Documents", "---", "other"}));
    EXPECT_EQ(box->currentIndex(), 1);
}

TEST_F(SaveFolderBox, OtherAsksForAFolderStoresTheChoiceAndListsItFirst)
{
    auto box = makeBox(desktop());
    // "other" is the last entry whether or not a custom folder is listed, so counting from the end
    // works for both layouts.
    box->setCurrentIndex(box->count() - 1);
    QFileDialog* dialog = chooser(*box);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(box->currentText(), "other") << "the box shows other until the dialog ends";
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(m_custom);
    // accept() is protected in QFileDialog but is a slot, so it can be called by name. The call
    // runs directly in this thread, and the results can be checked without waiting.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_EQ(storedFolder(), m_custom);
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(box->currentText(), "My Shots");
}

TEST_F(SaveFolderBox, CancellingTheFolderDialogShowsTheStoredFolderAgain)
{
    auto box = makeBox(m_custom);
    box->setCurrentIndex(box->count() - 1);
    QFileDialog* dialog = chooser(*box);
    ASSERT_NE(dialog, nullptr);
    // Choosing "other" already moved the selection, so a cancelled dialog has to move it back to
    // the folder still stored.
    dialog->reject();
    EXPECT_EQ(storedFolder(), m_custom);
    EXPECT_EQ(box->currentText(), "My Shots");
}

TEST_F(SaveFolderBox, AFileIsNeverStoredAsTheSaveFolder)
{
    const QString file = QDir::homePath() + "/notes.txt";
    QFile f(file);
    // The file is really created, so a refusal below is due to its being a file and not to a
    // missing path.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    auto box = makeBox(m_custom);
    box->setCurrentIndex(box->count() - 1);
    QFileDialog* dialog = chooser(*box);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(file);
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_TRUE(dialog->isVisible()) << "the folder dialog took a file";
    EXPECT_EQ(storedFolder(), m_custom);

    // A file delivered all the same keeps the folder that was stored.
    box->selectedPath(file);
    // The direct call to selectedPath() bypasses the dialog's own refusal, so this checks that the
    // box itself rejects a path that is not a folder.
    EXPECT_EQ(storedFolder(), m_custom);
    EXPECT_EQ(box->currentText(), "My Shots");
    dialog->reject();
}

TEST_F(SaveFolderBox, TheMouseWheelChangesNothing)
{
    auto box = makeBox(desktop());
    // An angle of -120 is one notch downwards, which a plain QComboBox normally answers by
    // stepping to the next entry. Starting at index 0 leaves room for that step, so an unchanged
    // index means the wheel was ignored.
    QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(box.get(), &wheel);
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(storedFolder(), desktop());
}

}  // namespace
