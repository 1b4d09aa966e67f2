/*
 * Builds the capture window's floating tool bar and its small size label, and keeps the bar's
 * tool, colour, line width and text size choices. A click passes through one of the select
 * methods, which moves the pressed look to the new button and emits a signal on a change; the
 * set...ByValue and set...Status methods take the same path without signals, so the bar can mirror
 * a state without announcing it. The first tool chosen makes the bar grow, and a timer then
 * reveals the second row. One bar serves many captures, so reset() has to undo whatever a capture
 * can have changed.
 */
#include "editor/toolbar.h"

#include "base/logger.h"
#include "editor/captureview.h"
#include "shell/setting.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

// Slot 0 of the modes is MODE_NONE and means that no tool is chosen; it has no button.
// createButtons() comes last because it reads the setting and the tables filled here.
Toolbar::Toolbar(Setting* setting, QWidget* parent)
    : QWidget(parent),
      m_modes{MODE_NONE, MODE_RECT, MODE_ELLIPSE, MODE_ARROW, MODE_CURVE, MODE_TEXT},
      m_colors{QColor(255, 0, 0), QColor(255, 234, 0), QColor(85, 240, 0),
               QColor(0, 162, 255), QColor(84, 84, 84), QColor(255, 255, 255)},
      m_lineWidths{2, 4, 8},
      m_textSizes{14, 16, 18, 20, 22, 24, 26},
      m_pSetting(setting)
{
    // Hidden explicitly, since a child that was never hidden would appear together with its
    // parent.
    hide();
    resize(kWidth, kCollapsedHeight);
    m_pSecondRowTimer = new QTimer(this);
    m_pSecondRowTimer->setSingleShot(true);
    m_pSecondRowTimer->setInterval(kSecondRowMs);
    connect(m_pSecondRowTimer, &QTimer::timeout, this, &Toolbar::showLevel2);
    createButtons();
}

void Toolbar::reset()
{
    // A timer still running from the last capture would open the second row in the next one.
    m_pSecondRowTimer->stop();
    // A growth still under way would overwrite the collapsed size set below. The animation's
    // deletion is deferred, so the list being walked stays valid.
    for (auto* animation : findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly))
        animation->stop();  // deletes itself when stopped
    hide();
    // Slot 0 holds no button, so the pointer is tested before use.
    if (m_toolButtons[m_nCurrentTool])
        m_toolButtons[m_nCurrentTool]->setDown(false);
    // Back to no tool: expandToLevel2() grows the bar only from this state.
    m_nCurrentTool = 0;
    selectColor(0, false);
    // Index 1 is the width 4. No signal goes out, so a listener must start from the same defaults
    // by itself.
    selectLineWidth(1, false);
    // Index 3 is the size 20. Setting the combo box from code does not emit activated, so
    // comboboxChange() is not run.
    m_nCurrentTextSize = 3;
    m_pTextSizeCombo->setCurrentIndex(m_nCurrentTextSize);
    m_pSizeLabel->hide();
    m_pTextSizeCombo->hide();
    // These only become visible with the row that holds them, which is hidden next.
    for (QPushButton* button : m_lineWidthButtons)
        button->show();
    m_pLevel2->hide();
    m_bExpandDown = true;
    resize(kWidth, kCollapsedHeight);
}

// The pressed look is a second picture whose name ends in _active: "ico_text" with "32" uses
// ico_text.png and ico_text_active.png at 32px. It shows whenever the button is down, by the mouse
// or by setDown().
QString Toolbar::buttonStyleSheet(const QString& name, const QString& size)
{
    return QStringLiteral(
               "QPushButton { background-image: url(:/Resources/%1.png); background-color:none; "
               "alignment:center; border:none; width:%2px; height:%2px;}"
               "QPushButton:pressed { background-image: url(:/Resources/%1_active.png); "
               "background-color:none;alignment:center; border:none;width:%2px; height:%2px; }")
        .arg(name, size);
}

