#include "renderer/depthoffieldpass.h"

#include "renderer/globjects.h"
#include "renderer/glstate.h"
#include "renderer/slicepass.h"
#include "renderer/textureunits.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Where a slice's polygons land in an image of this size: their bounds,
// unbounded where one reaches behind the eye.
QRect footprint(const QVector<slicepolygon::Fan> &fans, const QMatrix4x4 &clip, const QSize &image,
                const QRect &unbounded)
{
    QRect rect;
    for (const slicepolygon::Fan &fan : fans) {
        QRect bounds;
        if (!rendermath::projectedBounds(fan.vertices.data(), fan.count, clip, image.width(),
                                         image.height(), bounds))
            bounds = unbounded;
        rect |= bounds;
    }
    return rect;
}

} // namespace

DepthOfFieldPass::DepthOfFieldPass(QOpenGLFunctions_3_3_Core &gl,
                                   const RendererCapabilities &capabilities)
    : m_gl(gl)
    , m_previewsPossible(capabilities.previewImages)
{
}

bool DepthOfFieldPass::create(const ShaderBuilder &shaders, QString &error)
{
    const QString none;
    return (m_blur =
                shaders.build(QStringLiteral("fsquad"), QStringLiteral("blur"), none, error)) &&
           (m_nearBlur = shaders.build(QStringLiteral("fsquad"), QStringLiteral("blur"), none,
                                       error, QByteArrayLiteral("#define NEAR\n"))) &&
           (m_wideBlur = shaders.build(QStringLiteral("fsquad"), QStringLiteral("blur"), none,
                                       error, QByteArrayLiteral("#define WIDE\n"))) &&
           (m_occlusionLevels = shaders.build(QStringLiteral("fsquad"), QStringLiteral("occlusion"),
                                              none, error)) &&
           (m_merge =
                shaders.build(QStringLiteral("fsquad"), QStringLiteral("merge"), none, error));
}

void DepthOfFieldPass::Targets::release()
{
    for (Pair *pair : {&eye, &intermediate, &occlusion})
        for (Framebuffer &fbo : *pair)
            fbo.reset();
    hidden.reset();
    rays.reset();
}

bool DepthOfFieldPass::Targets::make(QOpenGLFunctions_3_3_Core &gl, int w, int h)
{
    release();
    width = w;
    height = h;
    // The accumulation images are sampled between texels by the blur (and
    // stretched over the output by the merge of a preview). Full floats:
    // each is blurred again for every slice, and half floats would round
    // (and on some drivers truncate) at every pass.
    auto create = [&](Framebuffer &fbo) {
        fbo = globjects::makeColourFramebuffer(gl, w, h, GL_RGBA32F, true);
        return bool(fbo);
    };
    // Opacities near 1 and a least of them: half floats tell 254/255 from 1.
    auto level = [&](Framebuffer &fbo) {
        fbo = globjects::makeColourFramebuffer(gl, w, h, GL_RGBA16F, false);
        return bool(fbo);
    };
    // The pixels the front half hides, marked in depth where the occlusion
    // levels end up and where the back half is drawn.
    if (create(eye[0]) && create(eye[1]) && create(intermediate[0]) && create(intermediate[1]) &&
        level(occlusion[0]) && level(occlusion[1]) && hidden.make(gl, w, h) &&
        hidden.attachTo(occlusion[0]->handle()) && hidden.attachTo(intermediate[0]->handle()) &&
        hidden.attachTo(intermediate[1]->handle()) &&
        (rays = globjects::makeColourFramebuffer(gl, w, h, GL_RG32F, false)))
        return true;
    release();
    return false;
}

void DepthOfFieldPass::releaseFramebuffers()
{
    m_full.release();
    m_reduced.release();
    m_reducedDivisor = 0;
}

bool DepthOfFieldPass::resize(int width, int height)
{
    releaseFramebuffers();
    if (m_full.make(m_gl, width, height)) {
        qDebug() << "Framebuffer objects updated";
        return true;
    }
    qWarning().noquote()
        << QStringLiteral("Could not create the %1x%2 framebuffers for depth of field; frames "
                          "are drawn without it until the size changes")
               .arg(width)
               .arg(height);
    return false;
}

