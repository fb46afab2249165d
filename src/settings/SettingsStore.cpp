#include "settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariant>

namespace {

namespace key {
const QString scanTime = QStringLiteral("scan/scanTime");
const QString sendUnicast = QStringLiteral("scan/sendUnicast");
const QString startIp = QStringLiteral("scan/startIp");
const QString endIp = QStringLiteral("scan/endIp");
const QString updateTimeout = QStringLiteral("update/timeout");
const QString manualIp = QStringLiteral("update/manualIp");
const QString fwDefaultDir = QStringLiteral("update/fwDefaultDir");
const QString nThreads = QStringLiteral("tcp/nThreads");
const QString waitWritten = QStringLiteral("tcp/waitWritten");
const QString waitRead = QStringLiteral("tcp/waitRead");
const QString waitConnected = QStringLiteral("tcp/waitConnected");
const QString setupPassword = QStringLiteral("tcp/setupPassword");
} // namespace key

int readInt(const QSettings &settings, const QString &name, int fallback)
{
    const QVariant value = settings.value(name);
    if (!value.isValid())
        return fallback;
    // The file gives text; QVariant's own text conversion wraps values beyond 32 bits silently.
    bool ok = false;
    const int n = value.typeId() == QMetaType::QString ? value.toString().toInt(&ok) : value.toInt(&ok);
    return ok ? n : fallback;
}

void writeInt(QSettings &settings, const QString &name, int value, int min, int max, int current)
{
    if (value < min || value > max || value == current)
        return;
    settings.setValue(name, value);
}

void writeBool(QSettings &settings, const QString &name, bool value, bool current)
{
    if (value != current)
        settings.setValue(name, value);
}

QHostAddress readAddress(const QSettings &settings, const QString &name, const char *fallback)
{
    const QHostAddress address(settings.value(name).toString());
    return address.isNull() ? QHostAddress(QString::fromLatin1(fallback)) : address;
}

// The limited broadcast and loopback addresses make no sense as a unicast sweep's ends; a null
// address is neither and is stored (as empty text, which reads back as the default).
void writeAddress(QSettings &settings, const QString &name, const QHostAddress &address, const QHostAddress &current)
{
    if (address == QHostAddress(QHostAddress::Broadcast) || address.isLoopback())
        return;
    if (address == current)
        return;
    settings.setValue(name, address.toString());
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

// An empty file with owner-only permissions: QSettings saves through QSaveFile, which keeps the
// permissions of the file it replaces.
void createPrivateFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void fillDefault(QSettings &settings, const QString &name, const QVariant &value)
{
    if (!settings.contains(name))
        settings.setValue(name, value);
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    createPrivateFile(path);
    settings = std::make_unique<QSettings>(path, QSettings::IniFormat);

    fillDefault(*settings, key::scanTime, settingsDefaults::scanTime);
    fillDefault(*settings, key::updateTimeout, settingsDefaults::updateTimeout);
    fillDefault(*settings, key::manualIp, settingsDefaults::manualIp);
    fillDefault(*settings, key::sendUnicast, settingsDefaults::sendUnicast);
    fillDefault(*settings, key::startIp, QString::fromLatin1(settingsDefaults::startIp));
    fillDefault(*settings, key::endIp, QString::fromLatin1(settingsDefaults::endIp));
    fillDefault(*settings, key::fwDefaultDir, QDir::homePath());
    fillDefault(*settings, key::nThreads, settingsDefaults::nThreads);
    fillDefault(*settings, key::waitWritten, settingsDefaults::waitWritten);
    fillDefault(*settings, key::waitRead, settingsDefaults::waitRead);
    fillDefault(*settings, key::waitConnected, settingsDefaults::waitConnected);
    fillDefault(*settings, key::setupPassword, QString::fromLatin1(settingsDefaults::setupPassword));
}

int readScanTime(const QSettings &settings)
{
    return readInt(settings, key::scanTime, settingsDefaults::scanTime);
}

bool readSendUnicast(const QSettings &settings)
{
    return settings.value(key::sendUnicast, settingsDefaults::sendUnicast).toBool();
}

QHostAddress readStartIp(const QSettings &settings)
{
    return readAddress(settings, key::startIp, settingsDefaults::startIp);
}

QHostAddress readEndIp(const QSettings &settings)
{
    return readAddress(settings, key::endIp, settingsDefaults::endIp);
}

int readUpdateTimeout(const QSettings &settings)
{
    return readInt(settings, key::updateTimeout, settingsDefaults::updateTimeout);
}

bool readManualIp(const QSettings &settings)
{
    return settings.value(key::manualIp, settingsDefaults::manualIp).toBool();
}

QString readFwDefaultDir(const QSettings &settings)
{
    QString folder = settings.value(key::fwDefaultDir).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

int readNThreads(const QSettings &settings)
{
    return readInt(settings, key::nThreads, settingsDefaults::nThreads);
}

int readWaitWritten(const QSettings &settings)
{
    return readInt(settings, key::waitWritten, settingsDefaults::waitWritten);
}

int readWaitRead(const QSettings &settings)
{
    return readInt(settings, key::waitRead, settingsDefaults::waitRead);
}

int readWaitConnected(const QSettings &settings)
{
    return readInt(settings, key::waitConnected, settingsDefaults::waitConnected);
}

QString readSetupPassword(const QSettings &settings)
{
    const QVariant value = settings.value(key::setupPassword);
    const QString password = value.typeId() == QMetaType::QString ? value.toString() : QString();
    return acceptablePassword(password) ? password : QString::fromLatin1(settingsDefaults::setupPassword);
}

void writeScanTime(QSettings &settings, int ms)
{
    writeInt(settings, key::scanTime, ms, 1, settingsRanges::scanTimeMax, readScanTime(settings));
}

void writeSendUnicast(QSettings &settings, bool on)
{
    writeBool(settings, key::sendUnicast, on, readSendUnicast(settings));
}

void writeStartIp(QSettings &settings, const QHostAddress &address)
{
    writeAddress(settings, key::startIp, address, readStartIp(settings));
}

void writeEndIp(QSettings &settings, const QHostAddress &address)
{
    writeAddress(settings, key::endIp, address, readEndIp(settings));
}

void writeUpdateTimeout(QSettings &settings, int ms)
{
    writeInt(settings, key::updateTimeout, ms, 1, settingsRanges::updateTimeoutMax, readUpdateTimeout(settings));
}

void writeManualIp(QSettings &settings, bool on)
{
    writeBool(settings, key::manualIp, on, readManualIp(settings));
}

void writeFwDefaultDir(QSettings &settings, const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    if (folder == readFwDefaultDir(settings))
        return;
    settings.setValue(key::fwDefaultDir, folder);
}

void writeNThreads(QSettings &settings, int count)
{
    writeInt(settings, key::nThreads, count, 1, settingsRanges::nThreadsMax, readNThreads(settings));
}

void writeWaitWritten(QSettings &settings, int ms)
{
    writeInt(settings, key::waitWritten, ms, 1, settingsRanges::waitMax, readWaitWritten(settings));
}

void writeWaitRead(QSettings &settings, int ms)
{
    writeInt(settings, key::waitRead, ms, 1, settingsRanges::waitMax, readWaitRead(settings));
}

void writeWaitConnected(QSettings &settings, int ms)
{
    writeInt(settings, key::waitConnected, ms, 1, settingsRanges::waitMax, readWaitConnected(settings));
}

void writeSetupPassword(QSettings &settings, const QString &password)
{
    if (!acceptablePassword(password) || password == readSetupPassword(settings))
        return;
    settings.setValue(key::setupPassword, password);
}