// The border has the colour of the fill until the button is down, when it turns white; that ring
// marks the current colour.
QString Toolbar::colorStyleSheet(const QColor& color)
{
    const QString c = color.name();
    return QStringLiteral("QPushButton { background-color:") + c +
           QStringLiteral(";alignment:center;border:none; width:14px;height:14px; "
                          "border-style:solid; border-width:2px;opacity:200;border-color: ") +
           c + QStringLiteral("}        QPushButton { background-color:") + c +
           QStringLiteral(";alignment:center;border:none; width:14px;height:14px; "
                          "border-style:solid; border-width:2px;border-color: ") +
           c + QStringLiteral("}        QPushButton:pressed{ background-color:") + c +
           QStringLiteral(";alignment:center;border:none; width:14px;height:14px; "
                          "border-style:solid; border-width:2px; border-color:white;}    ");
}

// The button belongs to `parent` and sits at a fixed place in it. It refuses the focus, so that a
// click does not take the keyboard from the capture window.
QPushButton* Toolbar::imageButton(QWidget* parent, const QString& image, int x, int y)
{
    auto* button = new QPushButton(parent);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setGeometry(x, y, 32, 32);
    button->setStyleSheet(buttonStyleSheet(image, QStringLiteral("32")));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void Toolbar::createButtons()
{
    createFirstRow();
    createSecondRow();
}

void Toolbar::createFirstRow()
{
    auto* row = new QWidget(this);
    row->setGeometry(6, 4, 234, 32);
    static const char* const kToolImages[] = {nullptr, "ico_rectangle", "ico_ellipse", "ico_arrow",
                                              "ico_brush", "ico_text"};
    m_toolGroup = new QButtonGroup(this);
    // The group id is the tool's index in m_modes, so a click can go straight to selectTool().
    // Tool 1 sits at x 0 and tool 5 at 128, ending at 160 where the separator begins.
    for (int i = 1; i < kToolCount; ++i) {
        m_toolButtons[i] = imageButton(row, QString::fromLatin1(kToolImages[i]), 32 * (i - 1), 0);
        m_toolGroup->addButton(m_toolButtons[i], i);
    }
    connect(m_toolGroup, &QButtonGroup::idClicked, this, [this](int id) { selectTool(id, true); });
    auto* split = new QLabel(row);
    split->setGeometry(160, 0, 10, 32);
    split->setPixmap(QPixmap(QStringLiteral(":/Resources/ico_split.png")));
    split->setStyleSheet(QStringLiteral("QLabel { background: transparent; border:none;}"));

    m_pCancelButton = imageButton(row, QStringLiteral("ico_cancel"), 170, 0);
    // This decides the icon only, and a null setting counts as not being a service; both icons
    // trigger the same action.
    const bool service = m_pSetting && m_pSetting->isService;
    m_pSaveButton = imageButton(row, service ? QStringLiteral("ico_save") : QStringLiteral("ico_done"),
                                202, 0);
    // Under a parent that is not a CaptureView these two buttons are left unconnected.
    if (auto* view = qobject_cast<CaptureView*>(parentWidget())) {
        connect(m_pCancelButton, &QPushButton::clicked, view, &CaptureView::close);
        connect(m_pSaveButton, &QPushButton::clicked, view, &CaptureView::prepareForSaveScreenshot);
    }
}

// The line width buttons and the text size controls share the left part of this row; selectTool()
// shows one set or the other. The colours stay for every tool.
void Toolbar::createSecondRow()
{
    m_pLevel2 = new QWidget(this);
    m_pLevel2->setGeometry(6, 42, 234, 32);
    m_pLevel2->hide();

    static const char* const kWidthImages[] = {"ico_stroke_s", "ico_stroke_m", "ico_stroke_l"};
    m_lineWidthGroup = new QButtonGroup(this);
    for (int i = 0; i < kLineWidthCount; ++i) {
        m_lineWidthButtons[i] = imageButton(m_pLevel2, QString::fromLatin1(kWidthImages[i]), 32 * i, 0);
        m_lineWidthGroup->addButton(m_lineWidthButtons[i], i);
    }
    connect(m_lineWidthGroup, &QButtonGroup::idClicked, this,
            [this](int id) { selectLineWidth(id, true); });
    // The pressed look is set by hand here: selectLineWidth() is not called, so nothing is emitted
    // while the bar is being built.
    m_lineWidthButtons[m_nCurrentLineWidth]->setDown(true);

    m_pSizeLabel = new QLabel(tr("size"), m_pLevel2);
    m_pSizeLabel->move(6, 8);
    m_pSizeLabel->setStyleSheet(QStringLiteral("QLabel {color:#bbbbbb;}"));
    m_pSizeLabel->setAlignment(Qt::AlignCenter);
    m_pSizeLabel->hide();

    m_pTextSizeCombo = new QComboBox(m_pLevel2);
    m_pTextSizeCombo->move(38, 4);
    // Entries follow the order of m_textSizes, so a combo index is also an index into that table.
    // They must exist before the current index is set.
    for (int size : m_textSizes)
        m_pTextSizeCombo->addItem(QString::number(size));
    m_pTextSizeCombo->setFocusPolicy(Qt::NoFocus);
    // As wide as its longest entry: sized to a minimum length of nothing,
    // the box would show no more than its arrow.
    m_pTextSizeCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_pTextSizeCombo->setCurrentIndex(m_nCurrentTextSize);
    m_pTextSizeCombo->hide();
    // activated fires for the user's choice only, which keeps changes made by code from coming
    // back as signals.
    connect(m_pTextSizeCombo, qOverload<int>(&QComboBox::activated), this, &Toolbar::comboboxChange);

    auto* split = new QLabel(m_pLevel2);
    split->move(97, 0);
    split->setPixmap(QPixmap(QStringLiteral(":/Resources/ico_split.png")));

    m_colorGroup = new QButtonGroup(this);
    for (int i = 0; i < kColorCount; ++i) {
        auto* button = new QPushButton(m_pLevel2);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The last colour, index 5, starts at 109 + 105 = 214 and ends at 230, just inside the
        // row's 234.
        button->setGeometry(109 + 21 * i, 8, 16, 16);
        button->setStyleSheet(colorStyleSheet(m_colors[i]));
        button->setFocusPolicy(Qt::NoFocus);
        m_colorButtons[i] = button;
        m_colorGroup->addButton(button, i);
    }
    connect(m_colorGroup, &QButtonGroup::idClicked, this, [this](int id) { selectColor(id, true); });
    m_colorButtons[m_nCurrentColor]->setDown(true);
}

// Shared by clicks and by setToolByMode(). An index out of range or the empty slot 0 changes
// nothing, so only reset() returns the bar to no tool.
void Toolbar::selectTool(int index, bool emitSignal)
{
    if (index < 0 || index >= kToolCount)
        return;
    const int mode = m_modes[index];
    if (mode == MODE_NONE)
        return;
    const bool text = mode == MODE_TEXT;
    m_pSizeLabel->setVisible(text);
    m_pTextSizeCombo->setVisible(text);
    for (QPushButton* button : m_lineWidthButtons)
        button->setVisible(!text);
    // Must run before m_nCurrentTool changes, because it takes index 0 as the sign that the bar
    // has not grown yet.
    expandToLevel2();
    if (index != m_nCurrentTool) {
        if (m_toolButtons[m_nCurrentTool])
            m_toolButtons[m_nCurrentTool]->setDown(false);
        m_nCurrentTool = index;
        if (emitSignal)
            emit changeMode(static_cast<Mode>(mode));
    }
    // Done even for the tool already chosen: a click leaves its button up, and the pressed look
    // has to be put back.
    m_toolButtons[m_nCurrentTool]->setDown(true);
}

// The signal carries the colour, not the index, and goes out only on a real change. Clicking the
// current colour again just restores its pressed look.
void Toolbar::selectColor(int index, bool emitSignal)
{
    if (index < 0 || index >= kColorCount)
        return;
    if (index != m_nCurrentColor) {
        m_colorButtons[m_nCurrentColor]->setDown(false);
        m_nCurrentColor = index;
        if (emitSignal)
            emit changeColor(m_colors[index]);
    }
    m_colorButtons[m_nCurrentColor]->setDown(true);
}

// Works as selectColor() does; index 2, for instance, emits the width 8.
void Toolbar::selectLineWidth(int index, bool emitSignal)
{
    if (index < 0 || index >= kLineWidthCount)
        return;
    if (index != m_nCurrentLineWidth) {
        m_lineWidthButtons[m_nCurrentLineWidth]->setDown(false);
        m_nCurrentLineWidth = index;
        if (emitSignal)
            emit changeLineWidth(m_lineWidths[index]);
    }
    m_lineWidthButtons[m_nCurrentLineWidth]->setDown(true);
}

// No button needs its pressed look restored here, so an unchanged index can return at once.
void Toolbar::selectTextSize(int index, bool emitSignal)
{
    if (index < 0 || index >= kTextSizeCount || index == m_nCurrentTextSize)
        return;
    m_nCurrentTextSize = index;
    m_pTextSizeCombo->setCurrentIndex(index);
    if (emitSignal)
        emit changeTextSize(m_textSizes[index]);
}

// A mode not in the table, or MODE_NONE, leaves the current tool as it is. Otherwise the bar may
// also grow, just as after a click.
void Toolbar::setToolByMode(int mode)
{
    for (int i = 0; i < kToolCount; ++i) {
        if (m_modes[i] == mode) {
            selectTool(i, false);
            return;
        }
    }
}

// The comparison includes the alpha value: a half-transparent red does not match the opaque red at
// index 0, and the selection then stays.
void Toolbar::setColorByValue(const QColor& color)
{
    for (int i = 0; i < kColorCount; ++i) {
        if (m_colors[i] == color) {
            selectColor(i, false);
            return;
        }
    }
}

// Exact match only: 4 selects index 1, while 5 keeps the previous width.
void Toolbar::setLineWidthByValue(int width)
{
    for (int i = 0; i < kLineWidthCount; ++i) {
        if (m_lineWidths[i] == width) {
            selectLineWidth(i, false);
            return;
        }
    }
}

void Toolbar::setTextSizeByValue(int size)
{
    for (int i = 0; i < kTextSizeCount; ++i) {
        if (m_textSizes[i] == size) {
            selectTextSize(i, false);
            return;
        }
    }
}

// Picking the same entry again emits no size change, but the focus is still handed back.
void Toolbar::comboboxChange(int index)
{
    logger.Debug("comboboxChange [%d]\n", index);
    selectTextSize(index, true);
    // The keyboard stays with the capture window, whose scene hands it to
    // the text being edited: typing after a size change goes on in the text.
    if (QWidget* window = parentWidget())
        window->setFocus(Qt::OtherFocusReason);
}

// Each part is applied on its own and silently; a value the bar does not offer leaves that part
// unchanged while the others still take effect.
void Toolbar::setLineStatus(Mode mode, const QColor& color, int width)
{
    logger.Debug("setLineStatus [%d][%s][%d]\n", int(mode), qPrintable(color.name()), width);
    setToolByMode(mode);
    setColorByValue(color);
    setLineWidthByValue(width);
}

void Toolbar::setTextStatus(Mode mode, const QColor& color, int textSize)
{
    logger.Debug("setTextStatus [%d][%s][%d]\n", int(mode), qPrintable(color.name()), textSize);
    setToolByMode(mode);
    setColorByValue(color);
    setTextSizeByValue(textSize);
}

// Grows the bar once per capture, on the first tool. The position and m_bExpandDown are read now,
// so both must be settled before a tool is selected.
void Toolbar::expandToLevel2()
{
    if (m_nCurrentTool != 0 || height() > expandedHeight - 1)
        return;
    // Made a direct child of the bar, which is how reset() finds and stops it.
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(kGrowMs);
    const QRect from(x(), y(), width(), kCollapsedHeight);
    // Growing upwards moves the top edge by 40: a bar at y 500 ends at y 460.
    const QRect to = m_bExpandDown ? QRect(x(), y(), width(), expandedHeight)
                                   : QRect(x(), y() - 40, width(), expandedHeight);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // The row appears when this timer fires; it does not wait for the animation to report its end.
    m_pSecondRowTimer->start();
}

void Toolbar::showLevel2()
{
    m_pLevel2->show();
}

// Stretches a picture to `size` without distorting its corners: these keep their pixels, the edges
// stretch along one direction and the centre along both. The top 7 and bottom 16 rows are fixed,
// and the caller gives the width of the sides. At 104 by 29 with sides of 8, the centre is 88 wide
// and 29 - 7 - 16 = 6 high.
void paintNineSlice(QPainter& painter, const QPixmap& image, const QSize& size, int side)
{
    const int W = size.width(), H = size.height();
    const int PW = image.width(), PH = image.height();
    const int top = 7, bottom = 16;
    const int h = H - top - bottom;
    painter.drawPixmap(QRect(0, 0, side, top), image, QRect(0, 0, side, top));
    painter.drawPixmap(QRect(W - side, 0, side, top), image, QRect(PW - side, 0, side, top));
    painter.drawPixmap(QRect(0, H - bottom, side, bottom), image, QRect(0, PH - bottom, side, bottom));
    painter.drawPixmap(QRect(W - side, H - bottom, side, bottom), image,
                       QRect(PW - side, PH - bottom, side, bottom));
    painter.drawPixmap(QRect(side, 0, W - 2 * side, top), image, QRect(side, 0, PW - 2 * side, top));
    painter.drawPixmap(QRect(side, H - bottom, W - 2 * side, bottom), image,
                       QRect(side, PH - bottom, PW - 2 * side, bottom));
    // At a height of 23 or less no middle band is left to draw.
    if (h > 0) {
        painter.drawPixmap(QRect(0, top, side, h), image, QRect(0, top, side, h));
        painter.drawPixmap(QRect(W - side, top, side, h), image, QRect(PW - side, top, side, h));
        painter.drawPixmap(QRect(side, top, W - 2 * side, h), image,
                           QRect(side, top, PW - 2 * side, h));
    }
}

void Toolbar::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before the base class handles the event. The current
        // size is used, so the background follows each step of the growth.
        QPainter painter(this);
        const QPixmap background(QStringLiteral(":/Resources/bg_toolbar.png"));
        paintNineSlice(painter, background, size(), 10);
    }
    QWidget::paintEvent(event);
}

