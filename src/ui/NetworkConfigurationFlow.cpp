/*
 * Sends new network settings to devices and finds out by a rescan whether they took effect. The
 * settings come from the configure page, from the multi-device dialog or, for an undo, from the
 * last change in the journal. Each route asks the send lock, checks the new addresses, sends,
 * stores the results in m_changes, writes what was sent to the journal and ends in
 * confirmAfterSettling, which starts the scan. scanFinished then compares the devices found with
 * the pending changes and reports. Between sending and that scan, m_changes, m_journalId,
 * m_confirmTitle and m_confirmDue carry the state of the last operation.
 */
#include "ui/NetworkConfigurationFlow.h"

#include "model/DuplicateAddresses.h"
#include "model/VisibleText.h"
#include "netconfig/AddressCheck.h"
#include "netconfig/ConfigurationReport.h"
#include "netconfig/ConfigurationRules.h"
#include "netconfig/CsvRows.h"
#include "netconfig/NewNetwSettings.h"
#include "settings/InterfaceList.h"
#include "ui/BulkResultsView.h"
#include "ui/ConfigurePage.h"
#include "ui/DeviceTableFiles.h"
#include "ui/PageHost.h"
#include "ui/SendLock.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTimer>

namespace {

// Lists of devices in a question box stop after this many lines.
constexpr int listedConflicts = 10;

// Lets the free functions here translate in the same context as the class, so that their texts are
// looked up together with those of the member functions.
QString tr(const char *text)
{
    return NetworkConfigurationFlow::tr(text);
}

// The module ID names the device; one without an ID goes by its group. The text comes from the
// device's answer, hence visibleText.
QString deviceLabel(const Device_t &device)
{
    return visibleText(device.moduleId.isEmpty() ? device.group : device.moduleId);
}

// The box of a summary with a button that opens the list of every device; true when it was pressed.
bool resultsMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The text can hold names sent by devices. Without this, Qt guesses the format and would
    // render a name that looks like markup as rich text.
    box.setTextFormat(Qt::PlainText);
    // The action role keeps this button apart from OK. Pressing it still closes the box, so the
    // caller opens the list after exec() has returned.
    QPushButton *results = box.addButton(NetworkConfigurationFlow::tr("Show Results..."), QMessageBox::ActionRole);
    box.exec();
    return box.clickedButton() == results;
}

} // namespace

// Sorts the rows that cannot simply be sent into two lists: refused, which no answer can override,
// and unreachable, which the user may confirm. A row can land in one list at most, and refusal
// wins. A row in neither list is not proved valid, because rows with malformed values are skipped
// here.
RowAddressChecks rowAddressChecks(const QList<QStringList> &rows, const QList<Device_t> &scan,
                                  const QList<interfaces_t> &host)
{
    RowAddressChecks checks;
    const DeviceMacIndex macs(scan);
    for (const QStringList &row : rows) {
        // The cells are group, serial number, MAC, address, netmask and gateway, at indexes 0 to
        // 5. The size is tested first, since at() must not be called beyond the end of the row.
        if (row.size() < 6 || !macBytesFromText(row.at(2)))
            continue;
        // A row from a CSV file may name a device that the scan did not find. It is still checked,
        // with a null device.
        const int index = macs.indexOf(row.at(2));
        const Device_t *device = index < 0 ? nullptr : &scan.at(index);
        const NewAddress address = newAddressForRow(row, device);
        // Only well-formed values are worth comparing with the interfaces. A row with a fault here
        // is left to the report on the sending, as on the configure page.
        if (checkConfigurationValues(configurationMessagePort, address.ip, ipv4Number(row.at(4)), address.gateway)
            != ConfigurationFault::None)
            continue;
        const AddressCheck check = checkNewAddress(address, host, device);
        // Names and texts come from the network or a file: shown, not obeyed.
        if (check.refused())
            checks.refused.append(tr("%1: %2").arg(rowDeviceLabel(row), visibleText(check.refusalText)));
        else if (check.unreachable)
            checks.unreachable.append(tr("%1: %2").arg(rowDeviceLabel(row), visibleText(check.question)));
    }
    return checks;
}

NetworkConfigurationFlow::NetworkConfigurationFlow(QWidget *window, PageHost &host, ConfigurePage &page,
                                                   InterfaceList &interfaces, DeviceTableFiles &files,
                                                   const MainWindowSeams &seams, QObject *parent)
    : QObject(parent), m_window(window), m_host(host), m_page(page), m_interfaces(interfaces), m_files(files),
      m_seams(seams)
{
}

