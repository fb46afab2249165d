// The INI settings store, always on a file in a temporary folder.

#include "settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <map>

using namespace Qt::StringLiterals;

namespace {

using IntWrite = std::function<void(QSettings &, int)>;
using IntRead = std::function<int(const QSettings &)>;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What another program reading the file would see.
QVariant storedValue(const QString &path, const QString &key)
{
    QSettings reader(path, QSettings::IniFormat);
    return reader.value(key);
}

} // namespace

class tst_SettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void firstStartWritesEveryDefault();
    void presentKeysAreKeptAndMissingOnesAdded();
    void readFallbacks_data();
    void readFallbacks();
    void integerWriteRanges_data();
    void integerWriteRanges();
    void equalValueIsNotRewritten_data();
    void equalValueIsNotRewritten();
    void addressWrites_data();
    void addressWrites();
    void firmwareFolder();
    void setupPassword_data();
    void setupPassword();
    void damagedFileKeepsOtherKeys_data();
    void damagedFileKeepsOtherKeys();
    void unusableLocationGivesDefaults_data();
    void unusableLocationGivesDefaults();

private:
    QString open(std::unique_ptr<QSettings> &settings, const QByteArray &initialContent = QByteArray());

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SettingsStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Opens the store on "<temp>/cfg/deviceManagerConfig.ini", after writing `initialContent` there
// when it is not empty; returns the file path.
QString tst_SettingsStore::open(std::unique_ptr<QSettings> &settings, const QByteArray &initialContent)
{
    const QString path = m_dir->filePath(QStringLiteral("cfg/") + QLatin1String(settingsFileName));
    if (!initialContent.isEmpty()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, initialContent);
    }
    initSettings(settings, path);
    return path;
}

void tst_SettingsStore::firstStartWritesEveryDefault()
{
    std::unique_ptr<QSettings> settings;
    const QString path = open(settings);
    settings->sync();
    QCOMPARE(settings->status(), QSettings::NoError);

    QSettings file(path, QSettings::IniFormat);
    QCOMPARE(file.childGroups(), (QStringList {"scan", "tcp", "update"}));
    QCOMPARE(file.allKeys().size(), 12);
    QCOMPARE(file.value("scan/scanTime").toString(), u"200"_s);
    QCOMPARE(file.value("scan/sendUnicast").toString(), u"false"_s);
    QCOMPARE(file.value("scan/startIp").toString(), u"192.168.0.1"_s);
    QCOMPARE(file.value("scan/endIp").toString(), u"192.168.0.254"_s);
    QCOMPARE(file.value("update/timeout").toString(), u"120000"_s);
    QCOMPARE(file.value("update/manualIp").toString(), u"false"_s);
    QCOMPARE(file.value("update/fwDefaultDir").toString(), QDir::homePath());
    QCOMPARE(file.value("tcp/nThreads").toString(), u"10"_s);
    QCOMPARE(file.value("tcp/waitWritten").toString(), u"1000"_s);
    QCOMPARE(file.value("tcp/waitRead").toString(), u"1000"_s);
    QCOMPARE(file.value("tcp/waitConnected").toString(), u"1000"_s);
    QCOMPARE(file.value("tcp/setupPassword").toString(), u"Pindrow\r"_s);

    // The file holds the bridge password: nobody but its owner may read it.
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    QVERIFY(QFileInfo(path).permissions() & QFileDevice::ReadOwner);
}

void tst_SettingsStore::presentKeysAreKeptAndMissingOnesAdded()
{
    std::unique_ptr<QSettings> settings;
    const QString path = open(settings, "[scan]\nscanTime=500\n[tcp]\nnThreads=abc\n");
    settings->sync();

    QCOMPARE(readScanTime(*settings), 500);
    QCOMPARE(storedValue(path, "scan/scanTime").toString(), u"500"_s);
    // A present key is left as it is, whatever it holds.
    QCOMPARE(storedValue(path, "tcp/nThreads").toString(), u"abc"_s);
    QCOMPARE(QSettings(path, QSettings::IniFormat).allKeys().size(), 12);
}

