// Arbitrary text as the settings file: opening it and reading every key must give values within
// their ranges, whatever the file holds.

#include "settings/SettingsStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstdint>
#include <memory>

namespace {

bool validPassword(const QString &password)
{
    if (password.isEmpty() || password.size() > settingsRanges::setupPasswordMaxLength)
        return false;
    for (const QChar c : password) {
        if (c.unicode() > 0xff || c == QChar(0) || c == QLatin1Char('\n'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The store warns about damaged files; millions of runs need no such lines.
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    (void)quiet;
    // Every run ends in a save, and a save syncs to disk: a memory file system keeps that cheap.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/fuzz_settings_read-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fuzz_settings_read-XXXXXX"));
    if (!dir.isValid())
        __builtin_trap();
    const QString path = dir.filePath(QStringLiteral("deviceManagerConfig.ini"));
    // QSettings keeps what it read of a file while its size and modification time stay the same:
    // every input gets a time of its own, so that it is read and not taken for the one before.
    static qint64 serial = 0;

    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
        file.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000'000 + ++serial, QTimeZone::utc()),
                         QFileDevice::FileModificationTime);
    }

    {
        std::unique_ptr<QSettings> settings;
        initSettings(settings, path);
        for (const SettingEntry &entry : settingsTable) {
            if (entry.type != SettingType::Integer)
                continue;
            const int value = readIntegerSetting(*settings, entry.key);
            if (value < entry.min || value > entry.max)
                __builtin_trap();
        }
        const int perKey[] = {readScanTime(*settings),    readUpdateTimeout(*settings), readNThreads(*settings),
                              readWaitWritten(*settings), readWaitRead(*settings),      readWaitConnected(*settings)};
        const SettingKey keys[] = {SettingKey::ScanTime,    SettingKey::UpdateTimeout, SettingKey::NThreads,
                                   SettingKey::WaitWritten, SettingKey::WaitRead,      SettingKey::WaitConnected};
        for (std::size_t i = 0; i < std::size(keys); ++i) {
            if (!settingAccepts(keys[i], perKey[i]))
                __builtin_trap();
        }
        (void)readSendUnicast(*settings);
        (void)readManualIp(*settings);
        if (readStartIp(*settings).isNull() || readEndIp(*settings).isNull())
            __builtin_trap();
        if (readFwDefaultDir(*settings).isEmpty())
            __builtin_trap();
        if (!validPassword(readSetupPassword(*settings)))
            __builtin_trap();
    }

    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : left)
        QFile::remove(dir.filePath(name));
    return 0;
}
