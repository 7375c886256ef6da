#ifndef CALDRITH_PLAINPASS_H
#define CALDRITH_PLAINPASS_H

#include "renderer/capabilities.h"
#include "renderer/globjects.h"
#include "renderer/shaderbuilder.h"
#include "renderer/slicepass.h"

#include <QRect>
#include <QSize>

// The slices without depth of field: composited front to back (each slice
// under those in front of it) into a float image from transparent black,
// which then goes over the output's background. Every few slices the pixels
// that have become opaque are marked in a depth buffer, so that the slices
// behind them fail the depth test before any shading: past the depth at
// which a dense volume turns opaque, a slice costs little. Owns its images (a full
// set, and a smaller set for preview frames, made when first needed) and
// its programs. Where the images cannot be made, the slices go back to
// front straight into the output.
class PlainPass
{
public:
    explicit PlainPass(QOpenGLFunctions_3_3_Core &gl,
                       const RendererCapabilities &capabilities = RendererCapabilities());
    ~PlainPass();
    PlainPass(const PlainPass &) = delete;
    PlainPass &operator=(const PlainPass &) = delete;

    // The "composite" and "terminate" programs.
    bool create(const ShaderBuilder &shaders, QString &error);
    // The images are made for the output's size when first drawn, and again
    // when it changes.
    void releaseImages();

    // Draws the frame's slices through slices (set up for this frame).
    void draw(SlicePass &slices, const SliceStack &frame);
    // The same in steps, as begin, advance until it returns true, finish
    // (see DepthOfFieldPass::begin).
    void begin(const SliceStack &frame);
    bool advance(SlicePass &slices, const SliceStack &frame, int maxSlices);
    void finish(const SliceStack &frame);

    enum class Order
    {
        FrontToBack, // with early termination
        BackToFront  // every slice, farthest first: the exact reference
    };
    // Tests and measurements: the reference order, or termination off.
    void setOrder(Order order) { m_order = order; }
    void setEarlyTermination(bool on) { m_earlyTermination = on; }
    // Whether the frame begun last is drawn by marching along the rays (its
    // stack marchable, front to back with termination): slices then go
    // through the march variant of the slice program. Drawn in one go at
    // full resolution, a march composites straight over the output's
    // background, without images.
    bool marching() const { return m_marching; }

    // The alpha from which a pixel counts as opaque, and how many slices
    // are drawn between two markings.
    static constexpr float opaqueAlpha = 254.0f / 255.0f;
    static constexpr int markInterval = 16;

    const QOpenGLShaderProgram *compositeProgram() const { return m_composite.get(); }
    const QOpenGLShaderProgram *terminateProgram() const { return m_terminate.get(); }

    // The image of the last frame (its texture, premultiplied RGBA32F) and
    // its size; 0 when the last frame went straight into the output.
    GLuint lastImage() const;
    QSize lastImageSize() const;

private:
    struct Images;
    Images *imagesFor(int width, int height, int divisor);
    // The planes from and to (drawing order); a volume in bricks brick by
    // brick, nearest first, each within its rectangle.
    void march(SlicePass &slices, const SliceStack &frame, int from, int to);
    void markOpaque(const Images &images, glstate::DepthTest &depth);

    QOpenGLFunctions_3_3_Core &m_gl;
    ShaderProgram m_composite;
    ShaderProgram m_terminate;
    std::unique_ptr<Images> m_full;
    std::unique_ptr<Images> m_reduced;
    QSize m_fullSize;         // the size the full set was tried for
    int m_reducedDivisor = 0; // 0: no preview set tried for the current size
    Images *m_last = nullptr; // the frame's images (also while it is drawn)
    bool m_marching = false;
    bool m_direct = false; // marching straight into the output
    struct Progress
    {
        int index = 0;     // the next slice, counted in drawing order
        int sinceMark = 0; // slices since the opaque pixels were marked
        QRect marked;      // where markings go
    } m_progress;
    MarchBoxes m_boxes; // where a march takes its samples
    // A volume in bricks: each brick's boxes, and where on the image it can
    // be (empty for a brick with nothing to draw).
    QVector<MarchBoxes> m_brickBoxes;
    QVector<QRect> m_brickRects;
    Order m_order = Order::FrontToBack;
    bool m_earlyTermination = true;
    const bool m_imagesPossible;
};

#endif
