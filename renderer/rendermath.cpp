#include "renderer/rendermath.h"

#include <cmath>

namespace rendermath {

float wrapDegrees(float degrees)
{
    // fmod instead of repeated subtraction: a huge angle then takes one step,
    // not billions, and the result is exact.
    if (degrees > 360.0f) {
        degrees = std::fmod(degrees, 360.0f);
        if (degrees == 0.0f)
            degrees = 360.0f;
    }
    if (degrees < 0.0f) {
        degrees = std::fmod(degrees, 360.0f);
        if (degrees < 0.0f)
            degrees += 360.0f;
        degrees += 0.0f; // -0 becomes 0
    }
    return degrees;
}

QMatrix4x4 projectionMatrix(bool orthographic, int viewportWidth, int viewportHeight)
{
    QMatrix4x4 p;
    if (orthographic)
        p.ortho(-1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 10.0f);
    else
        p.perspective(60.0f, float(viewportWidth) / float(viewportHeight), 0.1f, 100.0f);
    return p;
}

QMatrix4x4 cameraModelView(float distance, float xRot, float yRot)
{
    QMatrix4x4 m;
    m.translate(0.0f, 0.0f, -distance);
    m.rotate(xRot, 1.0f, 0.0f, 0.0f);
    m.rotate(yRot, 0.0f, 1.0f, 0.0f);
    return m;
}

QVector3D lightDirection(float azimuth, float angle)
{
    QMatrix4x4 m;
    m.rotate(azimuth, 0.0f, 1.0f, 0.0f);
    m.rotate(angle, 0.0f, 0.0f, 1.0f);
    return m.map(QVector3D(1.0f, 0.0f, 0.0f));
}

QVector3D halfwayVector(const QVector3D &light, const QMatrix4x4 &modelView)
{
    const QVector3D view(modelView(2, 0), modelView(2, 1), modelView(2, 2));
    return (light + view).normalized();
}

} // namespace rendermath
