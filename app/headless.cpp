#include "app/headless.h"

#include "app/commandline.h"
#include "app/framebenchmark.h"
#include "app/logging.h"
#include "app/quitsignals.h"
#include "renderer/sliceview.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "ui/sliceviewwidget.h"
#include "window/imagefile.h"
#include "window/moviewriter.h"
#include "window/offscreenrenderer.h"
#include "window/volumerenderwindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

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

bool stopRequested()
{
    return terminationSignal() != 0;
}

// A run stopped by a signal leaves no output behind and says so.
int interrupted()
{
    const int number = terminationSignal();
    return fail(ExitSignalBase + number,
                tr("stopped by %1; nothing was written")
                    .arg(QLatin1String(number == SIGINT ? "SIGINT" : "SIGTERM")));
}

QJsonObject timesReport(const FrameStatistics &stats)
{
    return QJsonObject{{QStringLiteral("median"), stats.medianMs},
                       {QStringLiteral("p90"), stats.p90Ms},
                       {QStringLiteral("min"), stats.minMs}};
}

QJsonObject slicesReport(const FrameStatistics &stats)
{
    return QJsonObject{{QStringLiteral("planned"), stats.plannedSlices},
                       {QStringLiteral("drawn"), stats.drawnSlices}};
}

QJsonObject benchmarkReport(const FrameStatistics &stats, const FrameStatistics &previews,
                            const FrameStatistics &functionChanges,
                            const SteppedStatistics &stepped, const SeriesStatistics &series,
                            const VolumeRenderer &renderer, const QSize &size,
                            const QString &glRenderer)
{
    const VolumeRenderer::LoadTimings load = renderer.loadTimings();
    const VolumeMetaData &m = renderer.metaData();
    const double voxels = double(m.width) * m.height * m.depth;
    // The process's peak resident memory so far: on a software rasterizer
    // the GPU's textures are part of it.
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    QJsonObject report{
        {QStringLiteral("frame_ms"), timesReport(stats)},
        {QStringLiteral("preview_ms"), timesReport(previews)},
        // A control point moved: the frame that shows it, tables included.
        {QStringLiteral("tf_change_ms"), functionChanges.medianMs},
        // A full frame drawn in steps, as the window does: the longest time
        // it keeps the window from answering, and its steps.
        {QStringLiteral("longest_step_ms"), stepped.longestStepMs},
        {QStringLiteral("stepped_frame"), QJsonObject{{QStringLiteral("steps"), stepped.steps},
                                                      {QStringLiteral("work_ms"), stepped.workMs}}},
        {QStringLiteral("load_ms"),
         QJsonObject{{QStringLiteral("metadata"), double(load.metadataMs)},
                     {QStringLiteral("read"), double(load.readMs)},
                     {QStringLiteral("upload"), double(load.uploadMs)},
                     {QStringLiteral("compute"), double(load.computeMs)}}},
        {QStringLiteral("slices"), slicesReport(stats)},
        {QStringLiteral("viewport"), QJsonArray{size.width(), size.height()}},
        {QStringLiteral("dof"), renderer.applyDOF()},
        {QStringLiteral("frames"), stats.frames},
        {QStringLiteral("preview_slices"), slicesReport(previews)},
        {QStringLiteral("gpu_bytes_per_voxel"),
         voxels > 0 ? double(renderer.volumeTextureBytes()) / voxels : 0.0},
        // 0: the volume's own voxels; 1 and 2: half and a quarter of them
        // along each axis, when it does not fit the GPU.
        {QStringLiteral("level"), renderer.shownLevel()},
        // More than one where a single texture of this GPU cannot hold it.
        {QStringLiteral("textures"), renderer.textureCount()},
        {QStringLiteral("peak_rss_mb"), double(usage.ru_maxrss) / 1024.0},
        {QStringLiteral("renderer"), glRenderer},
    };
    if (renderer.frameCount() > 1) {
        // A frame prepared when it comes, and one held on the GPU already.
        report.insert(QStringLiteral("series"),
                      QJsonObject{{QStringLiteral("frames"), renderer.frameCount()},
                                  {QStringLiteral("held"), renderer.frameCapacity()},
                                  {QStringLiteral("prepare_ms"), series.prepareMedianMs},
                                  {QStringLiteral("switch_ms"), series.switchMedianMs}});
    }
    return report;
}

