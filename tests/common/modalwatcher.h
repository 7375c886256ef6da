#ifndef CALDRITH_MODALWATCHER_H
#define CALDRITH_MODALWATCHER_H

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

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