// Each operation makes its own sender, so this has to run on every new one before its first send.
// Otherwise the targets and transport given in the seams would not be used.
void NetworkConfigurationFlow::prepareSender(changeNetworkConfiguration &sender) const
{
    sender.setTargets(m_seams.configurationTargets);
    sender.setTransport(m_seams.configurationTransport);
}

// ---- The configure page ------------------------------------------------------------------------

void NetworkConfigurationFlow::saveConfigurePage()
{
    const QString title = tr("Save Network Configuration");
    // A scan empties the table: that there is no device is not what the user needs to hear.
    if (!m_host.sendLock().maySend()) {
        m_seams.critical(m_window, title, m_host.sendLock().refusal());
        return;
    }
    const Device_t *current = m_host.currentDevice();
    if (!current) {
        m_seams.critical(m_window, title, tr("ERROR: no devices selected!"));
        return;
    }
    // A copy, because the event loop turns below, in processEvents and in the message boxes. The
    // pointer leads into data of the host that may change meanwhile.
    const Device_t device = *current;
    // From here on every way out has to enable the controls again, the early returns included.
    m_host.setUpdateControlsEnabled(false);
    // Lets the window paint the disabled controls before the work below holds up the event loop.
    QCoreApplication::processEvents();

    const ConfigureEntries entries = m_page.entries();
    const ConfigurationRequest request = configurationRequest(device, entries);
    // The address check reads interfaceList, so the list is brought up to date first. The two
    // questions then come in order: whether the address works and can be reached, and only if that
    // passes, whether another device has it. A request with DHCP or with address 0 skips the
    // second one.
    m_interfaces.refreshInterfaces();
    // With DHCP on the server chooses the address; an address that is not one is refused below.
    if (!addressWorksOrConfirmed(title, device, request)
        || (!request.dhcp && request.ip != 0
            && !addressFreeOrConfirmed(title, device, QHostAddress(request.ip).toString()))) {
        m_host.setUpdateControlsEnabled(true);
        return;
    }
    changeNetworkConfiguration sender;
    prepareSender(sender);
    // The lock is busy only while the message goes out. It has to be released before journal(),
    // because refreshUndoAction asks maySend() before it enables the undo action.
    m_host.sendLock().setBusy(SendLock::Activity::Configuration, true);
    sender.sendConfiguration(m_interfaces.interfaceList, request.mac, request.port, request.ip, request.mask,
                             request.gateway, request.dhcp, request.destination);
    m_host.sendLock().setBusy(SendLock::Activity::Configuration, false);

    const ConfigurationReport report = saveReport(device, entries, sender.lastOutcome());
    const ExpectedChange expected
        = expectedChangeFor(device, QHostAddress(request.ip).toString(), QHostAddress(request.mask).toString(),
                            QHostAddress(request.gateway).toString(), request.dhcp);
    // False when the device already has exactly what is asked for. The message has still been
    // sent, but a scan could not show any difference, so there is nothing to wait for.
    const bool changes = changesSomething(expected, device);
    // Starts as Sent, the state of a change that waits for its scan. The two cases below replace
    // it when the outcome is already known: nothing left for the device, or nothing was to change.
    BulkResult result {deviceLabel(device), device.mac,
                       device.ip,           request.dhcp ? tr("DHCP") : QHostAddress(request.ip).toString(),
                       BulkOutcome::Sent,   {}};
    if (!report.success) {
        result.outcome = BulkOutcome::NotSent;
        result.detail = report.text;
    } else if (!changes) {
        result.outcome = BulkOutcome::TookEffect;
        result.detail = tr("unchanged: it already has these settings");
    }
    // The result row is stored in every case, so the results list can show a failure too. An
    // expected change goes with it only if the message was sent and alters something; scanFinished
    // does nothing while none is pending.
    m_changes.start({result}, report.success && changes ? QList<ExpectedChange> {expected} : QList<ExpectedChange> {});
    if (report.success)
        journal({journalDevice(device, QHostAddress(request.ip).toString(), QHostAddress(request.mask).toString(),
                               QHostAddress(request.gateway).toString(), request.dhcp)});
    // Kept for scanFinished, which shows its summary under the title of the operation that caused
    // the scan.
    m_confirmTitle = title;
    if (!report.success) {
        // Nothing left for the device: say so, and keep the table as typed for a correction.
        m_seams.critical(m_window, title, report.text);
        m_host.setUpdateControlsEnabled(true);
        return;
    }
    // The settling time starts only after this call has returned.
    m_seams.information(m_window, title, report.text);
    m_host.setUpdateControlsEnabled(true);
    confirmAfterSettling(changes);
}

