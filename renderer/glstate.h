#ifndef CALDRITH_GLSTATE_H
#define CALDRITH_GLSTATE_H

#include <QOpenGLFunctions_3_3_Core>
#include <QRect>

// Scoped guards for the GL state a pass changes: each sets what the pass
// needs and puts back what it found when it goes out of scope, so that state
// never leaks from one pass into the next.
namespace glstate {

// A capability such as GL_BLEND or GL_SCISSOR_TEST switched on or off.
class Capability
{
public:
    Capability(QOpenGLFunctions_3_3_Core &gl, GLenum capability, bool enabled);
    ~Capability();
    Capability(const Capability &) = delete;
    Capability &operator=(const Capability &) = delete;

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLenum m_capability;
    GLboolean m_was;
};

// Blending switched on with the given factors.
class Blend
{
public:
    Blend(QOpenGLFunctions_3_3_Core &gl, GLenum source, GLenum destination);
    ~Blend();
    Blend(const Blend &) = delete;
    Blend &operator=(const Blend &) = delete;
    // Other factors within the same scope.
    void setFunction(GLenum source, GLenum destination);

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    Capability m_enabled;
    GLint m_factors[4] = {}; // source rgb, destination rgb, source alpha, destination alpha
};

// The depth test switched on with a function and depth writes on or off; the
// test, function, write mask and clear value come back afterwards.
class DepthTest
{
public:
    DepthTest(QOpenGLFunctions_3_3_Core &gl, GLenum function, bool write);
    ~DepthTest();
    DepthTest(const DepthTest &) = delete;
    DepthTest &operator=(const DepthTest &) = delete;
    // Another function and write mask within the same scope.
    void set(GLenum function, bool write);

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    Capability m_enabled;
    GLint m_function = GL_LESS;
    GLboolean m_write = GL_TRUE;
    GLfloat m_clear = 1.0f;
};

// The depth range, as set within the scope; the previous one comes back
// afterwards.
class DepthRange
{
public:
    explicit DepthRange(QOpenGLFunctions_3_3_Core &gl);
    ~DepthRange();
    DepthRange(const DepthRange &) = delete;
    DepthRange &operator=(const DepthRange &) = delete;
    void set(double nearest, double farthest);

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLdouble m_range[2] = {0.0, 1.0};
};

// The scissor test and its box; the test starts as given, the box as it was.
class Scissor
{
public:
    Scissor(QOpenGLFunctions_3_3_Core &gl, bool enabled);
    ~Scissor();
    Scissor(const Scissor &) = delete;
    Scissor &operator=(const Scissor &) = delete;
    // The box within the scope (an empty or inverted rectangle: nothing).
    void set(const QRect &box) const;

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    Capability m_enabled;
    GLint m_box[4] = {};
};

// The draw and read framebuffer bindings.
class Framebuffers
{
public:
    explicit Framebuffers(QOpenGLFunctions_3_3_Core &gl);
    ~Framebuffers();
    Framebuffers(const Framebuffers &) = delete;
    Framebuffers &operator=(const Framebuffers &) = delete;

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLint m_draw = 0;
    GLint m_read = 0;
};

// A texture bound on a unit; the unit's previous texture and the active unit
// come back afterwards. The unit stays active within the scope.
class TextureBinding
{
public:
    TextureBinding(QOpenGLFunctions_3_3_Core &gl, GLuint unit, GLenum target, GLuint texture);
    ~TextureBinding();
    TextureBinding(const TextureBinding &) = delete;
    TextureBinding &operator=(const TextureBinding &) = delete;
    // Another texture on the same unit within the scope.
    void bind(GLuint texture);

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLuint m_unit;
    GLenum m_target;
    GLint m_previousTexture = 0;
    GLint m_previousUnit = 0;
};

// The current program, vertex array and array buffer.
class Pipeline
{
public:
    explicit Pipeline(QOpenGLFunctions_3_3_Core &gl);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLint m_program = 0;
    GLint m_vertexArray = 0;
    GLint m_arrayBuffer = 0;
};

// The viewport, set to (0, 0, width, height) within the scope.
class Viewport
{
public:
    Viewport(QOpenGLFunctions_3_3_Core &gl, int width, int height);
    ~Viewport();
    Viewport(const Viewport &) = delete;
    Viewport &operator=(const Viewport &) = delete;

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLint m_previous[4] = {};
};

// How pixels are read from client memory: the alignment of rows, and the
// row length and rows per image of the array they are read from (texels
// of a part of a larger volume).
class PixelUnpacking
{
public:
    PixelUnpacking(QOpenGLFunctions_3_3_Core &gl, GLint alignment, GLint rowLength,
                   GLint imageHeight);
    ~PixelUnpacking();
    PixelUnpacking(const PixelUnpacking &) = delete;
    PixelUnpacking &operator=(const PixelUnpacking &) = delete;

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLint m_alignment = 4, m_rowLength = 0, m_imageHeight = 0;
};

// The colour buffers' clear value.
class ClearColor
{
public:
    ClearColor(QOpenGLFunctions_3_3_Core &gl, float r, float g, float b, float a);
    ~ClearColor();
    ClearColor(const ClearColor &) = delete;
    ClearColor &operator=(const ClearColor &) = delete;

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLfloat m_previous[4] = {};
};

// What an image unit has bound (glBindImageTexture; the function must have
// been resolved, see glcompute): bound to the given texture for the scope,
// and put back as it was after.
class ImageBinding
{
public:
    ImageBinding(QOpenGLFunctions_3_3_Core &gl, GLuint unit, GLuint texture, GLenum access,
                 GLenum format);
    ~ImageBinding();
    ImageBinding(const ImageBinding &) = delete;
    ImageBinding &operator=(const ImageBinding &) = delete;
    // Another texture within the same scope, with the same access and format.
    void bind(GLuint texture);

private:
    GLuint m_unit;
    GLenum m_boundAccess, m_boundFormat;
    GLint m_texture = 0, m_level = 0, m_layer = 0, m_access = 0, m_format = 0;
    GLboolean m_layered = GL_FALSE;
};

// Which colour channels are written.
class ColourMask
{
public:
    ColourMask(QOpenGLFunctions_3_3_Core &gl, bool red, bool green, bool blue, bool alpha);
    ~ColourMask();
    ColourMask(const ColourMask &) = delete;
    ColourMask &operator=(const ColourMask &) = delete;

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    GLboolean m_previous[4] = {};
};

} // namespace glstate

#endif
