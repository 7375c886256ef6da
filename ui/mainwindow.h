#ifndef CALDRITH_MAINWINDOW_H
#define CALDRITH_MAINWINDOW_H

#include <QMainWindow>

struct MainWindowPrivate;
struct ViewSettings;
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
    // is set up, as soon as it is.
    void openVolume(const QString &fileName);
    // Gives the renderer command-line settings and shows them in the controls.
    void applyViewSettings(const ViewSettings &view);
    // Where the log is written, named in error boxes; empty: none.
    void setLogFilePath(const QString &path);
    // How long smoothing controls must be still before the volume is
    // prepared again with their values.
    static constexpr int smoothingSettleMs = 400;

    VolumeRenderer *renderer() const;
    VolumeRenderWindow *renderWindow() const;

protected:
    void timerEvent(QTimerEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void rendererDistanceChanged(float d);
    void on_sigmaSlider_valueChanged(int d);
    void on_sigmaSpinBox_valueChanged(double d);
    void on_zoomSlider_valueChanged(int d);
    void on_sliceSlider_valueChanged(int d);
    void on_sliceSpinBox_valueChanged(double d);
    void on_windowMinSlider_valueChanged(int d);
    void on_windowMinSpinBox_valueChanged(double d);
    void on_windowMaxSlider_valueChanged(int d);
    void on_windowMaxSpinBox_valueChanged(double d);
    void on_orthoCheckbox_toggled(bool v);
    void on_lightDirectionCheckbox_toggled(bool v);
    void on_dofCheckBox_toggled(bool v);
    void on_focalPlaneSlider_valueChanged(int d);
    void on_blurAmountSlider_valueChanged(int d);
    void on_blurAmountSpinBox_valueChanged(double d);
    void on_loadVolumeButton_clicked();
    void on_smoothCheckBox_toggled(bool checked);
    void initializeError(const QString &error);
    void loadProgress(int stage, double fraction);
    void loadFinished(int result);
    void cancelLoad();
    void applySmoothing();

private:
    void setUpRanges();
    void setupRendering();
    void setupProgress();
    void updateVolumeInfo();
    void setUpValueLabels();
    void updateWindowValues();
    void loadVolume(const QString &fileName);
    bool smoothingCostsALoad() const;
    void startLoad(const QString &fileName, bool smooth, float sigma);
    void showLoadError(const QString &text);
    void updateFrameRate();

    MainWindowPrivate *d;
};

#endif
