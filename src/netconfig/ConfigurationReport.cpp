#include "netconfig/ConfigurationReport.h"

#include "model/VisibleText.h"

#include <QCoreApplication>

namespace {

// A report lists this many devices that were not sent, and counts the rest.
constexpr int listedRows = 10;

QString tr(const char *text, int n = -1)
{
    return QCoreApplication::translate("MainWindow", text, nullptr, n);
}

// "BL-4 (MAC 02:51:0A:3D:01:0B)", or the MAC alone. Names come from the network and rows from a
// file: their control characters are shown, not obeyed.
QString deviceLabel(const QString &name, const QString &mac)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return tr("the device with MAC %1").arg(visibleText(mac));
    return tr("%1 (MAC %2)").arg(visibleText(trimmed), visibleText(mac));
}

// Why nothing left for a device; `values` are its MAC, IP, mask and gateway texts.
QString notSentReason(const ConfigurationOutcome &outcome, const QStringList &values, const QString &noRoute)
{
    switch (outcome.fault) {
    case ConfigurationFault::Mac:
        return configurationFaultReason(outcome.fault, visibleText(values.value(0)));
    case ConfigurationFault::Ip:
        return configurationFaultReason(outcome.fault, visibleText(values.value(1)));
    case ConfigurationFault::Netmask:
        return configurationFaultReason(outcome.fault, visibleText(values.value(2)));
    case ConfigurationFault::Gateway:
        return configurationFaultReason(outcome.fault, visibleText(values.value(3)));
    case ConfigurationFault::Port:
    case ConfigurationFault::IncompleteRow:
        return configurationFaultReason(outcome.fault, QString());
    case ConfigurationFault::None:
        break;
    }
    return noRoute;
}

} // namespace

ConfigurationReport saveReport(const Device_t &device, const ConfigureEntries &entries,
                               const ConfigurationOutcome &outcome)
{
    if (outcome.reached()) {
        return {true,
                appliesAfterReboot(device.code) ? tr("IP changed! reboot device to apply.")
                                                : tr("Wait for the configuration to be applied")};
    }
    const QString name = deviceLabel(device.moduleId.isEmpty() ? device.group : device.moduleId, device.mac);
    const QString noRoute = tr("the message to its address \"%1\" could not be sent and no selected network "
                               "interface could broadcast it")
                                .arg(visibleText(device.ip));
    const QString reason = notSentReason(outcome, {device.mac, entries.ip, entries.netmask, entries.gateway}, noRoute);
    return {false, tr("Nothing was sent to %1: %2.").arg(name, reason)};
}

QString notSentText(const Device_t &device, const QString &reason)
{
    const QString name = deviceLabel(device.moduleId.isEmpty() ? device.group : device.moduleId, device.mac);
    return tr("Nothing was sent to %1: %2.").arg(name, reason);
}

QString rowDeviceLabel(const QStringList &row)
{
    return deviceLabel(QStringList(row.mid(0, 2)).join(QLatin1Char(' ')), row.value(2));
}

QStringList rowsNotSentReasons(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes)
{
    QStringList reasons;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i >= outcomes.size())
            reasons.append(tr("it follows a row that does not hold all six columns"));
        else if (!outcomes.at(i).reached())
            reasons.append(notSentReason(outcomes.at(i), rows.at(i).mid(2, 4),
                                         tr("no selected network interface could broadcast its message")));
        else
            reasons.append(QString());
    }
    return reasons;
}

ConfigurationReport rowsReport(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes)
{
    if (rows.isEmpty())
        return {false, tr("Nothing was sent: the table holds no devices.")};

    const QStringList reasons = rowsNotSentReasons(rows, outcomes);
    QStringList notSent;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!reasons.at(i).isEmpty())
            notSent.append(tr("%1: %2").arg(rowDeviceLabel(rows.at(i)), reasons.at(i)));
    }
    if (notSent.isEmpty())
        return {true, tr("upload completed!")};

    QStringList lines = notSent.mid(0, listedRows);
    if (notSent.size() > listedRows)
        lines.append(tr("... and %n more.", int(notSent.size() - listedRows)));
    const qsizetype sent = rows.size() - notSent.size();
    const QString headline = sent == 0
        ? tr("None of the %1 devices was sent its new settings. Not sent:").arg(rows.size())
        : tr("%1 of %2 devices were sent their new settings; %3 were not. Not sent:")
              .arg(sent)
              .arg(rows.size())
              .arg(notSent.size());
    return {false, headline + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))};
}

ConfigurationReport confirmationReport(const QList<ChangeResult> &results)
{
    QStringList applied;
    QStringList failed;
    for (const ChangeResult &result : results) {
        // Labels and addresses come from the network: one line each, escaped.
        const QString line = visibleText(changeSummary({result}));
        (result.outcome == ChangeOutcome::Applied ? applied : failed).append(line);
    }
    const auto listed = [](const QStringList &lines) {
        QStringList shown = lines.mid(0, listedRows);
        if (lines.size() > listedRows)
            shown.append(tr("... and %n more.", int(lines.size() - listedRows)));
        return shown.join(QLatin1Char('\n'));
    };
    if (failed.isEmpty()) {
        const QString headline = results.size() == 1
            ? tr("The scan after the change confirms it:")
            : tr("The scan after the change confirms all %1 changes:").arg(results.size());
        return {true, headline + QLatin1Char('\n') + listed(applied)};
    }
    QString text
        = (results.size() == 1 ? tr("The change did not take effect:")
                               : tr("%1 of %2 changes did not take effect:").arg(failed.size()).arg(results.size()))
        + QLatin1Char('\n') + listed(failed);
    if (!applied.isEmpty())
        text += QStringLiteral("\n\n") + tr("Took effect:") + QLatin1Char('\n') + listed(applied);
    text += QStringLiteral("\n\n")
        + tr("A device may need a moment or a restart to take new settings: scan again to check.");
    return {false, text};
}
