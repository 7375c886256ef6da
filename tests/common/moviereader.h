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

#endif