// True means go on, either because nothing speaks against the address or because the user said
// yes. A refused address cannot be confirmed: it is reported and the result is false.
bool NetworkConfigurationFlow::addressWorksOrConfirmed(const QString &title, const Device_t &device,
                                                       const ConfigurationRequest &request)
{
    // A value that is no address at all is the sender's to refuse, with its own report.
    if (checkConfigurationRequest(request) != ConfigurationFault::None)
        return true;
    const AddressCheck check = checkNewAddress(newAddressFor(device, request), m_interfaces.interfaceList, &device);
    if (check.refused()) {
        // The table keeps what was typed, for a correction.
        m_seams.critical(m_window, title, notSentText(device, check.refusalText));
        return false;
    }
    if (!check.unreachable)
        return true;
    const QString name = device.moduleId.isEmpty() ? device.group : device.moduleId;
    const QString text = tr("After this change %1 cannot be reached from here: %2.\n\nSend the new settings anyway?")
                             .arg(visibleText(name), check.question);
    // Any answer but Yes stops the sending, so closing the box counts as No.
    return m_seams.question(m_window, title, text) == QMessageBox::Yes;
}

// Asks before a device is given an address that another device of the last scan answers with. Only
// scanned devices are known here, so an address held by anything else raises no question.
bool NetworkConfigurationFlow::addressFreeOrConfirmed(const QString &title, const Device_t &device, const QString &ip)
{
    if (ip == device.ip)
        return true;
    const QList<Device_t> &devices = m_host.devices();
    // The device itself is found by its MAC and left out, so that its own entry is not counted as
    // a conflict.
    const QList<int> others = devicesUsingAddress(devices, ip, indexOfMac(devices, device.mac));
    if (others.isEmpty())
        return true;
    const QString name = device.moduleId.isEmpty() ? device.group : device.moduleId;
    const QString text = tr("The new address of %1 is already in use:\n%2\n\nTwo devices with one address cannot both "
                            "be reached. Send the new settings anyway?")
                             .arg(visibleText(name), visibleText(duplicateAddressText(devices, ip, others)));
    return m_seams.question(m_window, title, text) == QMessageBox::Yes;
}

// Adds both actions to the menu and returns the one for the results. The undo action is kept in
// m_undoAction instead, because its enabled state changes with the journal and the send lock.
QAction *NetworkConfigurationFlow::addMenuActions(QMenu *menu)
{
    QAction *results = menu->addAction(tr("Network Change Results..."));
    results->setObjectName(QStringLiteral("actionNetwork_change_results"));
    connect(results, &QAction::triggered, this, &NetworkConfigurationFlow::showResults);
    QAction *undo = menu->addAction(tr("Undo Last Network Change"));
    undo->setObjectName(QStringLiteral("actionUndo_network_change"));
    connect(undo, &QAction::triggered, this, &NetworkConfigurationFlow::undoLastChange);
    m_undoAction = undo;
    // Offered while the journal holds a change; the command line may have written one meanwhile.
    connect(menu, &QMenu::aboutToShow, this, &NetworkConfigurationFlow::refreshUndoAction);
    refreshUndoAction();
    return results;
}

// Makes a new journal object for each use. An error text belongs to the object whose call failed,
// so journal() keeps one object for both record() and lastError().
NetworkChangeJournal NetworkConfigurationFlow::journalFile() const
{
    return NetworkChangeJournal(m_seams.journalFolder);
}

void NetworkConfigurationFlow::refreshUndoAction()
{
    // journal() also calls this, possibly before addMenuActions has made the action.
    if (!m_undoAction)
        return;
    const bool offered = journalFile().lastChange().has_value();
    // While a scan runs the send lock holds the action off and restores what is wanted after it.
    m_host.sendLock().setWanted(m_undoAction, offered);
    if (m_host.sendLock().maySend())
        m_undoAction->setEnabled(offered);
}

// Writes the sent devices to the journal as one change and remembers its id for scanFinished. For
// an undo, `undoes` holds the id of the change taken back.
void NetworkConfigurationFlow::journal(const QList<JournalDevice> &devices, const QString &undoes)
{
    // Cleared first, so that the next scan cannot write its outcomes to the entry of an earlier
    // operation when this one sends nothing or cannot be recorded.
    m_journalId.clear();
    if (devices.isEmpty())
        return;
    JournalChange change;
    change.source = QStringLiteral("window");
    change.undoes = undoes;
    change.devices = devices;
    NetworkChangeJournal journal = journalFile();
    if (journal.record(change)) {
        // Set only after the record has succeeded. With an empty id scanFinished still reports to
        // the user but writes no outcomes.
        m_journalId = change.id;
        refreshUndoAction();
    } else {
        m_seams.warning(m_window, tr("Network Change Journal"),
                        journal.lastError() + QLatin1Char('\n') + tr("The change was sent, but it cannot be undone."));
    }
}

