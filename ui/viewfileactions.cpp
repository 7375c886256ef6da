/*
 * Writes the current view to a file and sets one read from a file, either for a given name or
 * after asking in a file dialog. saveAsked() and openAsked() pick the name and hand it to save()
 * and open(), which do the work and log it. The view itself passes through the callbacks given at
 * construction, so nothing here holds a copy between calls. The two dialogs share one remembered
 * folder.
 */
#include "ui/viewfileactions.h"

#include "renderer/viewstate.h"
#include "ui/mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

namespace {

const QString lastViewFolder = QStringLiteral("lastViewFolder");

} // namespace

// The window becomes the parent and so deletes this object. The callbacks are called anew at each
// action, so what they capture must live as long as this object.
ViewFileActions::ViewFileActions(QMainWindow *window, std::function<ViewState()> current,
                                 std::function<void(const ViewState &)> apply,
                                 std::function<QString()> baseName)
    : QObject(window)
    , m_window(window)
    , m_current(std::move(current))
    , m_apply(std::move(apply))
    , m_baseName(std::move(baseName))
{
}

// error must not be null, as the log line dereferences it on failure.
bool ViewFileActions::save(const QString &fileName, QString *error)
{
    if (!viewfile::write(fileName, m_current(), error)) {
        qWarning().noquote()
            << QStringLiteral("Could not save the view %1: %2").arg(fileName, *error);
        return false;
    }
    qDebug().noquote() << "Saved the view to" << fileName;
    return true;
}

bool ViewFileActions::open(const QString &fileName, QString *error)
{
    QStringList warnings;
    const std::optional<ViewState> state = viewfile::read(fileName, ViewState(), &warnings, error);
    if (!state) {
        qWarning().noquote()
            << QStringLiteral("Could not open the view %1: %2").arg(fileName, *error);
        return false;
    }
    for (const QString &warning : warnings)
        qWarning().noquote() << "View file" << fileName + QLatin1Char(':') << warning;
    // Reached only after a successful read, so a file that fails to read leaves the shown view as
    // it was. Warnings do not stop it.
    m_apply(*state);
    qDebug().noquote() << "Opened the view" << fileName;
    m_window->statusBar()->showMessage(
        warnings.isEmpty()
            ? tr("Opened the view %1").arg(fileName)
            : tr("Opened the view %1; settings not used as written: %2 (see the log)")
                  .arg(fileName)
                  .arg(warnings.size()),
        10000);
    return true;
}

void ViewFileActions::saveAsked()
{
    QSettings settings;
    const QString folder =
        firstExistingFolder({settings.value(lastViewFolder).toString(), QDir::homePath()});
    QString name = m_baseName();
    if (name.isEmpty())
        name = QStringLiteral("view");
    QString fileName = QFileDialog::getSaveFileName(
        m_window, tr("Save view"), folder + QLatin1Char('/') + name + QStringLiteral(".view.json"),
        tr("Caldrith views (*.json)"));
    if (fileName.isEmpty())
        return;
    // A typed name "brain" becomes "brain.json", while "brain.view" has a suffix already and
    // stays.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".json");
    QString error;
    if (!save(fileName, &error)) {
        QMessageBox::critical(m_window, tr("Could not save the view"),
                              tr("The view %1 could not be saved: %2").arg(fileName, error));
        return;
    }
    // Remembered only after the save worked, so a cancelled dialog or a failed write keeps the
    // earlier folder.
    settings.setValue(lastViewFolder, QFileInfo(fileName).absolutePath());
    m_window->statusBar()->showMessage(tr("Saved %1").arg(fileName), 8000);
}

void ViewFileActions::openAsked()
{
    QSettings settings;
    const QString folder =
        firstExistingFolder({settings.value(lastViewFolder).toString(), QDir::homePath()});
    const QString fileName = QFileDialog::getOpenFileName(
        m_window, tr("Open view"), folder, tr("Caldrith views (*.json);;All files (*)"));
    if (fileName.isEmpty())
        return;
    QString error;
    if (!open(fileName, &error)) {
        QMessageBox::critical(m_window, tr("Could not open the view"), error);
        return;
    }
    settings.setValue(lastViewFolder, QFileInfo(fileName).absolutePath());
}
