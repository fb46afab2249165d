#include "settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QVariant>

#include <limits>
#include <optional>

static_assert(
    [] {
        for (std::size_t i = 0; i < settingsTable.size(); ++i) {
            if (static_cast<std::size_t>(settingsTable[i].key) != i)
                return false;
        }
        return true;
    }(),
    "settingsTable must list the keys in the order of SettingKey");

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Copies of damaged files the store keeps side by side before it gives up keeping another.
constexpr int maxDamagedCopies = 10;

QString keyName(SettingKey key)
{
    return QString::fromLatin1(settingEntry(key).name);
}

// A whole number in decimal, with an optional sign and blanks around it, saturated to 64 bits:
// what a person writes by hand. Anything else (letters, fractions, hex, empty) is not a number.
std::optional<long long> parseWholeNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed.at(i) == QLatin1Char('+') || trimmed.at(i) == QLatin1Char('-')))
        negative = trimmed.at(i++) == QLatin1Char('-');
    if (i == trimmed.size())
        return std::nullopt;
    constexpr long long limit = std::numeric_limits<long long>::max() / 10 - 1;
    long long n = 0;
    for (; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        if (n < limit)
            n = n * 10 + (c.unicode() - '0');
    }
    return negative ? -n : n;
}

int readInt(const QSettings &settings, SettingKey key)
{
    const SettingEntry &entry = settingEntry(key);
    const QVariant value = settings.value(keyName(key));
    std::optional<long long> n;
    switch (value.typeId()) {
    case QMetaType::QString:
        n = parseWholeNumber(value.toString());
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // A value this run stored; the file itself gives text.
        n = value.toLongLong();
        break;
    default:
        // Missing, or a list or an encoded variant that a person or another program put there.
        break;
    }
    return n ? boundedSetting(key, *n) : entry.defaultValue;
}

enum class PathState {
    Missing, // nothing there, not even a link
    File, // a regular file, or a link to one
    BrokenLink, // a link to nothing, to a loop or to something that is not a regular file
    Other, // a folder or a special file: QSettings can neither read nor write it
};

PathState pathState(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return info.exists() && info.isFile() ? PathState::File : PathState::BrokenLink;
    if (!info.exists())
        return PathState::Missing;
    return info.isFile() ? PathState::File : PathState::Other;
}

// QSettings saves through QSaveFile, which keeps the permissions of the file it replaces: a file
// made owner-only stays so at every later save.
void makeOwnerOnly(const QString &path)
{
    if (pathState(path) == PathState::File && QFile::permissions(path) != ownerOnly)
        QFile::setPermissions(path, ownerOnly);
}

void touched(QSettings &settings)
{
    makeOwnerOnly(settings.fileName());
}

void writeBool(QSettings &settings, SettingKey key, bool value, bool current)
{
    if (value == current)
        return;
    settings.setValue(keyName(key), value);
    touched(settings);
}

QHostAddress readAddress(const QSettings &settings, SettingKey key)
{
    const QHostAddress address(settings.value(keyName(key)).toString());
    return address.isNull() ? QHostAddress(QString::fromLatin1(settingEntry(key).defaultText)) : address;
}

// The limited broadcast and loopback addresses make no sense as a unicast sweep's ends; a null
// address is neither and is stored (as empty text, which reads back as the default).
void writeAddress(QSettings &settings, SettingKey key, const QHostAddress &address, const QHostAddress &current)
{
    if (address == QHostAddress(QHostAddress::Broadcast) || address.isLoopback())
        return;
    if (address == current)
        return;
    settings.setValue(keyName(key), address.toString());
    touched(settings);
}

bool acceptablePassword(const QString &password)
{
    if (password.isEmpty() || password.size() > settingsRanges::setupPasswordMaxLength)
        return false;
    for (const QChar c : password) {
        if (c.unicode() > 0xff || c == QChar(0) || c == QLatin1Char('\n'))
            return false;
    }
    return true;
}

void writeInt(QSettings &settings, SettingKey key, int value)
{
    if (!settingAccepts(key, value) || value == readInt(settings, key))
        return;
    settings.setValue(keyName(key), value);
    touched(settings);
}

// An empty owner-only file, created without following a link: QSaveFile would create a missing
// file with the process's default permissions, and would create it at a link's target.
void createPrivateFile(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        file.close();
}

