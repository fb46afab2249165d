#include "ui/MainWindowSeams.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace {

// The window's boxes carry device names, serial numbers and file names, texts that come from the
// network or the disk: shown as they are, never taken for markup (which a box guesses by default).
QMessageBox::StandardButton plainTextBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void fillMissingSeams(MainWindowSeams &seams)
{
    if (!seams.openUrl)
        seams.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!seams.question) {
        seams.question = [](QWidget *parent, const QString &title, const QString &text) {
            return plainTextBox(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
        };
    }
    if (!seams.questionOrDiscard) {
        seams.questionOrDiscard = [](QWidget *parent, const QString &title, const QString &text) {
            return plainTextBox(parent, QMessageBox::Question, title, text,
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Discard);
        };
    }
    if (!seams.warning) {
        seams.warning = [](QWidget *parent, const QString &title, const QString &text) {
            plainTextBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
        };
    }
    if (!seams.information) {
        seams.information = [](QWidget *parent, const QString &title, const QString &text) {
            plainTextBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
        };
    }
    if (!seams.critical) {
        seams.critical = [](QWidget *parent, const QString &title, const QString &text) {
            plainTextBox(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
        };
    }
    if (!seams.exportFileName) {
        seams.exportFileName = [](QWidget *parent, const QString &title, const QString &path, const QString &filters,
                                  QString *selectedFilter) {
            return QFileDialog::getSaveFileName(parent, title, path, filters, selectedFilter);
        };
    }
    if (!seams.importFileName) {
        seams.importFileName
            = [](QWidget *parent, const QString &title, const QString &folder, const QString &filters) {
                  return QFileDialog::getOpenFileName(parent, title, folder, filters);
              };
    }

    if (!seams.openFileName)
        seams.openFileName = [](QWidget *parent, const QString &title, const QString &folder, const QString &filter) {
            return QFileDialog::getOpenFileName(parent, title, folder, filter);
        };
    if (!seams.saveFileName)
        seams.saveFileName = [](QWidget *parent, const QString &title, const QString &proposal, const QString &filter) {
            return QFileDialog::getSaveFileName(parent, title, proposal, filter);
        };
}
