#include "editor/screenshot.h"

#include "base/logger.h"
#include "editor/diagramscene.h"
#include "editor/items/imageitem.h"
#include "platform/qt/clipboardkeeper.h"
#include "shell/bundle.h"
#include "shell/desktopglue.h"
#include "shell/setting.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kActivateDelayMs = 100;
constexpr int kSaveDelayMs = 100;
constexpr int kClipboardHandOverMs = 1000;

QRect desktopGeometry()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->virtualGeometry();
    return QRect();
}

// The window's background; the viewport takes it as its base, so the one
// picture is painted once, under the scene.
void setBackground(QWidget* widget, const QBrush& brush)
{
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Window, brush);
        palette.setBrush(group, QPalette::Base, brush);
    }
    widget->setPalette(palette);
}

// Plug-in mode exits right after the save, and an X11 selection dies with
// its owner: a detached xclip keeps the PNG. We wait briefly until it has
// taken the clipboard over, so that it is there when our caller reads it.
void keepClipboardAfterExit(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    if (!keepClipboardPng(png))
        return;
    QClipboard* clipboard = QApplication::clipboard();
    QElapsedTimer waited;
    waited.start();
    while (clipboard->ownsClipboard() && waited.elapsed() < kClipboardHandOverMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

QImage grabDesktop()
{
    const QRect desktop = desktopGeometry();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() == 1 && screens.front()->geometry() == desktop)
        return screens.front()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QImage image(desktop.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (QScreen* screen : screens) {
        const QPixmap shot = screen->grabWindow(0);
        painter.drawPixmap(screen->geometry().topLeft() - desktop.topLeft(), shot);
    }
    return image;
}

Screenshot::Screenshot(Setting* setting)
    : m_escShortcut(new QShortcut(QKeySequence(QStringLiteral("Esc")), this)),
      m_undoShortcut(new QShortcut(QKeySequence(QStringLiteral("Ctrl+Z")), this)),
      m_redoShortcut(new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")), this)),
      m_pSetting(setting),
      m_nWidth(desktopGeometry().width()),
      m_nHeight(desktopGeometry().height()),
      m_cursor(QPixmap(QStringLiteral(":/Resources/ico_cursor.png")), -1, -1),
      m_hooks(defaultHooks())
{
    for (QShortcut* shortcut : {m_escShortcut, m_undoShortcut, m_redoShortcut})
        shortcut->setContext(Qt::WindowShortcut);
    connect(m_escShortcut, &QShortcut::activated, this, &Screenshot::close);
    // Scene coordinates are screen coordinates: nothing may shift the scene.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::StrongFocus);
    platformCaptureWindowHook(this);
}

Screenshot::~Screenshot()
{
    releaseScene();
}

CaptureSaveHooks Screenshot::defaultHooks()
{
    CaptureSaveHooks hooks;
    hooks.chooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, tr("Save to:"), defaultSaveFolder(),
                                                 QFileDialog::ShowDirsOnly |
                                                     QFileDialog::DontResolveSymlinks);
    };
    hooks.toClipboard = [this](const QImage& image) {
        QApplication::clipboard()->setImage(image);
        if (m_pSetting && !m_pSetting->isService)
            keepClipboardAfterExit(image);
    };
    hooks.playSound = [this] { playSound(); };
    return hooks;
}

void Screenshot::playSound()
{
    if (!m_pSound) {
        m_pSound = new QSoundEffect(this);
        m_pSound->setSource(QUrl::fromLocalFile(getBundleResourcePath(QStringLiteral("camera.wav"))));
    }
    if (QMediaDevices::audioOutputs().isEmpty())
        logger.Info("Screenshot: no audio device, the camera sound is silent\n");
    // Never waited on: without an audio device it may never finish.
    m_pSound->play();
}

bool Screenshot::startCapture(int grabType)
{
    if (m_bCapturing)
        return false;
    ++m_captureSerial;
    m_bSavePending = false;
    QApplication::setOverrideCursor(m_cursor);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    m_bSaved = false;
    m_bCapturing = true;
    freezeDesktop();
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    // Unmanaged by a window manager: the place and the focus are ours to set.
    setGeometry(0, 0, m_nWidth, m_nHeight);
    showFullScreen();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    initScene(grabType);
    platformCaptureWindowHook(this);
    QTimer::singleShot(kActivateDelayMs, this, &Screenshot::activeWindow);
    runEventLoop();
    return true;
}

void Screenshot::freezeDesktop()
{
    m_frozenImage = grabDesktop();
    // Half-transparent black over the desktop, blended in one pass into an
    // opaque copy: painted without blending, and nothing under it is painted.
    QImage darkened = m_frozenImage.convertToFormat(QImage::Format_RGB32);
    {
        QPainter painter(&darkened);
        painter.fillRect(darkened.rect(), QColor(0, 0, 0, 128));
    }
    setBackground(this, QBrush(darkened));
}

void Screenshot::initScene(int grabType)
{
    releaseScene();
    m_pScene = new DiagramScene(this, grabType);
    m_undoShortcut->disconnect();
    m_redoShortcut->disconnect();
    connect(m_undoShortcut, &QShortcut::activated, m_pScene, &DiagramScene::undo);
    connect(m_redoShortcut, &QShortcut::activated, m_pScene, &DiagramScene::redo);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                   QPainter::SmoothPixmapTransform);
    m_pScene->setSceneRect(0, 0, m_nWidth, m_nHeight);
    setSceneRect(0, 0, m_nWidth, m_nHeight);
    setScene(m_pScene);
    const QRectF r = m_pScene->sceneRect();
    logger.Debug("Screenshot::initScene [%d,%d], [%f,%f,%f,%f]\n", m_nWidth, m_nHeight, r.x(), r.y(),
                 r.width(), r.height());
}

