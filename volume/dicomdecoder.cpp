/*
 * Decodes a list of files through one helper process and copies the pixels to the callers'
 * buffers. Requests and short answers travel over a socket, while the pixels come back through
 * shared memory divided into slots. decode creates the slots, starts the helper with their
 * descriptor, and keeps a few requests in flight, taking the answers in request order. Every wait
 * on the socket goes through Helper::wait, which also watches for cancelling, the time limit and
 * the helper's error output. Whatever way decode returns, the destructors stop the helper and
 * release the memory.
 */
#include "volume/dicomdecoder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace dicomdecoder {

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// How long one file may take: a minute, and a second more for every 8 MiB
// of pixels (a multi-frame JPEG 2000 file is slow to decode).
qint64 timeLimitMs(qint64 bytes)
{
    // The division comes first and drops the remainder: 100 MiB makes 12 whole steps, so 72
    // seconds.
    return 60000 + bytes / (8 << 20) * 1000;
}

// Requests in flight at once: the helper decodes the next files while this
// side copies the last one's pixels.
constexpr int slotCount = 4;

qint64 largestRequest(const QVector<Request> &requests)
{
    qint64 largest = 0;
    for (const Request &r : requests)
        largest = std::max(largest, r.bytes);
    return largest;
}

// The helper's address space: its slots, its largest answer twice more (the
// file and GDCM's own buffer) and room for the codecs.
qint64 memoryLimit(qint64 slotBytes, int inFlight)
{
    // With 100 MiB slots and four in flight: 400 MiB of slots, 200 MiB for the two further copies
    // and 1024 MiB of room, 1624 MiB in all.
    return slotBytes * inFlight + 2 * slotBytes + (qint64(1) << 30);
}

// A shared memory file mapped here: the slots the helper decodes into.
class Slots
{
public:
    // Also cleans up after a create that failed halfway: m_memory is set only once the mapping
    // exists, and fd as soon as it is open.
    ~Slots()
    {
        if (m_memory)
            ::munmap(m_memory, size_t(m_bytes));
        if (fd >= 0)
            ::close(fd);
    }

    bool create(qint64 slotBytes, int count)
    {
        m_slotBytes = slotBytes;
        m_bytes = slotBytes * count;
        // Close-on-exec keeps this descriptor out of other programs this process starts; the
        // helper gets a duplicate of it as descriptor 3.
        fd = ::memfd_create("caldrith-dicom", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, off_t(m_bytes)) != 0)
            return false;
        // Mapped for reading only, as this side just copies pixels out. On failure errno is left
        // for decode to report.
        void *memory = ::mmap(nullptr, size_t(m_bytes), PROT_READ, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED)
            return false;
        m_memory = static_cast<char *>(memory);
        return true;
    }

    // Widened before multiplying, so that the offset of a later slot does not overflow an int.
    const char *slot(int index) const { return m_memory + qint64(index) * m_slotBytes; }

    int fd = -1;

private:
    char *m_memory = nullptr;
    qint64 m_slotBytes = 0;
    qint64 m_bytes = 0;
};

QString describeEnd(int status)
{
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        return QStringLiteral("it ended with signal %1 (%2)")
            .arg(number)
            .arg(QString::fromLocal8Bit(strsignal(number)));
    }
    if (WIFEXITED(status))
        return QStringLiteral("it exited with code %1").arg(WEXITSTATUS(status));
    return QStringLiteral("it ended");
}

