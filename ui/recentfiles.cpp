/*
 * Keeps a list of volume paths in QSettings and mirrors it in a menu. The settings hold the only
 * copy: adding a file, picking one that has gone and clearing the list each write there first and
 * then rebuild the whole menu from what was stored. Picking an entry ends in openRequested, which
 * leaves the opening to whoever is connected.
 */
#include "ui/recentfiles.h"

#include <QAction>
#include <QDebug>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace {

const QString settingKey = QStringLiteral("recentFiles");

} // namespace

RecentFiles::RecentFiles(QMenu *menu, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
{
    m_menu->setObjectName(QStringLiteral("recentFilesMenu"));
    m_menu->setToolTipsVisible(true);
    updateMenu();
}

QStringList RecentFiles::files() const
{
    // Cutting here as well means that a longer stored list still yields at most maxFiles entries.
    return QSettings().value(settingKey).toStringList().mid(0, maxFiles);
}

void RecentFiles::add(const QString &file)
{
    QSettings().setValue(settingKey, withRecentFile(files(), file, maxFiles));
    updateMenu();
}

void RecentFiles::updateMenu()
{
    m_menu->clear();
    const QStringList list = files();
    for (int i = 0; i < list.size(); ++i) {
        const QString &file = list[i];
        QString name = QFileInfo(file).fileName();
        // A single & in a menu text marks the shortcut letter, so a&b must be passed as a&&b to
        // show as written.
        name.replace(QLatin1Char('&'), QLatin1String("&&"));
        // Entries 1 to 9 use their digit as the shortcut; the tenth (i = 9) reads 10 and answers
        // to 0.
        const QString number = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QStringLiteral("1&0");
        QAction *action = m_menu->addAction(number + QLatin1Char(' ') + name);
        action->setData(file);
        action->setToolTip(file);
        action->setStatusTip(file);
        connect(action, &QAction::triggered, this, [this, file] {
            qDebug().noquote() << "User opened recent file " + file;
            if (!QFileInfo::exists(file)) {
                // Gone since: off the list; the error box still says so.
                QStringList remaining = files();
                remaining.removeAll(file);
                QSettings().setValue(settingKey, remaining);
                updateMenu();
            }
            emit openRequested(file);
        });
    }
    if (list.isEmpty())
        m_menu->addAction(tr("No recent files"))->setEnabled(false);
    m_menu->addSeparator();
    QAction *clear = m_menu->addAction(tr("&Clear list"));
    clear->setObjectName(QStringLiteral("clearRecentFilesAction"));
    clear->setEnabled(!list.isEmpty());
    connect(clear, &QAction::triggered, this, [this] {
        QSettings().remove(settingKey);
        updateMenu();
    });
}

QStringList withRecentFile(QStringList files, const QString &file, int max)
{
    // Removing before prepending keeps a reopened file from appearing twice: with max 3, opening b
    // in [a, b, c] gives [b, a, c], and opening d gives [d, a, b].
    files.removeAll(file);
    files.prepend(file);
    return files.mid(0, max);
}
