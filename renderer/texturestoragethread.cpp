/*
 * Allocates the storage of a 3D texture on a worker thread. The constructor builds an offscreen
 * surface and a context sharing with the given one; run() takes that context over, allocates, and
 * records the GL error and the time, to be read once the thread has finished.
 */
#include "renderer/texturestoragethread.h"

#include "renderer/globjects.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

TextureStorageThread::TextureStorageThread(QOpenGLContext *shareWith, const Request &request)
    : m_request(request)
{
    if (!shareWith)
        return;
    auto surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(shareWith->format());
    surface->create();
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(shareWith->format());
    context->setShareContext(shareWith);
    if (!surface->isValid() || !context->create() || !context->shareContext()) {
        qDebug() << "No context sharing with the renderer's: textures are allocated in its own";
        return;
    }
    // A context can be made current only in the thread it belongs to, so this comes before run().
    // The members are set on success alone, which isUsable() relies on.
    context->moveToThread(this);
    m_surface = std::move(surface);
    m_context = std::move(context);
}

TextureStorageThread::~TextureStorageThread()
{
    wait();
    // The context ends in the thread when it ran; otherwise here.
    m_context.reset();
}

void TextureStorageThread::run()
{
    QElapsedTimer timer;
    timer.start();
    // Held locally, the context ends in this thread; isUsable() is false from here on. The early
    // return below leaves m_error at GL_INVALID_OPERATION.
    const std::unique_ptr<QOpenGLContext> context = std::move(m_context);
    if (!context || !context->makeCurrent(m_surface.get()))
        return;
    auto *gl = context->versionFunctions<QOpenGLFunctions_3_3_Core>();
    if (gl && gl->initializeOpenGLFunctions()) {
        globjects::clearErrors(*gl);
        const Request &r = m_request;
        gl->glBindTexture(GL_TEXTURE_3D, r.texture);
        gl->glTexImage3D(GL_TEXTURE_3D, 0, GLint(r.internalFormat), r.width, r.height, r.depth, 0,
                         r.format, r.type, nullptr);
        m_error = gl->glGetError();
        gl->glBindTexture(GL_TEXTURE_3D, 0);
        // Complete before the renderer's context uses it.
        gl->glFinish();
    }
    context->doneCurrent();
    m_elapsedNs = timer.nsecsElapsed();
}
