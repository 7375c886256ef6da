#ifndef CALDRITH_MOVIEREADER_H
#define CALDRITH_MOVIEREADER_H

#include <QImage>
#include <QSize>
#include <QString>

// A movie as FFmpeg's libraries read it back: how many frames it has, their
// size, and the first one.
struct DecodedMovie
{
    QString error; // empty when it was read
    int frames = 0;
    QSize size;
    QImage first;
};
DecodedMovie readMovie(const QString &fileName);

// The mean difference of two pictures over blocks of 4x4 pixels, in levels:
// what a codec loses (a GIF's dithering averages out over the blocks).
double blockLoss(const QImage &a, const QImage &b);

// Rows of a movie test: a file name in each format ("turn.mp4", ...) and the
// loss (blockLoss) its codec may have.
void addMovieFormatRows();

#endif
