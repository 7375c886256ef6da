#ifndef CALDRITH_VOLUMEFIXTURE_H
#define CALDRITH_VOLUMEFIXTURE_H

#include "tools/formatwriters.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <functional>

#include "renderer/volumerenderer.h"

class GLTestContext;
class QOpenGLTexture;

// Small volumes written into a temporary folder, as tests need them.
class VolumeFiles
{
public:
    struct Options
    {
        VolumeDataType type = UCHAR;
        int actualBits = 0;
        bool gzip = false;
        QByteArray header; // written before the voxels and skipped
        QString source = QStringLiteral("test fixture");
        float aspectX = 1.0f, aspectY = 1.0f, aspectZ = 1.0f;
    };

    // Writes <name>.qzvolume and its voxel file; returns the metadata path.
    QString write(const QString &name, int width, int height, int depth, const QByteArray &voxels,
                  const Options &options);
    QString write(const QString &name, int width, int height, int depth, const QByteArray &voxels)
    {
        return write(name, width, height, depth, voxels, Options());
    }
    QString path(const QString &file) const { return m_dir.filePath(file); }

private:
    QTemporaryDir m_dir;
};

// The CT phantom of caldrith-samples (soft tissue, lungs, a spine of bone)
// as a scanner stores it: signed 16-bit rescaled to HU, a DICOM series in
// folder (1 mm voxels unless given). False with why in error.
bool writeCtPhantomSeries(const QString &folder, int width, int height, int depth,
                          const QString &seriesUid, QString *error, double spacing = 1.0,
                          double sliceSpacing = 1.0);

// An LAS volume (as FSL writes them) of 20 x 16 x 12 voxels of 1 x 1.5 x
// 2 mm, 8-bit, value(i, j, k) at each voxel.
formatwriters::Volume lasVolume(const std::function<int(int, int, int)> &value);

// A time series of a ball moving along x over a gradient: frames of 32 x 24
// x 20 16-bit voxels of 1 x 1.5 x 2 mm, half a second apart, written into
// folder as one 4D NIfTI, series.nii, and each frame as a 3D NIfTI of its
// own, frame1.nii, frame2.nii... False with why in error.
bool writeMovingBallSeries(const QString &folder, int frames, QString *error);

// 8-bit voxels from a function of (x, y, z), x fastest.
template <typename F>
QByteArray voxels8(int w, int h, int d, F value)
{
    QByteArray data(w * h * d, Qt::Uninitialized);
    int i = 0;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data[i++] = char(value(x, y, z));
    return data;
}

// 16-bit little-endian voxels from a function of (x, y, z).
template <typename F>
QByteArray voxels16(int w, int h, int d, F value)
{
    QByteArray data(w * h * d * 2, Qt::Uninitialized);
    int i = 0;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = value(x, y, z);
                data[i++] = char(v & 0xff);
                data[i++] = char((v >> 8) & 0xff);
            }
    return data;
}

// Voxels of the type (8- or 16-bit) from a function of (x, y, z).
template <typename F>
QByteArray voxelsOf(VolumeDataType type, int w, int h, int d, F value)
{
    return type == UCHAR ? voxels8(w, h, d, value) : voxels16(w, h, d, value);
}

// A renderer set up in the current context that frees its GL objects when it
// goes. computeThroughGL builds the
// compute shaders as on drivers whose GL version predates them.
class ProcessingRenderer : public VolumeRenderer
{
public:
    explicit ProcessingRenderer(bool computeThroughExtension = false);
    explicit ProcessingRenderer(const RendererCapabilities &capabilities);
    ~ProcessingRenderer() override;
    bool isReady() const { return m_ready; }

private:
    bool m_ready;
};

// The renderer's volume texture (a volume in one texture) as W x D x H
// texels of 4 floats, the gradient decoded.
QVector<float> readVolumeTexture(VolumeRenderer &renderer, GLTestContext &gl);
// The same of any texture of the volume (a brick's).
QVector<float> readVolumeTexture(QOpenGLTexture *texture, GLTestContext &gl);

#endif
