#include "renderer/plainpass.h"

#include "renderer/glstate.h"
#include "renderer/rendermath.h"
#include "renderer/slicepass.h"
#include "renderer/textureunits.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QPointer>
#include <QVector2D>

#include <algorithm>
#include <limits>
#include <optional>

// One size's accumulation image, its depth buffer, and a framebuffer that
// holds only the depth buffer (the marking pass samples the image, so the
// image must not be attached where it draws).
struct PlainPass::Images
{
    explicit Images(QOpenGLFunctions_3_3_Core &gl)
        : gl(gl)
        , context(QOpenGLContext::currentContext())
    {
    }
    ~Images()
    {
        // Raw GL names: deleted only through their own context (one that is
        // gone or not current frees them with everything else).
        if (!context || QOpenGLContext::currentContext() != context)
            return;
        if (marks)
            gl.glDeleteFramebuffers(1, &marks);
    }
    Images(const Images &) = delete;
    Images &operator=(const Images &) = delete;

    bool make(int w, int h)
    {
        width = w;
        height = h;
        // Stretched over the output by a preview; sampled at texel centres otherwise.
        colour = globjects::makeColourFramebuffer(gl, w, h, GL_RGBA32F, true);
        if (!colour || !depth.make(gl, w, h))
            return false;
        const glstate::Framebuffers bindings(gl);
        gl.glGenFramebuffers(1, &marks);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, marks);
        gl.glDrawBuffer(GL_NONE);
        gl.glReadBuffer(GL_NONE);
        return depth.attachTo(colour->handle()) && depth.attachTo(marks);
    }

    QOpenGLFunctions_3_3_Core &gl;
    QPointer<QOpenGLContext> context;
    Framebuffer colour;
    DepthBuffer depth;
    GLuint marks = 0;
    int width = 0;
    int height = 0;
};

PlainPass::PlainPass(QOpenGLFunctions_3_3_Core &gl, const RendererCapabilities &capabilities)
    : m_gl(gl)
    , m_imagesPossible(capabilities.compositingImages)
{
}

PlainPass::~PlainPass() = default;

bool PlainPass::create(const ShaderBuilder &shaders, QString &error)
{
    const QString none;
    // The && stops at the first failure, so error keeps that program's message.
    return (m_composite = shaders.build(QStringLiteral("fsquad"), QStringLiteral("composite"), none,
                                        error)) &&
           (m_terminate =
                shaders.build(QStringLiteral("fsquad"), QStringLiteral("terminate"), none, error));
}

void PlainPass::releaseImages()
{
    m_full.reset();
    m_reduced.reset();
    m_fullSize = QSize();
    m_reducedDivisor = 0;
    // Points into one of the two sets just freed, so it has to go with them.
    m_last = nullptr;
}

PlainPass::Images *PlainPass::imagesFor(int width, int height, int divisor)
{
    if (m_fullSize != QSize(width, height)) {
        // Tried once per size: a failure is not tried again before the size changes.
        releaseImages();
        // Set after releaseImages(), which clears it, and before the attempt, so that a failed
        // size is remembered as well.
        m_fullSize = QSize(width, height);
        auto images = std::make_unique<Images>(m_gl);
        if (m_imagesPossible && images->make(width, height))
            m_full = std::move(images);
        else
            qWarning().noquote()
                << QStringLiteral("Could not create the %1x%2 images for compositing the slices; "
                                  "they are drawn straight into the window until the size changes")
                       .arg(width)
                       .arg(height);
    }
    // Without full-size images there are no reduced ones either: the null result sends previews
    // straight into the output too.
    if (divisor <= 1 || !m_full)
        return m_full.get();
    if (m_reducedDivisor != divisor) {
        // Stored before the attempt, so a divisor that failed is not tried again until the divisor
        // or the size changes.
        m_reducedDivisor = divisor;
        const QSize size = rendermath::reducedSize(width, height, divisor);
        auto images = std::make_unique<Images>(m_gl);
        // The old set is freed before the new one is allocated, so the two never take memory
        // together. m_last may still point at it here; begin() assigns m_last again right after
        // this call.
        m_reduced.reset();
        if (images->make(size.width(), size.height()))
            m_reduced = std::move(images);
        else
            qWarning().noquote() << QStringLiteral(
                                        "Could not create the %1x%2 images for preview frames; "
                                        "previews use the full resolution")
                                        .arg(size.width())
                                        .arg(size.height());
    }
    return m_reduced ? m_reduced.get() : m_full.get();
}

GLuint PlainPass::lastImage() const
{
    return m_last ? m_last->colour->texture() : 0;
}

