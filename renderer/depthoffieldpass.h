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
#include <functional>
#include <memory>

// Depth of field: the slices behind the focal plane are drawn back to front
// over the background and those in front of it front to back from
// transparent black, each slice over (or under) everything drawn before it in
// its half, blurred by the slice's circle of confusion. The two halves are
// then merged into the output. The slices go in runs, the half's image
// blurred once a run by the run's blurs together: each run one pass of the
// slice program's depth-of-field variant (the blur, the run's samples along
// each ray over or under it; for a volume in bricks the first brick's, each
// further brick's samples then blended onto them; where the renderer does
// not march, the blur, then the run's slices as polygons), the front half
// first, so that the back half can leave out what it hides. Owns its
// framebuffers (two pairs of float accumulation images, a pair for the
// occlusion levels with their depth buffer, the images of each pixel's ray)
// and the blur, occlusion and merge programs, and a second, smaller set for
// preview frames, made when first needed.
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
    // How many of the frame's slices the halves have gone through so far (a
    // run goes whole: more than advance was asked for, at times).
    int slicesThrough() const { return m_progress.halves[0].index + m_progress.halves[1].index; }

    // Whether each slice's passes are limited to what the slices drawn so far
    // can have reached (same pixels, less work); tests compare both.
    void setLimitToVolume(bool limit) { m_limitToVolume = limit; }
    // Whether circles of confusion within a pixel either way are blurred by
    // the program that reads the nine texels they reach rather than by four
    // filtered taps (the same weights, less work); tests compare both.
    void setNearBlurs(bool near) { m_nearBlurs = near; }
    // Whether a frame's slices go in runs (rendermath::BlurRun), blurred
    // once a run (a stack that is marchable: each run one pass; otherwise
    // the run's slices as polygons after its blur), rather than drawn and
    // blurred one by one; tests compare both.
    void setBlurRuns(bool runs) { m_blurRuns = runs; }
    // Whether the frame begun last marches: its slices then go through the
    // march variant of the slice program.
    bool marching() const { return m_marching; }
    // How many blurs the last frame drew (both halves).
    int lastBlurCount() const { return m_blurCount; }
    // Whether a frame in runs draws its front half first and leaves out of
    // the back half what the front half hides, with all it can still blur
    // into (within a level); tests compare both.
    void setOcclusion(bool occlusion) { m_occlusion = occlusion; }
    // How many runs of the last frame's back half left out what the front
    // half hides.
    int lastOccludedRuns() const { return m_occludedRuns; }
    // From this opacity on a run's ray ends and the front half hides what
    // lies behind it, as plain frames end their rays: what is left out adds
    // at most 1/255 of its colour (a level, 2.3 for the brightest highlight).
    static constexpr float occludingAlpha = 254.0f / 255.0f;
    // How far (pixels either way) each level of the occlusion image reaches.
    static constexpr std::array<int, 4> occlusionReach{1, 4, 13, 40};
    // A pixel hidden at n levels is marked at depth 1 - n / hiddenLevelsScale.
    static constexpr double hiddenLevelsScale = 8.0;
    // A run's blur spreads at most maxRunSpread (pixels squared, each axis:
    // the wide blur's outer taps then stay within five pixels), and its own
    // slices miss at most missedShare of the blur their first gets in all,
    // or missedFloor where that is more (near the focal plane). Measured on
    // the sample volumes: mean 0.2, 99th percentile 3 levels from slice by
    // slice, a sixth of the passes.
    static constexpr float maxRunSpread = 8.0f;
    static constexpr float referencePixels = 800.0f * 700.0f; // limits for up to this size
    static constexpr float missedShare = 0.3f;
    static constexpr float missedFloor = 0.5f;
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
    const QOpenGLShaderProgram *occlusionProgram() const { return m_occlusionLevels.get(); }

