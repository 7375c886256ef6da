#ifndef CALDRITH_DICOMDECODER_H
#define CALDRITH_DICOMDECODER_H

// Compressed DICOM pixel data (JPEG, JPEG-LS, JPEG 2000, RLE) is decoded by
// GDCM in a helper process, caldrith-dicom, never in the viewer: a codec
// that asserts or runs away on a hostile file then ends only the helper,
// and the load fails with a reason. The helper's memory is limited, each
// file it decodes has a time limit, and a cancelled load stops it at once.
// (volume/dicomprotocol.h: how the two talk.)

#include "volume/dicomprotocol.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace dicomdecoder {

// Where the helper is: beside the running program, else in the build tree
// this library was built in; empty when neither has it.
QString helperPath();

// One file to decode: its path and where its pixels go (exactly bytes).
struct Request
{
    QString file;
    char *target = nullptr;
    qint64 bytes = 0;
};

// Decodes every request in one helper, in order, writing each file's
// pixels (host byte order, as GDCM hands them over) to its target. Asked
// between files and while waiting; done(i) after request i. False with the
// reason ("the DICOM decoder failed on ...", "... was cancelled").
bool decode(const QVector<Request> &requests, const std::function<bool()> &cancelled,
            const std::function<void(int)> &done, QString &error);

} // namespace dicomdecoder

#endif
