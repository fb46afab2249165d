/*
 * Keeps the course of a firmware campaign in a JSON journal, so that an update run that was cut
 * short can be taken up again. A journal object comes from create, which checks and hashes the
 * inputs, or from open, which reads an existing file; both take a lock file before they write, and
 * the object holds that lock. Each change of state goes into the campaign in memory first, and
 * then the whole journal is written anew. Reading is strict: one bad image or device rejects the
 * whole journal. The free functions convert between scanned devices and journal entries, check the
 * images again and work out the states to resume with.
 */
#include "firmware/CampaignJournal.h"

#include "model/Catalogue.h"
#include "netconfig/CsvRows.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

const QString formatName = QStringLiteral("devicemanager-campaign");
// campaignFromJson accepts exactly this number; a higher one gets a message of its own, and a
// lower or missing one is refused too.
constexpr int formatVersion = 1;
constexpr qsizetype maxPathLength = 4096;
// Bounds the MAC, address, code and family of a device when a journal is read. Device errors have
// their own bound and are cut instead of refused.
constexpr qsizetype maxShortText = 256;

// create builds the file names from these two and unfinishedCampaigns searches with them, so
// changing either hides the journals already on disk.
const QString filePrefix = QStringLiteral("campaign-");
const QString fileSuffix = QStringLiteral(".json");

QString tr(const char *text)
{
    return QCoreApplication::translate("CampaignJournal", text);
}

// An invalid time gives a null string. Converting to UTC first makes the text independent of the
// time zone of the computer that reads it later.
QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// A time as written by timeText; one that cannot be written back (a year beyond 9999 once in UTC)
// reads as none.
QDateTime timeFrom(const QJsonValue &value)
{
    // A value that is no string, or is missing, becomes an invalid time here, so a bad time never
    // makes a journal unreadable. As an example of the year limit, 9999-12-31T23:30 at an offset
    // of -01:00 falls in year 10000 in UTC and is dropped.
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toUTC();
    return time.isValid() && !timeText(time).isEmpty() ? time : QDateTime();
}

// Used both when an error is recorded and when a journal is read, so an overlong error is
// shortened and does not cost the user the journal.
QString boundedError(const QString &error)
{
    return error.size() > maxCampaignErrorLength ? error.left(maxCampaignErrorLength) : error;
}

QJsonObject imageToJson(const CampaignImage_t &image)
{
    return {{QStringLiteral("path"), image.path},
            {QStringLiteral("size"), image.size},
            {QStringLiteral("sha256"), image.sha256}};
}

// The error and the two times are left out when they are not set; deviceFrom reads a missing one
// back as empty or invalid, so the round trip keeps the meaning.
QJsonObject deviceToJson(const CampaignDevice_t &device)
{
    QJsonObject object {{QStringLiteral("mac"), device.mac},
                        {QStringLiteral("ip"), device.ip},
                        {QStringLiteral("code"), device.code},
                        {QStringLiteral("family"), device.family},
                        {QStringLiteral("state"), campaignStateKey(device.state)}};
    if (!device.error.isEmpty())
        object.insert(QStringLiteral("error"), device.error);
    if (device.started.isValid())
        object.insert(QStringLiteral("started"), timeText(device.started));
    if (device.ended.isValid())
        object.insert(QStringLiteral("ended"), timeText(device.ended));
    return object;
}

// The text under `key`, or why it is not one of at most `limit` characters.
std::optional<QString> textOf(const QJsonObject &object, const QString &key, qsizetype limit, QString *problem)
{
    const QJsonValue value = object.value(key);
    // A missing key is no problem here and gives an empty text; the caller decides whether empty
    // is allowed. A JSON null is not undefined and fails the next check.
    if (value.isUndefined())
        return QString();
    if (!value.isString() || value.toString().size() > limit) {
        *problem = tr("\"%1\" is not a text of at most %2 characters").arg(key).arg(limit);
        return std::nullopt;
    }
    return value.toString();
}

