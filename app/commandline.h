#ifndef CALDRITH_COMMANDLINE_H
#define CALDRITH_COMMANDLINE_H

#include "renderer/sliceview.h"
#include "renderer/viewsettings.h"
#include "renderer/viewstate.h"
#include "ui/exitcode.h"

#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

struct LaunchOptions
{
    QString volumeFile; // positional argument; may be empty
    ViewSettings view;
    QString snapshotFile;    // --snapshot: write one frame and exit
    QSize size{800, 700};    // frame size of --snapshot, --benchmark and --movie
    int benchmarkFrames = 0; // --benchmark: frames to time; 0 = no benchmark
    bool verbose = false;    // --verbose: every log message on the console
    bool info = false;       // --info: print what the file holds as JSON and exit
    QString series;          // --series: which of a DICOM folder's volumes
    QString viewFile;        // --view: the view to start from
    QString writeViewFile;   // --write-view: write the view and exit
    // --slice-view: the snapshot is that slice view, through sliceIndex
    // (none: the middle slice).
    std::optional<sliceview::Plane> sliceView;
    std::optional<int> sliceIndex;
    // --gpu-memory: what a prepared volume may take of the GPU's memory, in
    // MiB (0: the default); a larger one is shown at a coarser level.
    qint64 gpuMemoryMiB = 0;
    // --movie: a turntable written as a movie (format by suffix), turning
    // turntableDegrees about the view's vertical axis over movieFrames
    // frames at movieFps, or a path through keyframes.
    QString movieFile;
    double turntableDegrees = 360.0;
    // --keyframes: view files the movie passes through instead (at least two).
    QStringList keyframeFiles;
    int movieFrames = 72;
    double movieFps = 25.0;
    int movieQuality = 75; // --quality: 1 (smallest) to 100 (best); MP4 and WebM
    // --play-series: the movie shows a time series' frames one after another
    // (movieFrames 0: one movie frame each; no turn unless --turntable).
    bool playSeries = false;
    // --frame: of a time series, the frame shown (from 0; given from 1).
    int frame = 0;
    bool headless() const
    {
        return !snapshotFile.isEmpty() || benchmarkFrames > 0 || !movieFile.isEmpty();
    }
};

struct ParseOutcome
{
    enum Kind
    {
        Run,
        ShowHelp,
        ShowVersion,
        ListFormats,
        Error
    };
    Kind kind = Run;
    QString text; // help text, version line, the formats or error message
};

// Parses and validates the arguments (the first one is the program). Values
// are checked against the view settings' ranges, which the main window's
// controls share.
ParseOutcome parseCommandLine(const QStringList &arguments, LaunchOptions &options);

// The view a run starts with: the view file's (over the defaults), with the
// options' settings over it. nullopt when the view file cannot be read
// (error says why); warnings name what the file held that was not used as
// written.
std::optional<ViewState> startingView(const LaunchOptions &options, QStringList &warnings,
                                      QString &error);

// What the run sets itself (options or a view file): the volume's own
// window, curve and colour map, or slice spacing, then do not replace it.
KeptSettings keptSettings(const LaunchOptions &options);

// Whether the raw arguments ask for --info (decided before the application
// object, which --info runs without a display to need).
bool asksForInfo(int argc, char *argv[]);

#endif
