#pragma once

// The journal of the network changes sent, so that the last one can be undone. One file in the
// user's data folder, readable by its owner only, that grows by one JSON line per record: a
// "change" line when settings leave for one or more devices (time, where from, and per device its
// MAC, the settings it had and those it was sent), an "outcome" line when the scan that follows has
// told which of them took effect. Reading puts the outcomes onto their changes. A damaged line is
// skipped and named; the lines around it stay. The file keeps the last `maxJournalledChanges`
// changes: an append past that (or past `maxNetworkJournalBytes`) rewrites it without the oldest.
// Writers take a lock file beside it, so that the window and the command line can both write.

#include "model/Device.h"
#include "netconfig/ChangeConfirmation.h"
#include "netconfig/ChangeNetworkConfiguration.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

inline constexpr int maxJournalledChanges = 100;
inline constexpr qint64 maxNetworkJournalBytes = 4 * 1024 * 1024;
inline constexpr int maxJournalledDevices = 10000;

struct NetworkSettings_t {
    QString ip;
    QString netmask;
    QString gateway;
    bool dhcp = false;

    friend bool operator==(const NetworkSettings_t &, const NetworkSettings_t &) = default;
};

enum class JournalOutcome {
    Sent, // no scan has told yet
    Applied, // "took effect"
    Different, // "not taken": the device answered with other settings
    Missing, // "not confirmed": it did not answer
};

struct JournalDevice {
    QString mac;
    QString label; // module id or serial number
    NetworkSettings_t before;
    NetworkSettings_t sent;
    JournalOutcome outcome = JournalOutcome::Sent;

    friend bool operator==(const JournalDevice &, const JournalDevice &) = default;
};

struct JournalChange {
    QString id;
    QDateTime time; // UTC
    QString source; // "window" or "command line"
    QString undoes; // the id of the change this one undid, or empty
    QList<JournalDevice> devices;

    friend bool operator==(const JournalChange &, const JournalChange &) = default;
};

// The text of an outcome as the journal and its reader write it.
QString journalOutcomeText(JournalOutcome outcome);

// A device's entry for a change: its settings from the scan, and those it is sent.
JournalDevice journalDevice(const Device_t &before, const QString &ip, const QString &netmask, const QString &gateway,
                            bool dhcp);

// The entries of the rows of a multi-device change (group, serial number, MAC, IP, mask, gateway;
// DHCP off) that reached their device; a device not in `scan` has no earlier settings.
QList<JournalDevice> journalRowDevices(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes,
                                       const QList<Device_t> &scan);

struct JournalRead {
    QList<JournalChange> changes; // oldest first
    QStringList problems; // one line per line that was skipped
};
JournalRead parseNetworkJournal(const QByteArray &text);
QByteArray journalChangeLine(const JournalChange &change);
QByteArray journalOutcomeLine(const QString &id, const QList<ChangeResult> &results);

class NetworkChangeJournal
{
public:
    // The journal in `folder`; empty: the user's data folder.
    explicit NetworkChangeJournal(const QString &folder = QString());

    static QString defaultFolder();
    QString path() const { return m_path; }

    // What the file holds; a file that is missing holds nothing and is no problem.
    JournalRead read() const;
    // The change that an undo would send back: the last one journalled.
    std::optional<JournalChange> lastChange() const;

    // Appends `change` (given an id and a time when it has none); false, with lastError, when it
    // could not be written. Returns the id through `change`.
    bool record(JournalChange &change);
    // The confirming scan's word on the devices of change `id`.
    bool recordOutcomes(const QString &id, const QList<ChangeResult> &results);
    QString lastError() const { return m_lastError; }

private:
    bool append(const QByteArray &line, bool isChange);

    QString m_folder;
    QString m_path;
    QString m_lastError;
};