DepthOfFieldPass::Targets *DepthOfFieldPass::targetsFor(int divisor)
{
    if (divisor <= 1)
        return &m_full;
    if (m_reducedDivisor != divisor) {
        // Tried once per size: a failure is not tried again before the next
        // resize, and previews keep the full set meanwhile.
        m_reducedDivisor = divisor;
        const QSize size = rendermath::reducedSize(m_full.width, m_full.height, divisor);
        if (!m_previewsPossible || !m_reduced.make(m_gl, size.width(), size.height())) {
            qWarning().noquote()
                << QStringLiteral("Could not create the %1x%2 framebuffers for preview frames; "
                                  "previews use the full resolution")
                       .arg(size.width())
                       .arg(size.height());
        }
    }
    return m_reduced.eye[0] ? &m_reduced : &m_full;
}

void DepthOfFieldPass::draw(SlicePass &slices, const Frame &f)
{
    begin(f);
    advance(slices, f, std::numeric_limits<int>::max());
    finish(f);
}

void DepthOfFieldPass::begin(const Frame &f)
{
    Targets &t = *targetsFor(f.divisor);
    m_lastSize = QSize(t.width, t.height);
    // Outside what the slices drawn so far cover, grown by the blur spread
    // since, every accumulation image stays the constant it starts as, and
    // blurring a constant changes nothing: each slice's passes can be limited
    // to that rectangle. Both buffers of each pair then start out constant.
    // (Only when the whole box lies in front of the eye: its projection is
    // then bounded.)
    QRect volumeRect;
    const bool limit =
        m_limitToVolume &&
        rendermath::projectedBounds(f.corners, f.sliceProjection, t.width, t.height, volumeRect) &&
        !volumeRect.contains(QRect(0, 0, t.width, t.height));
    m_limit = limit ? volumeRect : QRect();
    m_marching = m_blurRuns && f.marchable;
    m_brickBoxes.clear();
    m_brickParts.clear();
    if (m_marching) {
        m_boxes = marchBoxes(f);
        for (int b = 0; b < f.brickOrder.size(); ++b)
            m_brickBoxes.append(marchBoxes(f, b));
        // Each run looks at its further bricks' parts: found once a frame.
        m_brickParts.resize(f.brickOrder.size());
        for (int i = 0; i < f.parts.size(); ++i) {
            if (f.parts[i].brick >= 0 && f.parts[i].brick < m_brickParts.size())
                m_brickParts[f.parts[i].brick].append(i);
        }
    }
    m_blurCount = 0;
    m_occludedRuns = 0;
    m_progress = Progress();
    m_progress.targets = &t;
    m_progress.split = rendermath::splitAtFocalPlane(f.plan, f.maxZ - f.minZ, f.maxZ, f.focalPlane);
    // The halves do not depend on each other: the front half first lets
    // the back half leave out what it hides.
    m_progress.occluding = m_blurRuns && m_occlusion && m_progress.split.nearCount > 0 &&
                           m_progress.split.farCount > 0;
    if (m_progress.occluding)
        m_progress.order = {1, 0};
}

