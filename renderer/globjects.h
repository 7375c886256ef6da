#ifndef CALDRITH_GLOBJECTS_H
#define CALDRITH_GLOBJECTS_H

#include <QCoreApplication>
#include <QOpenGLBuffer>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVertexArrayObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <utility>

// Owners of the GL objects the renderer's parts hold. Each is move-only and
// frees its object when it goes, so a part releases everything by being
// destroyed while its context is current.

using VertexArray = std::unique_ptr<QOpenGLVertexArrayObject>;
using Buffer = std::unique_ptr<QOpenGLBuffer>;
using Framebuffer = std::unique_ptr<QOpenGLFramebufferObject>;

namespace globjects {

// Clears the errors earlier calls left (a bounded number: a lost context
// reports one for ever), so that the next glGetError belongs to what follows.
void clearErrors(QOpenGLFunctions_3_3_Core &gl);

// A created vertex array, or null with error set.
VertexArray makeVertexArray(QString &error);
// A created buffer holding bytes (data may be null: storage only), or null
// with error set. Leaves the buffer bound to its target.
Buffer makeBuffer(QOpenGLBuffer::Type type, QOpenGLBuffer::UsagePattern usage, const void *data,
                  int bytes, QString &error);

// A vertex array whose attribute 0 is three floats per vertex from a buffer
// made with it (data as for makeBuffer). Left bound, so that an index buffer
// bound next is recorded in it; the caller releases it. False with error set.
bool makePositionArray(QOpenGLFunctions_3_3_Core &gl, VertexArray &vao, Buffer &buffer,
                       QOpenGLBuffer::UsagePattern usage, const void *data, int bytes,
                       QString &error);

// A framebuffer object of width x height with a colour texture of format
// and no other attachment, the texture filtered linearly when asked (it is
// sampled between texels or stretched). Null, with the failed allocation's
// errors drained, when it cannot be made complete. The framebuffer bindings
// and every unit's texture stay as they were.
Framebuffer makeColourFramebuffer(QOpenGLFunctions_3_3_Core &gl, int width, int height,
                                  GLenum format, bool linear);

} // namespace globjects

// A 24-bit depth renderbuffer, attached to framebuffers that share it (the
// pixels a pass leaves out, marked in depth, so that the rasterizer skips
// them before they are shaded). A raw GL name: deleted only through the
// context it was made in (one that is gone or not current frees it with
// everything else).
class DepthBuffer
{
public:
    DepthBuffer() = default;
    ~DepthBuffer() { reset(); }
    DepthBuffer(const DepthBuffer &) = delete;
    DepthBuffer &operator=(const DepthBuffer &) = delete;

    // Storage for width x height (whether it could be allocated, attachTo
    // tells); the renderbuffer binding stays as it was.
    bool make(QOpenGLFunctions_3_3_Core &gl, int width, int height);
    // Attaches it to the framebuffer; true when that is then complete. The
    // framebuffer bindings stay as they were.
    bool attachTo(GLuint framebuffer) const;
    void reset();

private:
    QOpenGLFunctions_3_3_Core *m_gl = nullptr;
    QPointer<QOpenGLContext> m_context;
    GLuint m_name = 0;
};

// A fence in the GL command stream.
class FenceSync
{
public:
    FenceSync() = default;
    explicit FenceSync(QOpenGLFunctions_3_3_Core &gl)
        : m_gl(&gl)
        , m_sync(gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
    {
    }
    ~FenceSync() { reset(); }
    FenceSync(FenceSync &&other) noexcept
        : m_gl(other.m_gl)
        , m_sync(std::exchange(other.m_sync, nullptr))
    {
    }
    FenceSync &operator=(FenceSync &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_gl = other.m_gl;
            m_sync = std::exchange(other.m_sync, nullptr);
        }
        return *this;
    }
    FenceSync(const FenceSync &) = delete;
    FenceSync &operator=(const FenceSync &) = delete;

    GLsync handle() const { return m_sync; }
    explicit operator bool() const { return m_sync != nullptr; }
    void reset()
    {
        if (m_sync)
            m_gl->glDeleteSync(m_sync);
        m_sync = nullptr;
    }
    // Forgets the fence without a GL call, for when its context is not
    // current (or gone): the context frees it with everything else.
    void abandon() { m_sync = nullptr; }

private:
    QOpenGLFunctions_3_3_Core *m_gl = nullptr;
    GLsync m_sync = nullptr;
};

#endif
