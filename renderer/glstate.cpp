#include "renderer/glstate.h"

#include "renderer/glcompute.h"

#include <algorithm>

namespace glstate {

namespace {

GLint integer(QOpenGLFunctions_3_3_Core &gl, GLenum name)
{
    GLint value = 0;
    gl.glGetIntegerv(name, &value);
    return value;
}

// Maps a texture target to the name that queries its binding; targets other than 1D and 3D are
// answered with the 2D binding.
GLenum bindingQuery(GLenum target)
{
    switch (target) {
    case GL_TEXTURE_1D:
        return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_3D:
        return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_2D:
    default:
        return GL_TEXTURE_BINDING_2D;
    }
}

void setCapability(QOpenGLFunctions_3_3_Core &gl, GLenum capability, bool enabled)
{
    if (enabled)
        gl.glEnable(capability);
    else
        gl.glDisable(capability);
}

} // namespace

// The old setting is read in the initialiser list, before the body changes it.
Capability::Capability(QOpenGLFunctions_3_3_Core &gl, GLenum capability, bool enabled)
    : m_gl(gl)
    , m_capability(capability)
    , m_was(gl.glIsEnabled(capability))
{
    setCapability(gl, capability, enabled);
}

Capability::~Capability()
{
    setCapability(m_gl, m_capability, m_was == GL_TRUE);
}

// The old factors are read separately for colour and alpha because they may differ, while
// glBlendFunc overwrites both pairs with one.
Blend::Blend(QOpenGLFunctions_3_3_Core &gl, GLenum source, GLenum destination)
    : m_gl(gl)
    , m_enabled(gl, GL_BLEND, true)
{
    m_factors[0] = integer(gl, GL_BLEND_SRC_RGB);
    m_factors[1] = integer(gl, GL_BLEND_DST_RGB);
    m_factors[2] = integer(gl, GL_BLEND_SRC_ALPHA);
    m_factors[3] = integer(gl, GL_BLEND_DST_ALPHA);
    gl.glBlendFunc(source, destination);
}

// Puts the factors back first; the m_enabled member then restores the blend switch as it is
// destroyed, after this body.
Blend::~Blend()
{
    m_gl.glBlendFuncSeparate(GLenum(m_factors[0]), GLenum(m_factors[1]), GLenum(m_factors[2]),
                             GLenum(m_factors[3]));
}

void Blend::setFunction(GLenum source, GLenum destination)
{
    m_gl.glBlendFunc(source, destination);
}

// The clear depth is saved though it is not changed here, so a pass may set its own within the
// scope.
DepthTest::DepthTest(QOpenGLFunctions_3_3_Core &gl, GLenum function, bool write)
    : m_gl(gl)
    , m_enabled(gl, GL_DEPTH_TEST, true)
    , m_function(integer(gl, GL_DEPTH_FUNC))
{
    gl.glGetBooleanv(GL_DEPTH_WRITEMASK, &m_write);
    gl.glGetFloatv(GL_DEPTH_CLEAR_VALUE, &m_clear);
    set(function, write);
}

DepthTest::~DepthTest()
{
    m_gl.glDepthFunc(GLenum(m_function));
    m_gl.glDepthMask(m_write);
    m_gl.glClearDepth(m_clear);
}

void DepthTest::set(GLenum function, bool write)
{
    m_gl.glDepthFunc(function);
    m_gl.glDepthMask(write ? GL_TRUE : GL_FALSE);
}

DepthRange::DepthRange(QOpenGLFunctions_3_3_Core &gl)
    : m_gl(gl)
{
    gl.glGetDoublev(GL_DEPTH_RANGE, m_range);
}

DepthRange::~DepthRange()
{
    m_gl.glDepthRange(m_range[0], m_range[1]);
}

void DepthRange::set(double nearest, double farthest)
{
    m_gl.glDepthRange(nearest, farthest);
}

// Leaves the box alone; the pass sets it with glScissor, and the destructor brings the old one
// back even if the test was off.
Scissor::Scissor(QOpenGLFunctions_3_3_Core &gl, bool enabled)
    : m_gl(gl)
    , m_enabled(gl, GL_SCISSOR_TEST, enabled)
{
    gl.glGetIntegerv(GL_SCISSOR_BOX, m_box);
}

Scissor::~Scissor()
{
    m_gl.glScissor(m_box[0], m_box[1], m_box[2], m_box[3]);
}

void Scissor::set(const QRect &box) const
{
    m_gl.glScissor(box.x(), box.y(), std::max(box.width(), 0), std::max(box.height(), 0));
}

// Draw and read are saved apart because they can differ, and binding to GL_FRAMEBUFFER replaces
// both.
Framebuffers::Framebuffers(QOpenGLFunctions_3_3_Core &gl)
    : m_gl(gl)
    , m_draw(integer(gl, GL_DRAW_FRAMEBUFFER_BINDING))
    , m_read(integer(gl, GL_READ_FRAMEBUFFER_BINDING))
{
}

Framebuffers::~Framebuffers()
{
    m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_draw));
    m_gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_read));
}

// The active unit is saved before it is switched, but the old texture is queried after, since that
// query answers for the active unit. Swapping these steps would save another unit's texture.
TextureBinding::TextureBinding(QOpenGLFunctions_3_3_Core &gl, GLuint unit, GLenum target,
                               GLuint texture)
    : m_gl(gl)
    , m_unit(unit)
    , m_target(target)
    , m_previousUnit(integer(gl, GL_ACTIVE_TEXTURE))
{
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    m_previousTexture = integer(gl, bindingQuery(target));
    gl.glBindTexture(target, texture);
}

