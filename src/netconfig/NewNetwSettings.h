#pragma once

// The multi-device network configuration dialog: one row per device of the last scan with its
// family, serial number, MAC address, IP address, subnet mask and gateway. The user edits the
// last three in place, sorts by any column and presses Apply; the main window then sends every
// row and rescans. The rows are a snapshot of the scan the dialog opened with. While the rows are
// sent the footer shows how far the sending is.

#include <QDialog>
#include <QList>
#include <QStringList>

#include <memory>

namespace Ui {
class NewNetwSettings;
}

class NewNetwSettings : public QDialog
{
    Q_OBJECT

public:
    explicit NewNetwSettings(QWidget *parent = nullptr);
    ~NewNetwSettings() override;

    // Appends one table row per entry of six texts; stops at the first shorter entry.
    void fillNetworkTable(const QList<QStringList> &rows);
    // Every row from top to bottom as shown, its six texts from left to right.
    QList<QStringList> readNetworkTable() const;

    // `handled` of `total` rows have been sent.
    void setSendProgress(int handled, int total);
    // Gives the buttons back and clears the wait text, for an Apply that the window did not take.
    void cancelApply();

signals:
    void signalApplyChanges();
    void signalClose();

public slots:
    void onApply();
    void onClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<Ui::NewNetwSettings> ui;
};
