#ifndef CALDRITH_DICOMSCANTASK_H
#define CALDRITH_DICOMSCANTASK_H

#include "volume/dicomseries.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

// A DICOM folder's scan on a worker thread, for the window: progress while
// it runs, cancel at any time (the thread stops at its next file and its
// result is dropped), the volumes found at the end.
class DicomScanTask : public QObject
{
    Q_OBJECT

public:
    DicomScanTask(const QString &path, QObject *parent = nullptr);
    ~DicomScanTask() override;

    void start();
    void cancel();
    QString path() const { return m_path; }

    // After finished: whether it found volumes (else error() says why), and
    // whether it was cancelled.
    bool succeeded() const { return m_ok; }
    bool wasCancelled() const { return m_cancelled; }
    QString error() const { return m_error; }
    const DicomScan &scan() const { return m_scan; }

signals:
    void progress(double fraction); // files read of those found
    void finished();

private:
    struct State;
    void done();

    QString m_path;
    std::shared_ptr<State> m_state;
    QFutureWatcher<void> m_watcher;
    QTimer m_timer;
    DicomScan m_scan;
    QString m_error;
    bool m_ok = false;
    bool m_cancelled = false;
};

#endif
