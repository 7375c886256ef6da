/*
 * Runs scanDicom() on a pool thread and hands its result to the task's owner. Worker and task
 * share a State: atomics carry the cancel flag and the counts during the scan, and a 50 ms timer
 * turns the counts into progress. When the future finishes, done() takes the result out and emits
 * finished().
 */
#include "ui/dicomscantask.h"

#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

// Shared with the scanning thread, which may outlive the task by one file.
struct DicomScanTask::State
{
    std::atomic<bool> cancelled{false};
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    DicomScan scan; // written by the thread before it finishes
    QString error;
    bool ok = false;
};

DicomScanTask::DicomScanTask(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_state(std::make_shared<State>())
{
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, &DicomScanTask::done);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 total = m_state->total;
        if (total > 0)
            emit progress(double(m_state->done) / double(total));
    });
}

DicomScanTask::~DicomScanTask()
{
    // Does not wait for the worker, whose own reference keeps State alive until scanDicom()
    // returns.
    m_state->cancelled = true;
}

void DicomScanTask::start()
{
    // Local copies let the lambda run without touching this, which may be gone by then.
    const std::shared_ptr<State> state = m_state;
    const QString path = m_path;
    m_watcher.setFuture(QtConcurrent::run([state, path] {
        state->ok = scanDicom(
            path, [&] { return bool(state->cancelled); },
            [&](qint64 done, qint64 total) {
                state->done = done;
                state->total = total;
            },
            state->scan, state->error);
    }));
    m_timer.start();
}

void DicomScanTask::cancel()
{
    m_state->cancelled = true;
    m_cancelled = true;
    m_timer.stop();
    // Cuts the link to done(), so a cancelled scan emits no finished().
    m_watcher.disconnect(this);
}

void DicomScanTask::done()
{
    m_timer.stop();
    // These plain fields are read only now, after the worker's last write to them.
    m_ok = m_state->ok;
    m_error = m_state->error;
    m_scan = std::move(m_state->scan);
    m_cancelled = m_state->cancelled;
    emit finished();
}