// What an undo sends one device of the last change: its settings before it, by the rules of its
// type, or why nothing is sent to it.
struct UndoStep {
    JournalDevice entry;
    // Empty when the MAC was not in the scan. In that case `refusal` is always set, so a step
    // without a refusal can be dereferenced.
    std::optional<Device_t> device;
    ConfigurationRequest request;
    // Empty means that the step is to be sent. The question, the address rows and sendUndo all
    // decide by this.
    QString refusal;
};

// Gives one step for each device of the change, in the journal's order, including those that get
// nothing, so that the question and the results can name them with a reason.
static QList<UndoStep> undoSteps(const JournalChange &change, const QList<Device_t> &scan,
                                 const QList<interfaces_t> &host)
{
    const DeviceMacIndex macs(scan);
    QList<UndoStep> steps;
    for (const JournalDevice &entry : change.devices) {
        UndoStep step {entry, std::nullopt, {}, {}};
        // Devices are found again by MAC, because their address is the very thing the change may
        // have altered.
        const int index = macs.indexOf(entry.mac);
        if (index < 0) {
            step.refusal = NetworkConfigurationFlow::tr("it did not answer the last scan");
            steps.append(step);
            continue;
        }
        const Device_t &device = scan.at(index);
        step.device = device;
        // DHCP is restored only on a type that offers it. If the entry says DHCP but the device
        // found now is not DhcpCapable, it is sent the recorded address as a fixed one.
        const bool dhcp = entry.before.dhcp && configureProfile(device.code) == ConfigureProfile::DhcpCapable;
        const ConfigureEntries entries {entry.before.ip, entry.before.netmask, entry.before.gateway, dhcp};
        step.request = configurationRequest(device, entries);
        const ConfigurationFault fault = checkConfigurationRequest(step.request);
        // Tested before the fault, so a device in recovery mode is refused for that reason even if
        // its recorded values are faulty as well.
        if (configureProfile(device.code) == ConfigureProfile::Recovery) {
            step.refusal = NetworkConfigurationFlow::tr("it is in recovery mode");
        } else if (fault != ConfigurationFault::None) {
            // Picks the text that the reason quotes: the netmask, gateway or MAC for their own
            // faults and the address for every other one.
            const QString value = fault == ConfigurationFault::Netmask ? entries.netmask
                : fault == ConfigurationFault::Gateway                 ? entries.gateway
                : fault == ConfigurationFault::Mac                     ? device.mac
                                                                       : entries.ip;
            step.refusal = configurationFaultReason(fault, value);
        } else if (const AddressCheck check = checkNewAddress(newAddressFor(device, step.request), host, &device);
                   check.refused()) {
            step.refusal = check.refusalText;
        }
        steps.append(step);
    }
    return steps;
}

