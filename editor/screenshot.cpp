#include "editor/screenshot.h"

#include "base/logger.h"
#include "editor/diagramscene.h"
#include "editor/items/imageitem.h"
#include "editor/pngwriter.h"
#include "editor/toolbar.h"
#include "platform/qt/clipboardkeeper.h"
#include "platform/qt/x11window.h"
#include "shell/bundle.h"
#include "shell/desktopglue.h"
#include "shell/setting.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QBackingStore>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <thread>
#include <vector>

namespace {

constexpr int kActivateDelayMs = 100;
// The saved picture is composed from the frozen desktop and the items, not
// read from the screen: nothing has to wait for a repaint without the
// panels and handles, so the save runs at the next turn of the loop.
constexpr int kSaveDelayMs = 0;
const QColor kDarkening(0, 0, 0, 128);
constexpr int kClipboardHandOverMs = 1000;
constexpr unsigned kFrameBands = 8;
// Threads that fault the window's frame buffer in while the desktop is grabbed.
constexpr unsigned kFrameFaultThreads = 2;
// How long after a capture its memory is kept for the next one.
constexpr int kIdleReleaseMs = 3000;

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
void keepClipboardAfterExit(const QByteArray& png)
{
    if (!keepClipboardPng(png))
        return;
    QClipboard* clipboard = QApplication::clipboard();
    QElapsedTimer waited;
    waited.start();
    while (clipboard->ownsClipboard() && waited.elapsed() < kClipboardHandOverMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The clipboard's image held as its PNG only: a reader of image/png gets
// these bytes, any other image request decodes them on demand, and the
// tray keeps no full picture while it owns the clipboard.
class PngMimeData : public QMimeData {
public:
    explicit PngMimeData(QByteArray png) : m_png(std::move(png)) {}
    QStringList formats() const override
    {
        return {QStringLiteral("image/png"), QStringLiteral("application/x-qt-image")};
    }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (mimeType == QLatin1String("image/png"))
            return m_png;
        if (mimeType == QLatin1String("application/x-qt-image"))
            return QImage::fromData(m_png, "png");
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QByteArray m_png;
};

// Paints `source` darkened over the whole of one band of rows of `target`.
void paintDarkenedBand(QImage* target, const QImage& source, int top, int rows)
{
    QImage band(const_cast<uchar*>(target->constScanLine(top)), target->width(), rows,
                target->bytesPerLine(), target->format());
    QPainter painter(&band);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), source, QRect(0, top, source.width(), rows));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(band.rect(), kDarkening);
}

// The first frame of a capture is the whole screen: one thread copies and
// darkens a 4K desktop in tens of milliseconds. When the painter writes
// straight into a frame buffer in memory of the picture's size, without a
// clip or a transform, the same two steps run in bands of rows on several
// threads, each band its own painter, with the same result. False, having
// painted nothing, when it does not.
bool paintDarkenedInBands(QPainter* painter, const QImage& source)
{
    QPaintEngine* engine = painter->paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || painter->hasClipping() ||
        !painter->deviceTransform().isIdentity())
        return false;
    auto* target = dynamic_cast<QImage*>(engine->paintDevice());
    if (!target || target->size() != source.size() || target->devicePixelRatio() != 1 ||
        (target->format() != QImage::Format_RGB32 &&
         target->format() != QImage::Format_ARGB32_Premultiplied))
        return false;
    const QRegion clip = engine->systemClip();
    if (!clip.isEmpty() && !QRegion(target->rect()).subtracted(clip).isEmpty())
        return false;
    const int bands = int(std::min<unsigned>(kFrameBands, std::max(1u, std::thread::hardware_concurrency())));
    const int height = target->height();
    std::vector<std::thread> workers;
    for (int i = 1; i < bands; ++i) {
        const int top = height * i / bands, bottom = height * (i + 1) / bands;
        workers.emplace_back(paintDarkenedBand, target, std::cref(source), top, bottom - top);
    }
    paintDarkenedBand(target, source, 0, height / bands);
    for (std::thread& worker : workers)
        worker.join();
    return true;
}

// A compiled-in PNG, read as PNG at once: the default lookup would load
// every image plug-in first to ask it about the file.
QPixmap compiledInPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

struct ByteSpan {
    uchar* data = nullptr;
    std::size_t size = 0;
};

// The window's frame buffer at the window's size, as its first paint will
// find it; empty when it is not an image in memory.
ByteSpan frameBuffer(QWidget* window)
{
    window->winId();
    QBackingStore* store = window->backingStore();
    if (!store)
        return {};
    store->resize(window->size());
    auto* image = dynamic_cast<QImage*>(store->paintDevice());
    if (!image || image->isNull())
        return {};
    // constBits: bits() could detach the image from the buffer the window shows.
    return {const_cast<uchar*>(image->constBits()), std::size_t(image->sizeInBytes())};
}

}  // namespace

