/*
 * Redirects a preview frame's drawing into a smaller framebuffer for the lifetime of a Scope, then
 * enlarges the result into the output. The constructor works out the reduced size, has ensure
 * supply a framebuffer for it and copies the background across; the destructor blits the other
 * way. The framebuffer stays with the PreviewTarget between scopes, so the target must outlive
 * them.
 */
#include "renderer/previewtarget.h"

#include "renderer/rendermath.h"

#include <QDebug>

PreviewTarget::PreviewTarget(QOpenGLFunctions_3_3_Core &gl)
    : m_gl(gl)
{
}

bool PreviewTarget::ensure(int width, int height)
{
    // A size that failed is remembered too: asking for it again returns false at once, with no new
    // attempt or warning, until another size is asked for.
    if (width == m_width && height == m_height)
        return bool(m_picture);
    m_picture.reset();
    m_width = width;
    m_height = height;
    // The same 8 bits per channel as the window, so that a preview blends
    // (and rounds) as the full frame does.
    m_picture = globjects::makeColourFramebuffer(m_gl, width, height, GL_RGBA8, false);
    if (!m_picture) {
        qWarning().noquote() << QStringLiteral("Could not create the %1x%2 framebuffer for "
                                               "preview frames; previews use the full resolution")
                                    .arg(width)
                                    .arg(height);
    }
    return bool(m_picture);
}

PreviewTarget::Scope::Scope(PreviewTarget &target, GLuint output, int outputWidth, int outputHeight,
                            int divisor)
    : m_target(target)
    , m_output(output)
    , m_outputWidth(outputWidth)
    , m_outputHeight(outputHeight)
    , m_bindings(target.m_gl)
{
    if (divisor <= 1)
        return;
    // A 1000x600 output with divisor 2 gives a 500x300 picture.
    const QSize size = rendermath::reducedSize(outputWidth, outputHeight, divisor);
    const int w = size.width(), h = size.height();
    if (!target.ensure(w, h))
        return;
    m_active = true;
    QOpenGLFunctions_3_3_Core &gl = target.m_gl;
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, output);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.m_picture->handle());
    // The output holds only the cleared background, one colour.
    gl.glBlitFramebuffer(0, 0, outputWidth, outputHeight, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
    // The blit needed separate read and draw framebuffers; from here both are the picture, so the
    // slices land in it.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target.m_picture->handle());
    m_viewport.emplace(gl, w, h);
}

PreviewTarget::Scope::~Scope()
{
    if (!m_active)
        return;
    m_viewport.reset();
    QOpenGLFunctions_3_3_Core &gl = m_target.m_gl;
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_target.m_picture->handle());
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_output);
    // The rectangles are given in full, so the blit does not depend on the viewport; linear
    // filtering smooths the enlargement.
    gl.glBlitFramebuffer(0, 0, m_target.m_width, m_target.m_height, 0, 0, m_outputWidth,
                         m_outputHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // m_bindings puts the framebuffers back.
}