// What QSettings would not write back as it stands: bytes that are not UTF-8 text (NUL and the
// other control characters included), a section header without its bracket, a line that is
// neither a section, a comment nor "key=value". Rewriting such a file drops or refolds them.
bool isCleanIni(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    for (const QChar c : text) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            || c.unicode() == 0x7f)
            return false;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.contains(QLatin1Char(']')))
                return false;
            continue;
        }
        if (!line.contains(QLatin1Char('=')) || line.startsWith(QLatin1Char('=')))
            return false;
    }
    return true;
}

// Creates the folder and the missing ones above it owner-only: the file in it holds a password.
// Folders that exist keep their permissions.
void makePrivateFolder(const QString &folder)
{
    QStringList missing;
    for (QString path = QDir::cleanPath(QDir(folder).absolutePath()); !QFileInfo::exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    constexpr QFileDevice::Permissions ownerOnlyFolder
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &path : std::as_const(missing)) {
        if (!QDir().mkdir(path, ownerOnlyFolder))
            return;
    }
}

// Moves `path` aside unread to "<path>.oversized" (then ".oversized.1" and on), never over
// another file. Returns the new path, or empty when it could not be moved.
QString moveOversizedAside(const QString &path)
{
    for (int k = 0; k < maxDamagedCopies; ++k) {
        const QString aside
            = path + QLatin1String(oversizedSuffix) + (k ? QLatin1Char('.') + QString::number(k) : QString());
        if (pathState(aside) != PathState::Missing)
            continue;
        return QFile::rename(path, aside) ? aside : QString();
    }
    return QString();
}

// Keeps `bytes` beside `path` as "<path>.corrupt" (then ".corrupt.1" and on), owner-only and never
// through a link. A copy that already holds the same bytes is kept as it is. Returns the copy's
// path, or empty when none could be kept.
QString keepDamagedCopy(const QString &path, const QByteArray &bytes)
{
    for (int k = 0; k < maxDamagedCopies; ++k) {
        QString copy
            = path + QLatin1String(damagedCopySuffix) + (k ? QLatin1Char('.') + QString::number(k) : QString());
        switch (pathState(copy)) {
        case PathState::Missing: {
            QFile file(copy);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
                return QString();
            const bool written = file.write(bytes) == bytes.size() && file.flush();
            file.close();
            if (written)
                return copy;
            file.remove();
            return QString();
        }
        case PathState::File: {
            QFile file(copy);
            if (file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes)
                return copy;
            break;
        }
        case PathState::BrokenLink:
        case PathState::Other:
            break;
        }
    }
    return QString();
}

// Settings that live in memory only: QSettings cannot read or write a folder, so it keeps every
// value it is given until it is destroyed and writes nothing anywhere.
std::unique_ptr<QSettings> memoryOnlySettings(const QString &folder)
{
    return std::make_unique<QSettings>(QFileInfo(folder).isDir() ? folder : QDir::rootPath(), QSettings::IniFormat);
}

void fillDefault(QSettings &settings, SettingKey key, const QVariant &value)
{
    if (!settings.contains(keyName(key)))
        settings.setValue(keyName(key), value);
}

QVariant defaultValue(const SettingEntry &entry)
{
    switch (entry.type) {
    case SettingType::Integer:
        return entry.defaultValue;
    case SettingType::Boolean:
        return entry.defaultValue != 0;
    case SettingType::Address:
    case SettingType::Password:
        return QString::fromLatin1(entry.defaultText);
    case SettingType::Folder:
        return QDir::homePath();
    case SettingType::File:
        return QString();
    }
    return QVariant();
}

} // namespace

QString defaultSettingsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1Char('/')
        + QLatin1String(settingsFileName);
}

