#include "window/volumerenderwindow.h"

#include "renderer/volumerenderer.h"
#include "window/offscreenrenderer.h"
#include "window/surfaceformat.h"

#include <QDebug>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

VolumeRenderWindow::VolumeRenderWindow(VolumeRenderer *renderer)
    : GLWindow()
    , m_renderer(renderer)
{
    m_renderer->setParent(this);
    connect(m_renderer, &VolumeRenderer::requestDraw, this, &VolumeRenderWindow::rendererWantsDraw);
    setFormat(volumeRenderSurfaceFormat());
}

VolumeRenderWindow::~VolumeRenderWindow()
{
    // The renderer's GL objects go while their context is current. The window
    // container may already have destroyed the native window; a temporary
    // offscreen surface then stands in for it.
    if (QOpenGLContext *context = glContext()) {
        QOffscreenSurface fallback;
        bool current = context->makeCurrent(this);
        if (!current) {
            fallback.setFormat(context->format());
            fallback.create();
            current = context->makeCurrent(&fallback);
        }
        if (m_ready && current)
            m_renderer->releaseGLResources();
        else if (m_ready)
            qWarning() << "OpenGL objects of the renderer are left to the driver: no surface to "
                          "release them on";
        delete m_renderer;
        context->doneCurrent();
    }
}

bool VolumeRenderWindow::initialize()
{
    if (!m_renderer->initialize()) {
        emit initializeFailed(tr("Error during renderer initialization. Message: %1")
                                  .arg(m_renderer->errorMessage()));
        return false;
    }
    m_ready = true;
    if (m_debugLogging)
        m_renderer->startDebugLogging();
    updateViewport();
    // A volume read before the window could show it is processed now.
    m_renderer->processPendingVolume();
    emit ready();
    return true;
}

void VolumeRenderWindow::setGLDebugLogging(bool on)
{
    m_debugLogging = on;
    setFormat(volumeRenderSurfaceFormat(on));
}

bool VolumeRenderWindow::render()
{
    if (m_image)
        return false; // the renderer draws the image meanwhile: what is shown stays
    if (m_renderer->isPreviewing()) {
        m_renderer->draw();
    } else {
        // Full frames in steps: input is answered between them, and what is
        // shown stays until the frame is complete.
        if (!m_renderer->drawSteppedFrame(stepBudgetNs)) {
            // From a timer rather than a posted event: posted events that
            // come while posted events are handled are handled in the same
            // pass, so two steps could follow each other without input
            // between them.
            QTimer::singleShot(0, this, &VolumeRenderWindow::renderLater);
            return false;
        }
    }
    // When a new volume first reaches the screen: the time users wait for
    // after a load, and what scripts and tests can wait for.
    const quint64 processed = m_renderer->processedVolumeCount();
    if (processed != m_volumesShown && m_renderer->volumeLoaded()) {
        m_volumesShown = processed;
        qDebug() << "First frame of the new volume drawn";
    }
    return true;
}

bool VolumeRenderWindow::event(QEvent *event)
{
    // A load's GPU steps run on this window's surface: when the surface goes
    // (the window is closed) the load stops while its textures can still be
    // freed.
    if (event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed &&
        m_renderer->isLoading()) {
        qDebug() << "Loading cancelled: the view is closing";
        m_renderer->cancelLoad();
    }
    return GLWindow::event(event);
}

QSize VolumeRenderWindow::pixelSize() const
{
    // In device pixels (a high-density screen has more than the window's
    // logical size), and never empty: a window squeezed to nothing would
    // otherwise give a degenerate projection and framebuffers.
    return QSize(std::max(1, qRound(width() * devicePixelRatio())),
                 std::max(1, qRound(height() * devicePixelRatio())));
}

void VolumeRenderWindow::updateViewport()
{
    const QSize size = pixelSize();
    m_renderer->resizeViewport(size.width(), size.height());
}

bool VolumeRenderWindow::startImage(const QSize &size, QString *error)
{
    if (!m_ready || !glContext() || !glContext()->makeCurrent(this)) {
        *error = tr("The view is not set up yet.");
        return false;
    }
    if (m_image) {
        *error = tr("An image is being drawn already.");
        return false;
    }
    // The picture --snapshot draws: a full frame into an image of its own.
    m_image = createFrameTarget(size, error);
    if (!m_image)
        return false;
    m_imageSize = size;
    m_renderer->setOutputFramebuffer(m_image->handle());
    if (!m_renderer->resizeViewport(size.width(), size.height())) {
        *error = tr("Could not create the %1x%2 framebuffers for depth of field; "
                    "choose a smaller size.")
                     .arg(size.width())
                     .arg(size.height());
        endImage(QImage(), *error);
        return false;
    }
    QTimer::singleShot(0, this, &VolumeRenderWindow::imageStep);
    return true;
}

