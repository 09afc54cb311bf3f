/*
 * Builds and runs the dialog that picks a log, and the box that reports a failed opening. create()
 * puts a proxy model over Qt's own file dialog to hide the snapshot file, ask() runs that dialog
 * and returns the chosen path, and showError() passes its text through wrappable() first.
 */
#include "trend/logfiledialog.h"

#include "acquisition/datafiles.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QSortFilterProxyModel>

namespace logfiledialog {

namespace {

class WithoutSnapshot : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        auto files = qobject_cast<QFileSystemModel *>(sourceModel());
        // Folders stay listed so that the user can walk through them, whatever their name.
        if (!files || files->isDir(index))
            return true;
        // Compared by name alone, so a file of that name is hidden in every folder.
        return index.data().toString() != snapshotName;
    }

private:
    const QString snapshotName = QFileInfo(datafiles::snapshotPath).fileName();
};

} // namespace

QFileDialog *create(QWidget *parent)
{
    auto dialog = new QFileDialog(parent, QStringLiteral("Ouvrir un enregistrement"),
                                  datafiles::dataDirectory,
                                  QStringLiteral("Enregistrements (data_2704_*.txt);;Tous les "
                                                 "fichiers (*)"));
    dialog->setObjectName(QStringLiteral("openLogDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setProxyModel(new WithoutSnapshot(dialog));
    return dialog;
}

QString ask(QWidget *parent)
{
    QFileDialog *dialog = create(parent);
    QString path;
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        path = dialog->selectedFiles().first();
    // The path is already copied, so the dialog need not wait for its parent's end to be freed.
    delete dialog;
    return path;
}

QString wrappable(const QString &text)
{
    QString wrapped;
    wrapped.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        wrapped += c;
        // U+200B is a space of no width where a line may break: "a/b_c" grows from 5 to 7
        // characters. The result is for display, no longer a usable path.
        if (c == u'/' || c == u'\\' || c == u'_')
            wrapped += QChar(0x200B);
    }
    return wrapped;
}

void showError(QWidget *parent, const QString &title, const QString &error)
{
    QMessageBox box(QMessageBox::Warning, title, wrappable(error), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace logfiledialog
