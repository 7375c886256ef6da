#ifndef CALDRITH_MAINWINDOW_H
#define CALDRITH_MAINWINDOW_H

#include "renderer/transferpresets.h"
#include "renderer/viewsettings.h"
#include "ui/recentfiles.h"

#include <QMainWindow>
#include <QPair>
#include <QStringList>

#include <functional>
#include <optional>

struct MainWindowPrivate;
struct MovieRequest;
class QProgressDialog;
class ViewState;
class VolumeRenderer;
class VolumeRenderWindow;

// The application's only top-level window: the render area and the control
// panel. Every control drives the renderer; volumes are opened from a file
// dialog (or the command line) and described in the information box.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // Opens a volume as the dialog does, at once or, before the render window
    // is set up, as soon as it is. A DICOM folder that holds several volumes
    // asks which to open, unless series names one (as --series does).
    // frame: of a time series, the one shown first (from 0; --frame).
    void openVolume(const QString &fileName, const QString &series = QString(), int frame = 0);
    // Gives the renderer command-line settings and shows them in the controls.
    void applyViewSettings(const ViewSettings &view);
    // The whole view: the picture takes it as it is, the controls show it (to
    // their steps). Other smoothing prepares the shown volume again in the
    // background. A window in data units (--window-values) is applied once a
    // volume gives the units: at once, or when the next one is shown.
    void setViewState(const ViewState &state,
                      const std::optional<QPair<double, double>> &windowValues = std::nullopt);
    // View files (File > Save view, Open view): false with the reason in
    // error (and the log). Opening applies the file's view over the defaults;
    // what the file held that was not used as written is logged and counted
    // in the status bar.
    bool saveView(const QString &fileName, QString *error);
    bool openView(const QString &fileName, QString *error);
    // What the first volume shown starts with: the run's preset (--preset,
    // --tf), and what the run set itself (which then stays).
    void setStartingFunction(const std::optional<transferpresets::Preset> &preset,
                             KeptSettings kept);
    // A preset on the shown volume; false, nothing changes, when it does not
    // fit (error says why, also in the log).
    bool applyPreset(const transferpresets::Preset &preset, QString *error = nullptr);
    // Transfer-function files (File > Save transfer function, Open transfer
    // function): the shown volume's function in its data units; false with
    // the reason in error (and the log). Saving in the presets folder adds
    // the file to the presets.
    bool saveTransferFunction(const QString &fileName, QString *error);
    bool openTransferFunction(const QString &fileName, QString *error);
    // Where the log is written, named in error boxes; empty: none.
    void setLogFilePath(const QString &path);
    // The driver's debug messages in the log too (--verbose); before show().
    void setGLDebugLogging(bool on);

    VolumeRenderer *renderer() const;
    VolumeRenderWindow *renderWindow() const;

    // Writes the current view at this size (in pixels) to the file, in the
    // format its suffix names, drawn off screen as --snapshot draws it, in
    // steps with a progress dialog that can cancel it (the window keeps
    // answering meanwhile). On false, error says why (also in the log); an
    // empty error: the user cancelled, nothing was written.
    bool saveImage(const QString &fileName, const QSize &size, QString *error);
    // Writes a turntable of full frames (MovieRequest), drawn in steps with
    // a progress dialog that can cancel it; the view turns meanwhile and is
    // put back after. On false, error says why (also in the log); an empty
    // error: the user cancelled, nothing was written.
    bool exportMovie(const MovieRequest &request, QString *error);
    // The command line that draws the current view with --snapshot: the
    // program, the volume, the render area's size and the view's options.
    QString viewCommandLine() const;
    // The volumes opened last, the most recent first (from the settings).
    QStringList recentFiles() const;
    // Where the open dialog starts: the folder of the last volume opened,
    // else the sample volumes, else the home folder.
    QString openDialogFolder() const;
    // How many recent files are kept.
    static constexpr int maxRecentFiles = RecentFiles::maxFiles;

protected:
    void timerEvent(QTimerEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void on_loadVolumeButton_clicked();
    void initializeError(const QString &error);
    void loadProgress(int stage, double fraction);
    void loadFinished(int result);
    void cancelLoad();

private:
    // The controls: one binding per settings row, switches, the smoothing.
    void setUpControls();
    // Changes the view through the state: the picture, then the controls.
    void changeView(const std::function<void(ViewState &)> &change);
    void setUpLayout();
    void setUpActions();
    void volumeShown(const QString &fileName);
    void saveImageAsked();
    void exportMovieAsked();
    void addKeyframe();
    QString suggestedPictureFile(const QString &suffix) const;
    // The next (1) or previous (-1) frame of the time series.
    void stepFrame(int step);
    // Shows a frame of the time series for a movie, waiting while it is
    // prepared; false when it failed (error says why) or was cancelled.
    bool showSeriesFrame(int frame, QProgressDialog &progress, QString *error);
    QImage drawImage(const QSize &size, QProgressDialog &progress, int from, int to,
                     QString *error);
    void saveTransferFunctionAsked();
    void openTransferFunctionAsked();
    void copyViewCommandLine();
    void setPanelShown(bool shown);
    // The keyboard to the picture, where the view keys work.
    void focusPicture();
    // Drags (entering or moving) of one local file or folder are accepted.
    void acceptDragOfVolume(QDropEvent *event);
    void setupRendering();
    void setupProgress();
    void loadVolume(const QString &fileName);
    void stopScan();
    void scanFinished();
    void openDicomFolderAsked();
    // "There was an error loading the volume FILE…", and why.
    void showLoadError(const QString &fileName, const QString &reason);
    void showLoadErrorText(const QString &text, QString details);
    // The controls show the state, without their signals reaching anyone.
    void showViewState(const ViewState &state);
    void updateFrameRate();

    MainWindowPrivate *d;
};

// The first of the folders that exists, as an absolute path; the home folder
// when none does. Empty entries are skipped.
QString firstExistingFolder(const QStringList &folders);

// The one local file or folder a drag carries, else an empty string.
QString droppedVolume(const class QMimeData *data);
// How many local files or folders a drag carries.
int droppedLocalFiles(const class QMimeData *data);

#endif
