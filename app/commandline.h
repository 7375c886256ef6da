#ifndef CALDRITH_COMMANDLINE_H
#define CALDRITH_COMMANDLINE_H

#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class VolumeRenderer;

// View settings given on the command line for one run; nothing is stored.
struct ViewSettings
{
    std::optional<float> distance;
    std::optional<QPair<float, float>> rotation; // about x, about y (degrees)
    std::optional<QPair<float, float>> light;    // azimuth, angle (degrees)
    std::optional<float> sliceSpacing;
    std::optional<QPair<float, float>> window; // lower, upper
    std::optional<float> focalPlane;
    std::optional<float> blur;
    std::optional<float> sigma;
    bool orthographic = false;
    bool noDepthOfField = false;
    bool noSmoothing = false;
    bool noBoundingBox = false;
    bool showLight = false;
};

// Sets the renderer's parameters that the settings name.
void applyViewSettings(const ViewSettings &view, VolumeRenderer &renderer);

struct LaunchOptions
{
    QString volumeFile; // positional argument; may be empty
    ViewSettings view;
    QString snapshotFile;    // --snapshot: write one frame and exit
    QSize size{800, 700};    // frame size of --snapshot and --benchmark
    int benchmarkFrames = 0; // --benchmark: frames to time; 0 = no benchmark
    bool headless() const { return !snapshotFile.isEmpty() || benchmarkFrames > 0; }
};

// Process exit codes.
enum ExitCode
{
    ExitOk = 0,
    ExitSetupFailed = 1,
    ExitBadArguments = 2,
    ExitLoadFailed = 3,
    ExitImageNotWritten = 4,
    // A run stopped by SIGINT or SIGTERM exits with 128 + the signal's number,
    // as shells report a process ended by a signal.
    ExitSignalBase = 128,
};

struct ParseOutcome
{
    enum Kind
    {
        Run,
        ShowHelp,
        ShowVersion,
        Error
    };
    Kind kind = Run;
    QString text; // help text, version line or error message
};

// Parses and validates the arguments (the first one is the program). Values
// are checked against the ranges of the main window's controls.
ParseOutcome parseCommandLine(const QStringList &arguments, LaunchOptions &options);

#endif