private:
    using Pair = std::array<Framebuffer, 2>;
    // The images one frame accumulates in, all of one size.
    struct Targets
    {
        Pair eye;
        Pair intermediate;
        Pair occlusion;     // the levels, and the image they are built in
        DepthBuffer hidden; // on occlusion[0] and intermediate: what the front half hides
        Framebuffer rays;   // each pixel's ray, for marched frames (see SlicePass::traceRays)
        int width = 0;
        int height = 0;
        bool make(QOpenGLFunctions_3_3_Core &gl, int width, int height);
        void release();
    };
    // The images for this divisor of the full size: the preview set, made
    // when first asked for, or the full set (divisor 1, or the preview set
    // could not be made).
    Targets *targetsFor(int divisor);
    // Slices first to end - 1 of a half (in drawing order), blurred once by
    // offset (by the wide blur or as a single slice's), of which cut have
    // something to draw, within seen; the blur's reach (pixels either way)
    // and how far everything it writes can still spread through the
    // half's later blurs.
    struct Run
    {
        int first = 0;
        int end = 0;
        QVector2D offset;
        QVector2D reachCoc; // the circle of confusion its farthest taps reach as far as
        bool wide = false;
        int cut = 0;
        QRect seen;
        int reach = 0;
        float spread = 0.0f; // the blur's, the larger axis's (pixels squared)
        int spreadsAfter = 0;
    };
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
        // Marching: the half's runs, planned when it starts, and the next.
        QVector<Run> runs;
        int nextRun = 0;
    };
    struct Progress
    {
        Targets *targets = nullptr;
        rendermath::FocalSplit split;
        // The halves in drawing order (0: the back half, 1: the front
        // half), and how many of them are drawn.
        std::array<int, 2> order{0, 1};
        int drawnHalves = 0;
        bool occluding = false; // the back half leaves out what the front half hides
        bool raysTraced = false;
        std::array<Half, 2> halves;
    };
    // The runs of a half, planned when it starts.
    void planRuns(const Frame &frame, const Targets &targets, Half &half, int count, float startZ,
                  float step) const;
    // The front half's occlusion levels, from its image.
    void drawOcclusion(const Targets &targets, const Half &front);
    // Sets the depth at which a run of the back half leaves out what the
    // front half hides (the depth test on, with the levels' marks).
    void leaveOutHidden(const Run &run, glstate::DepthRange &range);
    // At most budget more of one half's slices into its pair of images;
    // returns how many it went through.
    int drawSlices(SlicePass &slices, const Frame &frame, const Targets &targets, Half &half,
                   int count, float startZ, float step, const Pair &pair,
                   glstate::TextureBinding &previous, glstate::ImageBinding &previousImage,
                   int budget);
    // The half's runs from the next, as budget allows: the scissor grown by
    // each run's blur and, in the back half, the depth test at the run's
    // depth set (leaveOutHidden) before draw draws it.
    int forEachRun(const Frame &frame, const Targets &targets, Half &half, int count, float startZ,
                   float step, const Pair &pair, glstate::TextureBinding &previous,
                   glstate::ImageBinding &previousImage, int budget,
                   const std::function<void(const Run &)> &draw);
    // As drawSlices, by runs of slices, each blurred once, its slices polygons.
    int drawRuns(SlicePass &slices, const Frame &frame, const Targets &targets, Half &half,
                 int count, float startZ, float step, const Pair &pair,
                 glstate::TextureBinding &previous, glstate::ImageBinding &previousImage,
                 int budget);
    // The same by runs of slices, marched.
    int marchSlices(SlicePass &slices, const Frame &frame, const Targets &targets, Half &half,
                    int count, float startZ, float step, const Pair &pair,
                    glstate::TextureBinding &previous, glstate::ImageBinding &previousImage,
                    int budget);
    // A run's planes first to last (as SlicePass::march counts them from
    // base) through the bound run program, over (under) its blur: in one
    // texture, or in bricks in this order (the further ones within region).
    void marchRun(SlicePass &slices, const Frame &f, const QSize &image, const QVector<int> &bricks,
                  float base, int first, int last, const QRect &region);
    // The blur of a circle of confusion (or with wide the wide blur's
    // offset): from the nine texels it reaches where it is within a pixel
    // (see setNearBlurs), else by four filtered taps.
    DofBlur blurKind(const QVector2D &coc, const QSize &image, bool wide) const
    {
        return wide                                                  ? DofBlur::Wide
               : m_nearBlurs && rendermath::withinAPixel(coc, image) ? DofBlur::Near
                                                                     : DofBlur::Four;
    }
    // The half's image just written becomes the one the next pass reads,
    // its other image the next one written.
    static void wrote(Half &half, const Pair &pair, glstate::TextureBinding &previous,
                      glstate::ImageBinding &previousImage);
    // Blurs the half's image so far by coc (a single slice's circle of
    // confusion, or with wide the wide blur's offset) into its other image
    // and makes that the one the slices go onto.
    void blur(const Targets &targets, Half &half, const Pair &pair, const QVector2D &coc,
              glstate::TextureBinding &previous, glstate::ImageBinding &previousImage,
              bool wide = false);

    QOpenGLFunctions_3_3_Core &m_gl;
    ShaderProgram m_blur;
    ShaderProgram m_nearBlur; // the same blur for circles of confusion within a pixel
    ShaderProgram m_wideBlur; // a run's blurs together (runs of polygons)
    ShaderProgram m_occlusionLevels;
    ShaderProgram m_merge;
    Targets m_full;
    Targets m_reduced;
    int m_reducedDivisor = 0; // 0: no preview set made for the current size
    bool m_limitToVolume = true;
    bool m_nearBlurs = true;
    bool m_blurRuns = true;
    bool m_occlusion = true;
    bool m_marching = false;
    int m_blurCount = 0;
    int m_occludedRuns = 0;
    MarchBoxes m_boxes;                 // where a march takes its samples
    QVector<MarchBoxes> m_brickBoxes;   // each brick's, marched
    QVector<QVector<int>> m_brickParts; // each brick's parts (the frame's, by index)
    const bool m_previewsPossible;
    QRect m_limit;
    QSize m_lastSize;
    Progress m_progress; // the frame being drawn
};

#endif