// On failure the result is empty and `problem` is set. A value that is not an object reads as an
// empty object and so ends up as an image without a path.
std::optional<CampaignImage_t> imageFrom(const QJsonValue &value, QString *problem)
{
    // Lower case only, as campaignImage writes it: campaignImageProblem compares the checksums as
    // plain text.
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    const QJsonObject object = value.toObject();
    CampaignImage_t image;
    const std::optional<QString> path = textOf(object, QStringLiteral("path"), maxPathLength, problem);
    if (!path)
        return std::nullopt;
    image.path = *path;
    // A missing size or one that is not a whole number becomes -1, which the check for a negative
    // size below catches. A size of 0 passes.
    image.size = object.value(QStringLiteral("size")).toInteger(-1);
    image.sha256 = object.value(QStringLiteral("sha256")).toString();
    if (image.path.isEmpty())
        *problem = tr("an image has no path");
    else if (image.size < 0)
        *problem = tr("the image %1 has no size").arg(image.path);
    else if (!sha256.match(image.sha256).hasMatch())
        *problem = tr("the image %1 has no SHA-256 checksum").arg(image.path);
    else
        return image;
    return std::nullopt;
}

std::optional<CampaignDevice_t> deviceFrom(const QJsonValue &value, QString *problem)
{
    if (!value.isObject()) {
        *problem = tr("it is not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    CampaignDevice_t device;
    // Pairs each key with the member it fills. The first text that is too long or no string ends
    // the reading, with `problem` already set by textOf.
    for (const auto &[key, target] :
         {std::pair {QStringLiteral("mac"), &device.mac}, std::pair {QStringLiteral("ip"), &device.ip},
          std::pair {QStringLiteral("code"), &device.code}, std::pair {QStringLiteral("family"), &device.family}}) {
        const std::optional<QString> text = textOf(object, key, maxShortText, problem);
        if (!text)
            return std::nullopt;
        *target = *text;
    }
    const std::optional<CampaignDeviceState> state
        = campaignStateFromKey(object.value(QStringLiteral("state")).toString());
    // Either a MAC or an address is enough to identify a device, but a MAC that is present must be
    // one normalizedMac accepts. It is kept as written in the journal, not in its normalized form.
    if (!device.mac.isEmpty() && normalizedMac(device.mac).isEmpty()) {
        *problem = tr("\"%1\" is not a MAC address").arg(device.mac);
    } else if (device.mac.isEmpty() && device.ip.isEmpty()) {
        *problem = tr("it has neither a MAC nor an address");
    } else if (!state) {
        *problem = tr("it has no known state");
    } else {
        // A device that was running when its program ended may have stopped at any step.
        device.state = *state == CampaignDeviceState::Running ? CampaignDeviceState::Interrupted : *state;
        // The last three are optional, and values of a wrong type count as absent.
        device.error = boundedError(object.value(QStringLiteral("error")).toString());
        device.started = timeFrom(object.value(QStringLiteral("started")));
        device.ended = timeFrom(object.value(QStringLiteral("ended")));
        return device;
    }
    return std::nullopt;
}

// Starts from a fresh CampaignRead, so a campaign that was read halfway never reaches the caller.
// The problem is a clause without a full stop, because open sets it into a longer sentence.
CampaignRead damaged(const QString &problem)
{
    CampaignRead read;
    read.error = problem;
    return read;
}

CampaignRead readJournalFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return damaged(tr("it cannot be read: %1").arg(file.errorString()));
    if (file.size() > maxJournalBytes)
        return damaged(tr("it is larger than %1 MiB").arg(maxJournalBytes / (1024 * 1024)));
    // Asks for one byte more than allowed: if the file grew after the size check, the result is
    // maxJournalBytes + 1 bytes long and campaignFromJson refuses it.
    return campaignFromJson(file.read(maxJournalBytes + 1));
}

// Returns the lock already held, or null with the reason in `problem`. The lock lasts as long as
// the returned object, so the caller must keep it while it works on the journal.
std::unique_ptr<QLockFile> lockFor(const QString &path, QString *problem)
{
    // The lock is a file of its own because each write replaces the journal file. Its name ends in
    // .json.lock, so the search for campaign-*.json does not find it.
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    // A campaign holds its lock for hours: only a dead owner makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    // A wait of 0 means one try: the caller gets its answer at once instead of hanging while
    // another campaign runs.
    if (lock->tryLock(0))
        return lock;
    qint64 pid = 0;
    QString host;
    QString application;
    // The owner is named only when the lock file could be read; otherwise the general message at
    // the end is used.
    if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &application))
        *problem = tr("another program (%1, process %2) is running this campaign").arg(application).arg(pid);
    else if (lock->error() == QLockFile::PermissionError)
        *problem = tr("its lock file cannot be written in %1").arg(QFileInfo(path).absolutePath());
    else
        *problem = tr("another program is running this campaign");
    return nullptr;
}

