/*
 * Makes the volumes that tests load and reads back what the renderer holds of them. Voxels are
 * computed in memory from their position and handed to the format writers, which store them as
 * NIfTI, DICOM or a metadata file with its raw data. ProcessingRenderer ties a renderer's GL
 * resources to its own lifetime, and readVolumeTexture() fetches texels as floats; both need a
 * current GL context.
 */
#include "volumefixture.h"

#include "gltestcontext.h"
#include "tools/formatwriters.h"
#include "tools/samplevolumes.h"
#include "volume/volumewriter.h"

#include <QOpenGLTexture>
#include <QTest>

#include <cmath>

formatwriters::Volume lasVolume(const std::function<int(int, int, int)> &value)
{
    formatwriters::Volume v;
    v.width = 20;
    v.height = 16;
    v.depth = 12;
    v.spacing[1] = 1.5;
    v.spacing[2] = 2.0;
    // Index i runs towards -x, j and k towards +y and +z, and each column is as long as the voxel
    // spacing on its axis. With the origin in the last column, voxel 0 of a row lies at x = 10 and
    // voxel 19 at 10 - 19 = -9.
    v.world = WorldMatrix::fromColumns({-1, 0, 0}, {0, 1.5, 0}, {0, 0, 2}, {10, -12, -11});
    for (int k = 0; k < v.depth; ++k)
        for (int j = 0; j < v.height; ++j)
            for (int i = 0; i < v.width; ++i)
                v.voxels.append(char(value(i, j, k)));
    return v;
}

bool writeMovingBallSeries(const QString &folder, int frames, QString *error)
{
    formatwriters::Volume series;
    series.type = VoxelType::UInt16;
    series.width = 32;
    series.height = 24;
    series.depth = 20;
    series.spacing[1] = 1.5;
    series.spacing[2] = 2.0;
    series.frames = frames;
    series.frameInterval = 0.5;
    for (int t = 0; t < frames; ++t) {
        formatwriters::Volume frame = series;
        frame.frames = 1;
        frame.voxels = voxels16(32, 24, 20, [t](int x, int y, int z) {
            // The ball is centred on (8 + 3t, 12, 10) with a radius of about 5.5 voxels. At t = 2
            // it sits at x = 14 with value 3400, so both place and brightness tell the frames
            // apart; the background reaches 910 at most. It fits whole into the 32 columns up to t
            // = 6.
            const int dx = x - 8 - 3 * t, dy = y - 12, dz = z - 10;
            return dx * dx + dy * dy + dz * dz < 30 ? 3000 + 200 * t : 100 + 20 * x + 10 * z;
        });
        // Whole frames are appended one after another, which makes time the slowest axis of the 4D
        // file.
        series.voxels += frame.voxels;
        if (!formatwriters::writeNifti(frame, folder + QStringLiteral("/frame%1.nii").arg(t + 1),
                                       false, error))
            return false;
    }
    return formatwriters::writeNifti(series, folder + QStringLiteral("/series.nii"), false, error);
}

bool writeCtPhantomSeries(const QString &folder, int width, int height, int depth,
                          const QString &seriesUid, QString *error, double spacing,
                          double sliceSpacing)
{
    formatwriters::Volume ct;
    ct.type = VoxelType::Int16;
    ct.width = width;
    ct.height = height;
    ct.depth = depth;
    ct.spacing[0] = ct.spacing[1] = spacing;
    ct.spacing[2] = sliceSpacing;
    ct.voxels = formatwriters::convertVoxels(samplevolumes::ctPhantomVolume(width, height, depth),
                                             USHORT, VoxelType::Int16, 1.0, 0.0);
    // The intercept is added to the stored numbers when they are read as HU: with a slope of 1, a
    // stored 1024 means 0 HU.
    ct.intercept = -1024.0;
    return formatwriters::writeDicomSeries(ct, folder, seriesUid, error);
}

QString VolumeFiles::write(const QString &name, int width, int height, int depth,
                           const QByteArray &voxels, const Options &options)
{
    VolumeMetaData m{};
    m.type = options.type;
    m.actualbits = quint8(options.actualBits);
    m.width = quint32(width);
    m.height = quint32(height);
    m.depth = quint32(depth);
    m.aspectX = options.aspectX;
    m.aspectY = options.aspectY;
    m.aspectZ = options.aspectZ;
    // The header's length is recorded so that a reader can start at the first voxel: 16 bytes of
    // header give 16.
    m.skipBytes = quint32(options.header.size());
    m.source = options.source;
    const QString dataFile =
        name + (options.gzip ? QStringLiteral(".raw.gz") : QStringLiteral(".raw"));
    const QString metaPath = m_dir.filePath(name + QStringLiteral(".qzvolume"));
    // A failed write only logs a warning, and the path is returned all the same, so a test notices
    // it when it loads the volume.
    QString error;
    if (!volumewriter::writeVoxels(m_dir.filePath(dataFile), options.header, voxels, options.gzip,
                                   &error) ||
        !volumewriter::writeMetadata(metaPath, m, dataFile, &error))
        qWarning("fixture: %s", qPrintable(error));
    return metaPath;
}

namespace {

RendererCapabilities computingThroughExtension(bool on)
{
    RendererCapabilities capabilities;
    capabilities.computeThroughExtension = on;
    return capabilities;
}

} // namespace

ProcessingRenderer::ProcessingRenderer(bool computeThroughExtension)
    : ProcessingRenderer(computingThroughExtension(computeThroughExtension))
{
}

ProcessingRenderer::ProcessingRenderer(const RendererCapabilities &capabilities)
    : VolumeRenderer(capabilities)
    , m_ready(false)
{
    m_ready = initialize();
}

// The GL objects are freed here, while the renderer is still whole, and only if the setup
// succeeded. The context must be current again by then.
ProcessingRenderer::~ProcessingRenderer()
{
    if (m_ready)
        releaseGLResources();
}

QVector<float> readVolumeTexture(VolumeRenderer &renderer, GLTestContext &gl)
{
    return readVolumeTexture(VolumeRendererTestAccess::d(renderer)->shown.singleTexture(), gl);
}

// Gives an empty vector for a texture that is null or has no storage. Gradient components are
// first rounded back to their 16-bit integers, so that decoding is exact at the landmarks: 1 gives
// -1, 32768 gives 0 and 65535 gives 1. The fourth component stays as it was read.
QVector<float> readVolumeTexture(QOpenGLTexture *texture, GLTestContext &gl)
{
    if (!texture || !texture->isStorageAllocated())
        return {};
    QVector<float> texels(texture->width() * texture->height() * texture->depth() * 4);
    // glGetTexImage reads the texture bound to the active unit, so unit 0 is chosen before bind().
    // The texture stays bound there afterwards.
    gl.gl()->glActiveTexture(GL_TEXTURE0);
    texture->bind();
    gl.gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.gl()->glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_FLOAT, texels.data());
    // The gradient's components are stored as (32767 g + 32768) / 65535
    // (the compact layout holds none).
    if (texture->format() != compactVolumeTextureFormat)
        for (int i = 0; i < texels.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                texels[i + c] = (std::round(texels[i + c] * 65535.0f) - 32768.0f) / 32767.0f;
    return texels;
}