// The active unit goes back last, because rebinding the old texture needs m_unit active.
TextureBinding::~TextureBinding()
{
    m_gl.glActiveTexture(GL_TEXTURE0 + m_unit);
    m_gl.glBindTexture(m_target, GLuint(m_previousTexture));
    m_gl.glActiveTexture(GLenum(m_previousUnit));
}

// Activates the unit again, as code within the scope may have switched to another one.
void TextureBinding::bind(GLuint texture)
{
    m_gl.glActiveTexture(GL_TEXTURE0 + m_unit);
    m_gl.glBindTexture(m_target, texture);
}

// Saves the array buffer separately because that binding is not part of the vertex array; the
// index buffer's is, so it returns with the vertex array.
Pipeline::Pipeline(QOpenGLFunctions_3_3_Core &gl)
    : m_gl(gl)
    , m_program(integer(gl, GL_CURRENT_PROGRAM))
    , m_vertexArray(integer(gl, GL_VERTEX_ARRAY_BINDING))
    , m_arrayBuffer(integer(gl, GL_ARRAY_BUFFER_BINDING))
{
}

Pipeline::~Pipeline()
{
    m_gl.glUseProgram(GLuint(m_program));
    m_gl.glBindVertexArray(GLuint(m_vertexArray));
    m_gl.glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_arrayBuffer));
}

ClearColor::ClearColor(QOpenGLFunctions_3_3_Core &gl, float r, float g, float b, float a)
    : m_gl(gl)
{
    gl.glGetFloatv(GL_COLOR_CLEAR_VALUE, m_previous);
    gl.glClearColor(r, g, b, a);
}

ClearColor::~ClearColor()
{
    m_gl.glClearColor(m_previous[0], m_previous[1], m_previous[2], m_previous[3]);
}

// An image binding consists of six values, and glBindImageTexture replaces them together, so each
// is read back before the first bind.
ImageBinding::ImageBinding(QOpenGLFunctions_3_3_Core &gl, GLuint unit, GLuint texture,
                           GLenum access, GLenum format)
    : m_unit(unit)
    , m_boundAccess(access)
    , m_boundFormat(format)
{
    gl.glGetIntegeri_v(GL_IMAGE_BINDING_NAME, unit, &m_texture);
    gl.glGetIntegeri_v(GL_IMAGE_BINDING_LEVEL, unit, &m_level);
    gl.glGetBooleani_v(GL_IMAGE_BINDING_LAYERED, unit, &m_layered);
    gl.glGetIntegeri_v(GL_IMAGE_BINDING_LAYER, unit, &m_layer);
    gl.glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, unit, &m_access);
    gl.glGetIntegeri_v(GL_IMAGE_BINDING_FORMAT, unit, &m_format);
    bind(texture);
}

// Binds level 0 with layered set, so a shader can reach all slices of a 3D texture; the layer
// argument then has no effect.
void ImageBinding::bind(GLuint texture)
{
    glcompute::bindImageTexture(m_unit, texture, 0, GL_TRUE, 0, m_boundAccess, m_boundFormat);
}

ImageBinding::~ImageBinding()
{
    // (A driver that reports no format or access gets GL's initial ones,
    // which every driver accepts.)
    glcompute::bindImageTexture(m_unit, GLuint(m_texture), m_level, m_layered, m_layer,
                                m_access ? GLenum(m_access) : GLenum(GL_READ_ONLY),
                                m_format ? GLenum(m_format) : GLenum(GL_R8));
}

// GL_COLOR_WRITEMASK yields four booleans, one per channel, which fill m_previous in the order
// glColorMask takes them.
ColourMask::ColourMask(QOpenGLFunctions_3_3_Core &gl, bool red, bool green, bool blue, bool alpha)
    : m_gl(gl)
{
    gl.glGetBooleanv(GL_COLOR_WRITEMASK, m_previous);
    gl.glColorMask(red, green, blue, alpha);
}

ColourMask::~ColourMask()
{
    m_gl.glColorMask(m_previous[0], m_previous[1], m_previous[2], m_previous[3]);
}

Viewport::Viewport(QOpenGLFunctions_3_3_Core &gl, int width, int height)
    : m_gl(gl)
{
    gl.glGetIntegerv(GL_VIEWPORT, m_previous);
    gl.glViewport(0, 0, width, height);
}

Viewport::~Viewport()
{
    m_gl.glViewport(m_previous[0], m_previous[1], m_previous[2], m_previous[3]);
}

// Row length and image height are in texels and rows, and 0 means the uploaded size itself.
// Cutting a 64-wide part out of a 256-wide array takes a row length of 256, so that each row
// starts 256 texels after the last. Alignment rounds a row's bytes up: 3 one-byte texels at
// alignment 4 take 4 bytes.
PixelUnpacking::PixelUnpacking(QOpenGLFunctions_3_3_Core &gl, GLint alignment, GLint rowLength,
                               GLint imageHeight)
    : m_gl(gl)
{
    gl.glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_alignment);
    gl.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &m_rowLength);
    gl.glGetIntegerv(GL_UNPACK_IMAGE_HEIGHT, &m_imageHeight);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    gl.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, imageHeight);
}

// These settings affect later texture uploads in the context, so a leftover row length would make
// them read with the wrong stride.
PixelUnpacking::~PixelUnpacking()
{
    m_gl.glPixelStorei(GL_UNPACK_ALIGNMENT, m_alignment);
    m_gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, m_rowLength);
    m_gl.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, m_imageHeight);
}

} // namespace glstate
