/*
 * Keeps sent network changes as lines of JSON and turns such lines back into change records.
 * Writing runs from record() or recordOutcomes() through a line builder to append(), which checks
 * the limits and either adds the line or rewrites the file. Reading runs from read() through
 * parseNetworkJournal(), which hands each line to changeFrom() or applyOutcomes(). Both directions
 * share the key names and the outcome texts, so they must be changed together. An outcome is put
 * only on a change that stands earlier in the text, so record() has to come before
 * recordOutcomes(), which takes the id that record() filled in.
 */
#include "netconfig/NetworkChangeJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace {

// The context string is part of the lookup key: translations filed under another context are not
// found, and the source text is shown.
QString tr(const char *text)
{
    return QCoreApplication::translate("NetworkChangeJournal", text);
}

const QString fileName = QStringLiteral("network-changes.jsonl");
// The longest append() waits for another writer, 5 seconds; a caller on the window's thread is
// blocked for that time.
constexpr int lockWaitMs = 5000;
// A line longer than this is not one the program wrote.
constexpr qsizetype maxLineBytes = 2 * 1024 * 1024;

// The line builders index this table with int(outcome), so its order must be that of
// JournalOutcome: Different is 2 and must find "not taken" at index 2. The texts are also the file
// format, written untranslated; rewording one makes the lines already on disk unreadable, as
// outcomeFromText() compares exactly.
const struct {
    JournalOutcome outcome;
    const char *text;
} outcomeTexts[] = {
    {JournalOutcome::Sent, "sent"},
    {JournalOutcome::Applied, "took effect"},
    {JournalOutcome::Different, "not taken"},
    {JournalOutcome::Missing, "not confirmed"},
};

// Searches the table for an exact, case-sensitive match. An unknown text gives nullopt rather than
// a default, so that the caller rejects the record instead of inventing a result.
std::optional<JournalOutcome> outcomeFromText(const QString &text)
{
    for (const auto &entry : outcomeTexts) {
        if (text == QLatin1String(entry.text))
            return entry.outcome;
    }
    return std::nullopt;
}

// Maps a scan's verdict to the journal's values. JournalOutcome::Sent is never returned, since a
// device that did not answer is Missing once a scan has looked.
JournalOutcome outcomeOf(ChangeOutcome outcome)
{
    switch (outcome) {
    case ChangeOutcome::Applied:
        return JournalOutcome::Applied;
    case ChangeOutcome::Different:
        return JournalOutcome::Different;
    case ChangeOutcome::Missing:
        break;
    }
    return JournalOutcome::Missing;
}

QJsonObject settingsObject(const NetworkSettings_t &settings)
{
    return QJsonObject {{QStringLiteral("ip"), settings.ip},
                        {QStringLiteral("mask"), settings.netmask},
                        {QStringLiteral("gateway"), settings.gateway},
                        {QStringLiteral("dhcp"), settings.dhcp}};
}

// The strict counterpart of settingsObject(): all four keys must be there with the right type, or
// the whole object is refused. Empty strings pass, which lets a device whose earlier settings are
// unknown be read back.
std::optional<NetworkSettings_t> settingsFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    for (const char *key : {"ip", "mask", "gateway"}) {
        if (!object.value(QLatin1String(key)).isString())
            return std::nullopt;
    }
    if (!object.value(QLatin1String("dhcp")).isBool())
        return std::nullopt;
    return NetworkSettings_t {
        object.value(QLatin1String("ip")).toString(), object.value(QLatin1String("mask")).toString(),
        object.value(QLatin1String("gateway")).toString(), object.value(QLatin1String("dhcp")).toBool()};
}

