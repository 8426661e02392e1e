#include "DashboardPage.h"

#include <QWebEngineView>

namespace sys {

namespace {
std::optional<QStringList> runModal(QFileDialog &dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

DashboardPage::ChooserRunner &chooserRunner()
{
    static DashboardPage::ChooserRunner runner = runModal;
    return runner;
}
}  // namespace

void configureFileChooser(QFileDialog &dialog, bool multiple)
{
    dialog.setWindowTitle(QString::fromUtf8(kFileChooserTitle));
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(kFileChooserAcceptLabel));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
}

void DashboardPage::setChooserRunner(ChooserRunner runner)
{
    chooserRunner() = runner ? std::move(runner) : ChooserRunner(runModal);
}

QStringList DashboardPage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                       const QStringList &acceptedMimeTypes)
{
    Q_UNUSED(oldFiles);
    Q_UNUSED(acceptedMimeTypes);  // any file may be chosen, whatever the page lists
    QWidget *parent = nullptr;
    if (QWebEngineView *view = QWebEngineView::forPage(this))
        parent = view->window();
    QFileDialog dialog(parent);
    dialog.setWindowModality(Qt::WindowModal);
    configureFileChooser(dialog, mode == FileSelectOpenMultiple);
    return chooserRunner()(dialog).value_or(QStringList());
}

}  // namespace sys