bool DepthOfFieldPass::advance(SlicePass &slices, const Frame &f, int maxSlices)
{
    Progress &p = m_progress;
    const Targets &t = *p.targets;
    glstate::Framebuffers bindings(m_gl);
    // The halves accumulate at their images' size; the merge covers the output.
    std::optional<glstate::Viewport> accumulation;
    if (&t != &m_full)
        accumulation.emplace(m_gl, t.width, t.height);
    glstate::ClearColor transparent(m_gl, 0.0f, 0.0f, 0.0f, 0.0f);
    glstate::Blend blend(m_gl, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glstate::TextureBinding previous(m_gl, textureunit::previous, GL_TEXTURE_2D, 0);
    glstate::ImageBinding previousImage(m_gl, imageunit::previous, 0, GL_READ_ONLY, GL_RGBA32F);
    m_nearBlur->bind();
    m_nearBlur->setUniformValue("imgPrevious", GLint(imageunit::previous));
    m_gl.glUniform2i(m_nearBlur->uniformLocation("ivSize"), t.width, t.height);
    for (QOpenGLShaderProgram *filtered : {m_blur.get(), m_wideBlur.get()}) {
        filtered->bind();
        filtered->setUniformValue("texPrevious", GLint(textureunit::previous));
    }
    const bool limited = !m_limit.isNull();

    int budget = maxSlices;
    while (p.drawnHalves < 2 && budget > 0) {
        const int half = p.order[size_t(p.drawnHalves)];
        const bool back = half == 0;
        Half &h = p.halves[size_t(half)];
        const Pair &pair = back ? t.intermediate : t.eye;
        if (!h.started) {
            h.started = true;
            if (back && p.occluding)
                drawOcclusion(t, p.halves[1]);
            // Where the back half leaves pixels out, its images keep what
            // they held: both must hold the background.
            for (int i = limited || (back && p.occluding) ? 0 : 1; i < 2; ++i) {
                m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pair[size_t(i)]->handle());
                if (back) {
                    // Back half: from the farthest corner to the focal plane,
                    // over the background (one colour: the nearest texel is
                    // as good as any; the output holds only the background).
                    m_gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, f.output);
                    m_gl.glBlitFramebuffer(0, 0, m_full.width, m_full.height, 0, 0, t.width,
                                           t.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                } else {
                    // Front half: from the nearest corner to the focal plane,
                    // from transparent black.
                    m_gl.glClear(GL_COLOR_BUFFER_BIT);
                }
            }
        }
        // Slices are premultiplied: over the back half, under the front half.
        if (back)
            blend.setFunction(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        else
            blend.setFunction(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
        const int count = back ? p.split.farCount : p.split.nearCount;
        const float startZ = back ? f.minZ : f.maxZ;
        const float step = back ? f.plan.step : -f.plan.step;
        budget -= m_marching   ? marchSlices(slices, f, t, h, count, startZ, step, pair, previous,
                                             previousImage, budget)
                  : m_blurRuns ? drawRuns(slices, f, t, h, count, startZ, step, pair, previous,
                                          previousImage, budget)
                               : drawSlices(slices, f, t, h, count, startZ, step, pair, previous,
                                            previousImage, budget);
        if (f.stopped())
            p.drawnHalves = 2; // what is drawn so far is merged
        else if (h.index >= count)
            ++p.drawnHalves;
    }
    return p.drawnHalves >= 2;
}

void DepthOfFieldPass::finish(const Frame &f)
{
    // The eye image over the intermediate image replaces the output's content.
    const Progress &p = m_progress;
    const Targets &t = *p.targets;
    const glstate::Framebuffers bindings(m_gl);
    const glstate::Capability noBlend(m_gl, GL_BLEND, false);
    const glstate::TextureBinding intermediate(m_gl, textureunit::intermediate, GL_TEXTURE_2D,
                                               t.intermediate[size_t(p.halves[0].last)]->texture());
    const glstate::TextureBinding eye(m_gl, textureunit::previous, GL_TEXTURE_2D,
                                      t.eye[size_t(p.halves[1].last)]->texture());
    m_gl.glBindFramebuffer(GL_FRAMEBUFFER, f.output);
    m_merge->bind();
    m_merge->setUniformValue("texIntermediate", GLint(textureunit::intermediate));
    m_merge->setUniformValue("texEye", GLint(textureunit::previous));
    m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

int DepthOfFieldPass::drawSlices(SlicePass &slices, const Frame &f, const Targets &t, Half &h,
                                 int count, float startZ, float step, const Pair &pair,
                                 glstate::TextureBinding &previous,
                                 glstate::ImageBinding &previousImage, int budget)
{
    // Each slice reads the image the one before it wrote ("previous") and
    // writes the other one of the pair.
    previous.bind(pair[size_t(h.last)]->texture());
    previousImage.bind(pair[size_t(h.last)]->texture());
    const QRect screen(0, 0, t.width, t.height);
    const bool limited = !m_limit.isNull();
    glstate::Scissor scissor(m_gl, limited);

    int drawn = 0;
    for (; h.index < count && drawn < budget && !f.stopped(); ++h.index, ++drawn) {
        const float z = float(h.index) * step + startZ;
        const bool staged = stageSlice(slices, f, z);
        // A slice with nothing to be seen still blurs what lies behind (in
        // front of) it, once there is something; before, the images are
        // constant and a blur would change nothing.
        if (!staged && !(f.skipping && h.drawnAny))
            continue;
        const QVector2D coc =
            f.blurScale *
            rendermath::circleOfConfusion(f.projection, f.blurAmount, m_progress.split.zFocal, z);
        if (limited) {
            h.region = rendermath::growBlurRegion(
                h.region, coc, screen.size(),
                footprint(slices.stagedFans(), f.sliceProjection, screen.size(), m_limit));
            scissor.set(h.region & screen);
        }

        // Everything accumulated so far, blurred by this slice's circle of
        // confusion, replaces the other image; the slice is blended onto it.
        blur(t, h, pair, coc, previous, previousImage);
        slices.program().bind();
        if (staged) {
            slices.drawStaged();
            h.drawnAny = true;
        }
    }
    return drawn;
}

int DepthOfFieldPass::forEachRun(const Frame &f, const Targets &t, Half &h, int count, float startZ,
                                 float step, const Pair &pair, glstate::TextureBinding &previous,
                                 glstate::ImageBinding &previousImage, int budget,
                                 const std::function<void(const Run &)> &draw)
{
    if (h.index == 0 && h.nextRun == 0)
        planRuns(f, t, h, count, startZ, step);
    previous.bind(pair[size_t(h.last)]->texture());
    previousImage.bind(pair[size_t(h.last)]->texture());
    const QSize image(t.width, t.height);
    const QRect screen(QPoint(0, 0), image);
    const bool limited = !m_limit.isNull();
    glstate::Scissor scissor(m_gl, limited);
    // The back half's runs leave out the pixels the front half hides by the
    // depth test (see drawOcclusion), before they are shaded.
    std::optional<glstate::DepthTest> hidden;
    std::optional<glstate::DepthRange> range;
    if (step > 0.0f && m_progress.occluding) {
        hidden.emplace(m_gl, GL_LESS, false);
        range.emplace(m_gl);
    }
    int drawn = 0;
    // Runs end where the blurs end them, not where a step does: frames in
    // steps are the same as frames in one go.
    while (h.nextRun < h.runs.size() && drawn < budget && !f.stopped()) {
        const Run &run = h.runs[h.nextRun++];
        drawn += run.end - h.index;
        h.index = run.end;
        if (limited) {
            h.region = rendermath::growBlurRegion(h.region, run.reachCoc, image, run.seen);
            scissor.set(h.region & screen);
        }
        if (range)
            leaveOutHidden(run, *range);
        draw(run);
    }
    if (h.nextRun >= h.runs.size())
        h.index = count;
    return std::max(drawn, 1);
}

int DepthOfFieldPass::drawRuns(SlicePass &slices, const Frame &f, const Targets &t, Half &h,
                               int count, float startZ, float step, const Pair &pair,
                               glstate::TextureBinding &previous,
                               glstate::ImageBinding &previousImage, int budget)
{
    // Each slice a polygon (brick by brick), its blurs and its slices alike
    // left out where hidden, onto what is blurred once for the run.
    return forEachRun(f, t, h, count, startZ, step, pair, previous, previousImage, budget,
                      [&](const Run &run) {
                          blur(t, h, pair, run.offset, previous, previousImage, run.wide);
                          slices.program().bind();
                          for (int i = run.first; i < run.end && !f.stopped(); ++i) {
                              if (stageSlice(slices, f, float(i) * step + startZ)) {
                                  slices.drawStaged();
                                  h.drawnAny = true;
                              }
                          }
                      });
}

void DepthOfFieldPass::blur(const Targets &t, Half &h, const Pair &pair, const QVector2D &coc,
                            glstate::TextureBinding &previous, glstate::ImageBinding &previousImage,
                            bool wide)
{
    // Blurred into the image the last one did not write; from then on the
    // slices go onto it, and it is the next blur's "previous".
    const Framebuffer &target = pair[size_t(h.cur)];
    m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->handle());
    m_gl.glDisable(GL_BLEND);
    const DofBlur kind = blurKind(coc, QSize(t.width, t.height), wide);
    QOpenGLShaderProgram &program = kind == DofBlur::Wide   ? *m_wideBlur
                                    : kind == DofBlur::Near ? *m_nearBlur
                                                            : *m_blur;
    program.bind();
    program.setUniformValue("vCoC", coc);
    m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    m_gl.glEnable(GL_BLEND);
    ++m_blurCount;
    wrote(h, pair, previous, previousImage);
}

void DepthOfFieldPass::wrote(Half &h, const Pair &pair, glstate::TextureBinding &previous,
                             glstate::ImageBinding &previousImage)
{
    const GLuint written = pair[size_t(h.cur)]->texture();
    previous.bind(written);
    previousImage.bind(written);
    h.cur = 1 - h.cur;
    h.last = 1 - h.last;
}

void DepthOfFieldPass::planRuns(const Frame &f, const Targets &t, Half &h, int count, float startZ,
                                float step) const
{
    const QSize image(t.width, t.height);
    const bool limited = !m_limit.isNull();
    // Each slice's circle of confusion, and the spread of the blurs after
    // it up to the focal plane.
    QVector<QVector2D> cocs(count);
    QVector<QVector2D> rest(count);
    QVector2D after;
    for (int i = count - 1; i >= 0; --i) {
        rest[i] = after;
        cocs[i] = f.blurScale * rendermath::circleOfConfusion(f.projection, f.blurAmount,
                                                              m_progress.split.zFocal,
                                                              float(i) * step + startZ);
        after += QVector2D(rendermath::blurSpread(cocs[i].x() * float(image.width())),
                           rendermath::blurSpread(cocs[i].y() * float(image.height())));
    }
    // The same picture at a larger size has circles of confusion as many
    // pixels larger: the limits (in pixels squared) grow with its area, so
    // that its runs are the same.
    const float scale =
        std::max(1.0f, float(image.width()) * float(image.height()) / referencePixels);
    const float maxSpread = maxRunSpread * scale;
    const float floor = missedFloor * scale;
    h.runs.clear();
    QVector<slicepolygon::Fan> fans;
    bool drawnAny = false;
    for (int i = 0; i < count;) {
        rendermath::BlurRun blur;
        Run run;
        run.first = i;
        for (; i < count; ++i) {
            // Every slice's blur joins, whether or not it has something to
            // draw: before anything is drawn it blurs a constant (nothing
            // changes), and the runs are the same with or without skipping.
            if (!blur.join(cocs[i], image, maxSpread,
                           rendermath::BlurRun::allowedMiss(rest[i], missedShare, floor)))
                break;
            fans.clear();
            if (cutsSlice(f, float(i) * step + startZ, limited ? &fans : nullptr)) {
                ++run.cut;
                if (limited)
                    run.seen |= footprint(fans, f.sliceProjection, image, m_limit);
            }
        }
        run.end = i;
        if (run.cut == 0 && !drawnAny)
            continue; // before anything: the images are constant
        drawnAny = true;
        run.offset = blur.blurOffset(image, run.wide);
        // The wide blur's outer taps lie one and a half times its offset away.
        run.reachCoc = run.wide ? 1.5f * run.offset : run.offset;
        const float reach = std::max(std::fabs(run.reachCoc.x()) * float(image.width()),
                                     std::fabs(run.reachCoc.y()) * float(image.height()));
        run.reach = int(std::ceil(reach));
        run.spread = std::max(blur.spread.x(), blur.spread.y());
        h.runs.append(run);
    }
    // Blurs one after another reach as far as their taps together, but
    // weigh next to nothing beyond four standard deviations of their
    // spreads together (less than 1e-4 of the weight, a tenth of a level
    // of the brightest highlight).
    int reach = 0;
    float spread = 0.0f;
    for (int k = h.runs.size() - 1; k >= 0; --k) {
        h.runs[k].spreadsAfter = std::min(reach, int(std::ceil(4.0f * std::sqrt(spread))) + 2);
        reach += h.runs[k].reach;
        spread += h.runs[k].spread;
    }
    h.nextRun = 0;
}

void DepthOfFieldPass::leaveOutHidden(const Run &run, glstate::DepthRange &range)
{
    // What the run writes spreads no further than the later blurs reach:
    // where the front half hides all of that, it need not be drawn. A pixel
    // marked hidden by more levels than the first that reaches far enough is
    // left out: the run's depth lies just before that level's mark (0:
    // nothing is left out).
    int level = int(occlusionReach.size());
    while (level > 0 && occlusionReach[size_t(level - 1)] >= run.spreadsAfter)
        --level;
    const bool leavesOut = level < int(occlusionReach.size());
    const double depth = leavesOut ? 1.0 - (double(level) + 0.5) / hiddenLevelsScale : 0.0;
    range.set(depth, depth);
    m_occludedRuns += leavesOut;
}

void DepthOfFieldPass::drawOcclusion(const Targets &t, const Half &front)
{
    // Built in the other image, level by level; the levels end up in
    // occlusion[0]. Outside the front half's region nothing is opaque (its
    // images are clear there) and nothing is hidden.
    const glstate::Capability noBlend(m_gl, GL_BLEND, false);
    glstate::TextureBinding source(m_gl, textureunit::intermediate, GL_TEXTURE_2D,
                                   t.eye[size_t(front.last)]->texture());
    m_occlusionLevels->bind();
    m_occlusionLevels->setUniformValue("texSource", GLint(textureunit::intermediate));
    const QRect region = m_limit.isNull() ? QRect(0, 0, t.width, t.height)
                                          : front.region & QRect(0, 0, t.width, t.height);
    // Each level pass marks in depth how many levels hide each pixel (the
    // last, into occlusion[0] with the depth buffer, all four); nothing is
    // hidden outside the region.
    const glstate::DepthTest marks(m_gl, GL_ALWAYS, true);
    m_gl.glClearDepth(1.0);
    for (const Framebuffer &fbo : t.occlusion) {
        m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo->handle());
        m_gl.glClear(GL_COLOR_BUFFER_BIT | (&fbo == &t.occlusion[0] ? GL_DEPTH_BUFFER_BIT : 0));
    }
    m_occlusionLevels->setUniformValue("fOccluded", occludingAlpha);
    m_occlusionLevels->setUniformValue("fLevelDepth", float(1.0 / hiddenLevelsScale));
    const glstate::Scissor scissor(m_gl, true);
    scissor.set(region);
    // Levels 0 and 2 into occlusion[1], 1 and 3 into occlusion[0].
    for (int level = 0; level < int(occlusionReach.size()); ++level) {
        const Framebuffer &target = t.occlusion[size_t(level % 2 == 0 ? 1 : 0)];
        m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->handle());
        m_occlusionLevels->setUniformValue("iLevel", level);
        m_occlusionLevels->setUniformValue(
            "iOffset", level == 0 ? 1 : 2 * occlusionReach[size_t(level - 1)] + 1);
        m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        source.bind(target->texture());
    }
}