// The change of a "change" line, or why it is none.
std::optional<JournalChange> changeFrom(const QJsonObject &object, QString &problem)
{
    JournalChange change;
    change.id = object.value(QLatin1String("id")).toString();
    change.time = QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    change.source = object.value(QLatin1String("source")).toString();
    change.undoes = object.value(QLatin1String("undoes")).toString();
    const QJsonValue devices = object.value(QLatin1String("devices"));
    // fromString() gives an invalid time for text it cannot parse, so a missing and a malformed
    // time are both refused here.
    if (change.id.isEmpty() || !change.time.isValid() || !devices.isArray()) {
        problem = tr("a change without id, time or devices");
        return std::nullopt;
    }
    const QJsonArray list = devices.toArray();
    // The upper bound is inclusive: 10000 devices are accepted, 10001 are not. An empty list is
    // refused because such a change has nothing to undo.
    if (list.isEmpty() || list.size() > maxJournalledDevices) {
        problem = tr("a change with %1 devices").arg(list.size());
        return std::nullopt;
    }
    for (const auto &value : list) {
        const QJsonObject entry = value.toObject();
        JournalDevice device;
        device.mac = entry.value(QLatin1String("mac")).toString();
        device.label = entry.value(QLatin1String("label")).toString();
        const std::optional<NetworkSettings_t> before = settingsFrom(entry.value(QLatin1String("old")));
        const std::optional<NetworkSettings_t> sent = settingsFrom(entry.value(QLatin1String("new")));
        // The default applies when the key is absent or no string, so an entry without an outcome
        // counts as not yet told. A string that is not in the table still fails below.
        const std::optional<JournalOutcome> outcome
            = outcomeFromText(entry.value(QLatin1String("outcome")).toString(QStringLiteral("sent")));
        // One bad device drops the whole change, not just its own entry, so a change is never
        // returned with part of its devices.
        if (device.mac.isEmpty() || !before || !sent || !outcome) {
            problem = tr("a device without MAC, old or new settings, or with an unknown outcome");
            return std::nullopt;
        }
        device.before = *before;
        device.sent = *sent;
        device.outcome = *outcome;
        change.devices.append(device);
    }
    return change;
}

// Puts the outcomes of an "outcome" line onto the change it names; false when it names none.
bool applyOutcomes(QList<JournalChange> &changes, const QJsonObject &object, QString &problem)
{
    const QString id = object.value(QLatin1String("id")).toString();
    const QJsonValue results = object.value(QLatin1String("results"));
    if (id.isEmpty() || !results.isArray()) {
        problem = tr("an outcome without id or results");
        return false;
    }
    JournalChange *change = nullptr;
    // Searches from the newest change backwards, since an outcome usually belongs to a recent one.
    // The pointer stays valid because the list is not altered while it is in use.
    for (auto it = changes.rbegin(); it != changes.rend() && !change; ++it) {
        if (it->id == id)
            change = &*it;
    }
    if (!change) {
        // The change may have been dropped as one of the oldest: nothing to put it on.
        return true;
    }
    const QJsonArray list = results.toArray();
    for (const auto &value : list) {
        const QJsonObject entry = value.toObject();
        const QString mac = macKey(entry.value(QLatin1String("mac")).toString());
        const std::optional<JournalOutcome> outcome = outcomeFromText(entry.value(QLatin1String("outcome")).toString());
        if (mac.isEmpty() || !outcome) {
            problem = tr("an outcome without MAC or with an unknown outcome");
            return false;
        }
        // Both sides go through macKey(), so the comparison does not depend on the raw spelling.
        // Every device with this MAC gets the outcome, and a later outcome line overwrites an
        // earlier one: "not confirmed" followed by "took effect" ends as Applied.
        for (JournalDevice &device : change->devices) {
            if (macKey(device.mac) == mac)
                device.outcome = *outcome;
        }
    }
    return true;
}

// Replaces the permissions with read and write for the owner. A folder also needs the execute
// right, without which its owner could not reach the files inside.
void restrictToOwner(const QString &path, bool folder)
{
    QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    if (folder)
        owner |= QFile::ExeOwner;
    QFile::setPermissions(path, owner);
}

} // namespace