QImage grabDesktop(platform::ScreenGrabber* grabber)
{
    const QRect desktop = desktopGeometry();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() == 1 && screens.front()->geometry() == desktop) {
        if (grabber && screens.front()->devicePixelRatio() == 1) {
            QImage shared = grabber->grab(desktop);
            if (!shared.isNull())
                return shared;
        }
        return screens.front()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    }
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
      m_sound(this),
      m_nWidth(desktopGeometry().width()),
      m_nHeight(desktopGeometry().height()),
      m_cursor(compiledInPng(QStringLiteral(":/Resources/ico_cursor.png")), -1, -1),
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
    // drawBackground paints every pixel: no fill of the viewport before it.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    platformCaptureWindowHook(this);
    m_idleRelease.setSingleShot(true);
    m_idleRelease.setInterval(kIdleReleaseMs);
    connect(&m_idleRelease, &QTimer::timeout, this, &Screenshot::releaseIdleMemory);
}

Screenshot::~Screenshot()
{
    releaseScene();
}

// Built once, with their style sheets parsed once: each capture's scene
// puts them back to their first state.
Toolbar* Screenshot::sharedToolbar()
{
    if (!m_pToolbar)
        m_pToolbar = new Toolbar(m_pSetting, this);
    return m_pToolbar;
}

InfoBar* Screenshot::sharedInfoBar()
{
    if (!m_pInfoBar)
        m_pInfoBar = new InfoBar(this);
    return m_pInfoBar;
}

void Screenshot::prepareAhead()
{
    if (m_bCapturing)
        return;
    raiseToCaptureLevel();
    setGeometry(0, 0, m_nWidth, m_nHeight);
    ensurePolished();
    winId();  // the native window, not mapped
    sharedToolbar()->ensurePolished();
    sharedInfoBar()->ensurePolished();
}

CaptureSaveHooks Screenshot::defaultHooks()
{
    CaptureSaveHooks hooks;
    hooks.chooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, tr("Save to:"), defaultSaveFolder(),
                                                 QFileDialog::ShowDirsOnly |
                                                     QFileDialog::DontResolveSymlinks);
    };
    hooks.toClipboard = [this](const QImage&, const QByteArray& png) {
        // The PNG is our encoder's, made once: Qt would encode it again,
        // slowly, for every reader asking for image/png.
        QApplication::clipboard()->setMimeData(new PngMimeData(png));
        if (m_pSetting && !m_pSetting->isService)
            keepClipboardAfterExit(png);
    };
    hooks.playSound = [this] { playSound(); };
    return hooks;
}

void Screenshot::playSound()
{
    m_sound.play(getBundleResourcePath(QStringLiteral("camera.wav")));
}

