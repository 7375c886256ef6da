#include "renderer/slicepass.h"

#include "renderer/colourmaps.h"
#include "renderer/opacitycurve.h"
#include "renderer/textureunits.h"

#include <QDebug>
#include <QOpenGLPixelTransferOptions>
#include <QVector2D>

#include <algorithm>
#include <limits>

namespace {

constexpr GLuint64 fenceTimeoutNs = 1000000000; // one second
// 8 vertices of 3 floats make 96 bytes a slot.
constexpr int slotBytes = sliceSlotVertices * 3 * int(sizeof(float));

} // namespace

// The context must already be current here, as the destructor compares against it.
SlicePass::SlicePass(QOpenGLFunctions_3_3_Core &gl)
    : m_gl(gl)
    , m_context(QOpenGLContext::currentContext())
{
}

// m_context turns null when the context is destroyed first, so one test covers both a dead context
// and another one being current.
SlicePass::~SlicePass()
{
    // The fences are raw GL objects: deleted only through their own context.
    // (Qt's wrappers below take care of themselves.)
    if (!m_context || QOpenGLContext::currentContext() != m_context) {
        for (FenceSync &fence : m_fences)
            fence.abandon();
    }
}

bool SlicePass::create(const ShaderBuilder &shaders, QString &error)
{
    // Each combination a program of its own: branches cost every fragment on
    // a software rasterizer, and the tables two texture reads.
    for (int base = 0; base < baseVariants; ++base) {
        const bool march = base & marchVariant;
        if ((base & skipVariant) && !march)
            continue;
        QByteArray defines;
        if (base & correctedVariant)
            defines += "#define CORRECTED\n";
        if (base & tablesVariant)
            defines += "#define TABLES\n";
        if (base & onTheFlyVariant)
            defines += "#define ONTHEFLY\n";
        if (base & gradientVariant)
            defines += "#define GRADIENT\n";
        if (base & skipVariant)
            defines += "#define SKIP\n";
        if (march)
            defines += "#define MARCH\n";
        // Depth of field's runs: marched, one program for each blur. (Their
        // runs are too short for jumps to pay.)
        const bool runs = march && !(base & skipVariant);
        for (int kind = 0; kind <= (runs ? dofBlurs : 0); ++kind) {
            const QByteArray blur =
                kind == 0 ? QByteArray()
                          : "#define DOF\n#define BLUR " + QByteArray::number(kind - 1) + "\n";
            ShaderProgram &program = m_programs[size_t(programIndex(base, kind))];
            program = shaders.build(march ? QStringLiteral("fsquad") : QStringLiteral("slice"),
                                    QStringLiteral("slice"), QString(), error, defines + blur);
            if (!program)
                return false;
        }
    }
    m_rays = shaders.build(QStringLiteral("fsquad"), QStringLiteral("slice"), QString(), error,
                           QByteArrayLiteral("#define MARCH\n#define RAYS\n"));
    if (!m_rays)
        return false;
    m_active = m_programs[0].get();
    setColourTable(colourmaps::table(*colourmaps::ofName(QLatin1String(colourmaps::defaultName))));
    setOpacityTable(opacitycurve::table(opacitycurve::ramp()));
    glstate::Pipeline pipeline(m_gl);
    if (!globjects::makePositionArray(m_gl, m_vao, m_buffer, QOpenGLBuffer::StreamDraw, nullptr,
                                      sliceRingSize * slotBytes, error))
        return false;
    m_vao->release();
    return true;
}

namespace {

// A table of floats as a linear 1D texture (made again when its size
// changes), on its unit's binding put back afterwards: units carry nothing
// between parts.
void uploadTable(QOpenGLFunctions_3_3_Core &gl, std::unique_ptr<QOpenGLTexture> &texture,
                 GLuint unit, const QVector<float> &values, int channels)
{
    // 1024 floats in 4 channels are 256 entries. A table of fewer than two is ignored and the
    // previous texture stays.
    const int entries = values.size() / channels;
    if (entries < 2)
        return;
    glstate::TextureBinding scratch(gl, unit, GL_TEXTURE_1D, 0);
    const auto format = channels == 4 ? QOpenGLTexture::RGBA : QOpenGLTexture::Red;
    // A texture's storage cannot change size once allocated, so another size needs a new object;
    // the same size only gets new data.
    if (!texture || texture->width() != entries) {
        texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target1D);
        texture->setFormat(channels == 4 ? QOpenGLTexture::RGBA32F : QOpenGLTexture::R32F);
        texture->setSize(entries);
        texture->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        texture->allocateStorage(format, QOpenGLTexture::Float32);
    }
    texture->setData(format, QOpenGLTexture::Float32, values.constData());
}

} // namespace

