// One frame: camera and light, the slices (plain or with depth of field) and
// the overlays.

#include "renderer/volumerenderer.h"

#include "renderer/rendermath.h"
#include "renderer/slicepolygon.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>

#include <cmath>

namespace {

constexpr GLuint64 fenceTimeoutNs = 1000000000; // one second
constexpr int sliceSlotBytes = sliceSlotVertices * 3 * int(sizeof(float));

} // namespace

void VolumeRenderer::setOutputFramebuffer(GLuint framebuffer)
{
    d->outputFramebuffer = framebuffer;
    d->outputFramebufferSet = true;
}

GLuint VolumeRenderer::outputFramebuffer() const
{
    if (d->outputFramebufferSet)
        return d->outputFramebuffer;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->defaultFramebufferObject() : 0;
}

void VolumeRenderer::draw()
{
    if (!glReady("Drawing"))
        return;
    const GLuint output = outputFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, output);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(140.0f / 255.0f, 143.0f / 255.0f, 203.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    d->modelView = rendermath::cameraModelView(d->distance, d->xRot, d->yRot);
    d->modelViewProjection = d->projection * d->modelView;
    d->lightVec = rendermath::lightDirection(d->lightAzimuth, d->lightAngle);
    d->halfVec = rendermath::halfwayVector(d->lightVec, d->modelView);

    if (d->volumeLoaded)
        drawVolume();
    if (d->renderBoundingBox)
        drawBoundingBox();
    if (d->showLightDirection)
        drawLightDirection(QVector3D(0, 0, 0), d->lightVec, QVector3D(1, 0, 0));

    // Blending leaves alpha below 1 where slices are translucent; a compositing
    // window manager would show the desktop through the window there.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    d->lastFrameTime = d->frameTimer.nsecsElapsed();
    d->frameTimer.restart();
}

void VolumeRenderer::drawVolume()
{
    d->sliceVAO->bind();
    d->sliceProgram->bind();
    d->numSlices = 0;
    d->numDrawnSlices = 0;

    QMatrix4x4 &sliceProjection = d->sliceProjection;
    if (!d->fixSlicingMatrix)
        d->slicingModelView = d->modelView;
    const QMatrix4x4 inverseSlicing = d->slicingModelView.inverted();
    // Fixed planes stay where they were; positions follow the current camera.
    sliceProjection =
        d->fixSlicingMatrix ? d->projection * d->modelView * inverseSlicing : d->projection;
    d->sliceProgram->setUniformValue("mProj", sliceProjection);
    d->sliceProgram->setUniformValue("mInvMV", inverseSlicing);
    d->sliceProgram->setUniformValue("vWindow", d->lowerWindowLimit, d->upperWindowLimit);
    d->sliceProgram->setUniformValue("texVolume", 0);
    d->sliceProgram->setUniformValue("vLightVec", d->lightVec);
    d->sliceProgram->setUniformValue("vHalfVec", d->halfVec);
    glActiveTexture(GL_TEXTURE0);
    d->volumeTexture->bind();

    QVector3D min, max;
    const QVector<QVector3D> corners = d->box.transformedCorners(d->slicingModelView, min, max);
    const float range = max.z() - min.z();
    const rendermath::SlicePlan plan = rendermath::planSlices(range, d->sliceDelta, sliceRingSize);
    if (plan.limited && !d->sliceLimitWarned) {
        // More planes than the ring holds would reuse slots within one frame.
        qWarning() << "A slice spacing of" << d->sliceDelta << "needs more than" << sliceRingSize
                   << "slices; drawing" << sliceRingSize << "slices" << plan.step << "apart";
        d->sliceLimitWarned = true;
    }
    d->numSlices = plan.count;

    d->sliceBuffer->bind();
    if (d->applyDOF && d->sliceFBO) {
        drawDepthOfField(corners, sliceProjection, plan, range, min.z(), max.z());
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        drawSlices(corners, unsigned(plan.count), min.z(), plan.step);
    }
    d->sliceBuffer->release();
    d->sliceVAO->release();
}

void VolumeRenderer::drawSlices(const QVector<QVector3D> &corners, unsigned count, float startZ,
                                float step)
{
    for (unsigned i = 0; i < count; ++i) {
        const float z = float(i) * step + startZ;
        int first = 0;
        int n = 0;
        if (!beginSlice(corners, z, first, n))
            continue;
        glDrawArrays(GL_TRIANGLE_FAN, first, n);
        endSlice();
    }
}

