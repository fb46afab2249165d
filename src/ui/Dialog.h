#pragma once

// A read-only text window with the maker's logo below the text: the changelog, the about text and
// the list of supported devices.

#include <QDialog>

#include <memory>

namespace Ui {
class Dialog;
}

class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr);
    ~Dialog() override;

    // Shown as plain text: markup in it stays visible as written.
    void setDialogText(const QString &text);

private:
    std::unique_ptr<Ui::Dialog> ui;
};
