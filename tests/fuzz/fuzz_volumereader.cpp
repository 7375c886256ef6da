// libFuzzer target over the volume description parser and the voxel reader.
// An input is a description, a NUL byte, and the bytes of its data file. The
// data always goes to a file of this process (named .gz when the description
// names a .gz file), so no input can make the reader open other files.

#include "fuzzsupport.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// Larger promises are parsed but not read: they would only measure the
// fuzzer's memory limit, and the reader's bound is tested elsewhere.
constexpr qint64 maxReadBytes = 64 << 20;

QString scratchPath(const char *suffix)
{
    return fuzzsupport::scratchPath(QLatin1String("volume") + QLatin1String(suffix));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    fuzzsupport::silenceLog();

    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes),
                                                     int(qMin<size_t>(size, 1 << 30)));
    const int split = input.indexOf('\0');
    const QByteArray description = split < 0 ? input : input.left(split);
    const QByteArray data = split < 0 ? QByteArray() : input.mid(split + 1);

    static const QString metadataPath = scratchPath(".qzvolume");
    VolumeMetaData m{};
    QString error;
    if (!parseVolumeDescription(description, metadataPath, m, error))
        return 0;

    const qint64 voxels = volumeVoxelBytes(m);
    if (voxels < 0 || voxels > maxReadBytes)
        return 0;
    static const QString raw = scratchPath(".raw");
    static const QString gz = scratchPath(".raw.gz");
    m.dataFile = m.dataFile.endsWith(QLatin1String(".gz")) ? gz : raw;
    {
        QFile out(m.dataFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        out.write(data);
    }
    const QByteArray read = VolumeLoader().readVolume(m);
    // The reader delivers exactly what was promised, or nothing.
    if (!read.isEmpty() && read.size() != voxels)
        __builtin_trap();
    if (!read.isEmpty() && !m.dataFile.endsWith(QLatin1String(".gz")) &&
        read != data.mid(int(m.skipBytes), int(voxels)))
        __builtin_trap();
    return 0;
}
