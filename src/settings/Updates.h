#pragma once

// One check for updates: asks the maintenance tool beside the application whether a newer release
// exists, on a `CheckUpdatesThread`, and tells the user the outcome. When the tool's answer holds
// "<updates>" the user is offered the update; accepting starts the tool detached in its updater
// mode and quits the application, so that the tool can replace it.

#include "settings/CheckUpdatesThread.h"

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// The page of the maker's update repository named in the message about a failed updater start.
inline constexpr char updateRepositoryUrl[] = "https://updates.quarnix.com/devicemanager/";

// The file name of the maintenance tool in the application's folder.
QString maintenanceToolFileName();

// The text shown for a process error code of the tool.
QString processErrorText(int code);

// One message box of the update check.
struct UpdatesMessage {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::PlainText;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;

    friend bool operator==(const UpdatesMessage &, const UpdatesMessage &) = default;
};

// What the check reaches outside itself. Empty members mean the real thing.
struct UpdatesSeams {
    // The folder that holds the maintenance tool; empty: the folder of the running executable.
    QString applicationFolder;
    int checkTimeoutMs = maintenanceToolTimeoutMs;
    // Shows a box and returns the button chosen.
    std::function<QMessageBox::StandardButton(QWidget *parent, const UpdatesMessage &message)> showMessage;
    // Ends the application once the updater runs (QCoreApplication::quit).
    std::function<void()> quit;
};

class Updates : public QObject
{
    Q_OBJECT

public:
    // `parent` is the window: it owns the check and parents its message boxes.
    explicit Updates(QWidget *parent, UpdatesSeams seams = {});
    ~Updates() override;

    void startCheck();
    void handleCheckOutput(const QString &text);

public slots:
    void onCheckResult(int error, const QByteArray &data);

private:
    QMessageBox::StandardButton show(QMessageBox::Icon icon, const QString &text, Qt::TextFormat format = Qt::PlainText,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    QWidget *messageParent = nullptr;
    // The canonical path of the tool; empty when it is not installed.
    QString toolPath;
    UpdatesSeams m_seams;
};