// ---------------------------------------------------------------------------

InfoBar::InfoBar(QWidget* parent) : QWidget(parent)
{
    hide();
    auto* layout = new QHBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    // The larger bottom margin lifts the content slightly above the middle of the background.
    layout->setContentsMargins(12, 0, 12, 4);
    layout->setSpacing(0);
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(QStringLiteral(":/Resources/ico_region.png")));
    icon->setStyleSheet(QStringLiteral("QLabel {margin-top:0px;margin-right:3px;}"));
    layout->addWidget(icon);
    m_pSizeText = new QLabel(QStringLiteral("0 X 0"), this);
    m_pSizeText->setStyleSheet(QStringLiteral("QLabel {border:none; font-size:10px; color:black; }"));
    m_pSizeText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_pSizeText);
    resize(104, 29);
}

// Clears the numbers too, so the next capture does not begin with the last area's size.
void InfoBar::reset()
{
    hide();
    setSize(0, 0);
}

// Changes the text only, not the widget's own size: 640 and 480 give "640 X 480".
void InfoBar::setSize(int width, int height)
{
    m_pSizeText->setText(QStringLiteral("%1 X %2").arg(width).arg(height));
}

QString InfoBar::text() const
{
    return m_pSizeText->text();
}

void InfoBar::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        const QPixmap background(QStringLiteral(":/Resources/bg_info.png"));
        paintNineSlice(painter, background, size(), 8);
    }
    QWidget::paintEvent(event);
}
