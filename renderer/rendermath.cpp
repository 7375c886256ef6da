#include "renderer/rendermath.h"

#include "renderer/viewsettingrange.h"

#include <QVector4D>

#include <algorithm>
#include <cmath>
#include <limits>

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

QQuaternion orientationOfAngles(float xDegrees, float yDegrees)
{
    return QQuaternion::fromAxisAndAngle(1.0f, 0.0f, 0.0f, xDegrees) *
           QQuaternion::fromAxisAndAngle(0.0f, 1.0f, 0.0f, yDegrees);
}

QMatrix4x4 cameraModelView(float distance, const QQuaternion &orientation, const QVector2D &pan)
{
    QMatrix4x4 m;
    m.translate(pan.x(), pan.y(), -distance);
    m.rotate(orientation);
    return m;
}

QQuaternion turnAboutView(const QQuaternion &orientation, const QVector3D &viewAxis, float degrees)
{
    // Left of the orientation: the axis is the view's, not the volume's.
    return (QQuaternion::fromAxisAndAngle(viewAxis, degrees) * orientation).normalized();
}

float turntableDegrees(double degrees, int index, int frames)
{
    const bool loops = std::fmod(std::abs(degrees), 360.0) == 0.0;
    const int steps = loops ? frames : std::max(frames - 1, 1);
    return float(degrees * index / steps);
}

QQuaternion trackballTurn(const QQuaternion &orientation, float dx, float dy, float degreesPerPixel)
{
    const float length = std::hypot(dx, dy);
    if (length == 0.0f)
        return orientation;
    // Right turns the front to the right (about +y), down turns it down
    // (about +x): the axis is the drag turned a quarter.
    return turnAboutView(orientation, QVector3D(dy / length, dx / length, 0.0f),
                         length * degreesPerPixel);
}

QVector2D viewPointAt(const QMatrix4x4 &projection, const QPointF &ndc, float depth)
{
    // The ray through the point, from the near to the far plane, met with
    // the plane z = -depth (perspective rays meet at the eye; orthographic
    // ones are parallel, and give the same point at every depth).
    const QMatrix4x4 inverse = projection.inverted();
    const QVector3D nearPoint = inverse.map(QVector3D(float(ndc.x()), float(ndc.y()), -1.0f));
    const QVector3D farPoint = inverse.map(QVector3D(float(ndc.x()), float(ndc.y()), 1.0f));
    const float dz = farPoint.z() - nearPoint.z();
    const float t = dz != 0.0f ? (-depth - nearPoint.z()) / dz : 0.0f;
    const QVector3D p = nearPoint + t * (farPoint - nearPoint);
    return QVector2D(p.x(), p.y());
}

QVector2D panForZoom(const QMatrix4x4 &projection, const QPointF &ndc, const QVector2D &pan,
                     float oldDistance, float newDistance)
{
    return pan + viewPointAt(projection, ndc, newDistance) -
           viewPointAt(projection, ndc, oldDistance);
}

QPointF ndcOfPixel(const QPointF &pixel, int viewportWidth, int viewportHeight)
{
    return QPointF(2.0 * pixel.x() / std::max(viewportWidth, 1) - 1.0,
                   1.0 - 2.0 * pixel.y() / std::max(viewportHeight, 1));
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

QVector3D displayFromRas(const QVector3D &ras)
{
    return QVector3D(-ras.x(), ras.z(), ras.y());
}

QVector3D rasFromDisplay(const QVector3D &display)
{
    return QVector3D(-display.x(), display.z(), display.y());
}

float minimumSideFor(int viewportWidth, int viewportHeight)
{
    const int smaller = std::min(viewportWidth, viewportHeight);
    return smaller > 0 ? std::clamp(5.0f / float(smaller), minimumSide, largestMinimumSide)
                       : minimumSide;
}

namespace {

using Vector = WorldMatrix::Vector;

double lengthOf(const Vector &v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Vector scaled(const Vector &v, double f)
{
    return {v[0] * f, v[1] * f, v[2] * f};
}

// The inverse transpose of the 3x3 matrix whose columns are c, or false
// when it has none.
bool inverseTranspose(const Vector c[3], double out[3][3])
{
    const double a = c[0][0], b = c[1][0], cc = c[2][0];
    const double d = c[0][1], e = c[1][1], f = c[2][1];
    const double g = c[0][2], h = c[1][2], i = c[2][2];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + cc * (d * h - e * g);
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det))
        return false;
    // The cofactor matrix over the determinant is the inverse's transpose.
    const double cof[3][3] = {{e * i - f * h, -(d * i - f * g), d * h - e * g},
                              {-(b * i - cc * h), a * i - cc * g, -(a * h - b * g)},
                              {b * f - cc * e, -(a * f - cc * d), a * e - b * d}};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            out[r][k] = cof[r][k] / det;
    }
    return true;
}

} // namespace

