#ifndef CALDRITH_OVERLAYPASS_H
#define CALDRITH_OVERLAYPASS_H

#include "renderer/globjects.h"
#include "renderer/shaderbuilder.h"

#include <QLineF>
#include <QMatrix4x4>
#include <QSize>
#include <QVector3D>

class Box;

// What is drawn over the volume: the outline of the proxy box (its twelve
// edges, widened into strips by a geometry stage), the light-direction
// line and flat strokes in pixels (the orientation letters and marker).
// Owns both programs, the box's vertex and edge-index buffers and the
// lines' stream buffers. Only edges are built: nothing draws the box's faces
// or per-corner colours.
class OverlayPass
{
public:
    explicit OverlayPass(QOpenGLFunctions_3_3_Core &gl);

    // Builds the programs (colour, then box outline) and the buffers for the
    // box. False with error set when a step fails.
    bool create(const ShaderBuilder &shaders, const Box &box, QString &error);

    // Into the bound framebuffer; the GL state comes back as it was.
    void drawBoundingBox(const QMatrix4x4 &modelViewProjection);
    void drawLine(const QMatrix4x4 &modelViewProjection, const QVector3D &start,
                  const QVector3D &end, const QVector3D &colour);
    // Lines in pixels of the viewport (y down), widened into strips width
    // pixels wide (letters and marks drawn flat on the picture).
    void drawStrokes(const QVector<QLineF> &lines, const QSize &viewport, float width,
                     const QVector3D &colour);

    // The indices of the box's edges in the index buffer: corner pairs.
    static constexpr int edgeIndexCount = 24;

    const QOpenGLShaderProgram *boxProgram() const { return m_boxProgram.get(); }
    const QOpenGLShaderProgram *lineProgram() const { return m_lineProgram.get(); }
    const QOpenGLBuffer *boxVertices() const { return m_boxVertices.get(); }
    const QOpenGLBuffer *boxEdges() const { return m_boxEdges.get(); }
    QOpenGLVertexArrayObject *boxVertexArray() const { return m_boxVao.get(); }
    const QOpenGLBuffer *lineVertices() const { return m_lineVertices.get(); }
    QOpenGLVertexArrayObject *lineVertexArray() const { return m_lineVao.get(); }

private:
    QOpenGLFunctions_3_3_Core &m_gl;
    ShaderProgram m_lineProgram; // "color": one colour, transformed vertices
    ShaderProgram m_boxProgram;  // "bbox": edges widened into strips
    VertexArray m_boxVao;
    Buffer m_boxVertices;
    Buffer m_boxEdges;
    VertexArray m_lineVao;
    Buffer m_lineVertices;
    VertexArray m_strokeVao;
    Buffer m_strokeVertices; // grown as a frame needs
};

#endif
