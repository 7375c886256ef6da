#ifndef CALDRITH_FUZZSUPPORT_H
#define CALDRITH_FUZZSUPPORT_H

// What every fuzz target needs: a quiet log (the readers' warnings would
// drown the fuzzer's output) and files of its own process to read from.

#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

#include <unistd.h>

namespace fuzzsupport {

// Silences Qt's messages once, from the first input on.
inline void silenceLog()
{
    static const bool silenced = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    (void)silenced;
}

// A path of this process under /dev/shm (or the temporary folder):
// caldrith-fuzz-PID-NAME.
inline QString scratchPath(const QString &name)
{
    const QString dir =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return QStringLiteral("%1/caldrith-fuzz-%2-%3").arg(dir).arg(::getpid()).arg(name);
}

// The input written to scratchPath(name); empty when it cannot be.
inline QString writeInput(const QString &name, const uint8_t *bytes, size_t size)
{
    const QString path = scratchPath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(reinterpret_cast<const char *>(bytes), qint64(size));
    return path;
}

} // namespace fuzzsupport

#endif
