#ifndef CALDRITH_OFFSCREENRENDERER_H
#define CALDRITH_OFFSCREENRENDERER_H

#include "renderer/capabilities.h"
#include "renderer/volumerenderer.h"

#include <QImage>
#include <QScopedPointer>
#include <QSize>
#include <QString>

#include <qopengl.h>

#include <functional>
#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

// Drives a VolumeRenderer without a window: its own context on an offscreen
// surface, and a framebuffer object of the requested size as the picture.
// Used for snapshots, benchmarks and tests; the renderer and its shaders are
// the ones the window uses.
class OffscreenRenderer
{
public:
    explicit OffscreenRenderer(const RendererCapabilities &capabilities = RendererCapabilities());
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer &) = delete;
    OffscreenRenderer &operator=(const OffscreenRenderer &) = delete;

    // The driver's debug messages in the log (--verbose): a debug context
    // and the renderer's debug logging. Before initialize().
    void setGLDebugLogging(bool on) { m_debugLogging = on; }

    // Creates the context and sets the renderer up for frames of this size.
    // On false, error says why (the renderer's message for a set-up failure).
    bool initialize(const QSize &size, QString *error);

    VolumeRenderer *renderer() const { return m_renderer.data(); }
    QOpenGLContext *context() const { return m_context.data(); }
    QSize size() const { return m_size; }
    bool makeCurrent();

    // Loads a volume and prepares it on the GPU at once (the renderer's load
    // call).
    bool loadVolume(const QString &fileName, const QString &series = QString(), int frame = 0);

    // Draws one frame (a full one, or the preview drawn while the user
    // interacts); with waitForGpu, returns once the GPU has finished it.
    void renderFrame(bool waitForGpu = true, bool preview = false);

    // Draws one full frame in steps of about budgetNs, as the window does
    // between events, calling betweenSteps after every step but the last.
    // The figures of its steps; zero steps when it was abandoned.
    VolumeRenderer::SteppedFrame
    renderSteppedFrame(qint64 budgetNs,
                       const std::function<void()> &betweenSteps = std::function<void()>());

    // The last frame, top row first, RGBA 8 bits per channel.
    QImage image();

private:
    QScopedPointer<QOffscreenSurface> m_surface;
    QScopedPointer<QOpenGLContext> m_context;
    const RendererCapabilities m_capabilities;
    QScopedPointer<VolumeRenderer> m_renderer;
    std::unique_ptr<QOpenGLFramebufferObject> m_output;
    QSize m_size;
    bool m_debugLogging = false;
};

// A framebuffer object to draw frames of this size into, RGBA 8 bits per
// channel (context current); null, with error set, when the driver cannot
// make one that large.
std::unique_ptr<QOpenGLFramebufferObject> createFrameTarget(const QSize &size, QString *error);

// A framebuffer's colour as an image, top row first, RGBA 8 bits per channel
// (context current).
QImage readFramebufferImage(QOpenGLContext *context, GLuint framebuffer, const QSize &size);

#endif