void initSettings(std::unique_ptr<QSettings> &settings, const QString &filePath)
{
    const QString path = filePath.isEmpty() ? defaultSettingsFilePath() : filePath;
    const QString folder = QFileInfo(path).absolutePath();
    makePrivateFolder(folder);

    PathState state = pathState(path);
    if (state == PathState::File && QFileInfo(path).size() > maxSettingsFileBytes) {
        const qint64 size = QFileInfo(path).size();
        const QString aside = moveOversizedAside(path);
        if (aside.isEmpty()) {
            qWarning("Settings: %s holds %lld bytes, more than the %lld of a settings file; it cannot be moved "
                     "aside, so it is left as it is and the defaults are kept in memory only",
                     qPrintable(QDir::toNativeSeparators(path)), static_cast<long long>(size),
                     static_cast<long long>(maxSettingsFileBytes));
            settings = memoryOnlySettings(folder);
            for (const SettingEntry &entry : settingsTable)
                fillDefault(*settings, entry.key, defaultValue(entry));
            return;
        }
        qWarning("Settings: %s holds %lld bytes, more than the %lld of a settings file; it was not read but "
                 "moved to %s, and the defaults are used",
                 qPrintable(QDir::toNativeSeparators(path)), static_cast<long long>(size),
                 static_cast<long long>(maxSettingsFileBytes), qPrintable(QDir::toNativeSeparators(aside)));
        state = PathState::Missing;
    }

    switch (state) {
    case PathState::Missing:
        createPrivateFile(path);
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        break;
    case PathState::BrokenLink:
        qWarning("Settings: %s is a link that leads to no file; it is not followed and the settings are "
                 "kept in memory only",
                 qPrintable(QDir::toNativeSeparators(path)));
        settings = memoryOnlySettings(folder);
        break;
    case PathState::Other:
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        break;
    case PathState::File: {
        makeOwnerOnly(path);
        QFile file(path);
        const bool readable = file.open(QIODevice::ReadOnly);
        const QByteArray bytes = readable ? file.readAll() : QByteArray();
        file.close();
        if (!readable) {
            // What it holds is unknown: writing it would lose that.
            qWarning("Settings: %s cannot be read; it is left as it is and the settings are kept in memory only",
                     qPrintable(QDir::toNativeSeparators(path)));
            settings = memoryOnlySettings(folder);
            break;
        }
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        if (isCleanIni(bytes) && settings->status() != QSettings::FormatError)
            break;
        const QString copy = keepDamagedCopy(path, bytes);
        if (!copy.isEmpty()) {
            qWarning("Settings: %s is damaged; a copy is kept as %s and the readable values are used",
                     qPrintable(QDir::toNativeSeparators(path)), qPrintable(QDir::toNativeSeparators(copy)));
            break;
        }
        // Without a copy, rewriting the file would lose what it holds: keep the readable values
        // in memory and leave the file as it is.
        qWarning("Settings: %s is damaged and no copy of it can be kept; it is left as it is and the "
                 "settings are kept in memory only",
                 qPrintable(QDir::toNativeSeparators(path)));
        std::unique_ptr<QSettings> memory = memoryOnlySettings(folder);
        const QStringList keys = settings->allKeys();
        for (const QString &key : keys)
            memory->setValue(key, settings->value(key));
        settings = std::move(memory);
        break;
    }
    }

    for (const SettingEntry &entry : settingsTable)
        fillDefault(*settings, entry.key, defaultValue(entry));
}

int readIntegerSetting(const QSettings &settings, SettingKey key)
{
    return readInt(settings, key);
}

void writeIntegerSetting(QSettings &settings, SettingKey key, int value)
{
    writeInt(settings, key, value);
}

int readScanTime(const QSettings &settings)
{
    return readInt(settings, SettingKey::ScanTime);
}

bool readSendUnicast(const QSettings &settings)
{
    return settings.value(keyName(SettingKey::SendUnicast), settingsDefaults::sendUnicast).toBool();
}

QHostAddress readStartIp(const QSettings &settings)
{
    return readAddress(settings, SettingKey::StartIp);
}

QHostAddress readEndIp(const QSettings &settings)
{
    return readAddress(settings, SettingKey::EndIp);
}

int readUpdateTimeout(const QSettings &settings)
{
    return readInt(settings, SettingKey::UpdateTimeout);
}

bool readManualIp(const QSettings &settings)
{
    return settings.value(keyName(SettingKey::ManualIp), settingsDefaults::manualIp).toBool();
}