float defaultSliceSpacing(const QVector3D &extent, quint32 width, quint32 height, quint32 depth)
{
    const double counts[3] = {double(width), double(depth), double(height)};
    double smallest = 1.0;
    for (int k = 0; k < 3; ++k) {
        if (counts[k] > 0.0)
            smallest = std::min(smallest, double(extent[k]) / counts[k]);
    }
    return viewsetting::sliceSpacing.clamp(float(0.5 * smallest));
}

VolumeShape volumeShape(quint32 width, quint32 height, quint32 depth, float aspectX, float aspectY,
                        float aspectZ, bool physical, float thinnest, const WorldMatrix *world)
{
    VolumeShape shape;
    auto usable = [&shape](float aspect) {
        if (std::isfinite(aspect) && aspect > 0.0f)
            return double(aspect);
        shape.badAspect = true;
        return 1.0;
    };
    // One voxel step along each file axis, in RAS; without a world matrix
    // the axes are read as LPS's.
    WorldMatrix steps =
        world && world->usable()
            ? *world
            : WorldMatrix::scaling(-usable(aspectX), -usable(aspectY), usable(aspectZ));
    // Texture axes in display space: x along i, y along k, z against j.
    const auto display = [&steps](int column, double sign) {
        const Vector v = steps.column(column);
        return Vector{-v[0] * sign, v[2] * sign, v[1] * sign};
    };
    const Vector step[3] = {display(0, 1.0), display(2, 1.0), display(1, -1.0)};
    const double counts[3] = {double(width), double(depth), double(height)};
    // In double: dimensions up to 2^32 times aspects up to FLT_MAX.
    Vector edge[3];
    double length[3];
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
        edge[k] = scaled(step[k], counts[k]);
        length[k] = lengthOf(edge[k]);
        longest = std::max(longest, length[k]);
    }
    if (!(longest > 0.0) || !std::isfinite(longest))
        physical = false;
    Vector direction[3];
    for (int k = 0; k < 3; ++k) {
        const double stepLength = lengthOf(step[k]);
        direction[k] = scaled(step[k], 1.0 / stepLength);
        // A side too thin to be seen (a 1x1x500 needle, a single slice) is
        // drawn thick enough to cover pixels and a slice or two.
        const double side = physical ? std::max(length[k] / longest, double(thinnest)) : 1.0;
        shape.extent[k] = float(side);
        for (int r = 0; r < 3; ++r)
            shape.model(r, k) = float(direction[k][size_t(r)] * side) + 0.0f; // + 0: no -0
    }
    // Written element by element the matrix counts as a general one, which
    // Qt multiplies and inverts the long way: an identity or a plain scale
    // is marked as such again, so that their frames stay as they were.
    shape.model.optimize();

    // Gradients of voxel differences follow the voxels' shape only with
    // physical proportions; without them each voxel counts as a cube.
    Vector voxel[3];
    for (int k = 0; k < 3; ++k)
        voxel[k] = physical ? step[k] : direction[k];
    double g[3][3];
    if (inverseTranspose(voxel, g)) {
        double largest = 0.0;
        for (const auto &row : g) {
            for (double v : row)
                largest = std::max(largest, std::fabs(v));
        }
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                shape.gradient(r, k) = float(g[r][k] / largest) + 0.0f;
        }
        shape.transformGradient = !shape.gradient.isIdentity();
    }
    return shape;
}

float opacityExponent(float spacing)
{
    return spacing / referenceSliceSpacing;
}

float previewSpacing(float spacing)
{
    return std::max(spacing, previewSliceSpacing);
}

int previewDivisor(int width, int height)
{
    int divisor = 1;
    while (qint64(width / divisor) * qint64(height / divisor) > previewPixels)
        ++divisor;
    return divisor;
}

QSize reducedSize(int width, int height, int divisor)
{
    return QSize(std::max(1, width / divisor), std::max(1, height / divisor));
}

float blurScaleForStep(float step, float fullStep)
{
    return step == fullStep || !(fullStep > 0.0f) ? 1.0f : std::sqrt(step / fullStep);
}

SlicePlan planSlices(float range, float spacing, int maxCount)
{
    SlicePlan plan;
    if (!(spacing > 0.0f) || !std::isfinite(spacing) || !(range > 0.0f) || !std::isfinite(range))
        return plan;
    const float planes = std::ceil(range / spacing);
    if (planes > float(maxCount)) {
        plan.count = maxCount;
        plan.step = range / float(maxCount);
        plan.limited = true;
    } else {
        plan.count = int(planes);
        plan.step = spacing;
    }
    return plan;
}

FocalSplit splitAtFocalPlane(const SlicePlan &plan, float range, float maxZ, float focalPlane)
{
    // Outside [0, 1] one of the halves would get a negative count.
    const float f = std::isfinite(focalPlane) ? std::clamp(focalPlane, 0.0f, 1.0f) : 0.5f;
    FocalSplit split;
    split.zFocal = maxZ - range * f;
    if (plan.count > 0) {
        const float nearPlanes = std::ceil(range * f / plan.step);
        split.nearCount = int(std::clamp(nearPlanes, 0.0f, float(plan.count)));
    }
    split.farCount = plan.count - split.nearCount;
    return split;
}