// An existing folder is accepted, and its permissions are set to the owner's alone as well. Unlike
// the clauses from lockFor, the problem is a whole sentence, since create shows it unchanged.
bool makePrivateFolder(const QString &folder, QString *problem)
{
    if (!QDir().mkpath(folder)) {
        *problem = tr("The folder %1 cannot be made.").arg(folder);
        return false;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

} // namespace

QByteArray campaignToJson(const Campaign_t &campaign)
{
    QJsonArray images;
    for (const CampaignImage_t &image : campaign.images)
        images.append(imageToJson(image));
    QJsonArray devices;
    for (const CampaignDevice_t &device : campaign.devices)
        devices.append(deviceToJson(device));
    const QJsonObject root {{QStringLiteral("format"), formatName},
                            {QStringLiteral("version"), formatVersion},
                            {QStringLiteral("created"), timeText(campaign.created)},
                            {QStringLiteral("finished"), campaign.finished},
                            {QStringLiteral("discarded"), campaign.discarded},
                            {QStringLiteral("parallel"), campaign.limits.parallel},
                            {QStringLiteral("maxFailures"), campaign.limits.maxFailures},
                            {QStringLiteral("images"), images},
                            {QStringLiteral("devices"), devices}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

CampaignRead campaignFromJson(const QByteArray &json)
{
    // Checked here as well as in readJournalFile, since this function also takes bytes that did
    // not come from there, and it catches the extra byte read there.
    if (json.size() > maxJournalBytes)
        return damaged(tr("it is larger than %1 MiB").arg(maxJournalBytes / (1024 * 1024)));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return damaged(tr("it is not JSON (%1 at byte %2)").arg(parseError.errorString()).arg(parseError.offset));
    // A document whose root is an array gives an empty object, which then fails the format check.
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != formatName)
        return damaged(tr("it is not a campaign journal"));
    // The version is judged before any other field, so a journal in a later format is reported as
    // such and not as damaged. With version 1 known, 2 counts as newer, while 0, a text or a
    // missing value (-1) names no known format.
    const int version = root.value(QStringLiteral("version")).toInt(-1);
    if (version > formatVersion)
        return damaged(tr("a newer version of the program wrote it (format %1)").arg(version));
    if (version != formatVersion)
        return damaged(tr("it names no known format version"));

    CampaignRead read;
    Campaign_t &campaign = read.campaign;
    campaign.created = timeFrom(root.value(QStringLiteral("created")));
    // A missing value reads as false, so such a journal still counts as unfinished.
    campaign.finished = root.value(QStringLiteral("finished")).toBool();
    // Absent in journals written before the user could discard one.
    campaign.discarded = root.value(QStringLiteral("discarded")).toBool();
    // The default of -1 lies outside both ranges below, so a missing or non-numeric limit is
    // refused instead of being replaced by a guess. A failure budget of 0 is valid, 0 devices at
    // once is not.
    campaign.limits.parallel = root.value(QStringLiteral("parallel")).toInt(-1);
    campaign.limits.maxFailures = root.value(QStringLiteral("maxFailures")).toInt(-1);
    if (campaign.limits.parallel < 1 || campaign.limits.parallel > maxParallelUpdates)
        return damaged(tr("it runs %1 devices at once, not 1 to %2")
                           .arg(root.value(QStringLiteral("parallel")).toVariant().toString())
                           .arg(maxParallelUpdates));
    if (campaign.limits.maxFailures < 0 || campaign.limits.maxFailures > maxCampaignDevices)
        return damaged(tr("its failure budget is not a number from 0 to %1").arg(maxCampaignDevices));

    // Anything but an array reads as an empty one, and is reported as a list of 0 images. The
    // devices below work the same way.
    const QJsonArray images = root.value(QStringLiteral("images")).toArray();
    if (images.isEmpty() || images.size() > maxCampaignImages)
        return damaged(tr("it lists %1 images, not 1 to %2").arg(images.size()).arg(maxCampaignImages));
    for (const QJsonValue value : images) {
        QString problem;
        const std::optional<CampaignImage_t> image = imageFrom(value, &problem);
        if (!image)
            return damaged(problem);
        campaign.images.append(*image);
    }

    const QJsonArray devices = root.value(QStringLiteral("devices")).toArray();
    if (devices.isEmpty() || devices.size() > maxCampaignDevices)
        return damaged(tr("it lists %1 devices, not 1 to %2").arg(devices.size()).arg(maxCampaignDevices));
    for (qsizetype i = 0; i < devices.size(); ++i) {
        QString problem;
        const std::optional<CampaignDevice_t> device = deviceFrom(devices.at(i), &problem);
        // Devices are counted from 1 in the message: a fault at index 0 is reported as device 1.
        if (!device)
            return damaged(tr("device %1: %2").arg(i + 1).arg(problem));
        campaign.devices.append(*device);
    }
    return read;
}

CampaignDevice_t campaignDevice(const Device_t &device)
{
    CampaignDevice_t entry;
    entry.mac = device.mac;
    entry.ip = device.ip;
    entry.code = device.code;
    // The family is looked up once and stored with the entry, so reading the journal back does not
    // call familyOf. A device without a code gets no family.
    entry.family = device.code.isEmpty() ? QString() : familyOf(device.code);
    return entry;
}

// Carries over just what identifies the device; the family, the state and the times stay in the
// journal entry.
Device_t deviceOf(const CampaignDevice_t &entry)
{
    Device_t device;
    device.mac = entry.mac;
    device.ip = entry.ip;
    device.code = entry.code;
    return device;
}

// Keeps the order, so an index in this list is the same index that record and resumeStates use.
QList<Device_t> devicesOf(const Campaign_t &campaign)
{
    QList<Device_t> devices;
    devices.reserve(campaign.devices.size());
    for (const CampaignDevice_t &entry : campaign.devices)
        devices.append(deviceOf(entry));
    return devices;
}

CampaignImageRead campaignImage(const QString &path)
{
    CampaignImageRead read;
    QFile file(path);
    // The test for a regular file comes first so that a folder is refused; since it exists, the
    // message then says it cannot be read, not that it is missing.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        read.error = QFileInfo::exists(path) ? tr("The firmware file %1 cannot be read.").arg(path)
                                             : tr("The firmware file %1 does not exist.").arg(path);
        return read;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes from the open file piece by piece, so a large image is not held in memory whole.
    if (!hash.addData(&file)) {
        read.error = tr("The firmware file %1 cannot be read: %2.").arg(path, file.errorString());
        return read;
    }
    // Absolute, so that a resumed campaign finds the file whatever folder the program was started
    // in.
    read.image.path = QFileInfo(path).absoluteFilePath();
    // After hashing, the position is the number of bytes hashed, so size and checksum describe the
    // same bytes even if the file changed length meanwhile.
    read.image.size = file.pos();
    read.image.sha256 = QString::fromLatin1(hash.result().toHex());
    return read;
}

// Reads and hashes the whole file again, which takes time for large images. An empty result means
// that the file still has the recorded size and checksum.
QString campaignImageProblem(const CampaignImage_t &image)
{
    const CampaignImageRead now = campaignImage(image.path);
    if (!now.error.isEmpty())
        return now.error;
    if (now.image.size != image.size || now.image.sha256 != image.sha256)
        return tr("The firmware file %1 has changed since the campaign began.").arg(image.path);
    return QString();
}

// Gives one state per device, in the campaign's order, and leaves the campaign itself unchanged;
// `confirmed` holds indexes into its devices. For example Updated, Interrupted, Interrupted,
// Skipped with index 1 confirmed become Updated, Pending, Interrupted, Pending.
QList<CampaignDeviceState> resumeStates(const Campaign_t &campaign, const QList<int> &confirmed)
{
    QList<CampaignDeviceState> states;
    states.reserve(campaign.devices.size());
    for (int i = 0; i < campaign.devices.size(); ++i) {
        const CampaignDeviceState state = campaign.devices.at(i).state;
        switch (state) {
        case CampaignDeviceState::Pending:
        case CampaignDeviceState::Skipped:
            states.append(CampaignDeviceState::Pending);
            break;
        // Such a device may have stopped in the middle of an update, so it is queued again only
        // when its index was confirmed.
        case CampaignDeviceState::Running:
        case CampaignDeviceState::Interrupted:
            states.append(confirmed.contains(i) ? CampaignDeviceState::Pending : CampaignDeviceState::Interrupted);
            break;
        // Devices with a result keep it; a failed one is not tried again by resuming.
        case CampaignDeviceState::Updated:
        case CampaignDeviceState::Failed:
            states.append(state);
            break;
        }
    }
    return states;
}

QString CampaignJournal::defaultFolder()
{
    // This location depends on the organization and application names set in QCoreApplication:
    // they must be set before the call, and with other names the earlier journals are not found.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/campaigns");
}

// Expects a lock that is already held for `path`, and takes ownership of it.
CampaignJournal::CampaignJournal(QString path, Campaign_t campaign, std::unique_ptr<QLockFile> lock)
    : m_path(std::move(path)), m_campaign(std::move(campaign)), m_lock(std::move(lock))
{
}

// Defined here, where QLockFile is a complete type, as deleting it through the unique_ptr
// requires. A lock still held is released with it.
CampaignJournal::~CampaignJournal() = default;

// The counts and all images are checked before anything is made on disk, so a wrong file path
// leaves no folder, lock or journal behind. On failure `journal` stays null and `error` tells why.
CampaignJournal::Opened CampaignJournal::create(const QString &folder, const QStringList &imagePaths,
                                                const QList<Device_t> &devices, CampaignLimits limits)
{
    Opened opened;
    if (devices.isEmpty() || devices.size() > maxCampaignDevices) {
        opened.error = tr("A campaign updates 1 to %1 devices, not %2.").arg(maxCampaignDevices).arg(devices.size());
        return opened;
    }
    if (imagePaths.isEmpty() || imagePaths.size() > maxCampaignImages) {
        opened.error
            = tr("A campaign takes 1 to %1 firmware files, not %2.").arg(maxCampaignImages).arg(imagePaths.size());
        return opened;
    }
    Campaign_t campaign;
    campaign.created = QDateTime::currentDateTimeUtc();
    // Limits out of range are moved to the nearest bound here, so 0 devices at once becomes 1,
    // whereas reading a journal refuses them.
    campaign.limits = {std::clamp(limits.parallel, 1, maxParallelUpdates),
                       std::clamp(limits.maxFailures, noFailureLimit, maxCampaignDevices)};
    for (const QString &path : imagePaths) {
        const CampaignImageRead image = campaignImage(path);
        if (!image.error.isEmpty()) {
            opened.error = image.error;
            return opened;
        }
        campaign.images.append(image.image);
    }
    for (const Device_t &device : devices)
        campaign.devices.append(campaignDevice(device));
    // Must come before lockFor, which puts its lock file into this folder.
    if (!makePrivateFolder(folder, &opened.error))
        return opened;

    // The name tells the start; a second campaign of the same second gets a number.
    const QString stem = QDir(folder).filePath(filePrefix + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"));
    // The first try has no number, the second ends in -2.json and the last in -100.json.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString path = stem + (attempt == 1 ? QString() : u'-' + QString::number(attempt)) + fileSuffix;
        if (QFileInfo::exists(path))
            continue;
        QString problem;
        std::unique_ptr<QLockFile> lock = lockFor(path, &problem);
        // The second look is needed because another program may have written this journal and
        // released its lock after the first look; writing now would replace its file. A name that
        // cannot be locked is passed over in the same way.
        if (!lock || QFileInfo::exists(path))
            continue;
        std::unique_ptr<CampaignJournal> journal(new CampaignJournal(path, campaign, std::move(lock)));
        // The first write puts the journal on disk before any device is touched. If it fails, the
        // journal object is destroyed on return and the lock goes with it.
        if (!journal->write()) {
            opened.error = journal->lastError();
            return opened;
        }
        opened.journal = std::move(journal);
        return opened;
    }
    opened.error = tr("No new journal can be made in %1.").arg(folder);
    return opened;
}

CampaignJournal::Opened CampaignJournal::open(const QString &path)
{
    Opened opened;
    QString problem;
    // Locked before reading, so that no other program using this lock can change the journal
    // between the read and the write below.
    std::unique_ptr<QLockFile> lock = lockFor(path, &problem);
    if (!lock) {
        opened.error = tr("The campaign %1 cannot be resumed: %2.").arg(path, problem);
        return opened;
    }
    const CampaignRead read = readJournalFile(path);
    if (!read.error.isEmpty()) {
        opened.error = tr("The campaign journal %1 is damaged: %2. Nothing was resumed.").arg(path, read.error);
        return opened;
    }
    std::unique_ptr<CampaignJournal> journal(new CampaignJournal(path, read.campaign, std::move(lock)));
    // Written back at once: devices that were found running are now stored as interrupted, and a
    // journal that cannot be written is noticed before any update starts.
    if (!journal->write()) {
        opened.error = journal->lastError();
        return opened;
    }
    opened.journal = std::move(journal);
    return opened;
}

void CampaignJournal::apply(int index, CampaignDeviceState state, const QString &error)
{
    // An unknown index changes nothing, though record still writes the journal afterwards.
    if (index < 0 || index >= m_campaign.devices.size())
        return;
    CampaignDevice_t &device = m_campaign.devices[index];
    device.state = state;
    // Only a failure keeps its text, so starting a failed device again clears the old error.
    device.error = state == CampaignDeviceState::Failed ? boundedError(error) : QString();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A new start drops the end of an earlier try. A device started at 10:00 that fails at 10:05
    // has both times; started again at 11:00 it has 11:00 and no end.
    if (state == CampaignDeviceState::Running) {
        device.started = now;
        device.ended = QDateTime();
    } else if (state != CampaignDeviceState::Pending && state != CampaignDeviceState::Interrupted) {
        // Reached for Updated, Failed and Skipped, so a skipped device that never ran has an end
        // without a start. Pending and Interrupted leave both times as they were.
        device.ended = now;
    }
}

// When this returns false the new state is still held in memory, and the next write that succeeds
// stores it too.
bool CampaignJournal::record(int index, CampaignDeviceState state, const QString &error)
{
    apply(index, state, error);
    return write();
}

// Changes all the devices first and writes once: 200 skipped devices cost one rewrite of the
// journal, not 200.
bool CampaignJournal::record(const QList<int> &indexes, CampaignDeviceState state)
{
    for (const int index : indexes)
        apply(index, state, QString());
    return write();
}

bool CampaignJournal::finish()
{
    m_campaign.finished = true;
    const bool written = write();
    // The lock is given up only once the end is on disk. After a failed write it stays held, so no
    // other program can resume a campaign that still looks unfinished, and the call can be
    // repeated.
    if (written && m_lock)
        m_lock->unlock();
    return written;
}

bool CampaignJournal::discard()
{
    // A discarded campaign is marked finished as well, which keeps it out of unfinishedCampaigns;
    // both marks go out in one write.
    m_campaign.discarded = true;
    return finish();
}

bool CampaignJournal::write()
{
    // QSaveFile writes to a temporary file and puts it in place of the journal on commit. A crash
    // or a full disk before that leaves the previous journal whole.
    QSaveFile file(m_path);
    // The temporary file takes the permissions before a byte is in it.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        m_lastError = tr("The campaign journal %1 cannot be written: %2.").arg(m_path, file.errorString());
        return false;
    }
    const QByteArray bytes = campaignToJson(m_campaign);
    // A short write returns before commit, and the temporary file is then discarded with `file`.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        m_lastError = tr("The campaign journal %1 cannot be written: %2.").arg(m_path, file.errorString());
        return false;
    }
    m_lastError.clear();
    return true;
}