// Shows a load's stage and percentage on one line of a terminal (only
// there: a redirected standard error stays free of it) and clears the line
// when the load ends.
class TerminalProgress
{
public:
    explicit TerminalProgress(VolumeRenderer &renderer)
    {
        if (!isatty(STDERR_FILENO))
            return;
        QObject::connect(&renderer, &VolumeRenderer::loadProgress, &m_context,
                         [this](int stage, double fraction) { show(stage, fraction); });
    }
    ~TerminalProgress()
    {
        if (m_shown) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
        }
    }
    TerminalProgress(const TerminalProgress &) = delete;
    TerminalProgress &operator=(const TerminalProgress &) = delete;

private:
    void show(int stage, double fraction)
    {
        const int percent = qBound(0, qRound(fraction * 100.0), 100);
        if (m_shown && stage == m_stage && percent == m_percent)
            return;
        m_shown = true;
        m_stage = stage;
        m_percent = percent;
        std::fprintf(stderr, "\r\x1b[Kcaldrith: %s %d%%",
                     qPrintable(VolumeRenderer::loadStageName(stage)), percent);
        std::fflush(stderr);
    }

    QObject m_context; // the connection ends with this object
    bool m_shown = false;
    int m_stage = -1;
    int m_percent = -1;
};

// A slice view alone, as the window draws it, at the picture's size.
QImage sliceViewImage(const VolumeRenderer &renderer, sliceview::Plane plane,
                      const std::optional<int> &index, const QSize &size, QString *why)
{
    const VolumeMetaData meta = renderer.metaData();
    const ViewState &view = renderer.viewState();
    const sliceview::Geometry g = sliceview::geometryOf(meta, plane);
    const int slice =
        index.value_or(sliceview::sliceAt(g, view.crosshair().value_or(sliceview::centreOf(meta))));
    if (slice >= g.slices) {
        *why = tr("--slice-view: slice %1 is beyond the volume, whose %2 slices are 0 to %3")
                   .arg(slice)
                   .arg(sliceview::planeName(plane))
                   .arg(g.slices - 1);
        return QImage();
    }
    const QImage picture = sliceview::render(meta, renderer.voxels(), g, slice, view.lowerWindow(),
                                             view.upperWindow(), view.colourMap());
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const bool oriented = sliceview::hasOrientation(meta);
    paintSliceView(painter, QRectF(image.rect()), g, picture,
                   {sliceViewLabel(g, slice, oriented), view.orientationLabels() && oriented});
    return image;
}

// Renders the movie at full quality, frame by frame: a turntable, or the
// path through the keyframes.
int writeMovie(OffscreenRenderer &offscreen, const LaunchOptions &options)
{
    VolumeRenderer &renderer = *offscreen.renderer();
    const ViewState start = renderer.viewState();
    QVector<ViewState> keys;
    for (const QString &file : options.keyframeFiles) {
        QStringList warnings;
        QString why;
        std::optional<ViewState> key = viewfile::read(file, start, &warnings, &why);
        if (!key)
            return fail(ExitBadArguments, tr("--keyframes: %1: %2").arg(file, why));
        for (const QString &warning : warnings)
            qWarning().noquote() << "View file" << file + QLatin1Char(':') << warning;
        keys << *key;
    }
    const int seriesFrames = renderer.frameCount();
    if (options.playSeries && seriesFrames < 2) {
        return fail(ExitBadArguments, tr("--play-series: %1 is not a time series")
                                          .arg(QFileInfo(options.volumeFile).fileName()));
    }
    const int frames = options.movieFrames > 0 ? options.movieFrames : seriesFrames;
    MovieWriter writer;
    QString error;
    if (!writer.open(options.movieFile, {options.size, options.movieFps, options.movieQuality},
                     &error)) {
        return fail(ExitImageNotWritten,
                    tr("cannot write the movie %1: %2").arg(options.movieFile, error));
    }
    for (int i = 0; i < frames; ++i) {
        renderer.setViewState(
            viewpath::movieFrame(start, keys, options.turntableDegrees, i, frames));
        if (options.playSeries && !renderer.showFrameNow((options.frame + i) % seriesFrames)) {
            if (stopRequested())
                return interrupted();
            return fail(ExitLoadFailed, tr("could not show frame %1 of %2: %3")
                                            .arg((options.frame + i) % seriesFrames + 1)
                                            .arg(options.volumeFile, renderer.lastLoadError()));
        }
        offscreen.renderFrame();
        // A stopped frame is incomplete: the movie goes, unfinished.
        if (stopRequested())
            return interrupted();
        if (!writer.write(offscreen.image(), &error))
            break;
    }
    if (!error.isEmpty() || !writer.finish(&error)) {
        return fail(ExitImageNotWritten,
                    tr("could not write the movie %1: %2").arg(options.movieFile, error));
    }
    return ExitOk;
}

} // namespace