// A Use takes the texture's id when it is made, so a table of another size reaches the drawing
// with the next Use.
void SlicePass::setColourTable(const QVector<float> &rgba)
{
    uploadTable(m_gl, m_colourTable, textureunit::colourTable, rgba, 4);
}

void SlicePass::setOpacityTable(const QVector<float> &opacity)
{
    uploadTable(m_gl, m_opacityTable, textureunit::opacityTable, opacity, 1);
}

void SlicePass::setSpaceMap(const emptyspace::SpaceMap &map)
{
    if (map.isEmpty() || (map.distance.constData() == m_space.distance.constData() &&
                          map.cellsX == m_space.cellsX && map.cellsY == m_space.cellsY))
        return;
    glstate::TextureBinding scratch(m_gl, textureunit::spaceMap, GL_TEXTURE_3D, 0);
    if (!m_spaceTexture || m_spaceTexture->width() != map.cellsX ||
        m_spaceTexture->height() != map.cellsY || m_spaceTexture->depth() != map.cellsZ) {
        m_spaceTexture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
        m_spaceTexture->setFormat(QOpenGLTexture::R8U);
        m_spaceTexture->setSize(map.cellsX, map.cellsY, map.cellsZ);
        m_spaceTexture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
        m_spaceTexture->setWrapMode(QOpenGLTexture::ClampToEdge);
        m_spaceTexture->allocateStorage(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt8);
    }
    // Rows of any width: one byte a cell.
    QOpenGLPixelTransferOptions packing;
    packing.setAlignment(1);
    m_spaceTexture->setData(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt8,
                            map.distance.constData(), &packing);
    m_space = map;
}

namespace {

// Whether a Use's march jumps over unseen cells: asked, and the map set.
bool skipsSpace(const SlicePass::Uniforms &u, const std::unique_ptr<QOpenGLTexture> &map)
{
    return u.march && !u.dof && u.skipSpace && map;
}

} // namespace

SlicePass::Use::Use(SlicePass &pass, const QVector<BrickTexture> &bricks, const Uniforms &u)
    : m_pass(pass)
    , m_bricks(bricks)
    , m_pipeline(pass.m_gl)
    , m_volume(pass.m_gl, textureunit::volume, GL_TEXTURE_3D, 0)
    , m_colours(pass.m_gl, textureunit::colourTable, GL_TEXTURE_1D,
                pass.m_colourTable ? pass.m_colourTable->textureId() : 0)
    , m_opacity(pass.m_gl, textureunit::opacityTable, GL_TEXTURE_1D,
                pass.m_opacityTable ? pass.m_opacityTable->textureId() : 0)
    , m_space(pass.m_gl, textureunit::spaceMap, GL_TEXTURE_3D,
              skipsSpace(u, pass.m_spaceTexture) ? pass.m_spaceTexture->textureId() : 0)
{
    pass.m_drawn = 0;
    pass.m_vao->bind();
    pass.m_buffer->bind();
    const int base = (u.needsCorrection() ? correctedVariant : 0) | (u.tables ? tablesVariant : 0) |
                     (u.gradientsOnTheFly ? onTheFlyVariant : 0) | (u.march ? marchVariant : 0) |
                     (u.transformGradient ? gradientVariant : 0);
    const bool skip = skipsSpace(u, pass.m_spaceTexture);
    const int marchBase = base | (skip ? skipVariant : 0);
    // Depth of field's runs go through the program of each run's blur, and
    // their rays through the rays program: all of them get the frame's
    // uniforms (those a program does not have are left out).
    const bool dof = u.march && u.dof;
    m_programCount = dof ? dofBlurs + 1 : 1;
    for (int i = 0; i < m_programCount; ++i) {
        QOpenGLShaderProgram &p =
            dof && i == dofBlurs
                ? *pass.m_rays
                : *pass.m_programs[size_t(programIndex(marchBase, dof ? i + 1 : 0))];
        m_programs[size_t(i)].program = &p;
        p.bind();
        p.setUniformValue("mProj", u.projection);
        p.setUniformValue("mInvMV", u.inverseSlicing);
        p.setUniformValue("vWindow", u.lowerWindow, u.upperWindow);
        p.setUniformValue("texVolume", GLint(textureunit::volume));
        if (dof) {
            p.setUniformValue("texPrevious", GLint(textureunit::previous));
            p.setUniformValue("texRays", GLint(textureunit::rays));
        }
        if (u.tables) {
            p.setUniformValue("texColour", GLint(textureunit::colourTable));
            p.setUniformValue("texOpacity", GLint(textureunit::opacityTable));
            p.setUniformValue("fColourByWindow", u.coloursByWindow ? 1.0f : 0.0f);
            // Computed once here rather than per fragment.
            const auto lookup = [](const std::unique_ptr<QOpenGLTexture> &table) {
                const float size = table ? float(table->width()) : 2.0f;
                return QVector2D((size - 1.0f) / size, 0.5f / size);
            };
            p.setUniformValue("vColourLookup", lookup(pass.m_colourTable));
            p.setUniformValue("vOpacityLookup", lookup(pass.m_opacityTable));
        }
        p.setUniformValue("vLightVec", u.light);
        p.setUniformValue("vHalfVec", u.halfway);
        p.setUniformValue("fMaxColour", u.maxColour);
        if (u.needsCorrection())
            p.setUniformValue("fOpacityExponent", u.opacityExponent);
        if (u.transformGradient)
            p.setUniformValue("mGradient", u.gradient);
        BrickLocations &at = m_programs[size_t(i)];
        if (skip) {
            const emptyspace::SpaceMap &m = pass.m_space;
            p.setUniformValue("texSpace", GLint(textureunit::spaceMap));
            m_pass.m_gl.glUniform3i(p.uniformLocation("iCells"), m.cellsX, m.cellsY, m.cellsZ);
            at.fileScale = p.uniformLocation("vFileScale");
            at.fileOffset = p.uniformLocation("vFileOffset");
        }
        at.scale = p.uniformLocation("vBrickScale");
        at.offset = p.uniformLocation("vBrickOffset");
        at.min = p.uniformLocation("vTexMin");
        at.max = p.uniformLocation("vTexMax");
        at.texel = u.gradientsOnTheFly ? p.uniformLocation("vTexel") : -1;
    }
    m_textureMin = u.textureMin;
    m_textureMax = u.textureMax;
    pass.m_active = m_programs[0].program;
    pass.m_marching = u.march;
    pass.m_use = this;
    bindBrick(0);
}