// The helper process: started with a socket as its standard input and
// output and a pipe for its standard error; stopped and reaped when this
// goes.
class Helper
{
public:
    // A helper still running is killed, then waited for so that it does not remain as a zombie;
    // the wait is repeated when a signal interrupts it. A pid of -1 means there is nothing left to
    // reap.
    ~Helper()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        if (m_stderr >= 0)
            ::close(m_stderr);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    bool start(const QString &program, qint64 slotBytes, int inFlight, int slotFile, QString &error)
    {
        int sockets[2];
        int errors[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            return failed(error, "could not make a socket for it");
        if (::pipe2(errors, O_CLOEXEC) != 0) {
            ::close(sockets[0]);
            ::close(sockets[1]);
            return failed(error, "could not make a pipe for it");
        }
        // Held in members from here on, so that the destructor closes them if the start fails. The
        // pipe's read end is made non-blocking because readErrors reads until nothing is left.
        m_socket = sockets[0];
        m_stderr = errors[0];
        ::fcntl(m_stderr, F_SETFL, ::fcntl(m_stderr, F_GETFL) | O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates at 0 to 3 lose the close-on-exec flag and survive into the helper, while
        // the originals close there.
        posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
        posix_spawn_file_actions_adddup2(&actions, sockets[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        posix_spawn_file_actions_adddup2(&actions, slotFile, 3);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
        // Nothing else of this process reaches the helper.
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
#endif
        const QByteArray path = QFile::encodeName(program);
        const QByteArray limit = QByteArray::number(memoryLimit(slotBytes, inFlight));
        const QByteArray count = QByteArray::number(inFlight);
        const QByteArray size = QByteArray::number(slotBytes);
        // These pointers lead into the byte arrays above, which must live until posix_spawn has
        // returned.
        char *const argv[] = {const_cast<char *>(path.constData()),
                              const_cast<char *>("--memory-limit"),
                              const_cast<char *>(limit.constData()),
                              const_cast<char *>("--slots"),
                              const_cast<char *>(count.constData()),
                              const_cast<char *>(size.constData()),
                              nullptr};
        const int spawned =
            ::posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv, environ);
        // The helper has its own copies by now. If this process kept its ends open, the socket
        // would not report that the helper has gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(sockets[1]);
        ::close(errors[1]);
        if (spawned != 0) {
            // posix_spawn returns its error instead of setting errno, which failed reads. The pid
            // is reset so that the destructor signals no process.
            m_pid = -1;
            errno = spawned;
            return failed(error, "could not start it");
        }
        return true;
    }

    // Sends all of bytes; false when the helper has gone or time is up.
    bool send(const QByteArray &bytes, const std::function<bool()> &cancelled, QString &error)
    {
        return transfer(POLLOUT, bytes.size(), 10000, cancelled, error, [&](qint64 done) {
            // MSG_NOSIGNAL turns writing to a helper that has gone into an error; otherwise
            // SIGPIPE would end this process.
            return ::send(m_socket, bytes.constData() + done, size_t(bytes.size() - done),
                          MSG_NOSIGNAL | MSG_DONTWAIT);
        });
    }

    // Receives exactly count bytes into out within limitMs.
    bool receive(char *out, qint64 count, qint64 limitMs, const std::function<bool()> &cancelled,
                 QString &error)
    {
        return transfer(POLLIN, count, limitMs, cancelled, error, [&](qint64 done) {
            // One call takes at most 16 MiB; transfer calls again for the rest.
            return ::recv(m_socket, out + done, size_t(std::min<qint64>(count - done, 1 << 24)),
                          MSG_DONTWAIT);
        });
    }

    // Ends the helper by closing its input; one that does not end by itself
    // within two seconds is killed when this goes.
    void finish()
    {
        ::close(m_socket);
        // Reset so that the destructor does not close the same number again, which by then may
        // belong to another file.
        m_socket = -1;
        // 200 tries, 10 ms apart, make the two seconds.
        for (int i = 0; i < 200 && m_pid > 0; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // Once reaped, the pid may be given to another process, so the destructor must not
                // signal it.
                m_pid = -1;
                return;
            }
            ::usleep(10000);
        }
    }

    bool wasCancelled() const
    {
        return m_cancelled;
    }

private:
    bool failed(QString &error, const char *what)
    {
        // Reads errno, so it has to follow the failing call before anything else changes it.
        error = QStringLiteral("%1 (%2)").arg(QLatin1String(what),
                                              QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    // The helper has closed its end: it ended, say how (and what it said).
    bool gone(QString &error)
    {
        int status = 0;
        pid_t reaped = -1;
        // The socket can close shortly before the process has ended, so its status gets up to two
        // seconds to appear. Zero from waitpid means it is still running.
        for (int i = 0; i < 200; ++i) {
            reaped = ::waitpid(m_pid, &status, WNOHANG);
            if (reaped != 0)
                break;
            ::usleep(10000);
        }
        // Read after the wait, so that the helper's last words are included.
        QString said = readErrors();
        if (reaped == m_pid) {
            m_pid = -1;
            error = describeEnd(status);
        } else {
            error = QStringLiteral("it stopped answering");
        }
        if (!said.isEmpty())
            error += QStringLiteral(": ") + said;
        return false;
    }

    QString readErrors()
    {
        char buffer[4096];
        for (;;) {
            // Ends both at the end of the pipe and when it is empty for now, since the descriptor
            // does not block.
            const ssize_t n = ::read(m_stderr, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_said.append(buffer, int(n));
            // Keeps the tail, where the reason for an end usually stands, and bounds the memory a
            // talkative helper can take.
            if (m_said.size() > 8192)
                m_said = m_said.right(4096);
        }
        const QStringList lines =
            QString::fromLocal8Bit(m_said).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The last three lines are enough for a message.
        return lines.mid(std::max(0, lines.size() - 3)).join(QStringLiteral(" ")).trimmed();
    }

    // Moves count bytes through io (given the bytes done so far, it sends or
    // receives what it can without waiting) whenever the socket is ready.
    template <typename Io>
    bool transfer(short events, qint64 count, qint64 limitMs,
                  const std::function<bool()> &cancelled, QString &error, Io io)
    {
        qint64 done = 0;
        // One timer covers the whole transfer, so limitMs bounds all of it and not each part.
        QElapsedTimer timer;
        timer.start();
        while (done < count) {
            if (!wait(events, timer, limitMs, cancelled, error))
                return false;
            const ssize_t n = io(done);
            // Being ready is only a hint: the call may still find nothing to do, or be
            // interrupted, and then waits again. Zero or another error means that the helper has
            // closed its end.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return gone(error);
            done += n;
        }
        return true;
    }

    // Waits until the socket is ready for events, asking cancelled every
    // 50 ms; false when cancelled or when limitMs have passed.
    bool wait(short events, const QElapsedTimer &timer, qint64 limitMs,
              const std::function<bool()> &cancelled, QString &error)
    {
        for (;;) {
            if (cancelled && cancelled()) {
                m_cancelled = true;
                error = QStringLiteral("cancelled");
                return false;
            }
            if (timer.elapsed() > limitMs) {
                error = QStringLiteral("it took longer than %1 s").arg(limitMs / 1000);
                return false;
            }
            // The timeout of 50 ms sets how soon cancelling is noticed while nothing arrives.
            pollfd fds[2] = {{m_socket, events, 0}, {m_stderr, POLLIN, 0}};
            const int ready = ::poll(fds, 2, 50);
            if (ready > 0 && (fds[1].revents & POLLIN))
                readErrors(); // a full pipe would stall the helper
            // Any event counts, also a hang-up or error that was not asked for; the send or recv
            // that follows then finds out what happened.
            if (ready > 0 && fds[0].revents)
                return true;
        }
    }

    pid_t m_pid = -1;
    int m_socket = -1;
    int m_stderr = -1;
    QByteArray m_said;
    // Lets decode word a cancelled load differently from a failed one.
    bool m_cancelled = false;
};

} // namespace

QString helperPath()
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath();
#ifdef CALDRITH_HELPER_DIR
    candidates << QStringLiteral(CALDRITH_HELPER_DIR);
#endif
    for (const QString &folder : qAsConst(candidates)) {
        const QFileInfo helper(folder + QLatin1Char('/') + QLatin1String(helperName));
        if (helper.isFile() && helper.isExecutable())
            return helper.absoluteFilePath();
    }
    return QString();
}

bool decode(const QVector<Request> &requests, const std::function<bool()> &cancelled,
            const std::function<void(int)> &done, QString &error)
{
    if (requests.isEmpty())
        return true;
    const QString program = helperPath();
    if (program.isEmpty()) {
        error = QStringLiteral("the DICOM decoder (%1) is not installed beside Caldrith, so "
                               "compressed DICOM files cannot be read")
                    .arg(QLatin1String(helperName));
        return false;
    }
    // At least one byte, because a mapping of length zero is refused.
    const qint64 slotBytes = std::max<qint64>(largestRequest(requests), 1);
    const int inFlight = std::min<int>(slotCount, requests.size());
    // Declared before the helper and so destroyed after it: the helper has been stopped when the
    // slots are unmapped.
    Slots memory;
    if (!memory.create(slotBytes, inFlight)) {
        error = QStringLiteral("the DICOM decoder could not get %1 bytes of shared memory (%2)")
                    .arg(slotBytes * inFlight)
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    Helper helper;
    QString why;
    if (!helper.start(program, slotBytes, inFlight, memory.fd, why)) {
        error =
            QStringLiteral("the DICOM decoder %1 could not start: %2").arg(quoted(program), why);
        return false;
    }
    // A request for each slot ahead: request i decodes into slot i % inFlight,
    // which is free again once request i - inFlight has been copied out.
    int sent = 0;
    const auto sendNext = [&] {
        const Request &r = requests.at(sent);
        const QByteArray path = QFile::encodeName(r.file);
        // A request is a 16-byte header in little-endian order, followed by the path: the pixel
        // bytes expected (0 to 7), the slot (8 to 11) and the path's length (12 to 15).
        QByteArray request(16, '\0');
        qToLittleEndian<qint64>(r.bytes, request.data());
        qToLittleEndian<quint32>(quint32(sent % inFlight), request.data() + 8);
        qToLittleEndian<quint32>(quint32(path.size()), request.data() + 12);
        request += path;
        ++sent;
        return helper.send(request, cancelled, why);
    };
    for (int i = 0; i < requests.size(); ++i) {
        const Request &r = requests.at(i);
        const auto failed = [&] {
            error =
                helper.wasCancelled()
                    ? QStringLiteral("Reading the DICOM file %1 was cancelled").arg(quoted(r.file))
                    : QStringLiteral("the DICOM decoder failed on %1: %2").arg(quoted(r.file), why);
            return false;
        };
        // With four in flight, the first round sends requests 0 to 3. The round for file 1 sends
        // request 4, which reuses slot 0, emptied at the end of the round before.
        while (sent < requests.size() && sent < i + inFlight) {
            if (!sendNext())
                return failed();
        }
        char answer[16];
        if (!helper.receive(answer, 16, timeLimitMs(r.bytes), cancelled, why))
            return failed();
        const quint32 status = qFromLittleEndian<quint32>(answer + 4);
        const qint64 length = qFromLittleEndian<qint64>(answer + 8);
        // Checked before the length is used: pixels must fill exactly the bytes that are copied
        // below, and a reason may take at most 64 KiB of buffer.
        if (std::memcmp(answer, answerMagic, 4) != 0 || status > statusFailed || length < 0 ||
            (status == statusPixels && length != r.bytes) ||
            (status == statusFailed && length > 65536)) {
            error = QStringLiteral("the DICOM decoder failed on %1: its answer makes no sense")
                        .arg(quoted(r.file));
            return false;
        }
        if (status == statusFailed) {
            QByteArray reason(int(length), '\0');
            // If the reason itself does not arrive, what went wrong while waiting for it is
            // reported in its place.
            if (!helper.receive(reason.data(), length, 10000, cancelled, why))
                reason = why.toLocal8Bit();
            error = QStringLiteral("the DICOM decoder failed on %1: %2")
                        .arg(quoted(r.file), QString::fromLocal8Bit(reason));
            return false;
        }
        // Has to happen before the next round, which may send a request that overwrites this slot.
        std::memcpy(r.target, memory.slot(i % inFlight), size_t(r.bytes));
        if (done)
            done(i);
    }
    helper.finish();
    return true;
}

} // namespace dicomdecoder
