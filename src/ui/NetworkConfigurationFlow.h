#pragma once

// The window's network configuration: saving the configure page for the current device, the
// multi-device dialog and its Apply, the questions before a new address that another device of
// the scan already answers with, the report of what was sent, and after the scan that follows,
// the box that says which of the changes took effect. One configuration is sent at a time; the
// sending lets the event loop turn during its pauses.

#include "model/Device.h"
#include "netconfig/ChangeConfirmation.h"
#include "netconfig/ChangeNetworkConfiguration.h"
#include "netconfig/ConfigurationRules.h"
#include "netconfig/NetworkChangeJournal.h"
#include "netconfig/NetworkChangeResults.h"
#include "settings/InterfaceList.h"
#include "ui/MainWindowSeams.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class ConfigurePage;
class DeviceTableFiles;
class InterfaceList;
class NewNetwSettings;
class PageHost;
class QAction;
class QMenu;
class QWidget;

// The rows of the multi-device dialog that the address check refuses, and those it asks about,
// one line each naming the device; rows whose values do not even parse are left to the sender.
struct RowAddressChecks {
    QStringList refused;
    QStringList unreachable;
};
RowAddressChecks rowAddressChecks(const QList<QStringList> &rows, const QList<Device_t> &scan,
                                  const QList<interfaces_t> &host);

class NetworkConfigurationFlow : public QObject
{
    Q_OBJECT

public:
    // Everything given outlives the flow; `seams` gives the boxes and the network configuration's
    // transport and targets.
    NetworkConfigurationFlow(QWidget *window, PageHost &host, ConfigurePage &page, InterfaceList &interfaces,
                             DeviceTableFiles &files, const MainWindowSeams &seams, QObject *parent = nullptr);

    // "Save" of the configure page: sends what the table holds to the current device and rescans.
    void saveConfigurePage();
    // Opens a multi-device dialog on the devices of the last scan.
    void openMultiDeviceDialog();
    // Sends the rows of the multi-device dialog, reports which devices were sent and which not,
    // and rescans. `progress` hears after every row how many are done. False, with nothing sent,
    // while the send lock refuses (a scan runs, another configuration is being sent).
    // `outcomes`, when given, receives what each row reached.
    bool applyRows(const QList<QStringList> &rows, const std::function<void(int handled, int total)> &progress = {},
                   QList<ConfigurationOutcome> *outcomes = nullptr);
    // A scan ended with `devices`: the changes sent before it are confirmed or not; those not
    // confirmed stay pending for the scans after it.
    void scanFinished(const QList<Device_t> &devices);
    // Opens the list of every device of the last change.
    void showResults();
    // Sends the settings before the last change in the journal back to its devices, after a
    // question, and confirms them with a scan.
    void undoLastChange();
    // Adds the flow's commands to the Tools menu; returns the one that opens the results.
    QAction *addMenuActions(QMenu *menu);
    const NetworkChangeResults &changes() const { return m_changes; }

private:
    // Before a save gives `device` the address `ip`: true when no other device of the last scan
    // answers with it, or when the user chooses to send anyway.
    bool addressFreeOrConfirmed(const QString &title, const Device_t &device, const QString &ip);
    // Before a save: false, with the box that says why, when the new address can never work or
    // leaves the device out of reach and the user does not want that.
    bool addressWorksOrConfirmed(const QString &title, const Device_t &device, const ConfigurationRequest &request);
    // The same for the rows of the multi-device dialog.
    bool rowAddressesWorkOrConfirmed(QWidget *parent, const QList<QStringList> &rows, const QList<Device_t> &scan);
    // Before Apply of the multi-device dialog, for every row whose address changes: not in use.
    bool rowAddressesFreeOrConfirmed(QWidget *parent, const QList<QStringList> &rows, const QList<Device_t> &scan);
    void applyFromDialog(NewNetwSettings *dialog, const QList<Device_t> &scan);
    // The scan that confirms a change, once the devices have had time to settle (the command line's
    // --wait); `confirm` false: a plain rescan, no confirmation due.
    void confirmAfterSettling(bool confirm);
    // The journal the seams name (read each time: a test names it after the flow is made).
    NetworkChangeJournal journalFile() const;
    // Records the devices sent their settings as one change of the journal (an undo of `undoes`).
    void journal(const QList<JournalDevice> &devices, const QString &undoes = QString());
    void sendUndo(const JournalChange &last, const QList<struct UndoStep> &steps, const QString &title,
                  const QString &when);
    // The undo command is offered while the journal holds a change.
    void refreshUndoAction();
    // A box with a summary and a button that opens the results.
    void showSummary(QMessageBox::Icon icon, const QString &title, const QString &text);
    // The window's transport and targets on a sender of configuration messages.
    void prepareSender(changeNetworkConfiguration &sender) const;

    QWidget *m_window;
    PageHost &m_host;
    ConfigurePage &m_page;
    InterfaceList &m_interfaces;
    DeviceTableFiles &m_files;
    const MainWindowSeams &m_seams;
    // The results of the last change, the changes not confirmed yet, and the box after the scan
    // that is to confirm them.
    NetworkChangeResults m_changes;
    QString m_confirmTitle;
    bool m_confirmDue = false;
    // The journal's record of the last change, whose outcomes the scan after it writes.
    QString m_journalId;
    QPointer<QAction> m_undoAction;
};