int DepthOfFieldPass::marchSlices(SlicePass &slices, const Frame &f, const Targets &t, Half &h,
                                  int count, float startZ, float step, const Pair &pair,
                                  glstate::TextureBinding &previous,
                                  glstate::ImageBinding &previousImage, int budget)
{
    const QSize image(t.width, t.height);
    slices.setMarchStack(f, m_boxes, image);
    // Each run's fragments blend themselves over (under) the blurred image.
    const glstate::Capability noBlend(m_gl, GL_BLEND, false);
    if (!m_progress.raysTraced) {
        // Every pixel's, whatever the runs' regions: the halves' planes from
        // the farthest.
        m_progress.raysTraced = true;
        const glstate::Capability noScissor(m_gl, GL_SCISSOR_TEST, false);
        m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.rays->handle());
        slices.traceRays(f.minZ);
    }
    const glstate::TextureBinding rays(m_gl, textureunit::rays, GL_TEXTURE_2D, t.rays->texture());
    // The march counts the half's planes from its farthest: slice i (in
    // drawing order) is plane planeOf(i), at base + plane * spacing.
    const float base = step > 0.0f ? startZ : startZ + float(count - 1) * step;
    const auto planeOf = [&](int i) { return step > 0.0f ? i : count - 1 - i; };
    slices.forEachProgram([&](QOpenGLShaderProgram &program) {
        program.setUniformValue("iFront", step > 0.0f ? 0 : 1);
    });
    // A volume in bricks: each run's first brick goes with its blur, the
    // others onto that, in the order of the half (the back half's farthest
    // first, over; the front half's nearest first, under).
    QVector<int> bricks = f.brickOrder;
    if (step > 0.0f)
        std::reverse(bricks.begin(), bricks.end());
    const QRect screen(QPoint(0, 0), image);
    return forEachRun(f, t, h, count, startZ, step, pair, previous, previousImage, budget,
                      [&](const Run &run) {
                          slices.selectBlur(blurKind(run.offset, image, run.wide));
                          // Everything so far blurred once by the run's circles of
                          // confusion together, the run's planes over (under) it.
                          slices.program().setUniformValue("vCoC", run.offset);
                          const Framebuffer &target = pair[size_t(h.cur)];
                          m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->handle());
                          // A run with nothing to draw is blurred alone (no planes).
                          const int a = planeOf(run.first);
                          const int b = planeOf(run.end - 1);
                          marchRun(slices, f, image, bricks, base, run.cut > 0 ? std::min(a, b) : 1,
                                   run.cut > 0 ? std::max(a, b) : 0,
                                   m_limit.isNull() ? screen : h.region & screen);
                          ++m_blurCount;
                          if (run.cut > 0) {
                              slices.countDrawn(run.cut);
                              h.drawnAny = true;
                          }
                          wrote(h, pair, previous, previousImage);
                      });
}

