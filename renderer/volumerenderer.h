#ifndef CALDRITH_VOLUMERENDERER_H
#define CALDRITH_VOLUMERENDERER_H

#include "volume/volumeloader.h"

#include <QByteArray>
#include <QMatrix4x4>
#include <QObject>
#include <QOpenGLFunctions_3_3_Core>
#include <QString>

class QOpenGLDebugMessage;
struct VolumeRendererPrivate;

// Owns every piece of OpenGL state and every rendering parameter. Parameter
// slots may be called at any time; the GL operations need the render
// window's context to be current.
class VolumeRenderer : public QObject, public QOpenGLFunctions_3_3_Core
{
    Q_OBJECT

public:
    enum ProjectionType
    {
        Perspective = 0,
        Orthographic = 1
    };

    VolumeRenderer();
    ~VolumeRenderer() override;

    QString errorMessage() const;
    VolumeMetaData metaData() const;

    // Rebuilds the projection from the viewport size and projection type.
    void updateProjection();

    // What the render window and the main window read and write.
    float xRot() const;
    float yRot() const;
    float distance() const;
    float lightAzimuth() const;
    float lightAngle() const;
    void setViewportSize(int width, int height);
    int viewportWidth() const;
    int viewportHeight() const;
    int numSlices() const;
    int numDrawnSlices() const;
    qint64 lastFrameTime() const;

    // Parameters, for display and inspection.
    float sliceDelta() const;
    float lowerWindowLimit() const;
    float upperWindowLimit() const;
    float focalPlane() const;
    float blurAmount() const;
    float gaussianSigma() const;
    bool applyDOF() const;
    bool renderBoundingBox() const;
    bool showLightDirection() const;
    bool smoothVolume() const;
    bool fixSlicingMatrix() const;
    ProjectionType projectionType() const;
    QMatrix4x4 projection() const;

signals:
    void distanceChanged(float d);
    void rotationChanged(float xRot, float yRot);
    void lightParamsChanged(float azimuth, float angle);
    void requestDraw();
    void requestUpdate();

public slots:
    void setLightParameters(float azimuth, float angle);
    void lightDelta(float azimuth, float angle);
    void setRotation(float x, float y);
    void rotationDelta(float x, float y);
    void setDistance(float d);
    void distanceDelta(float d);
    void setRenderBoundingBox(bool b);
    void setFixSlicingMatrix(bool b);
    void setShowLightDirection(bool b);
    void setSliceDelta(float sliceDelta);
    void setProjectionType(ProjectionType pt);
    void setLowerWindowLimit(float w);
    void setUpperWindowLimit(float w);
    void setSmoothVolume(bool b);
    void setGaussianSigma(float s);
    void setApplyDOF(bool v);
    void setFocalPlane(float d);
    void setBlurAmount(float R);

private slots:
    void processLogMessage(const QOpenGLDebugMessage &msg);

private:
    friend class VolumeRendererTestAccess; // tests inspect the GL state

    VolumeRendererPrivate *d;
    QString m_errorMessage;
};

#endif