void tst_SettingsStore::readFallbacks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    const auto read
        = [](const char *section, const char *line) { return QByteArray("[") + section + "]\n" + line + "\n"; };
    QTest::addRow("scan time letters") << read("scan", "scanTime=abc") << "scan/scanTime" << QVariant(200);
    QTest::addRow("scan time zero, no range check") << read("scan", "scanTime=0") << "scan/scanTime" << QVariant(0);
    QTest::addRow("scan time beyond 32 bits")
        << read("scan", "scanTime=99999999999") << "scan/scanTime" << QVariant(200);
    QTest::addRow("scan time list") << read("scan", "scanTime=1, 2") << "scan/scanTime" << QVariant(200);
    QTest::addRow("negative waits read") << read("tcp", "waitRead=-5") << "tcp/waitRead" << QVariant(-5);
    QTest::addRow("unicast FALSE") << read("scan", "sendUnicast=FALSE") << "scan/sendUnicast" << QVariant(false);
    QTest::addRow("unicast 0") << read("scan", "sendUnicast=0") << "scan/sendUnicast" << QVariant(false);
    QTest::addRow("unicast empty") << read("scan", "sendUnicast=") << "scan/sendUnicast" << QVariant(false);
    QTest::addRow("unicast other text") << read("scan", "sendUnicast=yes") << "scan/sendUnicast" << QVariant(true);
    QTest::addRow("manual ip true") << read("update", "manualIp=true") << "update/manualIp" << QVariant(true);
    QTest::addRow("start ip not an address")
        << read("scan", "startIp=not-an-address") << "scan/startIp" << QVariant(u"192.168.0.1"_s);
    QTest::addRow("end ip empty") << read("scan", "endIp=") << "scan/endIp" << QVariant(u"192.168.0.254"_s);
    QTest::addRow("end ip stored") << read("scan", "endIp=10.1.2.3") << "scan/endIp" << QVariant(u"10.1.2.3"_s);
    QTest::addRow("folder gone") << read("update", "fwDefaultDir=/nonexistent/dm-test-folder") << "update/fwDefaultDir"
                                 << QVariant(QDir::homePath());
    QTest::addRow("folder is a file") << read("update", "fwDefaultDir=/etc/hostname") << "update/fwDefaultDir"
                                      << QVariant(QDir::homePath());
    QTest::addRow("password empty") << read("tcp", "setupPassword=") << "tcp/setupPassword" << QVariant(u"Pindrow\r"_s);
}

void tst_SettingsStore::readFallbacks()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    std::unique_ptr<QSettings> settings;
    const QString path = open(settings, content);
    const std::map<QString, std::function<QVariant(const QSettings &)>> readers {
        {"scan/scanTime", [](const QSettings &s) { return QVariant(readScanTime(s)); }},
        {"tcp/waitRead", [](const QSettings &s) { return QVariant(readWaitRead(s)); }},
        {"scan/sendUnicast", [](const QSettings &s) { return QVariant(readSendUnicast(s)); }},
        {"update/manualIp", [](const QSettings &s) { return QVariant(readManualIp(s)); }},
        {"scan/startIp", [](const QSettings &s) { return QVariant(readStartIp(s).toString()); }},
        {"scan/endIp", [](const QSettings &s) { return QVariant(readEndIp(s).toString()); }},
        {"update/fwDefaultDir", [](const QSettings &s) { return QVariant(readFwDefaultDir(s)); }},
        {"tcp/setupPassword", [](const QSettings &s) { return QVariant(readSetupPassword(s)); }},
    };
    QCOMPARE(readers.at(key)(*settings), expected);

    // The fallback is not written back: the file keeps what it held.
    settings->sync();
    const QString line = QString::fromLatin1(content).section(QLatin1Char('\n'), 1, 1);
    QVERIFY2(readAll(path).contains(line.toLatin1()), readAll(path).constData());
}

void tst_SettingsStore::integerWriteRanges_data()
{
    QTest::addColumn<IntWrite>("write");
    QTest::addColumn<IntRead>("read");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("stored");

    const struct {
        const char *name;
        IntWrite write;
        IntRead read;
        int max;
    } keys[] = {
        {"scanTime", writeScanTime, readScanTime, 99000},
        {"updateTimeout", writeUpdateTimeout, readUpdateTimeout, 999000},
        {"nThreads", writeNThreads, readNThreads, 50},
        {"waitWritten", writeWaitWritten, readWaitWritten, 999000},
        {"waitRead", writeWaitRead, readWaitRead, 999000},
        {"waitConnected", writeWaitConnected, readWaitConnected, 999000},
    };
    for (const auto &k : keys) {
        QTest::addRow("%s 1", k.name) << k.write << k.read << 1 << true;
        QTest::addRow("%s max", k.name) << k.write << k.read << k.max << true;
        QTest::addRow("%s max+1", k.name) << k.write << k.read << k.max + 1 << false;
        QTest::addRow("%s 0", k.name) << k.write << k.read << 0 << false;
        QTest::addRow("%s negative", k.name) << k.write << k.read << -1 << false;
    }
}

