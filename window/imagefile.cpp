/*
 * Writes single images in the format named by the file's suffix, and tells beforehand whether Qt
 * can do so. The image goes through a QSaveFile, so the target changes only at commit().
 */
#include "window/imagefile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace {

// Takes the last suffix only, in lower case as Qt lists its formats: "scan.nii.PNG" gives "png", a
// name without a suffix gives an empty array.
QByteArray formatOf(const QString &fileName)
{
    return QFileInfo(fileName).suffix().toLower().toLatin1();
}

} // namespace

bool imageFormatWritable(const QString &fileName)
{
    const QByteArray format = formatOf(fileName);
    return !format.isEmpty() && QImageWriter::supportedImageFormats().contains(format);
}

QString unknownImageFormatText(const QString &fileName)
{
    return QCoreApplication::translate("ImageFile",
                                       "unknown image format \"%1\" (use for example .png)")
        .arg(QString::fromLatin1(formatOf(fileName)));
}

bool writeImageFile(const QImage &image, const QString &fileName, QString *error,
                    const std::function<bool()> &stopped)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, formatOf(fileName));
    if (!writer.write(image)) {
        *error = writer.errorString();
        file.cancelWriting();
        return false;
    }
    // Asked once, after the encoding, which itself cannot be interrupted; an empty function counts
    // as never stopped.
    if (stopped && stopped()) {
        file.cancelWriting();
        *error = QCoreApplication::translate("ImageFile", "stopped");
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