bool VolumeRenderer::beginSlice(const QVector<QVector3D> &corners, float z, int &first, int &n)
{
    if (!updateSliceGeometry(corners, z, first, n))
        return false;
    ++d->numDrawnSlices;
    GLsync &fence = d->sliceFences[size_t(d->sliceRingIndex)];
    if (fence) {
        glDeleteSync(fence);
        fence = nullptr;
    }
    return true;
}

void VolumeRenderer::endSlice()
{
    // The slot may be written again once the GPU has passed this fence.
    d->sliceFences[size_t(d->sliceRingIndex)] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    d->sliceRingIndex = (d->sliceRingIndex + 1) % sliceRingSize;
}

void VolumeRenderer::drawDepthOfField(const QVector<QVector3D> &corners,
                                      const QMatrix4x4 &sliceProjection,
                                      const rendermath::SlicePlan &plan, float range, float minZ,
                                      float maxZ)
{
    const GLuint output = outputFramebuffer();
    const int w = d->viewportWidth;
    const int h = d->viewportHeight;

    // Outside what the slices drawn so far cover, grown by the blur spread
    // since, every accumulation image stays the constant it starts as, and
    // blurring a constant changes nothing: each slice's passes can be limited
    // to that rectangle. Both buffers of each pair then start out constant.
    // (Only when the whole cube lies in front of the eye: its projection is
    // then bounded.)
    QRect volumeRect;
    const bool limit = d->limitBlurToVolume &&
                       rendermath::projectedBounds(corners, sliceProjection, w, h, volumeRect) &&
                       !volumeRect.contains(QRect(0, 0, w, h));
    d->blurLimit = limit ? volumeRect : QRect();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output); // holds only the cleared background
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    d->blurProgram->bind();
    d->blurProgram->setUniformValue("texSlice", 4);
    d->blurProgram->setUniformValue("texPrevious", 5);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, d->sliceFBO->texture());

    const rendermath::FocalSplit split =
        rendermath::splitAtFocalPlane(plan, range, maxZ, d->focalPlane);

    // Back half: from the farthest corner to the focal plane, over the background.
    for (int i = limit ? 0 : 1; i < 2; ++i) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->intermediateFBO[size_t(i)]->handle());
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBlendFunc(GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA);
    d->blurProgram->setUniformValue("bFTB", false);
    const int last = drawSlicesDOF(corners, unsigned(split.farCount), minZ, plan.step, split.zFocal,
                                   d->intermediateFBO);
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, d->intermediateFBO[size_t(last)]->texture());

    // Front half: from the nearest corner to the focal plane, from transparent black.
    for (int i = limit ? 0 : 1; i < 2; ++i) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->eyeFBO[size_t(i)]->handle());
        glClear(GL_COLOR_BUFFER_BIT);
    }
    d->blurProgram->bind();
    d->blurProgram->setUniformValue("bFTB", true);
    drawSlicesDOF(corners, unsigned(split.nearCount), maxZ, -plan.step, split.zFocal, d->eyeFBO);

    // The eye image over the intermediate image replaces the window's content.
    glBindFramebuffer(GL_FRAMEBUFFER, output);
    glDisable(GL_BLEND);
    d->mergeProgram->bind();
    d->mergeProgram->setUniformValue("texIntermediate", 6);
    d->mergeProgram->setUniformValue("texEye", 5);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

