#ifndef CALDRITH_IMAGEFILE_H
#define CALDRITH_IMAGEFILE_H

#include <QImage>
#include <QString>

#include <functional>

// The largest side of a picture written to a file (--size, Save image,
// Export movie).
constexpr int largestImageSide = 16384;

// Whether Qt can write images of the format that the name's suffix names.
bool imageFormatWritable(const QString &fileName);
// Why a name's format cannot be written: 'unknown image format "xyz" (use
// for example .png)'.
QString unknownImageFormatText(const QString &fileName);

// Writes the image in the format of the name's suffix, under a temporary name
// renamed when complete, so that a failed or stopped write never leaves half
// an image (nor spoils a file of that name). On false, error says why;
// stopped is asked before the rename.
bool writeImageFile(const QImage &image, const QString &fileName, QString *error,
                    const std::function<bool()> &stopped = {});

#endif