void Screenshot::runEventLoop()
{
    QEventLoop loop;
    m_pEventLoop = &loop;
    loop.exec();
    m_pEventLoop = nullptr;
}

void Screenshot::releaseScene()
{
    if (!m_pScene)
        return;
    setScene(nullptr);
    m_undoShortcut->disconnect();
    m_redoShortcut->disconnect();
    delete m_pScene;
    m_pScene = nullptr;
}

bool Screenshot::close()
{
    logger.Debug("Screenshot::close eventLoop[%p]\n", static_cast<void*>(m_pEventLoop));
    m_bCapturing = false;
    const bool result = QWidget::close();
    finishCapture();
    return result;
}

void Screenshot::finishCapture()
{
    m_bSavePending = false;
    releaseScene();
    setBackground(this, QBrush(Qt::transparent, Qt::SolidPattern));
    QApplication::restoreOverrideCursor();
    setCursor(Qt::ArrowCursor);
    if (m_pEventLoop)
        m_pEventLoop->exit(0);
}

void Screenshot::closeEvent(QCloseEvent* event)
{
    platformCaptureHook(false);
    if (m_pScene)
        m_pScene->reset();
    QGraphicsView::closeEvent(event);
    // Closed by another route than close() (the window manager, a key of
    // the desktop): the capture ends all the same, or no later one could start.
    if (m_bCapturing && event->isAccepted()) {
        logger.Debug("Screenshot::closeEvent ends the capture\n");
        m_bCapturing = false;
        finishCapture();
    }
}

void Screenshot::prepareForSaveScreenshot()
{
    if (!m_bCapturing || !m_pScene || m_bSavePending)
        return;
    if (!m_pScene->canSave())
        return;
    m_bSavePending = true;
    m_pScene->prepareItemsForSave();
    m_pScene->hidePanels();
    const unsigned serial = m_captureSerial;
    QTimer::singleShot(kSaveDelayMs, this, [this, serial] {
        if (serial != m_captureSerial || !m_bCapturing) {
            logger.Debug("Screenshot save timer of an ended capture ignored\n");
            return;
        }
        OnSaveScreenshot();
    });
}

QRectF Screenshot::areaSceneRect() const
{
    const CImageItem* area = m_pScene ? m_pScene->areaItem() : nullptr;
    if (!area)
        return QRectF();
    return area->rect().translated(area->scenePos());
}