QVector2D circleOfConfusion(const QMatrix4x4 &projection, float blurAmount, float zFocal, float z)
{
    const float r = blurAmount * std::fabs(zFocal - z);
    const QVector4D c = projection * QVector4D(r, r, z, 1.0f);
    if (c.w() == 0.0f)
        return QVector2D(0.0f, 0.0f);
    return 0.005f * QVector2D(c.x() / c.w(), c.y() / c.w());
}

bool projectedBounds(const QVector3D *points, int count, const QMatrix4x4 &clip, int width,
                     int height, QRect &bounds)
{
    float x0 = std::numeric_limits<float>::max(), y0 = x0;
    float x1 = -x0, y1 = -x0;
    for (int i = 0; i < count; ++i) {
        const QVector4D c = clip * QVector4D(points[i], 1.0f);
        if (!(c.w() > 1e-6f))
            return false;
        const float x = (c.x() / c.w() + 1.0f) * 0.5f * float(width);
        const float y = (c.y() / c.w() + 1.0f) * 0.5f * float(height);
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    // Far outside the viewport the figures only need to stay ordered.
    const float limit = 1e6f;
    bounds = QRect(QPoint(int(std::floor(std::clamp(x0, -limit, limit))) - 1,
                          int(std::floor(std::clamp(y0, -limit, limit))) - 1),
                   QPoint(int(std::ceil(std::clamp(x1, -limit, limit))) + 1,
                          int(std::ceil(std::clamp(y1, -limit, limit))) + 1));
    return true;
}

QRect growBlurRegion(const QRect &region, const QVector2D &coc, const QSize &viewport,
                     const QRect &footprint)
{
    // A tap at an offset of c pixels reaches ceil(|c|) pixels further.
    const int spreadX = int(std::ceil(std::fabs(coc.x()) * float(viewport.width())));
    const int spreadY = int(std::ceil(std::fabs(coc.y()) * float(viewport.height())));
    const QRect grown =
        region.isNull() ? QRect() : region.adjusted(-spreadX, -spreadY, spreadX, spreadY);
    return grown | footprint;
}

bool withinAPixel(const QVector2D &coc, const QSize &image)
{
    return std::fabs(coc.x()) * float(image.width()) <= 1.0f &&
           std::fabs(coc.y()) * float(image.height()) <= 1.0f;
}

float blurSpread(float pixels)
{
    // A tap at n + p pixels weighs n with 1 - p and n + 1 with p.
    const float c = std::fabs(pixels);
    const float n = std::floor(c);
    const float p = c - n;
    return n * n + p * (2.0f * n + 1.0f);
}

QVector2D BlurRun::allowedMiss(const QVector2D &rest, float share, float floor)
{
    // missed <= share * (missed + rest)
    const QVector2D m = rest * (share / (1.0f - share));
    return QVector2D(std::max(m.x(), floor), std::max(m.y(), floor));
}

bool BlurRun::join(const QVector2D &c, const QSize &image, float maxSpread,
                   const QVector2D &maxMissed)
{
    const QVector2D add(blurSpread(c.x() * float(image.width())),
                        blurSpread(c.y() * float(image.height())));
    if (blurs > 0) {
        const QVector2D s = spread + add;
        const QVector2D m = missed + add;
        if (s.x() > maxSpread || s.y() > maxSpread || m.x() > maxMissed.x() ||
            m.y() > maxMissed.y())
            return false;
        missed = m;
    } else {
        coc = c;
    }
    spread += add;
    ++blurs;
    return true;
}

QVector2D BlurRun::blurOffset(const QSize &image, bool &wide) const
{
    wide = false;
    if (blurs <= 1)
        return coc;
    const QVector2D pixels(float(image.width()), float(image.height()));
    if (spread.x() <= 1.0f && spread.y() <= 1.0f)
        return spread / pixels;
    wide = true;
    return QVector2D(std::sqrt(spread.x() / 0.75f), std::sqrt(spread.y() / 0.75f)) / pixels;
}

void FrameSteps::beginFrame(bool likeTheLast)
{
    if (!likeTheLast)
        m_startNs = 0.0;
    else if (m_costliestNs > 0.0)
        m_startNs = m_costliestNs;
    // (A frame that measured nothing leaves the start as it was.)
    m_sliceNs = m_startNs;
    m_costliestNs = 0.0;
    m_lastCount = 0;
}

int FrameSteps::next(qint64 budgetNs, int remaining) const
{
    int count = m_sliceNs > 0.0 ? int(std::min(double(budgetNs) / m_sliceNs, 1e9)) : firstSlices;
    if (m_lastCount > 0)
        count = std::min(count, 2 * m_lastCount);
    return std::clamp(count, 1, std::max(remaining, 1));
}

void FrameSteps::record(int slices, qint64 ns)
{
    if (slices > 0) {
        m_sliceNs = double(ns) / slices;
        m_costliestNs = std::max(m_costliestNs, m_sliceNs);
    }
    m_lastCount = std::max(slices, 1);
}

} // namespace rendermath
