/*
 * Opens regular files and reads their first bytes, plain or inflated, into buffers of bounded
 * size. readHead and readInflatedHead both go through openForReading, which words a failure for
 * the user, then take a buffer from allocate and fill it by way of readAt. A local FileHandle
 * closes the descriptor on every way out, so no path closes it by hand. The arithmetic helpers at
 * the end stand apart and share no state with the rest.
 */
#include "volume/fileaccess.h"

#include <QFile>

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace fileaccess {

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString systemError()
{
    // Reads errno, so it has to run right after the failed call, before another library call can
    // change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

FileHandle::~FileHandle()
{
    if (fd >= 0)
        ::close(fd);
}

QString fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("of another kind");
}

// Expects a handle that holds no descriptor yet, since fd is overwritten. On failure the
// descriptor may stay open in the handle, whose destructor closes it. The type is taken with fstat
// from the open descriptor, not from the path, so the file checked is the very one read later.
Opened openRegularFile(const QString &path, FileHandle &handle, QString &detail)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a pipe would otherwise wait for a writer forever.
    handle.fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info = {};
    if (handle.fd < 0 || ::fstat(handle.fd, &info) != 0) {
        detail = systemError();
        return Opened::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        detail = fileKind(info.st_mode);
        return Opened::NotRegular;
    }
    ::fcntl(handle.fd, F_SETFL, ::fcntl(handle.fd, F_GETFL) & ~O_NONBLOCK);
    handle.size = qint64(info.st_size);
    return Opened::Ok;
}

qint64 readAt(int fd, char *buffer, qint64 count, qint64 offset)
{
    qint64 done = 0;
    while (done < count) {
        // pread may deliver less than asked, so the loop goes on from what is done: of 100 bytes,
        // 60 may come first, then 40 at offset + 60. A call interrupted by a signal is repeated,
        // and 0 means the end of the file.
        const ssize_t got = ::pread(fd, buffer + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

QByteArray allocate(qint64 size)
{
    // A byte array counts in int; the 64 bytes held back leave room for its own bookkeeping. The
    // contents start uninitialized, so callers cut the array down to what they really filled.
    if (size < 0 || size > std::numeric_limits<int>::max() - 64)
        return QByteArray();
    try {
        return QByteArray(int(size), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
}

namespace {

bool openForReading(const QString &path, FileHandle &handle, QString &error)
{
    QString detail;
    switch (openRegularFile(path, handle, detail)) {
    case Opened::Ok:
        return true;
    case Opened::Failed:
        error = QStringLiteral("Could not open volume file %1: %2").arg(quoted(path), detail);
        return false;
    case Opened::NotRegular:
        error =
            QStringLiteral("Volume file %1 is %2, not a regular file").arg(quoted(path), detail);
        return false;
    }
    return false;
}

} // namespace

bool readHead(const QString &path, qint64 limit, QByteArray &head, qint64 &fileSize, QString &error)
{
    FileHandle handle;
    if (!openForReading(path, handle, error))
        return false;
    fileSize = handle.size;
    head = allocate(std::min(limit, handle.size));
    const qint64 got = readAt(handle.fd, head.data(), head.size(), 0);
    if (got < 0) {
        error =
            QStringLiteral("Could not read volume file %1: %2").arg(quoted(path), systemError());
        return false;
    }
    // Fewer bytes than the size promised can arrive when the file shrinks after it was opened; the
    // uninitialized rest is cut off.
    head.truncate(int(got));
    return true;
}

bool readInflatedHead(const QString &path, qint64 limit, QByteArray &head, QString &error)
{
    FileHandle handle;
    if (!openForReading(path, handle, error))
        return false;
    z_stream stream = {};
    // 15 is zlib's largest window and 16 more makes it accept only a gzip wrapper, not a bare zlib
    // stream.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        error = QStringLiteral("The decompressor could not start");
        return false;
    }
    head = allocate(limit);
    char input[4096];
    qint64 offset = 0;
    stream.next_out = reinterpret_cast<Bytef *>(head.data());
    stream.avail_out = uInt(head.size());
    int ret = Z_OK;
    // A compressed header is small; the input read is bounded with it.
    while (stream.avail_out > 0 && ret == Z_OK && offset < limit + (1 << 20)) {
        const qint64 got = readAt(handle.fd, input, sizeof input, offset);
        if (got <= 0)
            break;
        offset += got;
        stream.next_in = reinterpret_cast<Bytef *>(input);
        stream.avail_in = uInt(got);
        // One block of input may need several calls. The loop also stops once head is full, which
        // is the usual end for a large file.
        while (stream.avail_in > 0 && stream.avail_out > 0 && ret == Z_OK)
            ret = inflate(&stream, Z_NO_FLUSH);
    }
    const qint64 produced = head.size() - qint64(stream.avail_out);
    inflateEnd(&stream);
    // A full output or input that ends early leaves Z_OK or Z_BUF_ERROR, which is no sign of
    // damage: what was produced so far still counts as the head.
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
        error = QStringLiteral("Volume file %1 is not in valid .gz format or is corrupted")
                    .arg(quoted(path));
        return false;
    }
    head.truncate(int(produced));
    return true;
}

bool addSizes(qint64 a, qint64 b, qint64 &sum)
{
    // The signs are checked first because negative operands would pass the overflow test. The
    // result is meant for use only on true: 2^62 + 2^62 gives false.
    return a >= 0 && b >= 0 && !__builtin_add_overflow(a, b, &sum);
}

bool multiplySizes(qint64 a, qint64 b, qint64 &product)
{
    return a >= 0 && b >= 0 && !__builtin_mul_overflow(a, b, &product);
}

bool wholeByteCount(double value, qint64 &count)
{
    constexpr double largest = 9007199254740992.0; // 2^53
    // The range is checked before the cast, as converting a double that does not fit is undefined.
    // 2.5 fails since its floor is 2; 2^53 itself passes.
    if (!std::isfinite(value) || value < 0.0 || value > largest || std::floor(value) != value)
        return false;
    count = qint64(value);
    return true;
}

} // namespace fileaccess
