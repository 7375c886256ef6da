/*
 * Takes over Qt's process-wide message handler for the lifetime of an object and stores what
 * passes through as entries, which the query methods filter by type and text. The handler is
 * static and reaches the object through s_active, so one capture must be gone before the next is
 * made.
 */
#include "logcapture.h"

#include <QMutexLocker>

LogCapture *LogCapture::s_active = nullptr;

LogCapture::LogCapture(Echo echo)
    : m_echo(echo)
{
    Q_ASSERT(!s_active);
    s_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (s_active) {
        {
            // The lock covers only the append and is released before the message is passed on, so
            // the earlier handler does not run with it held.
            QMutexLocker lock(&s_active->m_mutex);
            s_active->m_entries.append(
                {type, message,
                 context.function ? QString::fromUtf8(context.function) : QString()});
        }
        if (s_active->m_echo == Echoed && s_active->m_previous)
            s_active->m_previous(type, context, message);
    }
}

QStringList LogCapture::messages() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out << e.message;
    return out;
}

QStringList LogCapture::messages(QtMsgType type) const
{
    QStringList out;
    for (const Entry &e : m_entries) {
        if (e.type == type)
            out << e.message;
    }
    return out;
}

QStringList LogCapture::matching(const QString &text, QtMsgType type) const
{
    QStringList out;
    for (const Entry &e : m_entries) {
        if (e.type == type && e.message.contains(text))
            out << e.message;
    }
    return out;
}

QStringList LogCapture::matching(const QString &text) const
{
    QStringList out;
    for (const Entry &e : m_entries) {
        if (e.message.contains(text))
            out << e.message;
    }
    return out;
}

int LogCapture::indexOf(const QString &text, int from) const
{
    // A negative from starts at 0, and one past the end gives -1. Passing the last match's index
    // plus one finds the next match.
    for (int i = qMax(0, from); i < m_entries.size(); ++i) {
        if (m_entries[i].message.contains(text))
            return i;
    }
    return -1;
}