void VolumeRenderWindow::imageStep()
{
    if (!m_image)
        return; // cancelled
    if (!glContext()->makeCurrent(this)) {
        endImage(QImage(), tr("The view's surface is gone."));
        return;
    }
    // The first step begins the frame, as does the next one after anything
    // changed the view meanwhile (a load ending), as the window's frames do.
    if (m_renderer->drawSteppedFrame(stepBudgetNs)) {
        endImage(readFramebufferImage(glContext(), m_image->handle(), m_imageSize), QString());
        return;
    }
    emit imageProgress(m_renderer->steppedFrameProgress());
    QTimer::singleShot(0, this, &VolumeRenderWindow::imageStep);
}

void VolumeRenderWindow::cancelImage()
{
    if (m_image)
        endImage(QImage(), QString());
}

void VolumeRenderWindow::endImage(const QImage &image, const QString &error)
{
    // The window's own frames again. (Without the context current, the
    // image's framebuffer is freed with the context.)
    m_renderer->abandonSteppedFrame();
    m_renderer->useDefaultFramebuffer();
    const bool current = glContext() && glContext()->makeCurrent(this);
    m_image.reset();
    if (current)
        updateViewport();
    renderLater();
    emit imageFinished(image, error);
}

void VolumeRenderWindow::resizeEvent(QResizeEvent *event)
{
    // Before the first frame the renderer is not set up; initialize() reads
    // the size then. A window whose native surface is already gone (it is
    // being closed) cannot make the context current: nothing to update.
    if (!glContext() || !m_ready || m_image || !glContext()->makeCurrent(this))
        return; // (after an image, the size is read again)
    event->accept();
    updateViewport();
}

namespace {

// A drag that moves the view rather than turning it: the middle button, or
// the left one with Shift.
bool pans(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    return (buttons & Qt::MiddleButton) ||
           ((buttons & Qt::LeftButton) && (modifiers & Qt::ShiftModifier));
}

} // namespace

void VolumeRenderWindow::mousePressEvent(QMouseEvent *event)
{
    m_lastMousePosition = event->localPos();
    // The renderer works in the frame's pixels.
    m_cropFace = event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier)
                     ? m_renderer->cropHandleAt(event->localPos() * devicePixelRatio())
                     : -1;
    // A click on the picture gives it the keys.
    requestActivate();
}

void VolumeRenderWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_cropFace = -1;
}

void VolumeRenderWindow::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF position = event->localPos();
    const double ratio = devicePixelRatio();
    const Qt::MouseButtons buttons = event->buttons();
    if (!(buttons & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton))) {
        m_lastMousePosition = position; // a drag starts from where the button was pressed
        return;
    }
    event->accept();
    m_renderer->noteInteraction(); // before the change: its frame is a preview
    if ((buttons & Qt::LeftButton) && m_cropFace >= 0) {
        m_renderer->dragCropHandle(m_cropFace, m_lastMousePosition * ratio, position * ratio);
    } else if (pans(buttons, event->modifiers())) {
        m_renderer->panBy(m_lastMousePosition * ratio, position * ratio);
    } else if (buttons & Qt::LeftButton) {
        const QPointF delta = position - m_lastMousePosition;
        m_renderer->turn(float(delta.x()), float(delta.y()));
    }
    if (buttons & Qt::RightButton) {
        const QPointF delta = position - m_lastMousePosition;
        m_renderer->setLightParameters(m_renderer->lightAzimuth() + float(delta.x()) * 0.5f,
                                       m_renderer->lightAngle() - float(delta.y()) * 0.5f);
    }
    m_lastMousePosition = position;
}

void VolumeRenderWindow::wheelEvent(QWheelEvent *event)
{
    event->accept();
    m_renderer->noteInteraction();
    // One notch (120) moves the eye by half a unit; away from the user zooms
    // in, towards what is under the cursor.
    m_renderer->zoomAt(event->position() * devicePixelRatio(),
                       m_renderer->distance() - float(event->angleDelta().y()) / 240.0f);
}

void VolumeRenderWindow::rendererWantsDraw()
{
    renderLater();
}
