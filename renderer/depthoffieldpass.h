#ifndef CALDRITH_DEPTHOFFIELDPASS_H
#define CALDRITH_DEPTHOFFIELDPASS_H

#include "renderer/capabilities.h"
#include "renderer/globjects.h"
#include "renderer/glstate.h"
#include "renderer/rendermath.h"
#include "renderer/shaderbuilder.h"
#include "renderer/slicepass.h"

#include <QMatrix4x4>
#include <QOpenGLFramebufferObject>
#include <QRect>

#include <array>
#include <memory>

// Depth of field: the slices behind the focal plane are drawn back to front
// over the background and those in front of it front to back from
// transparent black, each slice over (or under) everything drawn before it in
// its half, blurred by the slice's circle of confusion. The two halves are
// then merged into the output. Owns its four framebuffers (two pairs of
// float accumulation images) and the blur and merge programs, and a second,
// smaller set for preview frames, made when first needed.
class DepthOfFieldPass
{
public:
    explicit DepthOfFieldPass(QOpenGLFunctions_3_3_Core &gl,
                              const RendererCapabilities &capabilities = RendererCapabilities());

    bool create(const ShaderBuilder &shaders, QString &error);

    // Framebuffers for a viewport of this size. False, with a warning, when
    // they cannot all be made complete; the pass then has none until the next
    // resize that works.
    bool resize(int width, int height);
    bool hasFramebuffers() const { return bool(m_full.eye[0]); }
    void releaseFramebuffers();

    struct Frame : SliceStack
    {
        QMatrix4x4 projection; // the camera's, for the circles of confusion
        float focalPlane = 0.5f;
        float blurAmount = 0.5f;
        float blurScale = 1.0f; // circles of confusion scaled (preview frames)
    };
    // Draws the frame's slices through slices (set up for this frame).
    void draw(SlicePass &slices, const Frame &frame);
    // The same in steps, as begin, advance until it returns true, finish:
    // the accumulation images keep what is drawn between the steps (the
    // output must hold the background until the first step and receives the
    // picture at finish). Each call sets up and restores its own GL state,
    // so other GL work may come between them; nothing but this pass may
    // draw into its images meanwhile.
    void begin(const Frame &frame);
    // Draws at most maxSlices more slices; true once all are drawn (or the
    // frame was stopped).
    bool advance(SlicePass &slices, const Frame &frame, int maxSlices);
    void finish(const Frame &frame);

    // Whether each slice's passes are limited to what the slices drawn so far
    // can have reached (same pixels, less work); tests compare both.
    void setLimitToVolume(bool limit) { m_limitToVolume = limit; }
    // Whether circles of confusion within a pixel either way are blurred by
    // the program that reads the nine texels they reach rather than by four
    // filtered taps (the same weights, less work); tests compare both.
    void setNearBlurs(bool near) { m_nearBlurs = near; }
    // Whether a frame whose stack is marchable marches its slices in runs
    // (rendermath::joinsBlurRun), each run blurred once, rather than
    // drawing and blurring them one by one; tests compare both.
    void setBlurRuns(bool runs) { m_blurRuns = runs; }
    // Whether the frame begun last marches: its slices then go through the
    // march variant of the slice program.
    bool marching() const { return m_marching; }
    // How many blurs the last frame drew (both halves).
    int lastBlurCount() const { return m_blurCount; }
    // A run's blur spreads at most maxRunSpread (pixels squared, each axis:
    // the wide blur's outer taps then stay within five pixels), and its own
    // slices miss at most missedShare of the blur their first gets in all,
    // or missedFloor where that is less (near the focal plane). Measured on
    // the sample volumes: mean 0.1, 99th percentile 2 levels from slice by
    // slice, about half the blurs.
    static constexpr float maxRunSpread = 8.0f;
    static constexpr float missedShare = 0.25f;
    static constexpr float missedFloor = 0.25f;
    // The volume's screen rectangle of the last frame; null: not limited.
    QRect lastLimit() const { return m_limit; }

    QOpenGLFramebufferObject *eye(int i) const { return m_full.eye[size_t(i)].get(); }
    QOpenGLFramebufferObject *intermediate(int i) const
    {
        return m_full.intermediate[size_t(i)].get();
    }
    // The size the last frame accumulated at.
    QSize lastAccumulationSize() const { return m_lastSize; }
    const QOpenGLShaderProgram *blurProgram() const { return m_blur.get(); }
    const QOpenGLShaderProgram *nearBlurProgram() const { return m_nearBlur.get(); }
    const QOpenGLShaderProgram *wideBlurProgram() const { return m_wideBlur.get(); }
    const QOpenGLShaderProgram *mergeProgram() const { return m_merge.get(); }

private:
    using Pair = std::array<Framebuffer, 2>;
    // The images one frame accumulates in, all of one size.
    struct Targets
    {
        Pair eye;
        Pair intermediate;
        int width = 0;
        int height = 0;
        bool make(QOpenGLFunctions_3_3_Core &gl, int width, int height);
        void release();
    };
    // The images for this divisor of the full size: the preview set, made
    // when first asked for, or the full set (divisor 1, or the preview set
    // could not be made).
    Targets *targetsFor(int divisor);
    // How far one half is: its next slice, which image of its pair the next
    // slice writes (cur) and which holds the result so far (last), and
    // where its images differ from their starting constant.
    struct Half
    {
        bool started = false;
        bool drawnAny = false; // a slice drew into the half's images
        int index = 0;
        int cur = 0;
        int last = 1;
        QRect region;
        QVector<QVector2D> rest; // marching: the blurs' spread after each slice
    };
    struct Progress
    {
        Targets *targets = nullptr;
        rendermath::FocalSplit split;
        int half = 0; // 0: the back half, 1: the front half, 2: both drawn
        std::array<Half, 2> halves;
    };
    // At most budget more of one half's slices into its pair of images;
    // returns how many it went through.
    int drawSlices(SlicePass &slices, const Frame &frame, const Targets &targets, Half &half,
                   int count, float startZ, float step, const Pair &pair,
                   glstate::TextureBinding &previous, glstate::ImageBinding &previousImage,
                   int budget);
    // The same by runs of slices, marched.
    int marchSlices(SlicePass &slices, const Frame &frame, const Targets &targets, Half &half,
                    int count, float startZ, float step, const Pair &pair,
                    glstate::TextureBinding &previous, glstate::ImageBinding &previousImage,
                    int budget);
    // Blurs the half's image so far by coc into its other image and makes
    // that the one the slices go onto.
    void blur(const Targets &targets, Half &half, const Pair &pair, const QVector2D &coc, bool wide,
              glstate::TextureBinding &previous, glstate::ImageBinding &previousImage);

    QOpenGLFunctions_3_3_Core &m_gl;
    ShaderProgram m_blur;
    ShaderProgram m_nearBlur; // the same blur for circles of confusion within a pixel
    ShaderProgram m_wideBlur; // a run's blurs together, beyond a pixel
    ShaderProgram m_merge;
    Targets m_full;
    Targets m_reduced;
    int m_reducedDivisor = 0; // 0: no preview set made for the current size
    bool m_limitToVolume = true;
    bool m_nearBlurs = true;
    bool m_blurRuns = true;
    bool m_marching = false;
    int m_blurCount = 0;
    MarchBoxes m_boxes; // where a march takes its samples
    const bool m_previewsPossible;
    QRect m_limit;
    QSize m_lastSize;
    Progress m_progress; // the frame being drawn
};

#endif