bool Screenshot::startCapture(int grabType)
{
    if (m_bCapturing)
        return false;
    ++m_captureSerial;
    m_idleRelease.stop();
    m_bSavePending = false;
    QApplication::setOverrideCursor(m_cursor);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    m_bSaved = false;
    m_bCapturing = true;
    // Unmanaged by a window manager: the place and the focus are ours to
    // set. The window is made (not shown) and its frame buffer faulted in
    // while the grab waits for the server; the picture shows the desktop
    // without it all the same.
    raiseToCaptureLevel();
    setGeometry(0, 0, m_nWidth, m_nHeight);
    {
        const ByteSpan frame = frameBuffer(this);
        const platform::PageFaulter toucher(nullptr, frame.data, frame.size, kFrameFaultThreads,
                                            platform::PageFaulter::Order::FromStart);
        freezeDesktop();
    }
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

// The window is made once and kept: a flag change through setWindowFlags
// would re-create it for every capture (the release that chooses the area
// drops the stay-on-top hint), so a made window takes its flags in place.
void Screenshot::raiseToCaptureLevel()
{
    const Qt::WindowFlags wanted =
        windowFlags() | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
    if (wanted == windowFlags())
        return;
    if (QWindow* window = windowHandle()) {
        overrideWindowFlags(wanted);
        window->setFlags(wanted);
    } else {
        setWindowFlags(wanted);
    }
}

void Screenshot::freezeDesktop()
{
    m_frozenImage = grabDesktop(&m_grabber);
}

// The frozen desktop under half-transparent black, painted straight into
// the window for the exposed part: the one frame is shared with the scene
// and no darkened copy of it is made.
void Screenshot::drawBackground(QPainter* painter, const QRectF& rect)
{
    const QRect exposed = rect.toAlignedRect();
    // Under a chosen area that paints its picture opaquely the background
    // is never seen: repaints inside it (a whole-screen area's, every
    // annotation's) skip it.
    if (opaqueAreaRect().contains(exposed))
        return;
    const QRect picture = exposed.intersected(m_frozenImage.rect());
    if (picture == m_frozenImage.rect() && exposed == picture &&
        paintDarkenedInBands(painter, m_frozenImage))
        return;
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    if (picture != exposed)
        painter->fillRect(exposed, Qt::black);
    if (!picture.isEmpty())
        painter->drawImage(picture.topLeft(), m_frozenImage, picture);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->fillRect(exposed, kDarkening);
    painter->restore();
}

void Screenshot::initScene(int grabType)
{
    releaseScene();
    m_pScene = new DiagramScene(this, grabType);
    m_bSetupPending = true;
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
    m_saveEncoding.reset();  // a save that was requested and then cancelled
    releaseScene();
    setBackground(this, QBrush(Qt::transparent, Qt::SolidPattern));
    releaseFrame();
    QApplication::restoreOverrideCursor();
    setCursor(Qt::ArrowCursor);
    if (m_pEventLoop)
        m_pEventLoop->exit(0);
}

// Between captures the tray holds no picture: the frozen frame goes at
// once. Its memory and the hidden window's frame buffer stay a little
// longer, so that captures in a row find them ready, and then go too.
void Screenshot::releaseFrame()
{
    m_frozenImage = QImage();
    m_idleRelease.start();
}

// The tray idle again: the grab's shared memory goes, the backing store
// shrinks to nothing (it grows back with the next show), and the freed heap
// goes back to the system.
void Screenshot::releaseIdleMemory()
{
    if (m_bCapturing)
        return;
    m_grabber.release();
    if (!isVisible()) {
        if (QBackingStore* store = backingStore())
            store->resize(QSize(1, 1));
    }
    malloc_trim(0);
}

bool Screenshot::holdsCaptureMemory() const
{
    return m_bCapturing || m_idleRelease.isActive() || m_grabber.holdsSegment();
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
    // The picture is composed now, its handles off, and encoded while the
    // loop repaints and the save hides the window.
    m_saveEncoding = std::make_unique<PngEncodeJob>(grabSelection());
    const unsigned serial = m_captureSerial;
    QTimer::singleShot(kSaveDelayMs, this, [this, serial] {
        if (serial != m_captureSerial || !m_bCapturing) {
            logger.Debug("Screenshot save timer of an ended capture ignored\n");
            return;
        }
        OnSaveScreenshot();
    });
}

// The pixels wholly covered by the chosen area's own picture, when it is
// drawn without transparency; empty otherwise.
QRect Screenshot::opaqueAreaRect() const
{
    const CImageItem* area = m_pScene && m_pScene->hasSelectedArea() ? m_pScene->areaItem() : nullptr;
    if (!area || !area->source() || area->isSemiTransparent() || !area->isVisible() ||
        area->effectiveOpacity() < 1.0)
        return QRect();
    const QRectF r = areaSceneRect().intersected(QRectF(area->source()->rect()));
    // Inward to whole pixels: an edge pixel shared with the background is
    // not covered.
    const QPoint topLeft(int(std::ceil(r.left())), int(std::ceil(r.top())));
    const QPoint end(int(std::floor(r.right())), int(std::floor(r.bottom())));
    return QRect(topLeft, end - QPoint(1, 1));
}

QRectF Screenshot::areaSceneRect() const
{
    const CImageItem* area = m_pScene ? m_pScene->areaItem() : nullptr;
    if (!area)
        return QRectF();
    return area->rect().translated(area->scenePos());
}

// What the window shows inside the area, composed from the area's picture
// and the scene's items: the area is undimmed and the handles are off by
// now (prepareItemsForSave), and the panels are widgets, not items.
QImage Screenshot::grabSelection() const
{
    const CImageItem* area = m_pScene->areaItem();
    const QRect r = areaSceneRect().toRect().intersected(QRect(0, 0, m_nWidth, m_nHeight));
    const QImage* source = area->source();
    const bool annotated = std::any_of(area->childItems().cbegin(), area->childItems().cend(),
                                       [](const QGraphicsItem* item) { return item->isVisible(); });
    if (source && !annotated && source->rect().contains(r))
        return r == source->rect() ? *source : source->copy(r);
    QImage image(r.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHints(renderHints());
    m_pScene->render(&painter, QRectF(image.rect()), QRectF(r), Qt::IgnoreAspectRatio);
    return image;
}

void Screenshot::OnSaveScreenshot()
{
    if (!m_bCapturing || !m_pScene || !m_pScene->canSave()) {
        logger.Debug("OnSaveScreenshot without a running capture\n");
        return;
    }
    {
        std::unique_ptr<PngEncodeJob> encoding = std::move(m_saveEncoding);
        if (!encoding)  // a save without a request before it
            encoding = std::make_unique<PngEncodeJob>(grabSelection());
        setVisible(false);
        m_lastSave = saveCapture(*encoding, *m_pSetting, CaptureFileNamer::process(), m_hooks,
                                 QDate::currentDate());
    }  // the picture goes before the frame is released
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
    if (m_bSetupPending && m_pScene) {
        // The rest of the scene is made once this frame is on its way to
        // the server, so that nothing stands between the hot key and it.
        m_bSetupPending = false;
        QTimer::singleShot(0, m_pScene, [scene = m_pScene] {
            platform::x11Flush();
            scene->completeSetup();
        });
    }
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