void tst_SettingsStore::integerWriteRanges()
{
    QFETCH(IntWrite, write);
    QFETCH(IntRead, read);
    QFETCH(int, value);
    QFETCH(bool, stored);

    std::unique_ptr<QSettings> settings;
    const QString path = open(settings);
    const int before = read(*settings);
    write(*settings, value);
    QCOMPARE(read(*settings), stored ? value : before);
    settings.reset(); // flushes
    std::unique_ptr<QSettings> reopened;
    initSettings(reopened, path);
    QCOMPARE(read(*reopened), stored ? value : before);
}

void tst_SettingsStore::equalValueIsNotRewritten_data()
{
    QTest::addColumn<std::function<void(QSettings &)>>("write");
    using W = std::function<void(QSettings &)>;
    QTest::addRow("scan time") << W([](QSettings &s) { writeScanTime(s, 500); });
    QTest::addRow("unicast") << W([](QSettings &s) { writeSendUnicast(s, true); });
    QTest::addRow("manual ip") << W([](QSettings &s) { writeManualIp(s, false); });
    QTest::addRow("start ip") << W([](QSettings &s) { writeStartIp(s, QHostAddress(u"10.0.0.1"_s)); });
    // The stored end address does not parse, so it reads as the default: writing the default is
    // "equal" and leaves the unreadable text alone.
    QTest::addRow("end ip default") << W([](QSettings &s) { writeEndIp(s, QHostAddress(u"192.168.0.254"_s)); });
    QTest::addRow("folder") << W([](QSettings &s) { writeFwDefaultDir(s, QDir::tempPath()); });
    QTest::addRow("password") << W([](QSettings &s) { writeSetupPassword(s, u"Pindrow\r"_s); });
}

void tst_SettingsStore::equalValueIsNotRewritten()
{
    QFETCH(std::function<void(QSettings &)>, write);

    // A comment line: QSettings drops comments whenever it rewrites the file.
    const QByteArray content = "; hand-edited\n[scan]\nscanTime=500\nsendUnicast=true\nstartIp=10.0.0.1\n"
                               "endIp=garbage\n[update]\nmanualIp=false\nfwDefaultDir="
        + QDir::tempPath().toUtf8()
        + "\ntimeout=120000\n[tcp]\nnThreads=10\nwaitWritten=1000\nwaitRead=1000\nwaitConnected=1000\n"
          "setupPassword=Pindrow\\r\n";
    std::unique_ptr<QSettings> settings;
    const QString path = open(settings, content);
    write(*settings);
    settings.reset();
    QCOMPARE(readAll(path), content);
}

void tst_SettingsStore::addressWrites_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<QString>("readBack");

    QTest::addRow("loopback") << QHostAddress(u"127.0.0.1"_s) << u"192.168.0.1"_s << u"192.168.0.1"_s;
    QTest::addRow("other loopback") << QHostAddress(u"127.1.2.3"_s) << u"192.168.0.1"_s << u"192.168.0.1"_s;
    QTest::addRow("limited broadcast") << QHostAddress(u"255.255.255.255"_s) << u"192.168.0.1"_s << u"192.168.0.1"_s;
    QTest::addRow("subnet broadcast") << QHostAddress(u"192.168.0.255"_s) << u"192.168.0.255"_s << u"192.168.0.255"_s;
    QTest::addRow("null address") << QHostAddress() << QString() << u"192.168.0.1"_s;
}

void tst_SettingsStore::addressWrites()
{
    QFETCH(QHostAddress, address);
    QFETCH(QString, storedText);
    QFETCH(QString, readBack);

    std::unique_ptr<QSettings> settings;
    const QString path = open(settings);
    writeStartIp(*settings, address);
    QCOMPARE(readStartIp(*settings).toString(), readBack);
    settings.reset();
    QCOMPARE(storedValue(path, "scan/startIp").toString(), storedText);
}

void tst_SettingsStore::firmwareFolder()
{
    std::unique_ptr<QSettings> settings;
    const QString path = open(settings);
    const QString folder = m_dir->filePath(u"firmware"_s);
    QVERIFY(QDir().mkpath(folder));

    writeFwDefaultDir(*settings, QString());
    writeFwDefaultDir(*settings, m_dir->filePath(u"missing"_s));
    QCOMPARE(readFwDefaultDir(*settings), QDir::homePath());

    writeFwDefaultDir(*settings, folder);
    QCOMPARE(readFwDefaultDir(*settings), folder);

    // The folder disappears: reads fall back to home, the file keeps the stale path.
    QVERIFY(QDir(folder).removeRecursively());
    QCOMPARE(readFwDefaultDir(*settings), QDir::homePath());
    settings.reset();
    QCOMPARE(storedValue(path, "update/fwDefaultDir").toString(), folder);
}