QString readFwDefaultDir(const QSettings &settings)
{
    QString folder = settings.value(keyName(SettingKey::FwDefaultDir)).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

int readNThreads(const QSettings &settings)
{
    return readInt(settings, SettingKey::NThreads);
}

int readWaitWritten(const QSettings &settings)
{
    return readInt(settings, SettingKey::WaitWritten);
}

int readWaitRead(const QSettings &settings)
{
    return readInt(settings, SettingKey::WaitRead);
}

int readWaitConnected(const QSettings &settings)
{
    return readInt(settings, SettingKey::WaitConnected);
}

QString readSetupPassword(const QSettings &settings)
{
    const QVariant value = settings.value(keyName(SettingKey::SetupPassword));
    const QString password = value.typeId() == QMetaType::QString ? value.toString() : QString();
    return acceptablePassword(password) ? password : QString::fromLatin1(settingsDefaults::setupPassword);
}

int readUpdateParallel(const QSettings &settings)
{
    return readInt(settings, SettingKey::UpdateParallel);
}

int readUpdateMaxFailures(const QSettings &settings)
{
    return readInt(settings, SettingKey::UpdateMaxFailures);
}

QString readInventoryFile(const QSettings &settings)
{
    const QVariant value = settings.value(keyName(SettingKey::InventoryFile));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString readBootProgramFile(const QSettings &settings)
{
    const QVariant value = settings.value(keyName(SettingKey::BootProgram));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

ScanOptions readScanOptions(const QSettings &settings)
{
    ScanOptions options;
    options.scanTime = readScanTime(settings);
    options.sendUnicast = readSendUnicast(settings);
    options.startIp = readStartIp(settings);
    options.endIp = readEndIp(settings);
    options.nThreads = readNThreads(settings);
    options.waitWritten = readWaitWritten(settings);
    options.waitRead = readWaitRead(settings);
    options.waitConnected = readWaitConnected(settings);
    return options;
}

void writeScanTime(QSettings &settings, int ms)
{
    writeInt(settings, SettingKey::ScanTime, ms);
}

void writeSendUnicast(QSettings &settings, bool on)
{
    writeBool(settings, SettingKey::SendUnicast, on, readSendUnicast(settings));
}

void writeStartIp(QSettings &settings, const QHostAddress &address)
{
    writeAddress(settings, SettingKey::StartIp, address, readStartIp(settings));
}

void writeEndIp(QSettings &settings, const QHostAddress &address)
{
    writeAddress(settings, SettingKey::EndIp, address, readEndIp(settings));
}

void writeUpdateTimeout(QSettings &settings, int ms)
{
    writeInt(settings, SettingKey::UpdateTimeout, ms);
}

void writeManualIp(QSettings &settings, bool on)
{
    writeBool(settings, SettingKey::ManualIp, on, readManualIp(settings));
}

void writeFwDefaultDir(QSettings &settings, const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    if (folder == readFwDefaultDir(settings))
        return;
    settings.setValue(keyName(SettingKey::FwDefaultDir), folder);
    touched(settings);
}

void writeNThreads(QSettings &settings, int count)
{
    writeInt(settings, SettingKey::NThreads, count);
}

void writeWaitWritten(QSettings &settings, int ms)
{
    writeInt(settings, SettingKey::WaitWritten, ms);
}

void writeWaitRead(QSettings &settings, int ms)
{
    writeInt(settings, SettingKey::WaitRead, ms);
}

void writeWaitConnected(QSettings &settings, int ms)
{
    writeInt(settings, SettingKey::WaitConnected, ms);
}

void writeSetupPassword(QSettings &settings, const QString &password)
{
    if (!acceptablePassword(password) || password == readSetupPassword(settings))
        return;
    settings.setValue(keyName(SettingKey::SetupPassword), password);
    touched(settings);
}

void writeUpdateParallel(QSettings &settings, int count)
{
    writeInt(settings, SettingKey::UpdateParallel, count);
}

void writeUpdateMaxFailures(QSettings &settings, int count)
{
    writeInt(settings, SettingKey::UpdateMaxFailures, count);
}

void writeInventoryFile(QSettings &settings, const QString &path)
{
    if (path == readInventoryFile(settings))
        return;
    settings.setValue(keyName(SettingKey::InventoryFile), path);
    touched(settings);
}

void writeBootProgramFile(QSettings &settings, const QString &path)
{
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')) || path == readBootProgramFile(settings))
        return;
    settings.setValue(keyName(SettingKey::BootProgram), path);
    touched(settings);
}
