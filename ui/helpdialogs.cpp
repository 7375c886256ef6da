/*
 * Builds two modal message boxes from data kept elsewhere, so the help follows the program without
 * lists of its own. The shortcut list reads the live actions and then the viewkeys table, while
 * the about box reads the format registry. Both assemble HTML, so inserted text is escaped on its
 * way in.
 */
#include "ui/helpdialogs.h"

#include "ui/viewkeys.h"
#include "volume/formatregistry.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("HelpDialogs", text);
}

} // namespace

void showShortcutList(QWidget *parent, const QList<QAction *> &actions)
{
    QString rows;
    auto row = [&rows](const QString &keys, const QString &what) {
        rows += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                    .arg(keys.toHtmlEscaped(), what.toHtmlEscaped());
    };
    for (const QAction *action : actions) {
        // Menu text may carry a key after a tab: "&Reset view\tR" without shortcuts gives the name
        // "Reset view" here and the key "R" below.
        QString text = action->text().section(QLatin1Char('\t'), 0, 0);
        text.remove(QLatin1Char('&'));
        QStringList keys;
        for (const QKeySequence &key : action->shortcuts())
            keys << key.toString(QKeySequence::NativeText);
        // Leaves at least one entry for first(); an action with neither shortcut nor tab text gets
        // an empty one and no row.
        if (keys.isEmpty())
            keys << action->text().section(QLatin1Char('\t'), 1);
        if (!keys.first().isEmpty())
            row(keys.join(QStringLiteral(", ")), text);
    }
    for (const viewkeys::Row &key : viewkeys::rows)
        row(QCoreApplication::translate("ViewKeys", key.keys),
            QCoreApplication::translate("ViewKeys", key.what));
    // The rows go in unescaped because their cells were escaped when added.
    QMessageBox box(QMessageBox::NoIcon, tr("Keyboard shortcuts"),
                    QStringLiteral("<table cellspacing=\"4\">%1</table><p>%2</p>")
                        .arg(rows, tr("Single keys act on the picture when it has the focus "
                                      "(click it first).")
                                       .toHtmlEscaped()),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("shortcutsBox"));
    box.setTextFormat(Qt::RichText);
    box.exec();
}

void showAboutBox(QWidget *parent)
{
    QStringList formats;
    for (const VolumeFormatEntry &entry : volumeFormatRegistry())
        formats << QLatin1String(entry.name);
    // QT_VERSION_STR is fixed at compile time, so this names the Qt built against, not the one
    // running.
    QMessageBox::about(
        parent, tr("About Caldrith"),
        tr("<h3>Caldrith %1</h3><p>A viewer for scalar voxel volumes (CT, MRI, simulations) "
           "with a depth-of-field effect.</p><p>Reads %2.</p><p>Built with Qt %3.</p>")
            .arg(QCoreApplication::applicationVersion().toHtmlEscaped(),
                 formats.join(QStringLiteral(", ")).toHtmlEscaped(),
                 QStringLiteral(QT_VERSION_STR)));
}
