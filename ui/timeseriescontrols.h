#ifndef CALDRITH_TIMESERIESCONTROLS_H
#define CALDRITH_TIMESERIESCONTROLS_H

#include <QGroupBox>
#include <QString>
#include <QTimer>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QToolButton;

// The side panel's "Time" group, shown for a time series: a slider over its
// frames, play and pause, the rate in frames per second and whether it
// loops. Playing asks for the next frame at the rate, but only once the
// frame asked for last is shown (a frame that takes longer to prepare slows
// playback instead of piling requests up). The rate and the loop are kept
// in the settings.
class TimeSeriesControls : public QGroupBox
{
    Q_OBJECT

public:
    explicit TimeSeriesControls(QWidget *parent = nullptr);

    // A series of frames (the group hides for fewer than two; playing
    // stops), interval apart in unit where the file says (0: not said).
    void setSeries(int frames, double interval, const QString &unit);
    int frameCount() const { return m_frames; }
    bool isPlaying() const;
    double rate() const;
    bool loops() const;
    // The frame on screen (from 0): the slider follows without asking.
    void showFrame(int frame);
    int shownFrame() const { return m_shown; }
    // The frame asked for last and not shown yet, else the shown one.
    int requestedFrame() const { return m_requested >= 0 ? m_requested : m_shown; }
    // Asks for a frame as the slider does (it follows).
    void requestFrame(int frame);
    // The frame asked for could not be shown: playing stops, the slider
    // goes back to the shown one.
    void frameFailed(int frame);

public slots:
    void setPlaying(bool on);
    void setRate(double framesPerSecond);
    void setLoop(bool on);

signals:
    // The user (or playback) asks for this frame (from 0).
    void frameRequested(int frame);
    void playingChanged(bool playing);

private:
    void tick();
    void request(int frame);
    void updateLabel();

    QSlider *m_slider;
    QLabel *m_label;
    QToolButton *m_play;
    QDoubleSpinBox *m_rate;
    QCheckBox *m_loop;
    QTimer m_timer;
    int m_frames = 0;
    double m_interval = 0.0;
    QString m_unit;
    int m_shown = 0;
    int m_requested = -1; // asked for and not shown yet
};

#endif
