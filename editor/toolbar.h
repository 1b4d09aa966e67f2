// The floating tool bar (tools, cancel, save; then widths or text size and
// the colours) and the size label of the capture area.
#ifndef VORLA_EDITOR_TOOLBAR_H
#define VORLA_EDITOR_TOOLBAR_H

#include "editor/items/graphicsitembase.h"

#include <QColor>
#include <QObject>
#include <QWidget>

#include <array>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class Setting;

class Toolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToolCount = 6;
    static constexpr int kColorCount = 6;
    static constexpr int kLineWidthCount = 3;
    static constexpr int kTextSizeCount = 7;
    static constexpr int kWidth = 246;
    static constexpr int kCollapsedHeight = 48;
    static constexpr int expandedHeight = 88;
    static constexpr int kGrowMs = 200;
    static constexpr int kSecondRowMs = 150;

    // `parent` is the capture window; its close and save requests take the
    // cancel and save buttons when it is a CaptureView.
    Toolbar(Setting* setting, QWidget* parent);

    // Back to the state of a new tool bar (hidden, collapsed, no tool, the
    // first colour, the middle width, size 20), for the next capture.
    void reset();

    void selectTool(int index, bool emitSignal);
    void selectColor(int index, bool emitSignal);
    void selectLineWidth(int index, bool emitSignal);
    void selectTextSize(int index, bool emitSignal);
    void setToolByMode(int mode);
    void setColorByValue(const QColor& color);
    void setLineWidthByValue(int width);
    void setTextSizeByValue(int size);

    Mode currentMode() const { return static_cast<Mode>(m_modes[m_nCurrentTool]); }
    QColor currentColor() const { return m_colors[m_nCurrentColor]; }
    int currentLineWidth() const { return m_lineWidths[m_nCurrentLineWidth]; }
    int currentTextSize() const { return m_textSizes[m_nCurrentTextSize]; }
    int currentToolIndex() const { return m_nCurrentTool; }
    int currentColorIndex() const { return m_nCurrentColor; }
    int currentLineWidthIndex() const { return m_nCurrentLineWidth; }
    int currentTextSizeIndex() const { return m_nCurrentTextSize; }
    bool expandDown() const { return m_bExpandDown; }
    void setExpandDown(bool down) { m_bExpandDown = down; }

    // The widgets, for the capture window and tests.
    QPushButton* toolButton(int index) const { return m_toolButtons[index]; }
    QPushButton* colorButton(int index) const { return m_colorButtons[index]; }
    QPushButton* lineWidthButton(int index) const { return m_lineWidthButtons[index]; }
    QPushButton* cancelButton() const { return m_pCancelButton; }
    QPushButton* saveButton() const { return m_pSaveButton; }
    QComboBox* textSizeCombo() const { return m_pTextSizeCombo; }
    QLabel* sizeCaption() const { return m_pSizeLabel; }
    QWidget* secondRow() const { return m_pLevel2; }

    static QString buttonStyleSheet(const QString& name, const QString& size);
    static QString colorStyleSheet(const QColor& color);

signals:
    void changeMode(Mode mode);
    void changeColor(QColor color);
    void changeLineWidth(int lineWidth);
    void changeTextSize(int fontSize);

public slots:
    void setTextStatus(Mode mode, const QColor& color, int textSize);
    void setLineStatus(Mode mode, const QColor& color, int width);
    void comboboxChange(int index);
    void showLevel2();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void createButtons();
    void createFirstRow();
    void createSecondRow();
    void expandToLevel2();
    QPushButton* imageButton(QWidget* parent, const QString& image, int x, int y);

    int m_nCurrentTool = 0;
    std::array<int, kToolCount> m_modes;
    std::array<QPushButton*, kToolCount> m_toolButtons{};
    QButtonGroup* m_toolGroup = nullptr;  // the three groups: a button's id is its index
    int m_nCurrentColor = 0;
    std::array<QColor, kColorCount> m_colors;
    std::array<QPushButton*, kColorCount> m_colorButtons{};
    QButtonGroup* m_colorGroup = nullptr;
    int m_nCurrentLineWidth = 1;
    std::array<int, kLineWidthCount> m_lineWidths;
    std::array<QPushButton*, kLineWidthCount> m_lineWidthButtons{};
    QButtonGroup* m_lineWidthGroup = nullptr;
    QLabel* m_pSizeLabel = nullptr;
    int m_nCurrentTextSize = 3;
    std::array<int, kTextSizeCount> m_textSizes;
    QComboBox* m_pTextSizeCombo = nullptr;
    QWidget* m_pLevel2 = nullptr;
    Setting* m_pSetting;
    bool m_bExpandDown = true;
    QPushButton* m_pCancelButton = nullptr;
    QPushButton* m_pSaveButton = nullptr;
    QTimer* m_pSecondRowTimer = nullptr;
};

// The size label: an icon and "W X H".
class InfoBar : public QWidget {
public:
    explicit InfoBar(QWidget* parent);
    void setSize(int width, int height);
    // Hidden, reading "0 X 0", as when new.
    void reset();
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_pSizeText;
};

// Stretches a background picture over a widget: corners unscaled, edges
// stretched, the middle rows taken unscaled from row 7 on.
void paintNineSlice(QPainter& painter, const QPixmap& image, const QSize& size, int side);

#endif
