#ifndef CALDRITH_RECENTFILES_H
#define CALDRITH_RECENTFILES_H

#include <QObject>
#include <QStringList>

class QMenu;

// The volumes opened last, most recent first, kept in the settings and
// offered in a menu (numbered, the path as tool tip, "Clear list"). A file
// that has gone leaves the list when it is picked.
class RecentFiles : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxFiles = 10;

    // Fills menu (owned by its parent) and keeps it up to date.
    RecentFiles(QMenu *menu, QObject *parent);

    QStringList files() const;
    // A volume was shown: it moves to the front.
    void add(const QString &file);

signals:
    // An entry was picked.
    void openRequested(const QString &file);

private:
    void updateMenu();

    QMenu *m_menu;
};

// The list of recent files after opening file: it moves to the front, once,
// and the list keeps at most max entries.
QStringList withRecentFile(QStringList files, const QString &file, int max);

#endif