QImage Screenshot::grabSelection() const
{
    const QRect r = areaSceneRect().toRect().intersected(QRect(0, 0, m_nWidth, m_nHeight));
    // The screen as it shows the window now; an area across screens is put
    // together from each screen's part.
    QImage image(r.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect part = r.intersected(screen->geometry());
        if (part.isEmpty())
            continue;
        const QPoint origin = screen->geometry().topLeft();
        const QPixmap shot = screen->grabWindow(0, part.x() - origin.x(), part.y() - origin.y(),
                                                part.width(), part.height());
        painter.drawPixmap(part.topLeft() - r.topLeft(), shot);
    }
    return image;
}

void Screenshot::OnSaveScreenshot()
{
    if (!m_bCapturing || !m_pScene || !m_pScene->canSave()) {
        logger.Debug("OnSaveScreenshot without a running capture\n");
        return;
    }
    const QImage image = grabSelection();
    setVisible(false);
    m_lastSave = saveCapture(image, *m_pSetting, CaptureFileNamer::process(), m_hooks,
                             QDate::currentDate());
    m_bSaved = true;
    close();
}

void Screenshot::activeWindow()
{
    if (!m_bCapturing)
        return;
    activateApplication();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void Screenshot::mousePressEvent(QMouseEvent* event)
{
    logger.Debug("Screenshot::mousePressEvent[%d]\n",
                 m_pScene && m_pScene->currentMode() == MODE_NONE ? 1 : 0);
    platformCaptureHook(true);
    QGraphicsView::mousePressEvent(event);
    logger.Debug("Screenshot::mousePressEvent end\n");
}

void Screenshot::mouseReleaseEvent(QMouseEvent* event)
{
    logger.Debug("Screenshot::mouseReleaseEvent\n");
    QGraphicsView::mouseReleaseEvent(event);
    if (m_pScene && m_pScene->hasSelectedArea() && (windowFlags() & Qt::WindowStaysOnTopHint)) {
        overrideWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
        QApplication::restoreOverrideCursor();
    }
}

void Screenshot::mouseDoubleClickEvent(QMouseEvent* event)
{
    logger.Debug("Screenshot::mouseDoubleClickEvent\n");
    if (m_pScene && m_pScene->hasSelectedArea()) {
        const QPointF at = event->globalPosition();
        QGraphicsItem* item = m_pScene->itemAt(at, QTransform());
        if (item && item->type() != ItemType::Text && areaSceneRect().contains(at))
            prepareForSaveScreenshot();
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void Screenshot::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    const QPoint local = event->position().toPoint();
    logger.Debug("Screenshot::mouseMoveEvent [%d,%d],[%d,%d]\n", global.x(), global.y(), local.x(),
                 local.y());
    QGraphicsView::mouseMoveEvent(event);
    logger.Debug("Screenshot::mouseMoveEvent end\n");
}

void Screenshot::paintEvent(QPaintEvent* event)
{
    const QRect r = event->rect();
    logger.Debug("Screenshot::paintEvent [%d,%d,%d,%d]\n", r.x(), r.y(), r.width(), r.height());
    QGraphicsView::paintEvent(event);
    logger.Debug("Screenshot::paintEvent end\n");
}

bool Screenshot::viewportEvent(QEvent* event)
{
    logger.Debug("Screenshot::viewportEvent [%d]\n", int(event->type()));
    const bool result = QGraphicsView::viewportEvent(event);
    logger.Debug("Screenshot::viewportEvent end\n");
    return result;
}

bool Screenshot::event(QEvent* event)
{
    logger.Debug("Screenshot::event [%d]\n", int(event->type()));
    const bool result = QGraphicsView::event(event);
    logger.Debug("Screenshot::event end\n");
    return result;
}

bool showCapturePrompt()
{
    auto* dialog = new QDialog(nullptr, Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    dialog->setWindowTitle(QStringLiteral("Vorla"));
    dialog->setModal(true);
    auto* label = new QLabel(Screenshot::tr("You can move target window to the front."), dialog);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    label->setAlignment(Qt::AlignCenter);
    auto* button = new QPushButton(Screenshot::tr("Start Screenshot"), dialog);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout;
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog->setLayout(layout);
    activateApplication();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();  // unmanaged: the focus must be given explicitly
    const int answer = dialog->exec();
    delete dialog;
    QElapsedTimer gone;
    gone.start();
    while (gone.elapsed() < 100)
        QCoreApplication::processEvents();
    return answer == QDialog::Accepted;
}
