#ifndef CALDRITH_MODALWATCHER_H
#define CALDRITH_MODALWATCHER_H

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// Waits for a modal dialog of type T to open and hands it to act (which
// closes it); false when none opened within timeoutMs.
template <typename T>
bool whenModalOpens(const std::function<void(T *)> &act, int timeoutMs = 60000)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            poll.stop();
            seen = true;
            act(dialog);
        }
    });
    poll.start();
    QElapsedTimer timer;
    timer.start();
    while (!seen && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return seen;
}

// Closes every message box that opens while it exists, remembering its title
// and texts, so that tests can drive code that asks the user.
class ModalWatcher : public QObject
{
public:
    ModalWatcher()
    {
        m_timer.setInterval(30);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                m_titles << box->windowTitle();
                m_texts << box->text();
                m_informativeTexts << box->informativeText();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start();
    }
    QStringList titles() const { return m_titles; }
    QStringList texts() const { return m_texts; }
    QStringList informativeTexts() const { return m_informativeTexts; }

private:
    QTimer m_timer;
    QStringList m_titles;
    QStringList m_texts;
    QStringList m_informativeTexts;
};

#endif
