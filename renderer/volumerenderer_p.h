#ifndef CALDRITH_VOLUMERENDERER_P_H
#define CALDRITH_VOLUMERENDERER_P_H

// State record of VolumeRenderer: every parameter with its default and every
// GL object. Only the renderer's own files (and tests) include this header.

#include "renderer/box.h"
#include "renderer/slicepolygon.h"
#include "renderer/volumerenderer.h"
#include "volume/volumeloader.h"

#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QVector3D>

#include <array>

class QOpenGLBuffer;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QOpenGLTexture;
class QOpenGLVertexArrayObject;

constexpr int sliceRingSize = 2048;  // slots of the slice ring buffer
constexpr int sliceSlotVertices = 8; // vertices per slot

struct VolumeRendererPrivate
{
    explicit VolumeRendererPrivate(VolumeRenderer *renderer);
    ~VolumeRendererPrivate();
    VolumeRendererPrivate(const VolumeRendererPrivate &) = delete;
    VolumeRendererPrivate &operator=(const VolumeRendererPrivate &) = delete;

    VolumeLoader *loader;
    Box box{1.0f};
    bool volumeLoaded = false;
    bool fixSlicingMatrix = false;
    bool renderBoundingBox = true;
    bool smoothVolume = true;
    bool showLightDirection = false;
    VolumeMetaData metaData{};
    QByteArray pendingData;
    float lowerWindowLimit = 0.0f;
    float upperWindowLimit = 1.0f;
    QVector3D lightVec;
    QVector3D halfVec;
    VolumeRenderer::ProjectionType projectionType = VolumeRenderer::Perspective;
    QMatrix4x4 projection;
    QMatrix4x4 modelView;
    QMatrix4x4 modelViewProjection;
    QMatrix4x4 slicingModelView;
    int numSlices = 0;
    int numDrawnSlices = 0;
    bool applyDOF = true;
    float focalPlane = 0.5f;
    float blurAmount = 0.5f;
    int viewportWidth = 0;
    int viewportHeight = 0;
    int sliceRingIndex = 0;
    std::array<GLsync, sliceRingSize> sliceFences{};
    QStringList supportedExtensions;
    float xRot = 0.0f;
    float yRot = 0.0f;
    float distance = 2.0f;
    float sliceDelta = 0.01f;
    float lightAzimuth = 180.0f;
    float lightAngle = 15.0f;
    float gaussianSigma = 0.6f;
    QElapsedTimer frameTimer;
    qint64 lastFrameTime = 0;

    QOpenGLShaderProgram *blurProgram = nullptr;
    QOpenGLShaderProgram *mergeProgram = nullptr;
    QOpenGLShaderProgram *transformProgram = nullptr;
    QOpenGLShaderProgram *colorProgram = nullptr;
    QOpenGLShaderProgram *bboxProgram = nullptr;
    QOpenGLShaderProgram *sliceProgram = nullptr;
    QOpenGLShaderProgram *gaussianProgram = nullptr;
    QOpenGLShaderProgram *gradientProgram = nullptr;

    QOpenGLBuffer *bboxBuffer = nullptr;
    QOpenGLBuffer *lightBuffer = nullptr;
    QOpenGLBuffer *sliceBuffer = nullptr;
    QOpenGLBuffer *bboxIndexBuffer = nullptr;
    qint64 bboxTriangleOffset = 0;
    qint64 bboxLineOffset = 0;
    QOpenGLVertexArrayObject *bboxVAO = nullptr;
    QOpenGLVertexArrayObject *lightVAO = nullptr;
    QOpenGLVertexArrayObject *sliceVAO = nullptr;

    QOpenGLFramebufferObject *sliceFBO = nullptr;
    std::array<QOpenGLFramebufferObject *, 2> eyeFBO{};
    std::array<QOpenGLFramebufferObject *, 2> intermediateFBO{};
    QOpenGLTexture *volumeTexture = nullptr;

    QString shaderSourcePattern = QStringLiteral(":/shaders/%1.%2");
    VolumeRenderer::LoadTimings loadTimings;
    bool processingFailed = false; // set by processVolume, read by loadVolume
    QString loadError;             // why the last load failed, for the user
    bool lastReloadFailed = false;
    bool sliceLimitWarned = false;  // warned that the spacing needs too many slices
    bool limitBlurToVolume = true;  // scissor the depth-of-field passes (same pixels)
    QRect blurLimit;                // this frame's volume rectangle; null: whole viewport
    QMatrix4x4 sliceProjection;     // this frame's projection of slice vertices
    slicepolygon::Fan lastSliceFan; // the polygon updateSliceGeometry built last
    VolumeLoader::CancelCheck loadCancelCheck; // asked between chunks of reading
    QPointer<QOpenGLContext> context;          // set once initialize() succeeded
    bool forceComputeThroughGL = false;        // tests: the path of GL < 4.3 drivers
    GLuint outputFramebuffer = 0;
    bool outputFramebufferSet = false;
};

#endif