// The translated form, for display. The journal lines take their text straight from the table, so
// that a file does not depend on the language it was written under.
QString journalOutcomeText(JournalOutcome outcome)
{
    for (const auto &entry : outcomeTexts) {
        if (entry.outcome == outcome)
            return tr(entry.text);
    }
    return QString();
}

JournalDevice journalDevice(const Device_t &before, const QString &ip, const QString &netmask, const QString &gateway,
                            bool dhcp)
{
    JournalDevice device;
    device.mac = before.mac;
    device.label = before.moduleId.isEmpty() ? before.serialNumber : before.moduleId;
    // Any DHCP state other than On is stored as off, because the journal holds only a bool.
    device.before = {before.ip, before.netmask, before.gateway, before.dhcpState() == DhcpState::On};
    device.sent = {ip, netmask, gateway, dhcp};
    return device;
}

// Pairs rows and outcomes by index and stops at the shorter list. Rows with fewer than six texts
// and rows that did not reach their device are left out, so the result can be shorter than the
// input and its indexes do not match the rows.
QList<JournalDevice> journalRowDevices(const QList<QStringList> &rows, const QList<ConfigurationOutcome> &outcomes,
                                       const QList<Device_t> &scan)
{
    // Brings an address into the dotted form of QHostAddress, so that equal addresses compare
    // equal as text. A text that is no address is kept, only trimmed.
    const auto address = [](const QString &text) {
        const std::optional<std::uint32_t> value = ipv4FromText(text);
        return value ? QHostAddress(*value).toString() : text.trimmed();
    };
    QList<JournalDevice> devices;
    for (qsizetype i = 0; i < qMin(rows.size(), outcomes.size()); ++i) {
        const QStringList &row = rows.at(i);
        if (row.size() < 6 || !outcomes.at(i).reached())
            continue;
        const QString key = macKey(row.at(2));
        const auto known = std::find_if(scan.cbegin(), scan.cend(),
                                        [&key](const Device_t &device) { return macKey(device.mac) == key; });
        Device_t before;
        if (known != scan.cend()) {
            before = *known;
        } else {
            // Without a scan record the settings before stay as a default Device_t has them, and
            // the group and serial number joined become the label: "A" and "17" give "A 17".
            before.mac = row.at(2);
            before.serialNumber = QStringList(row.mid(0, 2)).join(QLatin1Char(' ')).trimmed();
        }
        devices.append(journalDevice(before, address(row.at(3)), address(row.at(4)), address(row.at(5)), false));
    }
    return devices;
}