void NetworkConfigurationFlow::undoLastChange()
{
    const QString title = tr("Undo Last Network Change");
    if (!m_host.sendLock().maySend()) {
        m_seams.critical(m_window, title, m_host.sendLock().refusal());
        return;
    }
    const JournalRead read = journalFile().read();
    // Only the last change can be taken back. It is copied out of the list, and the same copy is
    // used for the question, the sending and the journal.
    const std::optional<JournalChange> last
        = read.changes.isEmpty() ? std::nullopt : std::optional<JournalChange>(read.changes.constLast());
    // Damaged lines are named with every answer, so that nothing is lost without a word.
    const QString damaged = read.problems.isEmpty()
        ? QString()
        : QStringLiteral("\n\n") + tr("The journal has damaged lines, which were skipped:") + QLatin1Char('\n')
            + visibleText(read.problems.mid(0, listedConflicts).join(QLatin1Char('\n')));
    // A change without devices counts as none. The action is refreshed here because the journal
    // may have changed since the menu was opened.
    if (!last || last->devices.isEmpty()) {
        m_seams.information(m_window, title, tr("There is no network change to undo.") + damaged);
        refreshUndoAction();
        return;
    }
    // undoSteps and the row checks below compare addresses with this list, so it is refreshed
    // before either of them.
    m_interfaces.refreshInterfaces();
    const QList<UndoStep> steps = undoSteps(*last, m_host.devices(), m_interfaces.interfaceList);
    QStringList sending;
    QStringList refused;
    for (const UndoStep &step : steps) {
        const QString who = tr("%1 (MAC %2)").arg(visibleText(step.entry.label), visibleText(step.entry.mac));
        if (step.refusal.isEmpty())
            sending.append(tr("%1: %2 back to %3")
                               .arg(who, visibleText(step.device->ip),
                                    step.request.dhcp ? tr("DHCP") : visibleText(step.entry.before.ip)));
        else
            refused.append(tr("%1: %2").arg(who, visibleText(step.refusal)));
    }
    // Keeps the box to a readable height: 13 lines are shown as the first 10 and "... and 3 more."
    const auto listed = [](const QStringList &lines) {
        QStringList shown = lines.mid(0, listedConflicts);
        if (lines.size() > listedConflicts)
            shown.append(tr("... and %1 more.").arg(lines.size() - listedConflicts));
        return shown.join(QLatin1Char('\n'));
    };
    const QString when = last->time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (sending.isEmpty()) {
        m_seams.critical(m_window, title,
                         tr("Nothing was sent: no device of the change of %1 can be given its settings back:\n%2")
                                 .arg(when, listed(refused))
                             + damaged);
        return;
    }
    // The list goes in last. Each arg() call searches the whole text again, so a "%2" inside a
    // device name would be replaced if another call followed.
    QString question = tr("Send the settings before the change of %1 back to %2 device(s)?\n%3")
                           .arg(when)
                           .arg(sending.size())
                           .arg(listed(sending));
    if (!refused.isEmpty())
        question += QStringLiteral("\n\n") + tr("Not sent:") + QLatin1Char('\n') + listed(refused);
    if (m_seams.question(m_window, title, question + damaged) != QMessageBox::Yes)
        return;
    // The questions of the dialog's Apply for the fixed addresses sent back: one out of reach from
    // here, one that another device answers with.
    QList<QStringList> rows;
    // Builds rows in the dialog's cell order, so that the same checks can read them by index.
    // Steps with DHCP are left out, since the server chooses their address.
    for (const UndoStep &step : steps) {
        if (step.refusal.isEmpty() && !step.request.dhcp)
            rows.append({step.device->group, step.device->serialNumber, step.device->mac, step.entry.before.ip,
                         step.entry.before.netmask, step.entry.before.gateway});
    }
    // The order matters: the second question is asked only when the first check passes. No to
    // either one ends the undo before anything is sent or stored.
    if (!rowAddressesWorkOrConfirmed(m_window, rows, m_host.devices())
        || !rowAddressesFreeOrConfirmed(m_window, rows, m_host.devices()))
        return;
    sendUndo(*last, steps, title, when);
}

// Sends the steps that have no refusal and gives every step a result row, so the list also shows
// the devices left out and why. The steps are sent as they were worked out before the questions.
void NetworkConfigurationFlow::sendUndo(const JournalChange &last, const QList<UndoStep> &steps, const QString &title,
                                        const QString &when)
{
    m_host.setUpdateControlsEnabled(false);
    changeNetworkConfiguration sender;
    prepareSender(sender);
    QList<BulkResult> results;
    QList<ExpectedChange> expected;
    QList<JournalDevice> sent;
    m_host.sendLock().setBusy(SendLock::Activity::Configuration, true);
    for (const UndoStep &step : steps) {
        // Starts as NotSent with the step's refusal as the detail. A step that is sent has an
        // empty refusal, and the code below sets its outcome or a new detail.
        BulkResult result {visibleText(step.entry.label),
                           visibleText(step.entry.mac),
                           step.device ? visibleText(step.device->ip) : QString(),
                           visibleText(step.entry.before.ip),
                           BulkOutcome::NotSent,
                           step.refusal};
        if (step.refusal.isEmpty()) {
            const ConfigurationRequest &r = step.request;
            sender.sendConfiguration(m_interfaces.interfaceList, r.mac, r.port, r.ip, r.mask, r.gateway, r.dhcp,
                                     r.destination);
            if (sender.lastOutcome().reached()) {
                result.outcome = BulkOutcome::Sent;
                const QString ip = QHostAddress(r.ip).toString();
                const QString mask = QHostAddress(r.mask).toString();
                const QString gateway = QHostAddress(r.gateway).toString();
                const ExpectedChange change = expectedChangeFor(*step.device, ip, mask, gateway, r.dhcp);
                // A device that already has its old settings is sent them and journalled, but not
                // awaited. Of three devices sent, one of them unchanged, `sent` holds three and
                // `expected` two.
                if (changesSomething(change, *step.device))
                    expected.append(change);
                sent.append(journalDevice(*step.device, ip, mask, gateway, r.dhcp));
            } else {
                result.detail = tr("no selected network interface could broadcast its message");
            }
        }
        results.append(result);
    }
    m_host.sendLock().setBusy(SendLock::Activity::Configuration, false);
    m_changes.start(results, expected);
    m_confirmTitle = title;
    // The undo is journalled as a change of its own that names the one it takes back. If nothing
    // was sent the list is empty and no entry is written.
    journal(sent, last.id);
    // Comes after m_changes.start, because the summary can open the results list, which shows that
    // model.
    showSummary(sent.isEmpty() ? QMessageBox::Critical : QMessageBox::Information, title,
                sent.isEmpty() ? tr("Nothing was sent: no selected network interface could broadcast the messages.")
                               : tr("%1 device(s) were sent their settings before the change of %2. Wait for the "
                                    "configuration to be applied.")
                                     .arg(sent.size())
                                     .arg(when));
    m_host.setUpdateControlsEnabled(true);
    confirmAfterSettling(!expected.isEmpty());
}

