#pragma once

// What the window tells the user after network settings were sent: the box of a configure-page
// save and the box after the multi-device dialog's Apply. A device for which nothing left the
// host is named with the reason; a success text is shown only when every device was sent its
// message. After the scan that follows, the box that says which changes took effect.

#include "netconfig/ChangeConfirmation.h"
#include "netconfig/ChangeNetworkConfiguration.h"
#include "netconfig/ConfigurationRules.h"

#include <QList>
#include <QString>
#include <QStringList>

struct ConfigurationReport {
    bool success = false; // information box; otherwise a critical box
    QString text;
};

// After a save of the configure page for `device` with what the table held.
ConfigurationReport saveReport(const Device_t &device, const ConfigureEntries &entries,
                               const ConfigurationOutcome &outcome);

// "Nothing was sent to NAME (MAC m): REASON." for `device`.
QString notSentText(const Device_t &device, const QString &reason);
// "NAME (MAC m)" for the device of a row of the multi-device dialog.
QString rowDeviceLabel(const QStringList &row);

// Why each row was not sent, or empty for a row that reached its device.
QStringList rowsNotSentReasons(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes);

// After Apply: the rows as sent and the outcome of each row that was reached.
ConfigurationReport rowsReport(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes);

// After the rescan: success only when every change took effect. The changes that did not come
// first; long lists are cut, with a count of the rest.
ConfigurationReport confirmationReport(const QList<ChangeResult> &results);
