// The about box's busy indicator: a label that turns a small picture by 10
// degrees every 25 ms while it is visible.
#ifndef VORLA_APP_GIFLABEL_H
#define VORLA_APP_GIFLABEL_H

#include <QImage>
#include <QLabel>

class GifLabel : public QLabel {
    Q_OBJECT
public:
    explicit GifLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    explicit GifLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

    int angle() const { return m_angle; }
    bool isRunning() const { return m_bRunning; }

    QSize sizeHint() const override;

public slots:
    void running();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void loadImage();

    QImage m_image;
    int m_angle = 0;
    bool m_bRunning = false;
    bool m_bStepPending = false;  // a timer step is on its way
};

#endif