// Builds one record as one line: compact JSON has no line breaks of its own and escapes those
// inside strings, so the final newline is the only one. append() also uses this for kept changes,
// which is how outcomes already read are saved within their change.
QByteArray journalChangeLine(const JournalChange &change)
{
    QJsonArray devices;
    for (const JournalDevice &device : change.devices) {
        devices.append(
            QJsonObject {{QStringLiteral("mac"), device.mac},
                         {QStringLiteral("label"), device.label},
                         {QStringLiteral("old"), settingsObject(device.before)},
                         {QStringLiteral("new"), settingsObject(device.sent)},
                         {QStringLiteral("outcome"), QLatin1String(outcomeTexts[int(device.outcome)].text)}});
    }
    QJsonObject object {{QStringLiteral("kind"), QStringLiteral("change")},
                        {QStringLiteral("id"), change.id},
                        {QStringLiteral("time"), change.time.toUTC().toString(Qt::ISODateWithMs)},
                        {QStringLiteral("source"), change.source},
                        {QStringLiteral("devices"), devices}};
    // The key is written only when it has a value; changeFrom() reads a missing key as the empty
    // string, so nothing is lost.
    if (!change.undoes.isEmpty())
        object.insert(QStringLiteral("undoes"), change.undoes);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The results are not checked against the change here; entries for a MAC that the change does not
// hold have no effect when read.
QByteArray journalOutcomeLine(const QString &id, const QList<ChangeResult> &results)
{
    QJsonArray list;
    for (const ChangeResult &result : results) {
        list.append(QJsonObject {
            {QStringLiteral("mac"), result.change.mac},
            {QStringLiteral("outcome"), QLatin1String(outcomeTexts[int(outcomeOf(result.outcome))].text)}});
    }
    const QJsonObject object {{QStringLiteral("kind"), QStringLiteral("outcome")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("results"), list}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

JournalRead parseNetworkJournal(const QByteArray &text)
{
    JournalRead read;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of a file saved with Windows line ends. Blank
        // lines, such as the piece after the last newline, are passed over but still count in the
        // line numbers reported.
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        // Carries the failure out of the helpers. It stays empty for a line that was used and for
        // an outcome whose change is no longer listed, which is why the result of applyOutcomes()
        // is not looked at.
        QString problem;
        QJsonParseError error;
        // The length is tested first, so an overlong line is not parsed at all; the empty document
        // given instead is no object and takes the error path.
        const QJsonDocument document
            = line.size() > maxLineBytes ? QJsonDocument() : QJsonDocument::fromJson(line, &error);
        if (!document.isObject()) {
            problem
                = line.size() > maxLineBytes ? tr("longer than %1 bytes").arg(maxLineBytes) : tr("not a JSON object");
        } else {
            const QJsonObject object = document.object();
            const QString kind = object.value(QLatin1String("kind")).toString();
            if (kind == QLatin1String("change")) {
                if (std::optional<JournalChange> change = changeFrom(object, problem))
                    read.changes.append(std::move(*change));
            } else if (kind == QLatin1String("outcome")) {
                applyOutcomes(read.changes, object, problem);
            } else {
                problem = tr("neither a change nor an outcome");
            }
        }
        if (!problem.isEmpty())
            read.problems.append(tr("line %1 skipped: %2").arg(i + 1).arg(problem));
    }
    // Only the last ones are kept, even of a file that another program let grow.
    if (read.changes.size() > maxJournalledChanges)
        read.changes.remove(0, read.changes.size() - maxJournalledChanges);
    return read;
}

// m_path is built from m_folder, which works because m_folder is declared first in the class;
// members are initialised in that order.
NetworkChangeJournal::NetworkChangeJournal(const QString &folder)
    : m_folder(folder.isEmpty() ? defaultFolder() : folder), m_path(m_folder + QLatin1Char('/') + fileName)
{
}

// Qt derives this folder from the organization and application names, so programs that are to
// share a journal must set the same names before they ask.
QString NetworkChangeJournal::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

JournalRead NetworkChangeJournal::read() const
{
    QFile file(m_path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, {tr("%1 cannot be read: %2").arg(QDir::toNativeSeparators(m_path), file.errorString())}};
    const qint64 size = file.size();
    // A file grown past the bound by hand is read from its end: the last changes are the ones wanted.
    if (size > maxNetworkJournalBytes) {
        // The jump usually lands inside a line, so the rest of that line is read and thrown away;
        // parsing starts at the next full one.
        file.seek(size - maxNetworkJournalBytes);
        file.readLine();
    }
    JournalRead read = parseNetworkJournal(file.read(maxNetworkJournalBytes));
    for (QString &problem : read.problems)
        problem = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_path), problem);
    return read;
}

// Goes by position in the file alone: the outcomes are not considered, and a change that itself
// undid another counts like any other.
std::optional<JournalChange> NetworkChangeJournal::lastChange() const
{
    const JournalRead read = this->read();
    if (read.changes.isEmpty())
        return std::nullopt;
    return read.changes.constLast();
}

// The id and time are set on the caller's object before the write and stay there when it fails, so
// a second attempt keeps both.
bool NetworkChangeJournal::record(JournalChange &change)
{
    if (change.id.isEmpty())
        change.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!change.time.isValid())
        change.time = QDateTime::currentDateTimeUtc();
    return append(journalChangeLine(change), true);
}

