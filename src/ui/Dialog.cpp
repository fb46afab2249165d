#include "ui/Dialog.h"

#include "ui_Dialog.h"

#include <QFile>

Dialog::Dialog(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::Dialog>())
{
    ui->setupUi(this);
    ui->textEdit->viewport()->setCursor(Qt::ArrowCursor);
}

// Defined here because unique_ptr needs the complete Ui::Dialog to delete it.
Dialog::~Dialog() = default;

void Dialog::setDialogText(const QString &text)
{
    ui->textEdit->setPlainText(text);
}

Dialog *Dialog::showResource(QWidget *parent, const QString &resourcePath, const QString &title)
{
    QFile file(resourcePath);
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    auto *dialog = new Dialog(parent);
    dialog->setDialogText(text);
    dialog->setWindowTitle(title);
    dialog->show();
    return dialog;
}
