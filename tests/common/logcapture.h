#ifndef CALDRITH_LOGCAPTURE_H
#define CALDRITH_LOGCAPTURE_H

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// Collects every Qt message while it exists, in order; Echoed also shows
// them on the console. Only one capture may be active at a time.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString message;
        QString function;
    };

    enum Echo
    {
        Echoed,
        Quiet
    };
    explicit LogCapture(Echo echo = Quiet);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QVector<Entry> &entries() const { return m_entries; }
    QStringList messages() const;
    QStringList messages(QtMsgType type) const;
    // Messages of the given type that contain text, in order.
    QStringList matching(const QString &text, QtMsgType type) const;
    // Messages of any type that contain text, in order.
    QStringList matching(const QString &text) const;
    // Index of the first message at or after from that contains text, or -1.
    int indexOf(const QString &text, int from = 0) const;
    void clear() { m_entries.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QVector<Entry> m_entries;
    QMutex m_mutex; // messages may come from several threads
    QtMessageHandler m_previous;
    Echo m_echo;
    static LogCapture *s_active;
};

#endif
