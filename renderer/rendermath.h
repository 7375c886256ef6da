#ifndef CALDRITH_RENDERMATH_H
#define CALDRITH_RENDERMATH_H

#include <QMatrix4x4>
#include <QVector2D>
#include <QVector3D>

// Camera, light and slicing arithmetic of the renderer, free of GL so that
// tests can check it directly.
namespace rendermath {

// An angle brought into [0, 360]: values above 360 lose whole turns down to
// (0, 360] (so 720 gives 360), negative values gain whole turns up to [0, 360).
float wrapDegrees(float degrees);

// Perspective (60 degree vertical field of view, near 0.1, far 100) for the
// given viewport, or the fixed orthographic box [-1, 1]^2 x [0, 10].
QMatrix4x4 projectionMatrix(bool orthographic, int viewportWidth, int viewportHeight);

// T(0, 0, -distance) * Rx(xRot) * Ry(yRot).
QMatrix4x4 cameraModelView(float distance, float xRot, float yRot);

// Unit x turned by angle about z, then by azimuth about y: from the volume
// towards the light, in volume space.
QVector3D lightDirection(float azimuth, float angle);

// normalise(light + view direction), with the view direction (towards the eye,
// in volume space) taken from the third row of the modelview's rotation.
QVector3D halfwayVector(const QVector3D &light, const QMatrix4x4 &modelView);

} // namespace rendermath

#endif
