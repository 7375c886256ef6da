/*
 * Runs the renderer with no window, drawing into a framebuffer object whose pixels can be read
 * back as an image. initialize() has to succeed first: it builds the surface, the context, the
 * renderer and the output framebuffer in that order, each needing the one before. Frames are then
 * drawn whole or in steps, and image() copies out what the output framebuffer holds. The two free
 * functions at the end keep no state, so other code with a current context can use them too.
 */
#include "window/offscreenrenderer.h"

#include "renderer/volumerenderer.h"
#include "window/surfaceformat.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

OffscreenRenderer::OffscreenRenderer(const RendererCapabilities &capabilities)
    : m_capabilities(capabilities)
{
}

OffscreenRenderer::~OffscreenRenderer()
{
    // GL objects go while their context is current.
    if (m_context && makeCurrent()) {
        // Null when initialize() stopped before creating the renderer.
        if (m_renderer)
            m_renderer->releaseGLResources();
        m_renderer.reset();
        m_output.reset();
        m_context->doneCurrent();
    }
}

bool OffscreenRenderer::initialize(const QSize &size, QString *error)
{
    m_size = size;
    m_surface.reset(new QOffscreenSurface);
    // Surface and context ask for the same format, since a context can only be made current on a
    // compatible surface; both formats must be set before create().
    m_surface->setFormat(volumeRenderSurfaceFormat(m_debugLogging));
    m_surface->create();
    m_context.reset(new QOpenGLContext);
    m_context->setFormat(volumeRenderSurfaceFormat(m_debugLogging));
    // The checks run left to right and stop at the first failure, so the context is created only
    // for a valid surface.
    if (!m_surface->isValid() || !m_context->create() || !makeCurrent()) {
        *error =
            QCoreApplication::translate("OffscreenRenderer", "OpenGL context creation has failed.");
        return false;
    }

    m_renderer.reset(new VolumeRenderer(m_capabilities));
    if (!m_renderer->initialize()) {
        *error = m_renderer->errorMessage();
        return false;
    }
    if (m_debugLogging)
        m_renderer->startDebugLogging();
    m_output = createFrameTarget(size, error);
    if (!m_output)
        return false;
    // From here the renderer's finished picture goes to m_output, the framebuffer image() reads.
    m_renderer->setOutputFramebuffer(m_output->handle());
    if (!m_renderer->resizeViewport(size.width(), size.height())) {
        *error = QCoreApplication::translate("OffscreenRenderer",
                                             "Could not create the %1x%2 framebuffers for depth "
                                             "of field; try a smaller --size.")
                     .arg(size.width())
                     .arg(size.height());
        return false;
    }

    return true;
}

bool OffscreenRenderer::makeCurrent()
{
    return m_context && m_context->makeCurrent(m_surface.data());
}

bool OffscreenRenderer::loadVolume(const QString &fileName, const QString &series, int frame)
{
    return m_renderer->loadVolume(fileName, nullptr, series, frame);
}

void OffscreenRenderer::renderFrame(bool waitForGpu, bool preview)
{
    if (!makeCurrent())
        return;
    m_renderer->drawFrame(preview ? VolumeRenderer::PreviewFrame : VolumeRenderer::FullFrame);
    // GL calls may return before the GPU has done the work; without this wait, a timing around the
    // call could miss much of it.
    if (waitForGpu)
        m_context->functions()->glFinish();
}

VolumeRenderer::SteppedFrame
OffscreenRenderer::renderSteppedFrame(qint64 budgetNs, const std::function<void()> &between)
{
    if (!makeCurrent())
        return {};
    m_renderer->beginSteppedFrame();
    while (m_renderer->steppedFrameInProgress()) {
        if (between)
            between();
        // The callback may have made another context current, so this one is made current again
        // before the next GL work.
        if (!makeCurrent())
            return {};
        if (m_renderer->drawFrameStep(budgetNs))
            return m_renderer->lastSteppedFrame();
    }
    return {};
}

QImage OffscreenRenderer::image()
{
    if (!makeCurrent())
        return QImage();
    return readFramebufferImage(m_context.data(), m_output->handle(), m_size);
}

std::unique_ptr<QOpenGLFramebufferObject> createFrameTarget(const QSize &size, QString *error)
{
    // Single-sampled, because glReadPixels cannot read from a multisampled framebuffer.
    auto target = std::make_unique<QOpenGLFramebufferObject>(
        size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8);
    if (target->isValid())
        return target;
    *error = QCoreApplication::translate("OffscreenRenderer",
                                         "Could not create a %1x%2 image to render into.")
                 .arg(size.width())
                 .arg(size.height());
    return nullptr;
}

QImage readFramebufferImage(QOpenGLContext *context, GLuint framebuffer, const QSize &size)
{
    QImage image(size, QImage::Format_RGBA8888);
    QOpenGLFunctions *gl = context->functions();
    GLint previous = 0;
    gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // Rows of four-byte pixels always fit this alignment: 3 pixels take 12 bytes, with no padding,
    // just as QImage lays them out.
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    return image.mirrored(); // GL's first row is the bottom one
}