int runHeadless(const LaunchOptions &options, const ViewState &view)
{
    // Checked before any rendering, so a long benchmark does not end in a
    // file that cannot be written.
    if (!options.snapshotFile.isEmpty()) {
        if (!imageFormatWritable(options.snapshotFile)) {
            return fail(
                ExitImageNotWritten,
                tr("cannot write %1: %2")
                    .arg(options.snapshotFile, unknownImageFormatText(options.snapshotFile)));
        }
    }

    OffscreenRenderer offscreen;
    offscreen.setGLDebugLogging(options.verbose);
    QString error;
    // The framebuffers of a large picture take seconds to allocate, in calls
    // that cannot stop: nothing is lost by ending during them.
    setExitAtOnceOnSignal(true);
    const bool initialized = offscreen.initialize(options.size, &error);
    setExitAtOnceOnSignal(false);
    if (initialized)
        offscreen.renderer()->setGpuMemoryBudget(options.gpuMemoryMiB * 1048576);
    if (!initialized)
        return fail(ExitSetupFailed, tr("OpenGL set-up failed: %1").arg(error));
    VolumeRenderer *renderer = offscreen.renderer();
    renderer->setViewState(view);
    // Frames are shown only as asked (a movie prepares each before drawing
    // it): none is prepared ahead, which would only compete.
    renderer->setPrepareFramesAhead(false);
    renderer->setLoadCancelCheck(stopRequested);
    renderer->setFrameStopCheck(stopRequested);
    bool loaded = false;
    {
        const TerminalProgress progress(*renderer);
        // Reading stops between chunks, smoothing between steps; the GPU's
        // large textures are allocated in single calls of seconds, and a
        // load leaves nothing behind: ending at once is safe throughout.
        setExitAtOnceOnSignal(true);
        // The reader's warnings about a file it refuses say what the failure
        // line below says: the console gets them only when the load works.
        qzHoldConsole();
        loaded = offscreen.loadVolume(options.volumeFile, options.series, options.frame);
        qzReleaseConsole(loaded);
        setExitAtOnceOnSignal(false);
    }
    if (stopRequested())
        return interrupted();
    if (!loaded) {
        return fail(ExitLoadFailed, tr("could not load the volume %1: %2")
                                        .arg(options.volumeFile, renderer->lastLoadError()));
    }
    QString why;
    if (!applyVolumeDefaults(options.view, keptSettings(options), *renderer, &why))
        return fail(ExitBadArguments, why);

    QByteArray report;
    if (options.benchmarkFrames > 0) {
        const FrameStatistics stats =
            measureFrames(offscreen, options.benchmarkFrames, 2.0f, stopRequested);
        const FrameStatistics previews =
            measureFrames(offscreen, options.benchmarkFrames, 2.0f, stopRequested, true);
        const FrameStatistics functionChanges =
            measureFunctionChanges(offscreen, options.benchmarkFrames, stopRequested);
        const SteppedStatistics stepped =
            measureSteppedFrames(offscreen, std::min(options.benchmarkFrames, 3),
                                 VolumeRenderWindow::stepBudgetNs, stopRequested);
        const SeriesStatistics series =
            measureFrameChanges(offscreen, options.benchmarkFrames, stopRequested);
        const QString glRenderer = QString::fromLatin1(reinterpret_cast<const char *>(
            offscreen.context()->functions()->glGetString(GL_RENDERER)));
        report = QJsonDocument(benchmarkReport(stats, previews, functionChanges, stepped, series,
                                               *renderer, options.size, glRenderer))
                     .toJson(QJsonDocument::Compact);
    }
    if (stopRequested())
        return interrupted();

    if (!options.snapshotFile.isEmpty()) {
        QImage image;
        if (options.sliceView) {
            QString why;
            image = sliceViewImage(*renderer, *options.sliceView, options.sliceIndex, options.size,
                                   &why);
            if (image.isNull())
                return fail(ExitBadArguments, why);
        } else {
            // Always a full frame (after a benchmark's previews too).
            offscreen.renderFrame();
            if (stopRequested()) // the frame was abandoned: nothing to read back
                return interrupted();
            image = offscreen.image().convertToFormat(QImage::Format_RGB32);
        }
        QString error;
        if (!writeImageFile(image, options.snapshotFile, &error, stopRequested)) {
            if (stopRequested())
                return interrupted();
            return fail(ExitImageNotWritten,
                        tr("could not write the image %1: %2").arg(options.snapshotFile, error));
        }
    }
    if (!options.movieFile.isEmpty()) {
        const int code = writeMovie(offscreen, options);
        if (code != ExitOk)
            return code;
    }
    if (!report.isEmpty())
        QTextStream(stdout) << report << '\n';
    return ExitOk;
}
