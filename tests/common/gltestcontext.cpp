/*
 * Sets up an offscreen surface and an OpenGL context of the same format, makes them current and
 * fetches the 3.3 core functions, stopping with a reason at the first step that fails. create()
 * must succeed before glError() is called, since that reads through the function table create()
 * stores.
 */
#include "gltestcontext.h"

#include "window/surfaceformat.h"

GLTestContext::GLTestContext() = default;

GLTestContext::~GLTestContext()
{
    if (m_context)
        m_context->doneCurrent();
}

bool GLTestContext::create(QString *why)
{
    m_surface.reset(new QOffscreenSurface);
    m_surface->setFormat(volumeRenderSurfaceFormat());
    m_surface->create();
    if (!m_surface->isValid()) {
        *why = QStringLiteral("the offscreen surface is not valid (is there a display?)");
        return false;
    }
    m_context.reset(new QOpenGLContext);
    m_context->setFormat(volumeRenderSurfaceFormat());
    if (!m_context->create()) {
        *why = QStringLiteral("QOpenGLContext::create failed");
        return false;
    }
    if (!makeCurrent()) {
        *why = QStringLiteral("makeCurrent failed");
        return false;
    }
    m_gl = m_context->versionFunctions<QOpenGLFunctions_3_3_Core>();
    if (!m_gl || !m_gl->initializeOpenGLFunctions()) {
        *why = QStringLiteral("the context offers no OpenGL 3.3 core functions");
        return false;
    }
    return true;
}

bool GLTestContext::makeCurrent()
{
    return m_context && m_context->makeCurrent(m_surface.data());
}

QString GLTestContext::glError() const
{
    // glGetError returns one flag a call and clears it, so the loop runs until none is left and
    // the next call reports only later errors. 0x502 is written as "GL error 0x0502".
    QStringList errors;
    for (GLenum e = m_gl->glGetError(); e != GL_NO_ERROR; e = m_gl->glGetError())
        errors << QStringLiteral("GL error 0x%1").arg(e, 4, 16, QLatin1Char('0'));
    return errors.join(QStringLiteral(", "));
}