// ---- The multi-device dialog -------------------------------------------------------------------

void NetworkConfigurationFlow::openMultiDeviceDialog()
{
    // The scan the dialog shows: CSV records are matched to it, and the addresses of its devices are
    // the ones a new address must not take.
    const QList<Device_t> scan = m_host.devices();
    QList<QStringList> rows;
    rows.reserve(scan.size());
    // Texts of the devices' answers, shown with their control characters escaped; a real MAC or
    // address reads the same either way, so what Apply sends is unchanged.
    for (const Device_t &d : scan) {
        // Other code reads these cells by index, with the MAC at 2, the address at 3, the netmask
        // at 4 and the gateway at 5, so the order must stay.
        rows.append({visibleText(d.group), visibleText(d.serialNumber), visibleText(d.mac), visibleText(d.ip),
                     visibleText(d.netmask), visibleText(d.gateway)});
    }

    // The dialog is shown without blocking, so the handlers below run later and capture their own
    // copy of the scan. It is deleted through signalClose or after a complete Apply.
    auto *dialog = new NewNetwSettings(m_window);
    // Each cell is checked as it is edited, against the scan and the interfaces of this moment.
    dialog->setRowCheck([scan, macs = DeviceMacIndex(scan), host = m_interfaces.interfaceList](const QStringList &row) {
        // value() gives an empty text for a row that is too short, where at() would not be
        // allowed. A MAC that is not found leads to a check without a device.
        const int index = macs.indexOf(row.value(2));
        const RowFault fault = rowFault(row, index < 0 ? nullptr : &scan.at(index), host);
        return NewNetwSettings::CellRefusal {fault.column, fault.reason};
    });
    connect(dialog, &NewNetwSettings::signalApplyChanges, dialog,
            [this, dialog, scan] { applyFromDialog(dialog, scan); });
    connect(dialog, &NewNetwSettings::signalClose, dialog, &QObject::deleteLater);
    connect(dialog, &NewNetwSettings::signalLoadCsv, dialog,
            [this, dialog, scan] { m_files.loadNetworkCsv(dialog, scan); });
    dialog->fillNetworkTable(rows);
    dialog->show();
}

void NetworkConfigurationFlow::applyFromDialog(NewNetwSettings *dialog, const QList<Device_t> &scan)
{
    // The message boxes and the progress calls can let the event loop run, and closing the dialog
    // there deletes it. The pointer then turns null, so it is tested after each such step.
    const QPointer<NewNetwSettings> alive(dialog);
    // Read once: the rows that are checked, sent and matched with their outcomes must be the same
    // ones, whatever happens in the table meanwhile.
    const QList<QStringList> shown = dialog->readNetworkTable();
    if (!rowAddressesWorkOrConfirmed(dialog, shown, scan) || !rowAddressesFreeOrConfirmed(dialog, shown, scan)) {
        if (alive)
            alive->cancelApply();
        return;
    }
    if (!alive)
        return;
    QList<ConfigurationOutcome> outcomes;
    // False only says that the send lock refused and nothing was tried. Rows that failed while
    // sending still give true and are sorted out below by their outcomes.
    const bool taken = applyRows(
        shown,
        [alive](int handled, int total) {
            if (alive)
                alive->setSendProgress(handled, total);
        },
        &outcomes);
    if (!alive)
        return;
    if (!taken) {
        alive->cancelApply();
        return;
    }
    // The rows that were not sent stay, with what was typed in them, for a correction.
    QList<QStringList> notSent;
    QStringList reasons;
    // Holds a text for each row, empty where the row was sent. The loop relies on its indexes
    // matching those of `shown`.
    const QStringList why = rowsNotSentReasons(shown, outcomes);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (!why.at(i).isEmpty()) {
            notSent.append(shown.at(i));
            reasons.append(why.at(i));
        }
    }
    // With every row sent the dialog goes away. If two of five rows failed, it stays open with
    // those two and their reasons.
    if (notSent.isEmpty() || shown.isEmpty())
        alive->deleteLater();
    else
        alive->keepRowsNotSent(notSent, reasons);
}

