/*
 * Builds the form and replaces its text on request.
 */
#include "ui/Dialog.h"

#include "ui_Dialog.h"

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