int VolumeRenderer::drawSlicesDOF(const QVector<QVector3D> &corners, unsigned count, float startZ,
                                  float step, float zFocal,
                                  const std::array<QOpenGLFramebufferObject *, 2> &pair)
{
    const bool frontToBack = step < 0.0f;
    const GLuint handles[2] = {pair[0]->handle(), pair[1]->handle()};
    const GLuint textures[2] = {pair[0]->texture(), pair[1]->texture()};
    const GLuint sliceTarget = d->sliceFBO->handle();
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, textures[1]); // the starting image is the first "previous"
    int cur = 0;
    int last = 1;

    const int cocLocation = d->blurProgram->uniformLocation("vCoC");
    const QRect screen(0, 0, d->viewportWidth, d->viewportHeight);
    const bool limited = !d->blurLimit.isNull();
    QRect region; // where this half's accumulation differs from its starting constant
    if (limited)
        glEnable(GL_SCISSOR_TEST);

    for (unsigned i = 0; i < count; ++i) {
        const float z = float(i) * step + startZ;
        int first = 0;
        int n = 0;
        if (!beginSlice(corners, z, first, n))
            continue;
        const QVector2D coc =
            rendermath::circleOfConfusion(d->projection, d->blurAmount, zFocal, z);
        if (limited) {
            // A tap at an offset of c pixels reaches ceil(|c|) pixels further.
            const int spreadX = int(std::ceil(std::fabs(coc.x()) * float(screen.width())));
            const int spreadY = int(std::ceil(std::fabs(coc.y()) * float(screen.height())));
            QRect footprint;
            if (!rendermath::projectedBounds(d->lastSliceFan.vertices.data(), d->lastSliceFan.count,
                                             d->sliceProjection, screen.width(), screen.height(),
                                             footprint))
                footprint = d->blurLimit;
            region = (region.isNull() ? QRect()
                                      : region.adjusted(-spreadX, -spreadY, spreadX, spreadY)) |
                     footprint;
            const QRect r = region & screen;
            glScissor(r.x(), r.y(), std::max(r.width(), 0), std::max(r.height(), 0));
        }

        // The slice, unblended on transparent black.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frontToBack ? sliceTarget : handles[cur]);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_BLEND);
        d->sliceProgram->bind();
        glDrawArrays(GL_TRIANGLE_FAN, first, n);
        endSlice();

        // Then everything accumulated so far, blurred by this slice's circle of
        // confusion: under the slice (back half, blended by the GPU) or over it
        // (front half, blended in the shader).
        if (frontToBack)
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, handles[cur]);
        else
            glEnable(GL_BLEND);
        d->blurProgram->bind();
        d->blurProgram->setUniformValue(cocLocation, coc);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindTexture(GL_TEXTURE_2D, textures[cur]); // unit 5: the next slice's "previous"
        cur = 1 - cur;
        last = 1 - last;
    }
    glDisable(GL_SCISSOR_TEST);
    return last;
}

bool VolumeRenderer::updateSliceGeometry(const QVector<QVector3D> &corners, const float z,
                                         int &first, int &count)
{
    slicepolygon::Fan &fan = d->lastSliceFan;
    if (!slicepolygon::cut(corners, z, fan))
        return false;

    const int slot = d->sliceRingIndex;
    if (GLsync fence = d->sliceFences[size_t(slot)]) {
        // The slot is rewritten without synchronisation: its last draw must be done.
        const GLenum result = glClientWaitSync(fence, 0, fenceTimeoutNs);
        if (result == GL_TIMEOUT_EXPIRED) {
            qCritical() << "GL sync timed out after 1s, aborting slice render";
            return false;
        }
        if (result == GL_WAIT_FAILED) {
            qCritical() << "GL sync failed, aborting slice render";
            return false;
        }
    }

    void *mapped = glMapBufferRange(GL_ARRAY_BUFFER, slot * sliceSlotBytes, sliceSlotBytes,
                                    GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (!mapped) {
        qCritical() << "Could not map the slice buffer, aborting slice render";
        return false;
    }
    auto *out = static_cast<float *>(mapped);
    for (int i = 0; i < fan.count; ++i) {
        const QVector3D &v = fan.vertices[size_t(i)];
        *out++ = v.x();
        *out++ = v.y();
        *out++ = v.z();
    }
    glUnmapBuffer(GL_ARRAY_BUFFER);
    first = slot * sliceSlotVertices;
    count = fan.count;
    return true;
}

void VolumeRenderer::drawBoundingBox()
{
    // Multiplicative: black on the edges, unchanged on the strips' inner side.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    d->bboxVAO->bind();
    d->bboxProgram->bind();
    d->bboxProgram->setUniformValue("mMVP", d->modelViewProjection);
    d->bboxProgram->setUniformValue("colMult", 1.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDrawElements(GL_LINES, 24, GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void *>(d->bboxLineOffset));
    d->bboxVAO->release();
}

void VolumeRenderer::drawLightDirection(const QVector3D &start, const QVector3D &end,
                                        const QVector3D &colour)
{
    glDisable(GL_BLEND);
    d->lightVAO->bind();
    d->lightBuffer->bind();
    if (auto *out = static_cast<float *>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY))) {
        const float line[6] = {start.x(), start.y(), start.z(), end.x(), end.y(), end.z()};
        std::copy(std::begin(line), std::end(line), out);
        glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    d->lightBuffer->release();
    d->colorProgram->bind();
    d->colorProgram->setUniformValue("mMVP", d->modelViewProjection);
    d->colorProgram->setUniformValue("vColor", QVector4D(colour, 1.0f));
    glDrawArrays(GL_LINES, 0, 2);
    d->colorProgram->release();
    d->lightVAO->release();
}