// Serves the dialog's Apply and the undo; `parent` is the window that the boxes belong to. A
// single refused row stops the whole batch, while rows that are merely out of reach are put into
// one question.
bool NetworkConfigurationFlow::rowAddressesWorkOrConfirmed(QWidget *parent, const QList<QStringList> &rows,
                                                           const QList<Device_t> &scan)
{
    const QString title = tr("Device(s) Network Configuration");
    const RowAddressChecks checks = rowAddressChecks(rows, scan, m_interfaces.interfaceList);
    const auto listed = [](const QStringList &lines) {
        QStringList shown = lines.mid(0, listedConflicts);
        if (lines.size() > listedConflicts)
            shown.append(tr("... and %1 more.").arg(lines.size() - listedConflicts));
        return shown.join(QLatin1Char('\n'));
    };
    if (!checks.refused.isEmpty()) {
        m_seams.critical(parent, title,
                         tr("Nothing was sent. These rows hold settings that no device can work with:\n%1\n\n"
                            "Correct them and press Apply again.")
                             .arg(listed(checks.refused)));
        return false;
    }
    if (checks.unreachable.isEmpty())
        return true;
    const QString text = tr("After this change these devices cannot be reached from here:\n%1\n\nSend the new "
                            "settings anyway?")
                             .arg(listed(checks.unreachable));
    return m_seams.question(parent, title, text) == QMessageBox::Yes;
}

// Asks one question for all conflicts together, so Yes sends the conflicting rows along with the
// others. `scan` decides which addresses count as taken; no new search of the network is made.
bool NetworkConfigurationFlow::rowAddressesFreeOrConfirmed(QWidget *parent, const QList<QStringList> &rows,
                                                           const QList<Device_t> &scan)
{
    QStringList conflicts;
    for (const RowAddressConflict &conflict : rowAddressConflicts(rows, scan))
        conflicts.append(conflict.line);
    if (conflicts.isEmpty())
        return true;
    QStringList lines = conflicts.mid(0, listedConflicts);
    if (conflicts.size() > listedConflicts)
        lines.append(tr("... and %1 more.").arg(conflicts.size() - listedConflicts));
    const QString text = tr("These new addresses are already in use:\n%1\n\nTwo devices with one address cannot both "
                            "be reached. Send the new settings anyway?")
                             .arg(lines.join(QLatin1Char('\n')));
    return m_seams.question(parent, tr("Device(s) Network Configuration"), text) == QMessageBox::Yes;
}

// Sends the rows and starts their confirmation. It does not check the addresses, so the caller has
// to do that first. `progress` may be empty and `rowOutcomes` null.
bool NetworkConfigurationFlow::applyRows(const QList<QStringList> &rows,
                                         const std::function<void(int handled, int total)> &progress,
                                         QList<ConfigurationOutcome> *rowOutcomes)
{
    const QString title = tr("Upload csv-file");
    // The dialog stays open while a scan runs; what it would send now would be confirmed against
    // the answers of a scan that began before the change.
    if (!m_host.sendLock().maySend()) {
        m_seams.critical(m_window, title, m_host.sendLock().refusal());
        return false;
    }
    m_host.setUpdateControlsEnabled(false);
    changeNetworkConfiguration sender;
    prepareSender(sender);
    if (progress)
        sender.setRowProgress(progress);
    m_host.sendLock().setBusy(SendLock::Activity::Configuration, true);
    sender.sendConfigurationRows(m_interfaces.interfaceList, rows);
    m_host.sendLock().setBusy(SendLock::Activity::Configuration, false);

    const QList<ConfigurationOutcome> outcomes = sender.rowOutcomes();
    // Handed over before the summary is shown, so the caller can mark its rows whatever is done in
    // that box.
    if (rowOutcomes)
        *rowOutcomes = outcomes;
    // Every row that reached its device and changes its settings is confirmed by the rescan.
    const QList<Device_t> &scan = m_host.devices();
    // Rows without an expected change still get a result row below, but the scan is not asked to
    // confirm them.
    const QList<ExpectedChange> expected = expectedRowChanges(rows, outcomes, scan);
    m_changes.start(rowResults(rows, outcomes, expected, scan), expected);
    journal(journalRowDevices(rows, outcomes, scan));
    m_confirmTitle = tr("Device(s) Network Configuration");

    const ConfigurationReport report = rowsReport(rows, outcomes);
    showSummary(report.success ? QMessageBox::Information : QMessageBox::Critical, title, report.text);
    m_host.setUpdateControlsEnabled(true);
    confirmAfterSettling(!expected.isEmpty());
    return true;
}

