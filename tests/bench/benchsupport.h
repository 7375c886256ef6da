#ifndef CALDRITH_BENCHSUPPORT_H
#define CALDRITH_BENCHSUPPORT_H

// What the window benchmarks share: a generated volume to show, and waiting
// for a load to end.

#include "renderer/volumerenderer.h"
#include "tools/samplevolumes.h"
#include "volume/volumewriter.h"
#include "window/volumerenderwindow.h"

#include <QDir>
#include <QEventLoop>

// Writes the n^3 Marschner-Lobb volume as "mlN.qzvolume" into folder; its
// path, or an empty string with error set.
inline QString writeMarschnerLobb(const QDir &folder, int n, QString *error)
{
    const QString name = QStringLiteral("ml%1").arg(n);
    const QString file = folder.filePath(name + QStringLiteral(".qzvolume"));
    VolumeMetaData meta{};
    meta.name = name;
    meta.type = UCHAR;
    meta.width = meta.height = meta.depth = quint32(n);
    meta.aspectX = meta.aspectY = meta.aspectZ = 1.0f;
    if (!volumewriter::writeMetadata(file, meta, name + QStringLiteral(".raw"), error) ||
        !volumewriter::writeVoxels(folder.filePath(name + QStringLiteral(".raw")), QByteArray(),
                                   samplevolumes::marschnerLobbVolume(n), false, error))
        return QString();
    return file;
}

// The volume a benchmark was given, else the n^3 Marschner-Lobb volume
// written into folder; empty, with error set, when that cannot be written.
inline QString givenOrMarschnerLobb(const QString &given, const QDir &folder, int n, QString *error)
{
    return given.isEmpty() ? writeMarschnerLobb(folder, n, error) : given;
}

// Runs the event loop until the window has set its renderer up.
inline void waitUntilReady(VolumeRenderWindow *window)
{
    QEventLoop ready;
    QObject::connect(window, &VolumeRenderWindow::ready, &ready, &QEventLoop::quit);
    if (!window->isReady())
        ready.exec();
}

// Runs the event loop until the renderer reports the end of a load; its result.
inline int waitForLoad(VolumeRenderer *renderer)
{
    QEventLoop loop;
    int result = -1;
    QObject::connect(renderer, &VolumeRenderer::loadFinished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    loop.exec();
    return result;
}

#endif
