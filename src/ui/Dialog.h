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

    // Opens a window of `parent` on the text of a resource, read as Latin-1 (empty when unreadable).
    static Dialog *showResource(QWidget *parent, const QString &resourcePath, const QString &title);

private:
    std::unique_ptr<Ui::Dialog> ui;
};
