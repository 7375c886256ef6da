#include "ui/volumefiledialog.h"

#include "volume/volumeformats.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

namespace {

// Lets through what the dialog's name filter lets through, and files
// without a suffix where the filter takes them: the dialog's model shows
// files outside its filter greyed (not hidden), this hides those it should
// not offer and enables the others.
class BareNames : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setTakesBareNames(bool takes)
    {
        m_takes = takes;
        invalidateFilter();
    }

    bool offers(const QString &name, bool matchesFilter) const
    {
        return matchesFilter || (m_takes && !name.contains(QLatin1Char('.')));
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
        const QModelIndex source = mapToSource(index);
        if (const QFileSystemModel *files = model();
            files && !files->isDir(source) && offers(files->fileName(source), false))
            f |= Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        return f;
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const QFileSystemModel *files = model();
        if (!files)
            return true;
        const QModelIndex source = files->index(row, 0, parent);
        if (files->isDir(source))
            return true;
        return offers(files->fileName(source), files->flags(source) & Qt::ItemIsEnabled);
    }

private:
    const QFileSystemModel *model() const
    {
        return qobject_cast<const QFileSystemModel *>(sourceModel());
    }

    bool m_takes = true;
};

bool takesBareNames(const QString &filter)
{
    return filter.contains(QLatin1String("DICOMDIR"));
}

} // namespace

VolumeFileDialog::VolumeFileDialog(QWidget *parent, const QString &folder)
    : QFileDialog(parent, tr("Select volume to open"), folder)
{
    setObjectName(QStringLiteral("volumeFileDialog"));
    // A proxy model needs Qt's own dialog.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setNameFilters(volumeFileFilters());
    auto *proxy = new BareNames(this);
    setProxyModel(proxy);
    if (auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel()))
        files->setNameFilterDisables(true);
    proxy->setTakesBareNames(takesBareNames(selectedNameFilter()));
    connect(this, &QFileDialog::filterSelected, proxy,
            [proxy](const QString &filter) { proxy->setTakesBareNames(takesBareNames(filter)); });
}
