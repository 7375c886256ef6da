#ifndef CALDRITH_HELPDIALOGS_H
#define CALDRITH_HELPDIALOGS_H

#include <QList>

class QAction;
class QWidget;

// Help > Keyboard shortcuts: every action's keys, then the picture's keys
// and mouse actions.
void showShortcutList(QWidget *parent, const QList<QAction *> &actions);

// Help > About: name, version, what it reads, the Qt version.
void showAboutBox(QWidget *parent);

#endif
