#include "renderer/globjects.h"

#include "renderer/glstate.h"
#include "renderer/textureunits.h"

namespace globjects {

namespace {

// Looks the text up under the VolumeRenderer context, where its translations have to be filed.
QString tr(const char *text)
{
    return QCoreApplication::translate("VolumeRenderer", text);
}

} // namespace

void clearErrors(QOpenGLFunctions_3_3_Core &gl)
{
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
}

VertexArray makeVertexArray(QString &error)
{
    auto vao = std::make_unique<QOpenGLVertexArrayObject>();
    if (!vao->create()) {
        error = tr("Could not create vertex array object.");
        return nullptr;
    }
    return vao;
}

Buffer makeBuffer(QOpenGLBuffer::Type type, QOpenGLBuffer::UsagePattern usage, const void *data,
                  int bytes, QString &error)
{
    auto buffer = std::make_unique<QOpenGLBuffer>(type);
    if (!buffer->create()) {
        error = tr("Could not create buffer object.");
        return nullptr;
    }
    buffer->setUsagePattern(usage);
    // Allocation acts on the buffer bound to the target, so binding comes first.
    buffer->bind();
    if (data)
        buffer->allocate(data, bytes);
    else
        buffer->allocate(bytes);
    return buffer;
}

bool makePositionArray(QOpenGLFunctions_3_3_Core &gl, VertexArray &vao, Buffer &buffer,
                       QOpenGLBuffer::UsagePattern usage, const void *data, int bytes,
                       QString &error)
{
    if (!(vao = makeVertexArray(error)))
        return false;
    // Bound before the attribute calls below, which record into the current vertex array. If the
    // buffer then fails, vao stays set and bound.
    vao->bind();
    if (!(buffer = makeBuffer(QOpenGLBuffer::VertexBuffer, usage, data, bytes, error)))
        return false;
    gl.glEnableVertexAttribArray(0);
    // Takes its source from the buffer makeBuffer left bound; stride 0 means tightly packed, here
    // 12 bytes per vertex.
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    return true;
}

Framebuffer makeColourFramebuffer(QOpenGLFunctions_3_3_Core &gl, int width, int height,
                                  GLenum format, bool linear)
{
    const glstate::Framebuffers bindings(gl);
    // Making the framebuffer binds its texture on the active unit: a scratch
    // unit, put back afterwards.
    glstate::TextureBinding scratch(gl, textureunit::sliceImage, GL_TEXTURE_2D, 0);
    auto fbo = std::make_unique<QOpenGLFramebufferObject>(
        width, height, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, format);
    // Valid when glCheckFramebufferStatus found it complete as it was made.
    if (!fbo->isValid()) {
        clearErrors(gl);
        return nullptr;
    }
    if (linear) {
        // Filter parameters go to the texture bound on the active unit, so the new one is bound
        // there first.
        scratch.bind(fbo->texture());
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    return fbo;
}

} // namespace globjects

bool DepthBuffer::make(QOpenGLFunctions_3_3_Core &gl, int width, int height)
{
    reset();
    m_gl = &gl;
    m_context = QOpenGLContext::currentContext();
    GLint previous = 0;
    gl.glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    gl.glGenRenderbuffers(1, &m_name);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, m_name);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previous));
    // Storage that could not be allocated leaves the framebuffers it is
    // attached to incomplete: attachTo tells.
    return m_name != 0;
}

bool DepthBuffer::attachTo(GLuint framebuffer) const
{
    if (!m_name)
        return false;
    const glstate::Framebuffers bindings(*m_gl);
    m_gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    m_gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_name);
    if (m_gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        return true;
    globjects::clearErrors(*m_gl);
    return false;
}

void DepthBuffer::reset()
{
    if (m_name && m_context && QOpenGLContext::currentContext() == m_context)
        m_gl->glDeleteRenderbuffers(1, &m_name);
    m_name = 0;
}
