#include "renderer/depthoffieldpass.h"

#include "renderer/globjects.h"
#include "renderer/glstate.h"
#include "renderer/slicepass.h"
#include "renderer/textureunits.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <optional>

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
           (m_merge =
                shaders.build(QStringLiteral("fsquad"), QStringLiteral("merge"), none, error));
}

void DepthOfFieldPass::Targets::release()
{
    for (Pair *pair : {&eye, &intermediate})
        for (Framebuffer &fbo : *pair)
            fbo.reset();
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
    if (create(eye[0]) && create(eye[1]) && create(intermediate[0]) && create(intermediate[1]))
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
    Targets &t = *targetsFor(f.divisor);
    const int w = t.width;
    const int h = t.height;
    m_lastSize = QSize(w, h);
    glstate::Framebuffers bindings(m_gl);
    // The halves accumulate at their images' size; the merge covers the output.
    std::optional<glstate::Viewport> accumulation;
    if (&t != &m_full)
        accumulation.emplace(m_gl, w, h);
    glstate::ClearColor transparent(m_gl, 0.0f, 0.0f, 0.0f, 0.0f);
    // Slices are premultiplied: over the back half, under the front half.
    glstate::Blend blend(m_gl, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glstate::TextureBinding previous(m_gl, textureunit::previous, GL_TEXTURE_2D, 0);
    glstate::TextureBinding intermediate(m_gl, textureunit::intermediate, GL_TEXTURE_2D, 0);

    // Outside what the slices drawn so far cover, grown by the blur spread
    // since, every accumulation image stays the constant it starts as, and
    // blurring a constant changes nothing: each slice's passes can be limited
    // to that rectangle. Both buffers of each pair then start out constant.
    // (Only when the whole box lies in front of the eye: its projection is
    // then bounded.)
    QRect volumeRect;
    const bool limit =
        m_limitToVolume &&
        rendermath::projectedBounds(f.corners, f.sliceProjection, w, h, volumeRect) &&
        !volumeRect.contains(QRect(0, 0, w, h));
    m_limit = limit ? volumeRect : QRect();
    m_gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, f.output); // holds only the cleared background
    m_blur->bind();
    m_blur->setUniformValue("texPrevious", GLint(textureunit::previous));

    const float range = f.maxZ - f.minZ;
    const rendermath::FocalSplit split =
        rendermath::splitAtFocalPlane(f.plan, range, f.maxZ, f.focalPlane);

    // Back half: from the farthest corner to the focal plane, over the background.
    // (The background is one colour: the nearest texel is as good as any.)
    for (int i = limit ? 0 : 1; i < 2; ++i) {
        m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.intermediate[size_t(i)]->handle());
        m_gl.glBlitFramebuffer(0, 0, m_full.width, m_full.height, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
    }
    const int last = drawHalf(slices, f, t, split.farCount, f.minZ, f.plan.step, split.zFocal,
                              t.intermediate, previous);
    intermediate.bind(t.intermediate[size_t(last)]->texture());

    // Front half: from the nearest corner to the focal plane, from transparent black.
    for (int i = limit ? 0 : 1; i < 2; ++i) {
        m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.eye[size_t(i)]->handle());
        m_gl.glClear(GL_COLOR_BUFFER_BIT);
    }
    blend.setFunction(GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    drawHalf(slices, f, t, split.nearCount, f.maxZ, -f.plan.step, split.zFocal, t.eye, previous);

    // The eye image over the intermediate image replaces the output's content.
    accumulation.reset();
    m_gl.glBindFramebuffer(GL_FRAMEBUFFER, f.output);
    m_gl.glDisable(GL_BLEND);
    // drawHalf left the eye image on the "previous" unit.
    m_merge->bind();
    m_merge->setUniformValue("texIntermediate", GLint(textureunit::intermediate));
    m_merge->setUniformValue("texEye", GLint(textureunit::previous));
    m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

int DepthOfFieldPass::drawHalf(SlicePass &slices, const Frame &f, const Targets &t, int count,
                               float startZ, float step, float zFocal, const Pair &pair,
                               glstate::TextureBinding &previous)
{
    const GLuint handles[2] = {pair[0]->handle(), pair[1]->handle()};
    const GLuint textures[2] = {pair[0]->texture(), pair[1]->texture()};
    previous.bind(textures[1]); // the starting image is the first "previous"
    int cur = 0;
    int last = 1;

    const int cocLocation = m_blur->uniformLocation("vCoC");
    const QRect screen(0, 0, t.width, t.height);
    const bool limited = !m_limit.isNull();
    QRect region; // where this half's accumulation differs from its starting constant
    glstate::Scissor scissor(m_gl, limited);

    for (int i = 0; i < count && !f.stopped(); ++i) {
        const float z = float(i) * step + startZ;
        if (!slices.stage(f.corners, z))
            continue;
        const QVector2D coc =
            f.blurScale * rendermath::circleOfConfusion(f.projection, f.blurAmount, zFocal, z);
        if (limited) {
            QRect footprint;
            const slicepolygon::Fan &fan = slices.stagedFan();
            if (!rendermath::projectedBounds(fan.vertices.data(), fan.count, f.sliceProjection,
                                             screen.width(), screen.height(), footprint))
                footprint = m_limit;
            region = rendermath::growBlurRegion(region, coc, screen.size(), footprint);
            const QRect r = region & screen;
            m_gl.glScissor(r.x(), r.y(), std::max(r.width(), 0), std::max(r.height(), 0));
        }

        // Everything accumulated so far, blurred by this slice's circle of
        // confusion, replaces the other image; the slice is blended onto it.
        m_gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, handles[cur]);
        m_gl.glDisable(GL_BLEND);
        m_blur->bind();
        m_blur->setUniformValue(cocLocation, coc);
        m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        m_gl.glEnable(GL_BLEND);
        slices.program().bind();
        slices.drawStaged();
        previous.bind(textures[cur]); // the next slice's "previous"
        cur = 1 - cur;
        last = 1 - last;
    }
    return last;
}
