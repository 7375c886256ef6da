// libFuzzer target over the readers of the other formats (NRRD, MetaImage,
// NIfTI, DICOM, DICOMDIR) and the choice of format by content. An input's
// first byte picks the file's name (its suffix, none, or DICOMDIR); the rest
// becomes that file, alone in a folder of this process, and goes through the
// loader as the program opens it. Data files that a header names elsewhere
// are not read, so no input can make the reader open other files' voxels.

#include "fuzzsupport.h"
#include "renderer/rendermath.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr qint64 maxReadBytes = 64 << 20;

QString scratchFolder()
{
    const QString folder = fuzzsupport::scratchPath(QStringLiteral("formats"));
    QDir().mkpath(folder);
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    fuzzsupport::silenceLog();
    if (size < 1)
        return 0;
    static const char *const names[] = {"input.nrrd", "input.mha", "input.nii", "input.nii.gz",
                                        "input.dcm",  "input",     "DICOMDIR"};
    constexpr int count = sizeof names / sizeof names[0];
    static const QString folder = scratchFolder();
    const QString path = folder + QLatin1Char('/') + QLatin1String(names[bytes[0] % count]);
    for (const char *name : names)
        QFile::remove(folder + QLatin1Char('/') + QLatin1String(name));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        out.write(reinterpret_cast<const char *>(bytes + 1), qint64(size - 1));
    }
    const VolumeLoader loader;
    VolumeMetaData m{};
    if (!loader.getMetadata(QFile(path), m))
        return 0;
    // Whatever the header's matrix, the box the renderer makes of it is
    // finite, and a matrix it keeps is one it can draw.
    if (m.oriented && !m.world.usable())
        __builtin_trap();
    const rendermath::VolumeShape shape =
        rendermath::volumeShape(m.width, m.height, m.depth, m.aspectX, m.aspectY, m.aspectZ, true,
                                rendermath::minimumSide, m.oriented ? &m.world : nullptr);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!std::isfinite(shape.model(r, c)))
                __builtin_trap();
        }
    }
    const qint64 voxels = seriesVoxelBytes(m);
    if (voxels < 0 || voxels > maxReadBytes || m.dataFile != path)
        return 0;
    const QByteArray read = loader.read(m);
    // Whatever the stored type, the result is the 8- or 16-bit volume (every
    // frame of a time series) the record describes, or nothing.
    const qint64 expected =
        qint64(m.width) * m.height * m.depth * m.frames * (m.type == USHORT ? 2 : 1);
    if (!read.isEmpty() && read.size() != expected)
        __builtin_trap();
    return 0;
}
