/*
 * Draws box edges through a geometry stage, a single line in space, and flat pixel lines that are
 * widened into triangles on the CPU. create() must have succeeded before any draw, as the draws
 * use its programs, vertex arrays and buffers unchecked. The box's buffers are filled once, while
 * the line and stroke buffers are refilled by the draws. Line and strokes share one program, so
 * each draw sets matrix and colour again.
 */
#include "renderer/overlaypass.h"

#include "renderer/box.h"
#include "renderer/glstate.h"

#include <QVector4D>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <iterator>

OverlayPass::OverlayPass(QOpenGLFunctions_3_3_Core &gl)
    : m_gl(gl)
{
}

bool OverlayPass::create(const ShaderBuilder &shaders, const Box &box, QString &error)
{
    m_lineProgram =
        shaders.build(QStringLiteral("color"), QStringLiteral("color"), QString(), error);
    if (!m_lineProgram)
        return false;
    m_boxProgram = shaders.build(QStringLiteral("bbox"), QStringLiteral("bbox"),
                                 QStringLiteral("bbox"), error);
    if (!m_boxProgram)
        return false;

    // Scoped, so that it also ends on the early returns below, where a vertex array may still be
    // bound.
    glstate::Pipeline pipeline(m_gl);
    QVector<float> corners;
    for (int i = 0; i < 8; ++i)
        corners << box.corner(i).x() << box.corner(i).y() << box.corner(i).z();
    if (!globjects::makePositionArray(m_gl, m_boxVao, m_boxVertices, QOpenGLBuffer::StaticDraw,
                                      corners.constData(), int(corners.size() * sizeof(float)),
                                      error))
        return false;
    // Bound while the vertex array is, so that the array records it.
    static const GLushort edges[edgeIndexCount] = {0, 1, 1, 3, 3, 2, 2, 0, 0, 4, 2, 6,
                                                   1, 5, 3, 7, 4, 5, 5, 7, 7, 6, 6, 4};
    // The two corners of each pair differ in one bit of their number (0-1, 1-3, 2-6), so these are
    // edges only while box.corner() gives each bit its own axis.
    m_boxEdges = globjects::makeBuffer(QOpenGLBuffer::IndexBuffer, QOpenGLBuffer::StaticDraw, edges,
                                       sizeof(edges), error);
    if (!m_boxEdges)
        return false;
    // The vertex array goes first: releasing the index buffer while the array is bound would take
    // it out of the array's record, and glDrawElements() would have no indices.
    m_boxVao->release();
    m_boxEdges->release();

    // Room for exactly two vertices, 24 bytes, which drawLine() maps and overwrites without
    // allocating again.
    if (!globjects::makePositionArray(m_gl, m_lineVao, m_lineVertices, QOpenGLBuffer::StreamDraw,
                                      nullptr, 2 * 3 * sizeof(float), error))
        return false;
    m_lineVao->release();
    if (!globjects::makePositionArray(m_gl, m_strokeVao, m_strokeVertices,
                                      QOpenGLBuffer::StreamDraw, nullptr, 0, error))
        return false;
    m_strokeVao->release();
    return true;
}

void OverlayPass::drawBoundingBox(const QMatrix4x4 &modelViewProjection)
{
    glstate::Pipeline pipeline(m_gl);
    // Multiplicative: black on the edges, unchanged on the strips' inner side.
    glstate::Blend blend(m_gl, GL_ZERO, GL_SRC_COLOR);
    m_boxVao->bind();
    m_boxProgram->bind();
    m_boxProgram->setUniformValue("mMVP", modelViewProjection);
    m_boxProgram->setUniformValue("colMult", 1.0f);
    // The indices come from the buffer recorded in the vertex array; the null pointer is an offset
    // of 0 into it.
    m_gl.glDrawElements(GL_LINES, edgeIndexCount, GL_UNSIGNED_SHORT, nullptr);
    m_boxVao->release();
}

void OverlayPass::drawStrokes(const QVector<QLineF> &lines, const QSize &viewport, float width,
                              const QVector3D &colour)
{
    // An empty viewport would divide by zero in the scale below.
    if (lines.isEmpty() || viewport.isEmpty())
        return;
    // Two triangles a line, in normalised device coordinates; the ends
    // reach half a width further so that polylines join without gaps.
    QVector<float> vertices;
    vertices.reserve(lines.size() * 6 * 3);
    const double sx = 2.0 / viewport.width(), sy = 2.0 / viewport.height();
    const double half = 0.5 * double(width);
    for (const QLineF &line : lines) {
        QPointF d = line.p2() - line.p1();
        const double length = std::hypot(d.x(), d.y());
        // A line of no length has no direction to normalise; taking it as horizontal makes it a
        // square dot of the stroke's width.
        d = length > 0.0 ? d / length : QPointF(1.0, 0.0);
        const QPointF n(-d.y() * half, d.x() * half);
        const QPointF a = line.p1() - d * half, b = line.p2() + d * half;
        // Converts pixels with y down to device coordinates with y up: in a 200 x 100 viewport,
        // (50, 25) becomes (-0.5, 0.5). The two triangles share the diagonal from b + n to a - n.
        for (const QPointF &p : {a + n, a - n, b + n, b + n, a - n, b - n})
            vertices << float(p.x() * sx - 1.0) << float(1.0 - p.y() * sy) << 0.0f;
    }
    glstate::Pipeline pipeline(m_gl);
    glstate::Capability noBlend(m_gl, GL_BLEND, false);
    m_strokeVao->bind();
    // A vertex array does not bring back the GL_ARRAY_BUFFER binding, and allocate() writes to
    // whatever is bound there.
    m_strokeVertices->bind();
    m_strokeVertices->allocate(vertices.constData(), int(vertices.size() * sizeof(float)));
    m_lineProgram->bind();
    // The vertices are in device coordinates already, so the matrix is the identity; it must still
    // be set, as drawLine() leaves its own in the shared program.
    m_lineProgram->setUniformValue("mMVP", QMatrix4x4());
    m_lineProgram->setUniformValue("vColor", QVector4D(colour, 1.0f));
    m_gl.glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 3));
    m_strokeVao->release();
}

void OverlayPass::drawLine(const QMatrix4x4 &modelViewProjection, const QVector3D &start,
                           const QVector3D &end, const QVector3D &colour)
{
    glstate::Pipeline pipeline(m_gl);
    glstate::Capability noBlend(m_gl, GL_BLEND, false);
    m_lineVao->bind();
    // glMapBuffer() acts on the GL_ARRAY_BUFFER binding, which the vertex array does not restore.
    m_lineVertices->bind();
    if (auto *out = static_cast<float *>(m_gl.glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY))) {
        const float line[6] = {start.x(), start.y(), start.z(), end.x(), end.y(), end.z()};
        std::copy(std::begin(line), std::end(line), out);
        // A buffer must not be drawn from while it is mapped, so this has to come before
        // glDrawArrays().
        m_gl.glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    m_lineProgram->bind();
    m_lineProgram->setUniformValue("mMVP", modelViewProjection);
    m_lineProgram->setUniformValue("vColor", QVector4D(colour, 1.0f));
    m_gl.glDrawArrays(GL_LINES, 0, 2);
    m_lineVao->release();
}
