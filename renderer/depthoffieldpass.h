#ifndef CALDRITH_DEPTHOFFIELDPASS_H
#define CALDRITH_DEPTHOFFIELDPASS_H

#include "renderer/glstate.h"
#include "renderer/rendermath.h"
#include "renderer/shaderbuilder.h"

#include <QMatrix4x4>
#include <QOpenGLFramebufferObject>
#include <QRect>
#include <QVector3D>
#include <QVector>

#include <array>
#include <memory>

class SlicePass;

// Depth of field: the slices behind the focal plane are drawn back to front
// over the background and those in front of it front to back from
// transparent black, each slice over (or under) everything drawn before it in
// its half, blurred by the slice's circle of confusion. The two halves are
// then merged into the output. Owns its five framebuffers (the slice image and
// two pairs of half-float accumulation images) and the blur and merge programs.
class DepthOfFieldPass
{
public:
    explicit DepthOfFieldPass(QOpenGLFunctions_3_3_Core &gl);

    bool create(const ShaderBuilder &shaders, QString &error);

    // Framebuffers for a viewport of this size. False, with a warning, when
    // they cannot all be made complete; the pass then has none until the next
    // resize that works.
    bool resize(int width, int height);
    bool hasFramebuffers() const { return bool(m_slice); }
    void releaseFramebuffers();

    struct Frame
    {
        QVector<QVector3D> corners; // the box in slicing view space
        QMatrix4x4 sliceProjection; // slicing view space to clip space
        QMatrix4x4 projection;      // the camera's, for the circles of confusion
        rendermath::SlicePlan plan;
        float minZ = 0.0f;
        float maxZ = 0.0f;
        float focalPlane = 0.5f;
        float blurAmount = 0.5f;
        GLuint output = 0; // holds the cleared background; receives the merged picture
    };
    // Draws the frame's slices through slices (set up for this frame).
    void draw(SlicePass &slices, const Frame &frame);

    // Whether each slice's passes are limited to what the slices drawn so far
    // can have reached (same pixels, less work); tests compare both.
    void setLimitToVolume(bool limit) { m_limitToVolume = limit; }
    // The volume's screen rectangle of the last frame; null: not limited.
    QRect lastLimit() const { return m_limit; }

    QOpenGLFramebufferObject *sliceImage() const { return m_slice.get(); }
    QOpenGLFramebufferObject *eye(int i) const { return m_eye[size_t(i)].get(); }
    QOpenGLFramebufferObject *intermediate(int i) const { return m_intermediate[size_t(i)].get(); }
    const QOpenGLShaderProgram *blurProgram() const { return m_blur.get(); }
    const QOpenGLShaderProgram *mergeProgram() const { return m_merge.get(); }

private:
    using Framebuffer = std::unique_ptr<QOpenGLFramebufferObject>;
    using Pair = std::array<Framebuffer, 2>;
    // One half's slices into a pair of accumulation images, each slice reading
    // the one before through previous; returns the index of the image that
    // holds the result (previous then holds it too).
    int drawHalf(SlicePass &slices, const Frame &frame, int count, float startZ, float step,
                 float zFocal, const Pair &pair, glstate::TextureBinding &previous);

    QOpenGLFunctions_3_3_Core &m_gl;
    ShaderProgram m_blur;
    ShaderProgram m_merge;
    Framebuffer m_slice;
    Pair m_eye;
    Pair m_intermediate;
    int m_width = 0;
    int m_height = 0;
    bool m_limitToVolume = true;
    QRect m_limit;
};

#endif