QSize PlainPass::lastImageSize() const
{
    return m_last ? QSize(m_last->width, m_last->height) : QSize();
}

void PlainPass::draw(SlicePass &slices, const SliceStack &f)
{
    begin(f);
    // The largest int as the limit covers the whole stack in one call; advance() adds it in 64
    // bits, so it cannot overflow.
    advance(slices, f, std::numeric_limits<int>::max());
    finish(f);
}

void PlainPass::begin(const SliceStack &f)
{
    m_progress = Progress();
    const bool marchable = f.marchable && m_order == Order::FrontToBack && m_earlyTermination;
    // Bricks go one after another under those in front: into the image.
    m_direct = marchable && f.inOneGo && f.divisor <= 1 && f.brickOrder.isEmpty();
    Images *images = m_direct ? nullptr : imagesFor(f.width, f.height, f.divisor);
    m_last = images;
    m_marching = marchable && (m_direct || images);
    const int w = images ? images->width : f.width;
    const int h = images ? images->height : f.height;
    // Markings and a march only where the volume can be: they cost a pass
    // over every pixel they cover.
    QRect volumeRect;
    const bool bounded =
        rendermath::projectedBounds(f.corners, f.sliceProjection, w, h, volumeRect);
    m_progress.marked = bounded ? volumeRect & QRect(0, 0, w, h) : QRect(0, 0, w, h);
    m_brickBoxes.clear();
    m_brickRects.clear();
    if (m_marching && f.brickOrder.isEmpty()) {
        m_boxes = marchBoxes(f);
    } else if (m_marching) {
        for (int b = 0; b < f.brickOrder.size(); ++b) {
            m_brickBoxes.append(marchBoxes(f, b));
            QVector<QVector3D> corners;
            for (const slicepolygon::Part &part : f.parts) {
                if (part.brick == b)
                    corners += part.corners;
            }
            QRect rect;
            m_brickRects.append(
                m_brickBoxes.back().low.isEmpty() ? QRect()
                : rendermath::projectedBounds(corners, f.sliceProjection, w, h, rect)
                    ? rect & m_progress.marked
                    : m_progress.marked);
        }
    }
    if (!images)
        return;
    const glstate::Framebuffers bindings(m_gl);
    std::optional<glstate::Viewport> viewport;
    if (QSize(w, h) != QSize(f.width, f.height))
        viewport.emplace(m_gl, w, h);
    m_gl.glBindFramebuffer(GL_FRAMEBUFFER, images->colour->handle());
    const glstate::ClearColor transparent(m_gl, 0.0f, 0.0f, 0.0f, 0.0f);
    const glstate::DepthTest depth(m_gl, GL_ALWAYS, true);
    m_gl.glClearDepth(1.0);
    m_gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void PlainPass::march(SlicePass &slices, const SliceStack &f, int from, int to)
{
    // Planes from and to (counted in drawing order, nearest first) are
    // planes count - to to count - 1 - from, farthest first.
    const int count = f.plan.count;
    const int first = count - to;
    const int last = count - 1 - from;
    const QSize size = m_last ? QSize(m_last->width, m_last->height) : QSize(f.width, f.height);
    if (f.brickOrder.isEmpty()) {
        slices.setMarchStack(f, m_boxes, size);
        slices.march(f.minZ, first, last, opaqueAlpha);
    } else {
        // Each ray's samples in one brick come before those in the next
        // (the order rays meet them): each brick goes under those before.
        // No markings of opaque pixels between bricks: on a software
        // rasterizer each makes it finish all that came before (eight bricks
        // of ml1024: 40 ms a frame with them, 30 without).
        const glstate::Scissor scissor(m_gl, true);
        for (const int b : f.brickOrder) {
            const QRect rect = m_brickRects.value(b);
            if (rect.isEmpty())
                continue;
            scissor.set(rect);
            slices.useBrick(b);
            slices.setMarchStack(f, m_brickBoxes[b], size);
            slices.march(f.minZ, first, last, opaqueAlpha);
        }
    }
    // Counted as the slices count them: the planes that cut what they cut.
    int drawn = 0;
    for (int k = first; k <= last; ++k)
        drawn += cutsSlice(f, float(k) * f.plan.step + f.minZ);
    slices.countDrawn(drawn);
}

bool PlainPass::advance(SlicePass &slices, const SliceStack &f, int maxSlices)
{
    Images *images = m_last;
    const int count = f.plan.count;
    int &i = m_progress.index;
    const int end = int(std::min<qint64>(count, qint64(i) + maxSlices));
    if (m_direct) {
        // The whole stack over the background, where the volume can be.
        const glstate::Framebuffers bindings(m_gl);
        m_gl.glBindFramebuffer(GL_FRAMEBUFFER, f.output);
        const glstate::Blend over(m_gl, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        const glstate::Scissor scissor(m_gl, true);
        scissor.set(m_progress.marked);
        if (!f.stopped())
            march(slices, f, 0, count);
        i = count;
        return true;
    }
    if (!images) {
        // Straight into the output, farthest first.
        const glstate::Blend over(m_gl, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        for (; i < end && !f.stopped(); ++i) {
            if (stageSlice(slices, f, float(i) * f.plan.step + f.minZ))
                slices.drawStaged();
        }
        return i >= count || f.stopped();
    }
    const bool frontToBack = m_order == Order::FrontToBack;
    const glstate::Framebuffers bindings(m_gl);
    std::optional<glstate::Viewport> viewport;
    if (QSize(images->width, images->height) != QSize(f.width, f.height))
        viewport.emplace(m_gl, images->width, images->height);
    m_gl.glBindFramebuffer(GL_FRAMEBUFFER, images->colour->handle());
    glstate::DepthTest depth(m_gl, GL_LESS, false);
    const glstate::Scissor scissor(m_gl, false);
    scissor.set(m_progress.marked);

    // Premultiplied slices: under what is in front (front to back) or over
    // what is behind (back to front).
    glstate::Blend blend(m_gl, frontToBack ? GL_ONE_MINUS_DST_ALPHA : GL_ONE,
                         frontToBack ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    glstate::TextureBinding accumulated(m_gl, textureunit::previous, GL_TEXTURE_2D,
                                        images->colour->texture());
    const bool terminate = frontToBack && m_earlyTermination;
    if (terminate) {
        const glstate::Pipeline pipeline(m_gl);
        m_terminate->bind();
        m_terminate->setUniformValue("texAccumulated", GLint(textureunit::previous));
        m_terminate->setUniformValue("fOpaque", opaqueAlpha);
    }
    if (slices.marching()) {
        // One draw for the step's planes; between steps the opaque pixels
        // are marked as between slices.
        if (i < end && !f.stopped()) {
            march(slices, f, i, end);
            i = end;
            if (i < count)
                markOpaque(*images, depth);
        }
        return i >= count || f.stopped();
    }
    int &sinceMark = m_progress.sinceMark;
    for (; i < end && !f.stopped(); ++i) {
        const int k = frontToBack ? count - 1 - i : i;
        if (!stageSlice(slices, f, float(k) * f.plan.step + f.minZ))
            continue;
        slices.drawStaged();
        if (!terminate || ++sinceMark < markInterval || i + 1 == count)
            continue;
        sinceMark = 0;
        markOpaque(*images, depth);
        slices.program().bind();
    }
    return i >= count || f.stopped();
}

// Relies on advance() for the scissor rectangle, the bound accumulation texture and the uniforms
// of m_terminate. It draws into the framebuffer without the image, because sampling a texture that
// is also being drawn into is undefined.
void PlainPass::markOpaque(const Images &images, glstate::DepthTest &depth)
{
    // The pixels that are opaque by now take no more slices.
    m_gl.glBindFramebuffer(GL_FRAMEBUFFER, images.marks);
    m_gl.glEnable(GL_SCISSOR_TEST);
    // Every fragment the pass keeps must write its depth whatever is there; the slices' own test
    // is put back afterwards.
    depth.set(GL_ALWAYS, true);
    m_terminate->bind();
    m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    m_gl.glDisable(GL_SCISSOR_TEST);
    depth.set(GL_LESS, false);
    m_gl.glBindFramebuffer(GL_FRAMEBUFFER, images.colour->handle());
}

void PlainPass::finish(const SliceStack &f)
{
    // Without an image the picture is in the output already.
    if (!m_last)
        return;
    // The picture over the output's background.
    const glstate::Framebuffers bindings(m_gl);
    m_gl.glBindFramebuffer(GL_FRAMEBUFFER, f.output);
    const glstate::Blend over(m_gl, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const glstate::TextureBinding accumulated(m_gl, textureunit::previous, GL_TEXTURE_2D,
                                              m_last->colour->texture());
    const glstate::Pipeline pipeline(m_gl);
    m_composite->bind();
    m_composite->setUniformValue("texAccumulated", GLint(textureunit::previous));
    // Drawn with the output's viewport, as advance() keeps its smaller one to itself, so a
    // preview's image is stretched to full size here. After a stop this shows the slices gathered
    // so far.
    m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}