// Starts a scan in every case, so that the table is filled again. Only a change that must be
// confirmed is given time first: with the default settleMs of 2000 the scan starts two seconds
// later, otherwise at once.
void NetworkConfigurationFlow::confirmAfterSettling(bool confirm)
{
    // Also takes back a confirmation still due from an earlier operation when this one has nothing
    // to confirm.
    m_confirmDue = confirm;
    // A device that takes new settings needs a moment before it answers from its new address.
    if (!confirm || m_seams.settleMs <= 0) {
        m_host.startScan();
        return;
    }
    // The timer is tied to this object, so a flow deleted during the wait does not start a scan.
    QTimer::singleShot(m_seams.settleMs, this, [this] { m_host.startScan(); });
}

void NetworkConfigurationFlow::showSummary(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // Only this seam may still be empty here. The others are called without a test, and calling an
    // empty std::function throws, so they must be filled beforehand.
    const bool open = m_seams.resultsBox ? m_seams.resultsBox(m_window, icon, title, text)
                                         : resultsMessageBox(m_window, icon, title, text);
    if (open)
        showResults();
}

void NetworkConfigurationFlow::showResults()
{
    // The view shows the model of m_changes itself, not a copy, so m_changes has to stay alive as
    // long as the view does.
    auto *view = new BulkResultsView(m_changes.model(), tr("Network Change Results"), m_window);
    view->setFileDialog(m_seams.saveFileName, m_seams.critical, m_seams.homeFolder);
    const QList<BulkResult> &results = m_changes.model().results();
    int good = 0;
    // Counted when the list is opened, by the outcomes that bulkOutcomeGood accepts. With three
    // good ones among five rows the line reads "3 of 5 devices".
    for (const BulkResult &result : results)
        good += bulkOutcomeGood(result.outcome) ? 1 : 0;
    view->setSummary(results.isEmpty() ? tr("No network change was sent since the program started.")
                                       : tr("%1 of %2 devices have their new settings.").arg(good).arg(results.size()));
    view->show();
}

// ---- After the scan ----------------------------------------------------------------------------

void NetworkConfigurationFlow::scanFinished(const QList<Device_t> &devices)
{
    // Scans with no change waiting end here, so an ordinary scan shows no summary.
    if (m_changes.pending().isEmpty())
        return;
    const QList<ChangeResult> results = m_changes.confirm(devices);
    if (!m_journalId.isEmpty())
        journalFile().recordOutcomes(m_journalId, results);
    // The changes of the last operation, and those of earlier ones that took effect only now.
    QSet<QString> current;
    // The MACs are normalised on both sides, because a row may spell the same MAC differently from
    // the pending change.
    for (const BulkResult &row : m_changes.model().results())
        current.insert(normalizedMac(row.mac));
    QList<ChangeResult> latest;
    QList<ChangeResult> earlier;
    // A change of an earlier operation that has still not taken effect goes into neither list, so
    // the user is not told of the same failure after every scan.
    for (const ChangeResult &result : results) {
        if (current.contains(normalizedMac(result.change.mac)))
            latest.append(result);
        else if (result.outcome == ChangeOutcome::Applied)
            earlier.append(result);
    }
    const QString earlierText = earlier.isEmpty() ? QString()
                                                  : tr("Changes sent before an earlier scan have now taken effect:")
            + QLatin1Char('\n') + visibleText(changeSummary(earlier));
    // The exchange clears the flag, so the full report, failures included, comes once for each
    // operation. Scans after that go on to the part below, which tells only of changes that were
    // applied.
    if (std::exchange(m_confirmDue, false) && !latest.isEmpty()) {
        const ConfigurationReport report = confirmationReport(latest);
        showSummary(report.success ? QMessageBox::Information : QMessageBox::Warning, m_confirmTitle,
                    earlierText.isEmpty() ? report.text : report.text + QStringLiteral("\n\n") + earlierText);
        return;
    }
    // A later scan: only what has taken effect since is news.
    for (const ChangeResult &result : std::as_const(latest)) {
        // Added to the earlier ones, so that a device which was slow to take its settings is
        // reported in the same summary as they are.
        if (result.outcome == ChangeOutcome::Applied)
            earlier.append(result);
    }
    if (!earlier.isEmpty())
        showSummary(QMessageBox::Information, m_confirmTitle,
                    tr("Changes sent before an earlier scan have now taken effect:") + QLatin1Char('\n')
                        + visibleText(changeSummary(earlier)));
}
