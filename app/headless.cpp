#include "app/headless.h"

#include "app/commandline.h"
#include "app/framebenchmark.h"
#include "renderer/volumerenderer.h"
#include "window/offscreenrenderer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Headless", text);
}

int fail(int code, const QString &message)
{
    QTextStream(stderr) << "caldrith: " << message << '\n';
    return code;
}

QJsonObject benchmarkReport(const FrameStatistics &stats, const VolumeRenderer &renderer,
                            const QSize &size, const QString &glRenderer)
{
    const VolumeRenderer::LoadTimings load = renderer.loadTimings();
    return QJsonObject{
        {QStringLiteral("frame_ms"), QJsonObject{{QStringLiteral("median"), stats.medianMs},
                                                 {QStringLiteral("p90"), stats.p90Ms},
                                                 {QStringLiteral("min"), stats.minMs}}},
        {QStringLiteral("load_ms"),
         QJsonObject{{QStringLiteral("metadata"), double(load.metadataMs)},
                     {QStringLiteral("read"), double(load.readMs)},
                     {QStringLiteral("upload"), double(load.uploadMs)},
                     {QStringLiteral("compute"), double(load.computeMs)}}},
        {QStringLiteral("slices"), QJsonObject{{QStringLiteral("planned"), stats.plannedSlices},
                                               {QStringLiteral("drawn"), stats.drawnSlices}}},
        {QStringLiteral("viewport"), QJsonArray{size.width(), size.height()}},
        {QStringLiteral("dof"), renderer.applyDOF()},
        {QStringLiteral("frames"), stats.frames},
        {QStringLiteral("renderer"), glRenderer},
    };
}

} // namespace

int runHeadless(const LaunchOptions &options)
{
    // Checked before any rendering, so a long benchmark does not end in a
    // file that cannot be written.
    if (!options.snapshotFile.isEmpty()) {
        const QByteArray format = QFileInfo(options.snapshotFile).suffix().toLower().toLatin1();
        if (!QImageWriter::supportedImageFormats().contains(format)) {
            return fail(ExitImageNotWritten,
                        tr("cannot write %1: unknown image format \"%2\" (use for example .png)")
                            .arg(options.snapshotFile, QString::fromLatin1(format)));
        }
    }

    OffscreenRenderer offscreen;
    QString error;
    if (!offscreen.initialize(options.size, &error))
        return fail(ExitSetupFailed, tr("OpenGL set-up failed: %1").arg(error));
    VolumeRenderer *renderer = offscreen.renderer();
    applyViewSettings(options.view, *renderer);
    if (!offscreen.loadVolume(options.volumeFile)) {
        return fail(
            ExitLoadFailed,
            tr("could not load the volume %1; the messages above say why").arg(options.volumeFile));
    }

    if (options.benchmarkFrames > 0) {
        const FrameStatistics stats = measureFrames(offscreen, options.benchmarkFrames);
        const QString glRenderer =
            QString::fromLatin1(reinterpret_cast<const char *>(renderer->glGetString(GL_RENDERER)));
        QTextStream(stdout) << QJsonDocument(
                                   benchmarkReport(stats, *renderer, options.size, glRenderer))
                                   .toJson(QJsonDocument::Compact)
                            << '\n';
    } else {
        offscreen.renderFrame();
    }

    if (!options.snapshotFile.isEmpty()) {
        QImageWriter writer(options.snapshotFile);
        if (!writer.write(offscreen.image().convertToFormat(QImage::Format_RGB32))) {
            return fail(ExitImageNotWritten, tr("could not write the image %1: %2")
                                                 .arg(options.snapshotFile, writer.errorString()));
        }
    }
    return ExitOk;
}