void tst_SettingsStore::setupPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("stored");

    QTest::addRow("plain") << u"secret"_s << true;
    QTest::addRow("with CR") << u"other\r"_s << true;
    QTest::addRow("latin-1") << u"s\u00e9same"_s << true;
    QTest::addRow("64 chars") << QString(64, QLatin1Char('p')) << true;
    QTest::addRow("65 chars") << QString(65, QLatin1Char('p')) << false;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("line feed") << u"a\nb"_s << false;
    QTest::addRow("NUL") << QString(QChar(0)) + u"x"_s << false;
    QTest::addRow("not 8-bit") << u"\u20ac"_s << false;
}

void tst_SettingsStore::setupPassword()
{
    QFETCH(QString, password);
    QFETCH(bool, stored);

    std::unique_ptr<QSettings> settings;
    const QString path = open(settings);
    QCOMPARE(readSetupPassword(*settings), u"Pindrow\r"_s);
    writeSetupPassword(*settings, password);
    settings.reset();
    std::unique_ptr<QSettings> reopened;
    initSettings(reopened, path);
    QCOMPARE(readSetupPassword(*reopened), stored ? password : u"Pindrow\r"_s);
}

void tst_SettingsStore::damagedFileKeepsOtherKeys_data()
{
    QTest::addColumn<QByteArray>("content");

    QByteArray garbage("[scan]\nscanTime=700\n\x01\xff\xfe");
    garbage.append('\0').append("\x80zz\n[tcp]\nnThreads=7\n");
    QTest::addRow("binary garbage line") << garbage;
    QTest::addRow("truncated variant") << QByteArray("[tcp]\nnThreads=7\n[scan]\nscanTime=700\nendIp=@Variant(\\0\\0");
    QTest::addRow("truncated section") << QByteArray("[tcp]\nnThreads=7\n[scan]\nscanTime=700\n[upd");
    QTest::addRow("cut in a key") << QByteArray("[tcp]\nnThreads=7\n[scan]\nscanTime=700\nstartI");
    QTest::addRow("line without equals") << QByteArray("[tcp]\nnThreads=7\nnonsense\n[scan]\nscanTime=700\n");
}

void tst_SettingsStore::damagedFileKeepsOtherKeys()
{
    QFETCH(QByteArray, content);

    std::unique_ptr<QSettings> settings;
    const QString path = open(settings, content);
    QCOMPARE(readScanTime(*settings), 700);
    QCOMPARE(readNThreads(*settings), 7);
    QCOMPARE(readEndIp(*settings), QHostAddress(u"192.168.0.254"_s));
    QCOMPARE(readWaitConnected(*settings), 1000);

    writeWaitRead(*settings, 1500);
    settings.reset();

    std::unique_ptr<QSettings> reopened;
    initSettings(reopened, path);
    QCOMPARE(readScanTime(*reopened), 700);
    QCOMPARE(readNThreads(*reopened), 7);
    QCOMPARE(readWaitRead(*reopened), 1500);
}

void tst_SettingsStore::unusableLocationGivesDefaults_data()
{
    QTest::addColumn<QString>("blocker");
    // The file's path is a folder; the configuration folder's path is a plain file.
    QTest::addRow("file is a folder") << u"cfg/deviceManagerConfig.ini/"_s;
    QTest::addRow("folder is a file") << u"cfg"_s;
}

void tst_SettingsStore::unusableLocationGivesDefaults()
{
    QFETCH(QString, blocker);

    const QString target = m_dir->filePath(blocker);
    if (blocker.endsWith(QLatin1Char('/')))
        QVERIFY(QDir().mkpath(target));
    else
        writeFile(target, "not a folder");

    std::unique_ptr<QSettings> settings;
    initSettings(settings, m_dir->filePath(u"cfg/deviceManagerConfig.ini"_s));
    QCOMPARE(readScanTime(*settings), 200);
    QCOMPARE(readStartIp(*settings), QHostAddress(u"192.168.0.1"_s));
    QCOMPARE(readSetupPassword(*settings), u"Pindrow\r"_s);

    // Nothing reaches the disk, but the values hold for the rest of the run.
    writeScanTime(*settings, 300);
    settings->sync();
    QCOMPARE(readScanTime(*settings), 300);
    QVERIFY(settings->status() != QSettings::NoError);
}

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
