/*
 * Builds the scan a command asks for: the constructor loads the stored settings into the scan
 * engine, `prepare` lays the command-line options over them and fills the interface list, and
 * `scan` runs with both. The options have to be registered with `addTo` before the parser runs,
 * and `prepare` has to come before `scan`, which otherwise works on an empty interface list. A bad
 * option comes back as text for the caller to report.
 */
#include "cli/ScanSession.h"

#include "cli/CommandLine.h"
#include "cli/CommandSupport.h"
#include "settings/SettingsStore.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QSet>
#include <QTextStream>

#include <algorithm>

namespace cli {

namespace {

void applyStoredSettings(Client &client, const QSettings &settings)
{
    client.setScanTime(readScanTime(settings));
    client.setSendUnicast(readSendUnicast(settings));
    client.setStartIp(readStartIp(settings));
    client.setEndIp(readEndIp(settings));
    client.setNThreads(readNThreads(settings));
    client.setWaitWritten(readWaitWritten(settings));
    client.setWaitRead(readWaitRead(settings));
    client.setWaitConnected(readWaitConnected(settings));
}

std::optional<std::pair<QHostAddress, QHostAddress>> parseRange(const QString &text)
{
    const QStringList ends = text.split(QLatin1Char('-'));
    if (ends.size() != 2)
        return std::nullopt;
    const QHostAddress start(ends.at(0).trimmed());
    const QHostAddress end(ends.at(1).trimmed());
    // A text that is no address leaves a QHostAddress without a protocol, so this one test turns
    // away both garbage and IPv6.
    if (start.protocol() != QAbstractSocket::IPv4Protocol || end.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return std::pair {start, end};
}

// The window's interface list with only the entries of the interfaces in `wanted` selected. The
// window leaves 127.0.0.1 out, as a scan there reaches no instrument; an interface named here
// keeps it, so that a scan on the loopback interface reaches what answers on this host (the
// simulator of a test bench).
QList<interfaces_t> namedInterfaceList(const QList<SystemAddressEntry> &system, const QStringList &wanted)
{
    static const QHostAddress localHost(QHostAddress::LocalHost);
    QList<interfaces_t> list;
    for (const SystemAddressEntry &entry : system) {
        const bool named = wanted.contains(entry.interfaceName);
        // Each entry is passed alone, so that an empty result says that this very entry was left
        // out and the next line can bring it back.
        QList<interfaces_t> records = buildInterfaceList({entry}, {});
        if (records.isEmpty() && named && entry.ip.isEqual(localHost, QHostAddress::StrictConversion))
            records.append({entry.interfaceName, localHost.toString(),
                            QHostAddress(entry.netmask.toIPv4Address()).toString(), true});
        for (interfaces_t &record : records) {
            // Interfaces not named stay in the list, only unselected.
            record.selected = named;
            list.append(record);
        }
    }
    return list;
}

} // namespace

ScanCommandOptions::ScanCommandOptions(bool withUnicast)
    : withUnicast(withUnicast),
      interfaceOption(QStringLiteral("interface"), tr("Scan on this interface only; repeat for several."), tr("NAME")),
      scanTimeOption(QStringLiteral("scan-time"),
                     tr("Wait this long for answers, 1 to %1 ms.").arg(settingsRanges::scanTimeMax), tr("MS")),
      unicastOption(QStringLiteral("unicast"),
                    tr("Also query every address from START to END (IPv4, at most %1).").arg(maxUnicastAddresses),
                    tr("START-END"))
{
}

// The unicast option is registered only for commands that have it; `prepareUnicast` checks the
// same flag before it asks the parser.
void ScanCommandOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({interfaceOption, scanTimeOption});
    if (withUnicast)
        parser.addOption(unicastOption);
}

ScanSession::ScanSession(const CliEnvironment &environment) : m_environment(environment)
{
    initSettings(m_settings, environment.settingsFile);
    // Needs `m_settings` filled by the line before, and has to run before `prepare` so that the
    // options win over the stored values.
    applyStoredSettings(client, *m_settings);
}

std::optional<QString> ScanSession::prepare(const QCommandLineParser &parser, const ScanCommandOptions &options)
{
    if (parser.isSet(options.scanTimeOption)) {
        bool ok = false;
        const int ms = parser.value(options.scanTimeOption).toInt(&ok);
        if (!ok || ms < 1 || ms > settingsRanges::scanTimeMax)
            return tr("the scan time must be a whole number of milliseconds from 1 to %1.")
                .arg(settingsRanges::scanTimeMax);
        client.setScanTime(ms);
    }
    // The first problem ends the preparation, but values already set stay in the client: a good
    // scan time is in place even when the interface is then refused.
    if (std::optional<QString> problem = prepareInterfaces(parser, options))
        return problem;
    return prepareUnicast(parser, options);
}

std::optional<QString> ScanSession::prepareInterfaces(const QCommandLineParser &parser,
                                                      const ScanCommandOptions &options)
{
    const QList<SystemAddressEntry> system
        = m_environment.systemSource ? m_environment.systemSource() : systemAddressEntries();
    const QStringList wanted = parser.values(options.interfaceOption);
    if (wanted.isEmpty()) {
        interfaces = buildInterfaceList(system, {});
        return std::nullopt;
    }
    interfaces = namedInterfaceList(system, wanted);
    QSet<QString> known;
    for (const SystemAddressEntry &entry : system) {
        // An IPv6 address converts to 0, so an interface that has nothing else does not count as
        // known.
        if (entry.ip.toIPv4Address() != 0)
            known.insert(entry.interfaceName);
    }
    for (const QString &name : wanted) {
        if (!known.contains(name)) {
            QStringList names(known.cbegin(), known.cend());
            // A QSet has no fixed order; sorting keeps the message the same from run to run.
            std::sort(names.begin(), names.end());
            return tr("no interface '%1' with an IPv4 address; there are: %2.")
                .arg(name, names.isEmpty() ? tr("none") : names.join(QLatin1String(", ")));
        }
    }
    return std::nullopt;
}

std::optional<QString> ScanSession::prepareUnicast(const QCommandLineParser &parser, const ScanCommandOptions &options)
{
    // Without the option, the unicast switch and range from the stored settings stay in force.
    if (!options.withUnicast || !parser.isSet(options.unicastOption))
        return std::nullopt;
    const QString text = parser.value(options.unicastOption);
    const auto range = parseRange(text);
    if (!range)
        return tr("'%1' is not a range of two IPv4 addresses such as 192.168.0.1-192.168.0.254.").arg(text);
    const std::uint64_t count = unicastAddressCount(range->first, range->second);
    // Tested before `count` is used, so that a reversed range is reported as reversed and not by
    // its size. Equal ends pass.
    if (range->first.toIPv4Address() > range->second.toIPv4Address())
        return tr("the range %1 ends before it starts.").arg(text);
    if (count > maxUnicastAddresses)
        return tr("the range %1 holds %2 addresses, more than the %3 one scan may query.")
            .arg(text)
            .arg(count)
            .arg(maxUnicastAddresses);
    client.setSendUnicast(true);
    client.setStartIp(range->first);
    client.setEndIp(range->second);
    return std::nullopt;
}

QList<Device_t> ScanSession::scan(QTextStream &err)
{
    // The lambda holds `err` by reference, so the connection is cut before this call returns; a
    // later notice would otherwise write to a stream that may be gone.
    const QMetaObject::Connection notices
        = QObject::connect(&client, &Client::signalScanNotice, &client,
                           [&err](const QString &message) { err << tr("warning: ") << message << '\n'; });
    QList<Device_t> devices = m_environment.scan ? m_environment.scan(client, interfaces) : client.scan(interfaces);
    // `devices` is a list of its own, so emptying the client leaves the result intact.
    client.clearDevices();
    QObject::disconnect(notices);
    return devices;
}

} // namespace cli