void DepthOfFieldPass::marchRun(SlicePass &slices, const Frame &f, const QSize &image,
                                const QVector<int> &bricks, float base, int first, int last,
                                const QRect &region)
{
    QOpenGLShaderProgram &program = slices.program();
    program.setUniformValue("iFurther", 0);
    if (!bricks.isEmpty()) {
        slices.useBrick(bricks.front());
        slices.setMarchBoxes(m_brickBoxes[bricks.front()]);
    }
    slices.march(base, first, last, occludingAlpha);
    if (bricks.size() < 2 || first > last)
        return;
    // The further bricks onto what the first wrote, by the half's blending,
    // each where its parts between the run's planes project (a run's slab
    // meets few bricks, and those over less than their whole picture); they
    // read what the run's blur read. In the front half a ray ends once the
    // blur and its own samples are opaque, not knowing what the bricks
    // before added: under a pixel they made opaque it adds at most a level.
    program.setUniformValue("iFurther", 1);
    const glstate::Capability blending(m_gl, GL_BLEND, true);
    const glstate::Scissor scissor(m_gl, true);
    const float zLow = base + float(first) * f.plan.step;
    const float zHigh = base + float(last) * f.plan.step;
    for (int i = 1; i < bricks.size(); ++i) {
        QVector<QVector3D> slab;
        for (const int p : m_brickParts[bricks[i]]) {
            const slicepolygon::Part &part = f.parts[p];
            if (part.maxZ >= zLow && part.minZ <= zHigh)
                slab += slicepolygon::slab(part.corners, zLow, zHigh);
        }
        if (slab.isEmpty())
            continue;
        QRect rect;
        if (!rendermath::projectedBounds(slab, f.sliceProjection, image.width(), image.height(),
                                         rect))
            rect = region;
        rect &= region;
        if (rect.isEmpty())
            continue;
        scissor.set(rect);
        slices.useBrick(bricks[i]);
        slices.setMarchBoxes(m_brickBoxes[bricks[i]]);
        slices.march(base, first, last, occludingAlpha);
    }
}