SlicePass::Use::~Use()
{
    // From here drawStaged() no longer changes textures; m_active keeps pointing at the last
    // program.
    m_pass.m_use = nullptr;
    m_pass.m_marching = false;
}

void SlicePass::Use::bindBrick(int brick)
{
    if (brick == m_bound || brick < 0 || brick >= m_bricks.size())
        return;
    const BrickTexture &b = m_bricks[brick];
    m_volume.bind(b.texture);
    for (int i = 0; i < m_programCount; ++i) {
        const BrickLocations &at = m_programs[size_t(i)];
        QOpenGLShaderProgram &p = *at.program;
        p.bind();
        p.setUniformValue(at.scale, b.scale);
        p.setUniformValue(at.offset, b.offset);
        // Clamping commutes with the brick's mapping (a positive scale an axis).
        p.setUniformValue(at.min, m_textureMin * b.scale + b.offset);
        p.setUniformValue(at.max, m_textureMax * b.scale + b.offset);
        if (at.texel >= 0)
            p.setUniformValue(at.texel, b.texel);
        if (at.fileScale >= 0) {
            // The whole volume's texture coordinates (swizzled to x, z, y)
            // to its voxels', height down the texture; through the brick's
            // mapping, from this brick's coordinates: the map is the whole's.
            const emptyspace::SpaceMap &m = m_pass.m_space;
            const QVector3D whole(float(m.width), -float(m.height), float(m.depth));
            const QVector3D scale(b.scale.x(), b.scale.z(), b.scale.y());
            const QVector3D offset(b.offset.x(), b.offset.z(), b.offset.y());
            p.setUniformValue(at.fileScale, whole / scale);
            p.setUniformValue(at.fileOffset, QVector3D(-0.5f, float(m.height) - 0.5f, -0.5f) -
                                                 offset / scale * whole);
        }
    }
    m_pass.m_active->bind();
    m_bound = brick;
}

bool SlicePass::stage(const QVector<QVector3D> &corners, float z)
{
    m_fans.resize(1);
    // One polygon, assigned to brick 0.
    m_fanBricks.fill(0, 1);
    if (!slicepolygon::cut(corners, z, m_fans[0])) {
        m_fans.clear();
        return false;
    }
    return writeStaged();
}

