#ifndef CALDRITH_VIEWFILEACTIONS_H
#define CALDRITH_VIEWFILEACTIONS_H

#include <QObject>
#include <QString>

#include <functional>

class QMainWindow;
class ViewState;

// File > Save view… and Open view…: the view as a file (see viewfile::),
// asked for with the file dialogs (in the folder last used for views),
// failures in an error box and the log, the outcome in the status bar.
class ViewFileActions : public QObject
{
    Q_OBJECT

public:
    // current: the view to save (with the smoothing asked for); apply: sets
    // a view read from a file; baseName: the shown volume's name, offered as
    // the file's.
    ViewFileActions(QMainWindow *window, std::function<ViewState()> current,
                    std::function<void(const ViewState &)> apply,
                    std::function<QString()> baseName);

    // False with the reason in error (also in the log).
    bool save(const QString &fileName, QString *error);
    // The file's view over the defaults; what it held that was not used as
    // written is logged and counted in the status bar.
    bool open(const QString &fileName, QString *error);

    void saveAsked();
    void openAsked();

private:
    QMainWindow *m_window;
    std::function<ViewState()> m_current;
    std::function<void(const ViewState &)> m_apply;
    std::function<QString()> m_baseName;
};

#endif
