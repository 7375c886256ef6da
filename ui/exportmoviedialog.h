#ifndef CALDRITH_EXPORTMOVIEDIALOG_H
#define CALDRITH_EXPORTMOVIEDIALOG_H

#include "renderer/viewstate.h"

#include <QDialog>
#include <QSize>
#include <QString>
#include <QVector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

// A movie: where, at what size and rate, over how many frames; a turntable
// turning `degrees` (rendermath::turntableDegrees), or a path through
// keyframes (viewpath::along) when there are two or more.
struct MovieRequest
{
    QString fileName; // its format by suffix (MovieWriter)
    QSize size;
    double framesPerSecond = 25.0;
    double degrees = 360.0;
    int frames = 72;
    int quality = 75; // MP4 and WebM: 1 (smallest) to 100 (best)
    QVector<ViewState> keyframes;
    // A time series played along: movie frame i shows its frame i modulo
    // seriesFrames (0: the shown frame throughout).
    int seriesFrames = 0;
};

// Asks for a movie: the file (a name without a suffix becomes an MP4), the
// size (the render area's unless the user picks another), the path (a
// turntable, or through the keyframes recorded when there are two or more),
// the turn, the frames and their rate. Accepts only a movie format, even sides
// for MP4 and WebM, and asks before replacing a file.
class ExportMovieDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ExportMovieDialog(QWidget *parent = nullptr);

    void setFileName(const QString &fileName);
    void setWindowSize(const QSize &size);
    // The keyframes a movie may go through (fewer than two: a turntable only).
    void setKeyframes(const QVector<ViewState> &keyframes);
    // The shown volume's frames: a time series (two or more) may be played
    // along, one movie frame each, which it is by default.
    void setSeriesFrames(int frames);
    MovieRequest request() const;

    void accept() override;

private:
    void browse();
    QString fileName() const;

    QLineEdit *m_file;
    QComboBox *m_path;
    QVector<ViewState> m_keyframes;
    QSpinBox *m_width;
    QSpinBox *m_height;
    QDoubleSpinBox *m_degrees;
    QSpinBox *m_frames;
    QDoubleSpinBox *m_fps;
    QSpinBox *m_quality;
    QCheckBox *m_playSeries;
    int m_seriesFrames = 0;
    QString m_confirmed; // the name the file dialog already asked to replace
};

#endif