bool SlicePass::stage(const QVector<slicepolygon::Part> &boxes, float z)
{
    // Room for the case that each part is cut. A part that is missed leaves n alone, so the next
    // cut overwrites its entry and the hits end up packed at the front.
    m_fans.resize(boxes.size());
    m_fanBricks.resize(boxes.size());
    int n = 0;
    for (const slicepolygon::Part &box : boxes) {
        // The depth range rules out most misses cheaply before the actual cut.
        if (z >= box.minZ && z <= box.maxZ && slicepolygon::cut(box.corners, z, m_fans[n]))
            m_fanBricks[n++] = box.brick;
    }
    // m_fanBricks keeps its longer size; only its first n entries count.
    m_fans.resize(n);
    return n > 0 && writeStaged();
}

bool SlicePass::writeStaged()
{
    // Slot by slot from the ring's current one; a run of slots is written
    // through one mapping, up to the ring's end.
    m_firsts.clear();
    m_counts.clear();
    const int total = m_fans.size();
    int done = 0;
    while (done < total) {
        // With the ring at 2040 and 20 polygons, the first run takes the 8 slots up to 2047 and
        // the second the other 12 from slot 0.
        const int start = (m_ringIndex + done) % sliceRingSize;
        const int run = std::min(total - done, sliceRingSize - start);
        for (int slot = start; slot < start + run; ++slot) {
            // The group's slots are rewritten without synchronisation: their
            // last draws must be done. (Its fence came after the group's last slot.)
            GLsync fence = slot % sliceFenceSlots == 0 ? this->fence(slot) : nullptr;
            // Null inside a group, whose wait was done when its first slot was written, and for a
            // group that has not been fenced yet.
            if (!fence)
                continue;
            const GLenum result = m_gl.glClientWaitSync(fence, 0, fenceTimeoutNs);
            if (result == GL_TIMEOUT_EXPIRED) {
                qCritical() << "GL sync timed out after 1s, aborting slice render";
                return false;
            }
            if (result == GL_WAIT_FAILED) {
                qCritical() << "GL sync failed, aborting slice render";
                return false;
            }
        }
        void *mapped = m_gl.glMapBufferRange(GL_ARRAY_BUFFER, start * slotBytes, run * slotBytes,
                                             GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
        if (!mapped) {
            qCritical() << "Could not map the slice buffer, aborting slice render";
            return false;
        }
        // Each polygon starts at its own slot, however few vertices the one before had. It may
        // have at most sliceSlotVertices, or it would run into the next slot; what it leaves
        // unused is not drawn.
        for (int k = 0; k < run; ++k) {
            const slicepolygon::Fan &fan = m_fans[done + k];
            float *out = static_cast<float *>(mapped) + k * sliceSlotVertices * 3;
            for (int i = 0; i < fan.count; ++i) {
                const QVector3D &v = fan.vertices[size_t(i)];
                *out++ = v.x();
                *out++ = v.y();
                *out++ = v.z();
            }
            // Counted in vertices, not bytes: slot 2040 starts at vertex 16320.
            m_firsts.append((start + k) * sliceSlotVertices);
            m_counts.append(fan.count);
        }
        // The buffer has to be unmapped before it can be drawn from.
        m_gl.glUnmapBuffer(GL_ARRAY_BUFFER);
        done += run;
    }
    // One for the whole slice, however many polygons it has.
    ++m_drawn;
    return true;
}

void SlicePass::drawStaged()
{
    const int n = m_firsts.size();
    // A run of polygons of one brick a draw (the parts come grouped by brick).
    for (int first = 0; first < n;) {
        // Bricks 0, 0, 1 give one draw of two polygons and then one of a single polygon.
        int end = first + 1;
        while (end < n && m_fanBricks[end] == m_fanBricks[first])
            ++end;
        // Without a Use, the textures are left as the caller bound them.
        if (m_use)
            m_use->bindBrick(m_fanBricks[first]);
        if (end - first == 1)
            m_gl.glDrawArrays(GL_TRIANGLE_FAN, m_firsts[first], m_counts[first]);
        else
            m_gl.glMultiDrawArrays(GL_TRIANGLE_FAN, m_firsts.constData() + first,
                                   m_counts.constData() + first, end - first);
        first = end;
    }
    // A group's slots may be written again once the GPU has passed its fence.
    for (int k = 0; k < n; ++k) {
        // Slot 63 ends group 0 and slot 127 group 1. The fences come after all the draws above, so
        // each one covers every polygon of this slice in its group.
        const int slot = (m_ringIndex + k) % sliceRingSize;
        if ((slot + 1) % sliceFenceSlots == 0)
            m_fences[size_t(slot / sliceFenceSlots)] = FenceSync(m_gl);
    }
    // Only here does the ring advance, so staging again without drawing rewrites the same slots.
    // With the lists cleared, a second call draws nothing, while stagedFans() still holds the
    // polygons.
    m_ringIndex = (m_ringIndex + n) % sliceRingSize;
    m_firsts.clear();
    m_counts.clear();
}

bool cutsSlice(const SliceStack &stack, float z, QVector<slicepolygon::Fan> *fans)
{
    bool cuts = false;
    // True: enough is known (without fans, the first polygon answers).
    const auto cut = [&](const QVector<QVector3D> &corners) {
        slicepolygon::Fan fan;
        if (!slicepolygon::cut(corners, z, fan))
            return false;
        cuts = true;
        if (fans)
            fans->append(fan);
        return !fans;
    };
    if (!stack.skipping) {
        cut(stack.corners);
        return cuts;
    }
    for (const slicepolygon::Part &part : stack.parts) {
        if (z >= part.minZ && z <= part.maxZ && cut(part.corners))
            break;
    }
    return cuts;
}

MarchBoxes marchBoxes(const SliceStack &stack, int brick)
{
    MarchBoxes boxes;
    const auto add = [&](const QVector<QVector3D> &corners) {
        const float inf = std::numeric_limits<float>::infinity();
        QVector3D lo(inf, inf, inf), hi(-inf, -inf, -inf);
        for (const QVector3D &c : corners) {
            const QVector3D p = stack.inverseSlicing.map(c);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        boxes.low.append(lo);
        boxes.high.append(hi);
    };
    if (!stack.skipping) {
        add(stack.corners);
        return boxes;
    }
    for (const slicepolygon::Part &part : stack.parts) {
        if (brick < 0 || part.brick == brick)
            add(part.corners);
    }
    if (brick >= 0 && brick < stack.ownedBoxes.size())
        boxes.own = stack.ownedBoxes[brick];
    return boxes;
}

namespace {

void setBoxes(QOpenGLShaderProgram &p, const MarchBoxes &boxes)
{
    const int count = boxes.low.size();
    p.setUniformValue("iBoxes", count);
    p.setUniformValueArray("vBoxMin", boxes.low.constData(), count);
    p.setUniformValueArray("vBoxMax", boxes.high.constData(), count);
    p.setUniformValue("vOwnMin", boxes.own.low);
    p.setUniformValue("vOwnMax", boxes.own.high);
}

} // namespace

void SlicePass::setMarchStack(const SliceStack &stack, const MarchBoxes &boxes, const QSize &image)
{
    const QMatrix4x4 inverse = stack.sliceProjection.inverted();
    forEachProgram([&](QOpenGLShaderProgram &p) {
        p.setUniformValue("mInvProj", inverse);
        p.setUniformValue("vViewport", QVector2D(float(image.width()), float(image.height())));
        p.setUniformValue("fStep", stack.plan.step);
        setBoxes(p, boxes);
    });
}

void SlicePass::setMarchBoxes(const MarchBoxes &boxes)
{
    setBoxes(*m_active, boxes);
}

void SlicePass::forEachProgram(const std::function<void(QOpenGLShaderProgram &)> &set)
{
    if (!m_use) {
        set(*m_active);
        return;
    }
    for (int i = 0; i < m_use->m_programCount; ++i) {
        QOpenGLShaderProgram &p = *m_use->m_programs[size_t(i)].program;
        p.bind();
        set(p);
    }
    m_active->bind();
}

void SlicePass::traceRays(float base)
{
    if (!m_use || !m_use->forRuns())
        return;
    m_rays->bind();
    m_rays->setUniformValue("fMinZ", base);
    m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    for (int i = 0; i < dofBlurs; ++i) {
        QOpenGLShaderProgram &p = *m_use->m_programs[size_t(i)].program;
        p.bind();
        p.setUniformValue("fRayZ", base);
    }
    m_active->bind();
}

void SlicePass::selectBlur(DofBlur blur)
{
    if (!m_use || !m_use->forRuns())
        return;
    m_active = m_use->m_programs[size_t(blur)].program;
    m_active->bind();
}

void SlicePass::march(float base, int first, int last, float opaque)
{
    QOpenGLShaderProgram &p = *m_active;
    p.setUniformValue("fMinZ", base);
    p.setUniformValue("fOpaque", opaque);
    m_gl.glUniform2i(p.uniformLocation("vPlanes"), first, last);
    m_gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

bool stageSlice(SlicePass &slices, const SliceStack &stack, float z)
{
    // While skipping, an empty list of parts stages nothing; it does not fall back to the whole
    // box.
    return stack.skipping ? slices.stage(stack.parts, z) : slices.stage(stack.corners, z);
}
