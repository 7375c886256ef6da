#ifndef CALDRITH_MOVIEWRITER_H
#define CALDRITH_MOVIEWRITER_H

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

// Writes a movie frame by frame, in the format the name's suffix names: MP4
// (H.264), WebM (VP9) and animated GIF through FFmpeg's libraries, or a
// numbered sequence of PNG files ("turn.png" -> turn_0001.png, ...). Nothing
// appears under the target's name until finish() succeeds: the movie is
// written under a temporary name (the sequence into a temporary folder
// beside it) and moved into place then; cancel(), a failure or destruction
// removes it.
class MovieWriter
{
public:
    enum class Format
    {
        Mp4,
        WebM,
        Gif,
        PngSequence
    };
    // None for a suffix that names no movie format.
    static std::optional<Format> formatOf(const QString &fileName);
    // 'unknown movie format "xyz" (use .mp4, .webm, .gif or .png)'.
    static QString unknownFormatText(const QString &fileName);
    // The name of frame `index` (from 0) of a PNG sequence named fileName.
    static QString sequenceFileName(const QString &fileName, int index);

    struct Settings
    {
        QSize size; // of every frame; MP4 and WebM need even sides
        double framesPerSecond = 25.0;
        int quality = 75; // 1 (smallest) to 100 (best)
    };

    MovieWriter();
    ~MovieWriter();
    MovieWriter(const MovieWriter &) = delete;
    MovieWriter &operator=(const MovieWriter &) = delete;

    // Prepares the encoder and the temporary file. On false, error says why
    // and nothing was left behind.
    bool open(const QString &fileName, const Settings &settings, QString *error);
    // Adds a frame (converted to the movie's size if it is not).
    bool write(const QImage &frame, QString *error);
    // Ends the movie and moves it under its name.
    bool finish(QString *error);
    // Drops what was written.
    void cancel();
    int framesWritten() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