// Damaged journals are listed too, with their error and an empty campaign, so that the user learns
// of them; just the readable ones marked finished are left out.
QList<CampaignListing> unfinishedCampaigns(const QString &folder)
{
    QList<CampaignListing> listings;
    const QDir dir(folder);
    // Reverse name order puts the latest start first, as the names hold the time of the start.
    const QStringList names = dir.entryList({filePrefix + u'*' + fileSuffix}, QDir::Files | QDir::NoDotAndDotDot,
                                            QDir::Name | QDir::Reversed);
    for (const QString &name : names) {
        CampaignListing listing;
        listing.path = dir.filePath(name);
        // Read without the lock, which a running campaign holds; since journals are replaced as a
        // whole, the read meets the old or the new content, not a mixture.
        const CampaignRead read = readJournalFile(listing.path);
        if (read.error.isEmpty() && read.campaign.finished)
            continue;
        listing.campaign = read.campaign;
        listing.error = read.error;
        QString problem;
        // Only a test: a lock obtained here is released again at the end of this statement, so
        // listing a campaign does not keep it from being resumed.
        listing.inUse = !lockFor(listing.path, &problem);
        listings.append(listing);
    }
    // Newest first, and journals without a valid time, such as damaged ones, last: none, 10:00,
    // 12:00 becomes 12:00, 10:00, none. The sort is stable, so equal entries keep the reverse name
    // order from above.
    std::stable_sort(listings.begin(), listings.end(), [](const CampaignListing &a, const CampaignListing &b) {
        return a.campaign.created.isValid()
            && (!b.campaign.created.isValid() || a.campaign.created > b.campaign.created);
    });
    return listings;
}
