#ifndef CALDRITH_EXPORTMOVIEDIALOG_H
#define CALDRITH_EXPORTMOVIEDIALOG_H

#include <QDialog>
#include <QSize>
#include <QString>

class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

// A turntable movie: where, at what size and rate, and how far the volume
// turns over how many frames (rendermath::turntableDegrees).
struct MovieRequest
{
    QString fileName; // its format by suffix (MovieWriter)
    QSize size;
    double framesPerSecond = 25.0;
    double degrees = 360.0;
    int frames = 72;
};

// Asks for a turntable movie: the file (a name without a suffix becomes an
// MP4), the size (the render area's unless the user picks another), the
// turn, the frames and their rate. Accepts only a movie format, even sides
// for MP4 and WebM, and asks before replacing a file.
class ExportMovieDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ExportMovieDialog(QWidget *parent = nullptr);

    void setFileName(const QString &fileName);
    void setWindowSize(const QSize &size);
    MovieRequest request() const;

    void accept() override;

private:
    void browse();
    QString fileName() const;

    QLineEdit *m_file;
    QSpinBox *m_width;
    QSpinBox *m_height;
    QDoubleSpinBox *m_degrees;
    QSpinBox *m_frames;
    QDoubleSpinBox *m_fps;
    QString m_confirmed; // the name the file dialog already asked to replace
};

#endif