bool NetworkChangeJournal::recordOutcomes(const QString &id, const QList<ChangeResult> &results)
{
    // Nothing to write counts as success; the file is not touched and lastError() keeps what it
    // held.
    if (id.isEmpty() || results.isEmpty())
        return true;
    return append(journalOutcomeLine(id, results), false);
}

// Does all the writing. Under the lock it decides between a plain append and a rewrite; the lock
// is released when the function returns, whichever way it does. On failure it returns false with
// the reason in m_lastError.
bool NetworkChangeJournal::append(const QByteArray &line, bool isChange)
{
    m_lastError.clear();
    if (!QDir().mkpath(m_folder)) {
        m_lastError = tr("The folder %1 cannot be made.").arg(QDir::toNativeSeparators(m_folder));
        return false;
    }
    restrictToOwner(m_folder, true);
    QLockFile lock(m_path + QStringLiteral(".lock"));
    // In milliseconds: a lock file older than 30 seconds may be taken over, so a writer that died
    // does not block the journal for good.
    lock.setStaleLockTime(30000);
    if (!lock.tryLock(lockWaitMs)) {
        m_lastError = tr("The journal %1 is locked by another program.").arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    // Size and content must be read after the lock is taken; otherwise another writer could add a
    // line in between, and a rewrite would lose it.
    const QFileInfo info(m_path);
    JournalRead kept;
    bool rewrite = info.exists() && info.size() + line.size() > maxNetworkJournalBytes;
    // A change raises the count, so the file has to be read to know it. An outcome adds no change
    // and is read only when the size forces a rewrite.
    if (isChange && info.exists()) {
        kept = read();
        rewrite = rewrite || kept.changes.size() >= maxJournalledChanges;
    }
    if (rewrite) {
        if (!isChange)
            kept = read();
        // The oldest go; what the kept lines said stays, outcomes folded into their changes.
        const qsizetype keep = isChange ? maxJournalledChanges - 1 : maxJournalledChanges;
        if (kept.changes.size() > keep)
            kept.changes.remove(0, kept.changes.size() - keep);
        const auto joined = [&kept] {
            QByteArray text;
            for (const JournalChange &change : std::as_const(kept.changes))
                text += journalChangeLine(change);
            return text;
        };
        QByteArray text = joined();
        // Room for the appends to come before the next rewrite.
        while (!kept.changes.isEmpty() && text.size() + line.size() > maxNetworkJournalBytes / 2) {
            kept.changes.removeFirst();
            text = joined();
        }
        // QSaveFile writes to a temporary file and replaces the journal only in commit(), so a
        // failure leaves the old journal whole. Errors of the write before it also make commit()
        // fail, so one test covers both.
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly)) {
            m_lastError
                = tr("The journal %1 cannot be written: %2").arg(QDir::toNativeSeparators(m_path), file.errorString());
            return false;
        }
        file.write(text + line);
        if (!file.commit()) {
            m_lastError
                = tr("The journal %1 cannot be written: %2").arg(QDir::toNativeSeparators(m_path), file.errorString());
            return false;
        }
        restrictToOwner(m_path, false);
        return true;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_lastError
            = tr("The journal %1 cannot be written: %2").arg(QDir::toNativeSeparators(m_path), file.errorString());
        return false;
    }
    // Comes after the open, because opening creates the file when it is missing.
    restrictToOwner(m_path, false);
    // write() may only fill a buffer; flush() hands it to the system, so that an error such as a
    // full disk is reported here and not lost on closing.
    if (file.write(line) != line.size() || !file.flush()) {
        m_lastError
            = tr("The journal %1 cannot be written: %2").arg(QDir::toNativeSeparators(m_path), file.errorString());
        return false;
    }
    return true;
}
