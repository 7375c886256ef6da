#ifndef CALDRITH_FILEACCESS_H
#define CALDRITH_FILEACCESS_H

// Reading files that come from outside: opened without waiting (a pipe
// named like a volume must not block), only regular files read (devices
// and pipes can deliver endless data), reads by offset, and the arithmetic
// that meets numbers from headers checked for overflow.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace fileaccess {

// A file descriptor that is closed when it goes out of scope.
class FileHandle
{
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    int fd = -1;
    qint64 size = 0;
};

enum class Opened
{
    Ok,
    Failed,     // detail: the system's reason
    NotRegular, // detail: what the path is instead ("a pipe")
};

// Opens a regular file for reading without blocking on it.
Opened openRegularFile(const QString &path, FileHandle &handle, QString &detail);

// "a directory", "a pipe", ...: what a stat mode describes, for messages.
QString fileKind(mode_t mode);

// Reads up to count bytes at offset; fewer only at the end of the file; -1
// on an error (errno says which).
qint64 readAt(int fd, char *buffer, qint64 count, qint64 offset);

// A byte array of size bytes (0 to the largest a byte array holds), or a
// null one when memory is short.
QByteArray allocate(qint64 size);

// The first bytes of a regular file: at most limit; fileSize receives its
// size. False with the reason ("Could not open volume file ...", "... is a
// pipe, not a regular file").
bool readHead(const QString &path, qint64 limit, QByteArray &head, qint64 &fileSize,
              QString &error);

// The first bytes of the gzip member at the start of a regular file once
// inflated: at most limit (fewer when the stream ends or is cut short).
// False when the file cannot be read or is not gzip data.
bool readInflatedHead(const QString &path, qint64 limit, QByteArray &head, QString &error);

// a + b and a * b of non-negative numbers, or false when the result does
// not fit in 63 bits.
bool addSizes(qint64 a, qint64 b, qint64 &sum);
bool multiplySizes(qint64 a, qint64 b, qint64 &product);

// A double that is a whole number from 0 to 2^53 (where every whole number
// still has its own double), as a byte count; false otherwise (negative,
// fractional, not finite, too large).
bool wholeByteCount(double value, qint64 &count);

} // namespace fileaccess

#endif
