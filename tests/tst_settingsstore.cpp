// The INI settings store, always on a file in a temporary folder.

#include "settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <climits>
#include <functional>
#include <map>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using IntWrite = std::function<void(QSettings &, int)>;
using IntRead = std::function<int(const QSettings &)>;

// A file that cannot be opened gives an empty array, the same as an empty file, so a comparison
// with real content fails in both cases.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. The folder must exist already, and the bytes are flushed when the
// QFile goes out of scope, so the file is complete once this returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What another program reading the file would see.
QVariant storedValue(const QString &path, const QString &key)
{
    // The tests sync or destroy the store before they call this, so that its changes have been
    // written out.
    QSettings reader(path, QSettings::IniFormat);
    return reader.value(key);
}

// A file that holds every key, with `key`'s line (when given) holding `text` instead: opening it
// adds nothing, so the file changes only if the store rewrites it.
QByteArray fullFile(const QString &key = QString(), const QByteArray &text = QByteArray())
{
    const std::pair<const char *, QByteArray> lines[] = {
        {"scan/scanTime", "500"},
        {"scan/sendUnicast", "true"},
        {"scan/startIp", "10.0.0.1"},
        {"scan/endIp", "10.0.0.9"},
        {"scan/inventory", "/tmp/lab.csv"},
        {"tcp/nThreads", "7"},
        {"tcp/setupPassword", "s3cret-pw"},
        {"tcp/waitConnected", "1300"},
        {"tcp/waitRead", "1200"},
        {"tcp/waitWritten", "1100"},
        {"update/fwDefaultDir", QDir::tempPath().toUtf8()},
        {"update/manualIp", "false"},
        {"update/timeout", "60000"},
        {"update/parallel", "4"},
        {"update/maxFailures", "2"},
        {"update/bootProgram", "/opt/dsp/boot.bin"},
    };
    QByteArray bytes;
    QByteArray group;
    for (const auto &[name, value] : lines) {
        const QList<QByteArray> parts = QByteArray(name).split('/');
        const QByteArray &g = parts.at(0);
        if (g != group)
            bytes += (group.isEmpty() ? "[" : "\n[") + g + "]\n";
        group = g;
        bytes += parts.at(1) + '=' + (QLatin1String(name) == key ? text : value) + '\n';
    }
    return bytes;
}

// Every message logged while it lives, passed on to the handler before it (so that
// QTest::ignoreMessage still works).
struct MessageRecorder {
    // A message handler is a plain function pointer, so the lambda cannot capture the recorder and
    // reaches it through the static pointer. That allows one recorder at a time. The pointer is
    // set first because the handler may be called as soon as it is installed.
    MessageRecorder()
    {
        instance = this;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            instance->messages.append(text);
            instance->previous(type, context, text);
        });
    }
    // The earlier handler goes back in before the pointer is cleared; the other way round, a
    // message in between would reach a null pointer.
    ~MessageRecorder()
    {
        qInstallMessageHandler(previous);
        instance = nullptr;
    }
    QStringList messages;
    QtMessageHandler previous = nullptr;
    static inline MessageRecorder *instance = nullptr;
};

// permissions() also reports what the current user may do, in bits of their own. Masking them out
// leaves owner, group and others, so the result can be compared exactly with ownerOnly. For a
// symbolic link, it is the target's mode that is reported.
QFileDevice::Permissions modeOf(const QString &path)
{
    return QFileInfo(path).permissions()
        & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
           | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
           | QFileDevice::ExeOther);
}

// Mode 0600: read and write for the owner and nothing for anybody else.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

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
    void integerReadsAreBounded_data();
    void integerReadsAreBounded();
    void tableBehindTheFunctions();
    void scanOptions_data();
    void scanOptions();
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
    void damagedCopiesAreKeptApart();
    void oversizedFileIsSetAside();
    void folderIsOwnerOnly();
    void writtenFileIsOwnerOnly_data();
    void writtenFileIsOwnerOnly();
    void linkToNothingIsNotFollowed_data();
    void linkToNothingIsNotFollowed();
    void unusableLocationGivesDefaults_data();
    void unusableLocationGivesDefaults();

    void cleanup();

private:
    QString open(std::unique_ptr<QSettings> &settings, const QByteArray &initialContent = QByteArray());

    // Replaced in init(), which also deletes the folder of the row before.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set from init() to cleanup() and null in between.
    std::unique_ptr<MessageRecorder> m_messages;
};

void tst_SettingsStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_messages = std::make_unique<MessageRecorder>();
}

// Whatever a test did, the setup password never reaches the log.
void tst_SettingsStore::cleanup()
{
    // The recorder is taken out of its member and destroyed at the end of this statement, after
    // its list has been copied. The earlier message handler is thus back in place before the
    // checks below can print anything.
    const QStringList messages = std::exchange(m_messages, nullptr)->messages;
    for (const QString &message : messages) {
        // The two fragments cover the default password and the one that fullFile() writes. A test
        // that logs some other password would not be caught here, so new test files should use one
        // of these.
        QVERIFY2(!message.contains(u"s3cret"_s) && !message.contains(u"Pindrow"_s), qPrintable(message));
    }
}

// Opens the store on "<temp>/cfg/deviceManagerConfig.ini", after writing `initialContent` there
// when it is not empty; returns the file path.
QString tst_SettingsStore::open(std::unique_ptr<QSettings> &settings, const QByteArray &initialContent)
{
    // The cfg folder is created here when there is content to write. Otherwise it does not exist
    // yet, and initSettings() has to make it.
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
    QCOMPARE(file.allKeys().size(), 16);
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
    QCOMPARE(file.value("update/parallel").toString(), u"1"_s);
    QCOMPARE(file.value("update/maxFailures").toString(), u"1"_s);
    QCOMPARE(file.value("scan/inventory").toString(), QString());
    // No boot program until the user chooses the maker's file.
    QVERIFY(file.contains("update/bootProgram"));
    QCOMPARE(file.value("update/bootProgram").toString(), QString());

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
    QCOMPARE(QSettings(path, QSettings::IniFormat).allKeys().size(), 16);
}

void tst_SettingsStore::readFallbacks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    const auto read
        = [](const char *section, const char *line) { return QByteArray("[") + section + "]\n" + line + "\n"; };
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
    // "@FILE@" stands for a plain file that the test makes in its temporary folder.
    QTest::addRow("folder is a file") << read("update", "fwDefaultDir=@FILE@") << "update/fwDefaultDir"
                                      << QVariant(QDir::homePath());
    QTest::addRow("password empty") << read("tcp", "setupPassword=") << "tcp/setupPassword" << QVariant(u"Pindrow\r"_s);
    // Whether it is a boot program is checked where it is used, with a message that says so.
    QTest::addRow("boot program gone") << read("update", "bootProgram=/nonexistent/boot.bin") << "update/bootProgram"
                                       << QVariant(u"/nonexistent/boot.bin"_s);
}

void tst_SettingsStore::readFallbacks()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    if (content.contains("@FILE@")) {
        const QString file = m_dir->filePath(u"plain-file"_s);
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("x") == 1);
        plain.close();
        content.replace("@FILE@", QFile::encodeName(file));
    }
    std::unique_ptr<QSettings> settings;
    const QString path = open(settings, content);
    const std::map<QString, std::function<QVariant(const QSettings &)>> readers {
        {"scan/sendUnicast", [](const QSettings &s) { return QVariant(readSendUnicast(s)); }},
        {"update/manualIp", [](const QSettings &s) { return QVariant(readManualIp(s)); }},
        {"scan/startIp", [](const QSettings &s) { return QVariant(readStartIp(s).toString()); }},
        {"scan/endIp", [](const QSettings &s) { return QVariant(readEndIp(s).toString()); }},
        {"update/fwDefaultDir", [](const QSettings &s) { return QVariant(readFwDefaultDir(s)); }},
        {"tcp/setupPassword", [](const QSettings &s) { return QVariant(readSetupPassword(s)); }},
        {"update/bootProgram", [](const QSettings &s) { return QVariant(readBootProgramFile(s)); }},
    };
    QCOMPARE(readers.at(key)(*settings), expected);

    // The fallback is not written back: the file keeps what it held.
    settings->sync();
    const QString line = QString::fromLatin1(content).section(QLatin1Char('\n'), 1, 1);
    QVERIFY2(readAll(path).contains(line.toLatin1()), readAll(path).constData());
}

void tst_SettingsStore::integerReadsAreBounded_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<IntRead>("read");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");

    const struct {
        const char *key;
        IntRead read;
        int min;
        int max;
        int fallback;
    } keys[] = {
        {"scan/scanTime", readScanTime, 1, 99000, 200},
        {"update/timeout", readUpdateTimeout, 1, 999000, 120000},
        {"tcp/nThreads", readNThreads, 1, 50, 10},
        {"tcp/waitWritten", readWaitWritten, 1, 999000, 1000},
        {"tcp/waitRead", readWaitRead, 1, 999000, 1000},
        {"tcp/waitConnected", readWaitConnected, 1, 999000, 1000},
        {"update/maxFailures", readUpdateMaxFailures, 0, 10000, 1},
    };
    for (const auto &k : keys) {
        const auto row = [&](const char *name, const QByteArray &text, int expected) {
            QTest::addRow("%s %s", k.key, name) << QString::fromLatin1(k.key) << k.read << text << expected;
        };
        row("INT_MAX", QByteArray::number(INT_MAX), k.max);
        row("INT_MIN", QByteArray::number(INT_MIN), k.min);
        row("-1", "-1", k.min);
        row("0", "0", k.min);
        row("text", "abc", k.fallback);
        row("empty", "", k.fallback);
        row("max", QByteArray::number(k.max), k.max);
        row("max+1", QByteArray::number(k.max + 1), k.max);
        row("in range", "37", 37);
    }
    // How a hand-written number is read, on one key.
    const auto scanTime = [](const char *name, const QByteArray &text, int expected) {
        QTest::addRow("scan/scanTime %s", name) << u"scan/scanTime"_s << IntRead(readScanTime) << text << expected;
    };
    scanTime("blanks", "  500 ", 500);
    scanTime("plus sign", "+500", 500);
    scanTime("beyond 32 bits", "99999999999", 99000);
    scanTime("beyond 64 bits", "-99999999999999999999999999", 1);
    scanTime("list", "1, 2", 200);
    scanTime("fraction", "1.5", 200);
    scanTime("hex", "0x10", 200);
    scanTime("trailing letters", "500ms", 200);
    scanTime("sign alone", "-", 200);
    // At most 16 devices at once, whatever the file says.
    QTest::addRow("update/parallel 40") << u"update/parallel"_s << IntRead(readUpdateParallel) << QByteArray("40")
                                        << 16;
    QTest::addRow("update/parallel 0") << u"update/parallel"_s << IntRead(readUpdateParallel) << QByteArray("0") << 1;
}

// The value is held to the range the writer uses, and the file keeps what the user wrote.
void tst_SettingsStore::integerReadsAreBounded()
{
    QFETCH(QString, key);
    QFETCH(IntRead, read);
    QFETCH(QByteArray, text);
    QFETCH(int, expected);

    // Every key is present, so opening adds nothing and the byte comparison at the end can hold.
    const QByteArray content = fullFile(key, text);
    std::unique_ptr<QSettings> settings;
    const QString path = open(settings, content);
    QCOMPARE(read(*settings), expected);
    // Destroying the store flushes pending changes. If reading had written the clamped value back,
    // the file would differ now.
    settings.reset();
    QCOMPARE(readAll(path), content);
}

// The generic functions and the per-key ones are the same thing, and the constants other code
// uses are the table's.
void tst_SettingsStore::tableBehindTheFunctions()
{
    QCOMPARE(settingEntry(SettingKey::WaitRead).name, "tcp/waitRead");
    QCOMPARE(settingEntry(SettingKey::WaitRead).defaultValue, settingsDefaults::waitRead);
    QCOMPARE(settingEntry(SettingKey::ScanTime).max, settingsRanges::scanTimeMax);
    // One step outside the range on either side, 0 and 51, is brought back to the limits 1 and 50.
    QCOMPARE(boundedSetting(SettingKey::NThreads, 0), 1);
    QCOMPARE(boundedSetting(SettingKey::NThreads, 51), 50);
    QVERIFY(!settingAccepts(SettingKey::UpdateTimeout, 999001));

    std::unique_ptr<QSettings> settings;
    // The largest 32-bit integer is held to the upper limit of 999000 on reading.
    open(settings, fullFile(u"tcp/waitRead"_s, "2147483647"));
    QCOMPARE(readIntegerSetting(*settings, SettingKey::WaitRead), 999000);
    writeIntegerSetting(*settings, SettingKey::WaitConnected, 4321);
    QCOMPARE(readWaitConnected(*settings), 4321);
    // Writing differs from reading: a value out of range is refused, not clamped. The 0 is
    // dropped, so 4321 stays and does not become 1.
    writeWaitConnected(*settings, 0);
    QCOMPARE(readIntegerSetting(*settings, SettingKey::WaitConnected), 4321);
}

void tst_SettingsStore::scanOptions_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<ScanOptions>("expected");

    // A fresh file holds the defaults that an engine starts with.
    QTest::addRow("first start") << QByteArray() << ScanOptions {};
    QTest::addRow("every key stored")
        << fullFile()
        << ScanOptions {500, true, QHostAddress(u"10.0.0.1"_s), QHostAddress(u"10.0.0.9"_s), 7, 1100, 1200, 1300};
    // Each value comes through its read function, with its fallback and its range.
    QTest::addRow("read rules")
        << "[scan]\nscanTime=0\nsendUnicast=yes\nstartIp=not-an-address\n[tcp]\nnThreads=51\nwaitRead=abc\n"_ba
        << ScanOptions {1,
                        true,
                        QHostAddress(u"192.168.0.1"_s),
                        QHostAddress(u"192.168.0.254"_s),
                        50,
                        settingsDefaults::waitWritten,
                        settingsDefaults::waitRead,
                        settingsDefaults::waitConnected};
}

void tst_SettingsStore::scanOptions()
{
    QFETCH(QByteArray, content);
    std::unique_ptr<QSettings> settings;
    open(settings, content);
    QTEST(readScanOptions(*settings), "expected");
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
    // Five rows for each key: both limits, which are stored, then one above the maximum, zero and
    // a negative number, which are refused.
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
    // The file is new, so this is the default, and a refused write has to leave it standing.
    const int before = read(*settings);
    write(*settings, value);
    QCOMPARE(read(*settings), stored ? value : before);
    settings.reset(); // flushes
    std::unique_ptr<QSettings> reopened;
    // The second store is opened after the first was destroyed, so the value read from it has come
    // through the file.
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
    QTest::addRow("boot program") << W([](QSettings &s) { writeBootProgramFile(s, u"/opt/dsp/boot.bin"_s); });
    QTest::addRow("boot program with a line break")
        << W([](QSettings &s) { writeBootProgramFile(s, u"/opt/dsp/boot.bin\n[tcp]"_s); });
}

void tst_SettingsStore::equalValueIsNotRewritten()
{
    QFETCH(std::function<void(QSettings &)>, write);

    // A comment line: QSettings drops comments whenever it rewrites the file.
    const QByteArray content
        = "; hand-edited\n[scan]\nscanTime=500\nsendUnicast=true\nstartIp=10.0.0.1\n"
          "endIp=garbage\ninventory=\n[update]\nbootProgram=/opt/dsp/boot.bin\nmanualIp=false\nfwDefaultDir="
        + QDir::tempPath().toUtf8()
        + "\ntimeout=120000\nparallel=1\nmaxFailures=1\n[tcp]\nnThreads=10\nwaitWritten=1000\nwaitRead="
          "1000\nwaitConnected=1000\n"
          "setupPassword=Pindrow\\r\n";
    std::unique_ptr<QSettings> settings;
    const QString path = open(settings, content);
    write(*settings);
    settings.reset();
    QCOMPARE(readAll(path), content);
}

void tst_SettingsStore::addressWrites_data()
{
    // The second column is the text in the file and the third what a read returns. They differ in
    // the last row alone.
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<QString>("readBack");

    // Refused, so the default from the first start stays. The next row shows that the whole 127
    // network is meant and not just 127.0.0.1.
    QTest::addRow("loopback") << QHostAddress(u"127.0.0.1"_s) << u"192.168.0.1"_s << u"192.168.0.1"_s;
    QTest::addRow("other loopback") << QHostAddress(u"127.1.2.3"_s) << u"192.168.0.1"_s << u"192.168.0.1"_s;
    QTest::addRow("limited broadcast") << QHostAddress(u"255.255.255.255"_s) << u"192.168.0.1"_s << u"192.168.0.1"_s;
    QTest::addRow("subnet broadcast") << QHostAddress(u"192.168.0.255"_s) << u"192.168.0.255"_s << u"192.168.0.255"_s;
    // A null address is stored as empty text, and reading that gives the default again.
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
    // Read before the store is destroyed, so this is the value in memory; the check after it is
    // about the file.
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

    // An empty path and a folder that does not exist are tried first; reading still gives the home
    // folder afterwards.
    writeFwDefaultDir(*settings, QString());
    writeFwDefaultDir(*settings, m_dir->filePath(u"missing"_s));
    QCOMPARE(readFwDefaultDir(*settings), QDir::homePath());

    writeFwDefaultDir(*settings, folder);
    QCOMPARE(readFwDefaultDir(*settings), folder);

    // The folder disappears: reads fall back to home, the file keeps the stale path.
    QVERIFY(QDir(folder).removeRecursively());
    // The folder is checked on each read, so a path that was good when it was written can fall
    // back later in the same run.
    QCOMPARE(readFwDefaultDir(*settings), QDir::homePath());
    settings.reset();
    QCOMPARE(storedValue(path, "update/fwDefaultDir").toString(), folder);
}

// Accepted are 1 to 64 characters that fit into Latin-1, without line feed or NUL. A carriage
// return is allowed, and the default ends in one.
void tst_SettingsStore::setupPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("stored");

    QTest::addRow("plain") << u"secret"_s << true;
    QTest::addRow("with CR") << u"other\r"_s << true;
    QTest::addRow("latin-1") << u"s\u00e9same"_s << true;
    QTest::addRow("64 chars") << QString(64, QLatin1Char('p')) << true;
    // One character too many has the whole password refused; it is not cut to 64.
    QTest::addRow("65 chars") << QString(65, QLatin1Char('p')) << false;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("line feed") << u"a\nb"_s << false;
    QTest::addRow("NUL") << QString(QChar(0)) + u"x"_s << false;
    // U+20AC lies above U+00FF and so has no Latin-1 form, while the U+00E9 of an earlier row has
    // one.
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
    // Read through a second store, so a password with a carriage return or an accented letter has
    // also survived the escaping in the file.
    QCOMPARE(readSetupPassword(*reopened), stored ? password : u"Pindrow\r"_s);
}

// The second column says whether a copy of the damaged file is expected. Every row holds a scan
// time of 700 and 7 threads and no readable end address, so the same checks fit them all.
void tst_SettingsStore::damagedFileKeepsOtherKeys_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("copied");

    QByteArray garbage("[scan]\nscanTime=700\n\x01\xff\xfe");
    // The zero byte is appended by itself, because a string literal passed as a plain pointer
    // would end at it.
    garbage.append('\0').append("\x80zz\n[tcp]\nnThreads=7\n");
    QTest::addRow("binary garbage line") << garbage << true;
    // A file cut short by a crash and padded with zeros by the file system.
    QTest::addRow("zero padding") << QByteArray("[tcp]\nnThreads=7\nsetupPassword=s3cret-pw\n[scan]\nscanTime=700\n")
            + QByteArray(64, '\0') << true;
    // Text that reads as "key=value": the value is unreadable, not the file.
    QTest::addRow("truncated variant") << QByteArray("[tcp]\nnThreads=7\n[scan]\nscanTime=700\nendIp=@Variant(\\0\\0")
                                       << false;
    // The file stops inside a section header; the next row stops inside a key, before its equals
    // sign.
    QTest::addRow("truncated section") << QByteArray("[tcp]\nnThreads=7\n[scan]\nscanTime=700\n[upd") << true;
    QTest::addRow("cut in a key") << QByteArray("[tcp]\nnThreads=7\n[scan]\nscanTime=700\nstartI") << true;
    QTest::addRow("line without equals") << QByteArray("[tcp]\nnThreads=7\nnonsense\n[scan]\nscanTime=700\n") << true;
}

void tst_SettingsStore::damagedFileKeepsOtherKeys()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, copied);

    // Worked out before the store is opened, because the expected warning contains both paths and
    // has to be announced first.
    const QString path = m_dir->filePath(u"cfg/"_s + QLatin1String(settingsFileName));
    const QString copy = path + u".corrupt"_s;
    if (copied) {
        // The test fails if this warning does not come, so the row checks that it is logged and
        // also keeps it out of the output.
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(
                u"Settings: %1 is damaged; a copy is kept as %2 and the readable values are used"_s.arg(path, copy)));
    }
    std::unique_ptr<QSettings> settings;
    open(settings, content);
    QCOMPARE(QFileInfo::exists(copy), copied);
    if (copied) {
        QCOMPARE(readAll(copy), content);
        // The copy holds the same password as the original and needs the same protection.
        QCOMPARE(modeOf(copy), ownerOnly);
    }
    QCOMPARE(readScanTime(*settings), 700);
    QCOMPARE(readNThreads(*settings), 7);
    // Missing or unreadable here, so the default applies, while the two values above come from the
    // damaged file.
    QCOMPARE(readEndIp(*settings), QHostAddress(u"192.168.0.254"_s));
    QCOMPARE(readWaitConnected(*settings), 1000);

    // A changed value makes the store write the file anew, this time from the values it could
    // read.
    writeWaitRead(*settings, 1500);
    settings.reset();

    // The rewritten file is clean: opening it again says nothing and keeps no new copy.
    const qsizetype logged = m_messages->messages.size();
    std::unique_ptr<QSettings> reopened;
    initSettings(reopened, path);
    // The recorder also sees messages that QTest ignores, so an equal count means that the second
    // opening logged nothing.
    QCOMPARE(m_messages->messages.size(), logged);
    QCOMPARE(readScanTime(*reopened), 700);
    QCOMPARE(readNThreads(*reopened), 7);
    QCOMPARE(readWaitRead(*reopened), 1500);
    QVERIFY(!QFileInfo::exists(copy + u".1"_s));
}

// A file larger than any settings file is not read: it goes aside as it is, the defaults apply and
// the store writes a new file; the next one that size goes beside the first.
void tst_SettingsStore::oversizedFileIsSetAside()
{
    QByteArray big = fullFile();
    big += "[pad]\n";
    while (big.size() <= maxSettingsFileBytes)
        big += "k" + QByteArray::number(big.size()) + "=" + QByteArray(60, 'x') + '\n';
    const QString path = m_dir->filePath(QStringLiteral("cfg/") + QLatin1String(settingsFileName));
    const QString aside = path + u".oversized"_s;

    // Exactly at the bound it is still read.
    QByteArray atBound = fullFile();
    atBound += "[pad]\nk=" + QByteArray(maxSettingsFileBytes - atBound.size() - 9, 'x') + '\n';
    QCOMPARE(atBound.size(), maxSettingsFileBytes);
    std::unique_ptr<QSettings> settings;
    open(settings, atBound);
    QCOMPARE(readScanTime(*settings), 500);
    settings.reset();

    for (const QString &target : {aside, aside + u".1"_s}) {
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(u"Settings: %1 holds %2 bytes, more than the 1048576 of a settings file; it was "
                       "not read but moved to %3, and the defaults are used"_s.arg(path)
                           .arg(big.size())
                           .arg(target)));
        open(settings, big);
        QCOMPARE(readScanTime(*settings), settingsDefaults::scanTime);
        QCOMPARE(readAll(target), big);
        settings->sync();
        QCOMPARE(settings->status(), QSettings::NoError);
        QVERIFY(QFileInfo(path).size() < 4096);
        QCOMPARE(modeOf(path), ownerOnly);
        QCOMPARE(storedValue(path, "scan/scanTime").toString(), u"200"_s);
        settings.reset();
    }
    QCOMPARE(m_messages->messages.size(), 2);
}

void tst_SettingsStore::folderIsOwnerOnly()
{
    const QString path = m_dir->filePath(u"config/Quarnix/%1"_s.arg(QLatin1String(settingsFileName)));
    QVERIFY(
        QFile::setPermissions(m_dir->path(), modeOf(m_dir->path()) | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    const QFileDevice::Permissions before = modeOf(m_dir->path());
    std::unique_ptr<QSettings> settings;
    initSettings(settings, path);
    settings->sync();
    QCOMPARE(settings->status(), QSettings::NoError);
    constexpr QFileDevice::Permissions ownerFolder = ownerOnly | QFileDevice::ExeOwner;
    QCOMPARE(modeOf(m_dir->filePath(u"config/Quarnix"_s)), ownerFolder);
    QCOMPARE(modeOf(m_dir->filePath(u"config"_s)), ownerFolder);
    // A folder that exists keeps its mode.
    QCOMPARE(modeOf(m_dir->path()), before);
}

void tst_SettingsStore::damagedCopiesAreKeptApart()
{
    const QString path = m_dir->filePath(u"cfg/"_s + QLatin1String(settingsFileName));
    const QString copy = path + u".corrupt"_s;
    const QByteArray first = "[scan]\nscanTime=700\ngarbage\n";
    const QByteArray second = "[scan]\nscanTime=800\nother garbage\n";
    // Puts the content in place of the current file and opens it. Where the caller drops the
    // result, the store is destroyed at once, which ends that run before the next one starts.
    const auto openDamaged = [&](const QByteArray &content) {
        std::unique_ptr<QSettings> settings;
        open(settings, content);
        return settings;
    };

    // The blank after "corrupt" matters: it keeps the pattern from matching a name that goes on
    // with ".1".
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"is damaged; a copy is kept as .*\\.corrupt "_s));
    openDamaged(first);
    QCOMPARE(readAll(copy), first);

    // The same damage again (the file was never rewritten): the copy there already holds it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"is damaged; a copy is kept as .*\\.corrupt "_s));
    // Copies are compared by content, so opening the same damaged file again and again does not
    // use up the names.
    openDamaged(first);
    QVERIFY(!QFileInfo::exists(copy + u".1"_s));

    // Other damage: the first copy stays, the new one goes beside it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"is damaged; a copy is kept as .*\\.corrupt\\.1 "_s));
    openDamaged(second);
    QCOMPARE(readAll(copy), first);
    QCOMPARE(readAll(copy + u".1"_s), second);

    // No name left: the file is not rewritten, its readable values hold in memory.
    for (int k = 2; k <= 9; ++k)
        writeFile(copy + u".%1"_s.arg(k), QByteArray::number(k));
    // By now .corrupt and .corrupt.1 to .corrupt.9 are taken, and none of the ten holds this
    // content.
    const QByteArray third = "[scan]\nscanTime=900\n[upd";
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(u"Settings: %1 is damaged and no copy of it can be kept; it is left as it is and "
                                    "the settings are kept in memory only"_s.arg(path)));
    std::unique_ptr<QSettings> settings = openDamaged(third);
    QCOMPARE(readScanTime(*settings), 900);
    // The write still works within the run, but the file must keep its bytes, as it is the one
    // remaining record of the damaged content.
    writeScanTime(*settings, 950);
    QCOMPARE(readScanTime(*settings), 950);
    settings.reset();
    QCOMPARE(readAll(path), third);
}

void tst_SettingsStore::writtenFileIsOwnerOnly_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::addRow("file") << false;
    QTest::addRow("link to a file") << true;
}

void tst_SettingsStore::writtenFileIsOwnerOnly()
{
    QFETCH(bool, throughLink);

    const QString path = m_dir->filePath(u"cfg/"_s + QLatin1String(settingsFileName));
    // The file that really holds the data: the settings path itself, or a file in another folder
    // that the settings path links to.
    const QString file = throughLink ? m_dir->filePath(u"dotfiles/dm.ini"_s) : path;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    writeFile(file, fullFile());
    // Readable by everybody at first, so the check below proves that the store tightened the mode.
    QVERIFY(QFile::setPermissions(file, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    if (throughLink)
        QVERIFY(QFile::link(file, path));

    std::unique_ptr<QSettings> settings;
    initSettings(settings, path);
    writeScanTime(*settings, 800);
    settings.reset();

    QCOMPARE(modeOf(file), ownerOnly);
    // The link must still be a link: the store writes through to its target and does not put a new
    // file in its place.
    QCOMPARE(QFileInfo(path).isSymLink(), throughLink);
    QCOMPARE(storedValue(file, u"scan/scanTime"_s).toString(), u"800"_s);
    QCOMPARE(storedValue(file, u"tcp/setupPassword"_s).toString(), u"s3cret-pw"_s);
}

void tst_SettingsStore::linkToNothingIsNotFollowed_data()
{
    QTest::addColumn<QString>("target"); // relative to the temporary folder; empty: the link itself
    QTest::addRow("target in a folder that exists") << u"elsewhere/target.ini"_s;
    QTest::addRow("target in a missing folder") << u"missing/target.ini"_s;
    QTest::addRow("link to itself") << QString();
}

void tst_SettingsStore::linkToNothingIsNotFollowed()
{
    QFETCH(QString, target);

    const QString path = m_dir->filePath(u"cfg/"_s + QLatin1String(settingsFileName));
    // An empty target stands for a link that points at its own path and so can never be resolved.
    const QString targetPath = target.isEmpty() ? path : m_dir->filePath(target);
    QVERIFY(QDir().mkpath(m_dir->filePath(u"cfg"_s)));
    QVERIFY(QDir().mkpath(m_dir->filePath(u"elsewhere"_s)));
    // symlink() accepts a target that does not exist and stores the path as given. encodeName()
    // turns the names into the bytes the file system uses.
    QCOMPARE(::symlink(QFile::encodeName(targetPath).constData(), QFile::encodeName(path).constData()), 0);

    const QString warning = u"Settings: %1 is a link that leads to no file; it is not followed and the settings "
                            "are kept in memory only"_s.arg(path);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    std::unique_ptr<QSettings> settings;
    initSettings(settings, path);
    QCOMPARE(readScanTime(*settings), 200);
    // The values can be changed and read back during the run. The password is among them, so the
    // checks below also show that it was not written to a place chosen by the link.
    writeScanTime(*settings, 300);
    writeSetupPassword(*settings, u"s3cret-pw"_s);
    QCOMPARE(readScanTime(*settings), 300);
    settings.reset();

    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(path).symLinkTarget(), QFileInfo(targetPath).absoluteFilePath());
    if (!target.isEmpty())
        QVERIFY(!QFileInfo::exists(targetPath));
    // The link is the sole entry, so no lock file or temporary file was left beside it. The System
    // filter is needed because Qt lists broken links under it, and Hidden brings in dot files.
    QCOMPARE(QDir(m_dir->filePath(u"cfg"_s))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList {QLatin1String(settingsFileName)});
    QVERIFY(QDir(m_dir->filePath(u"elsewhere"_s))
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // The missing folder was not created on the way to the target either.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(u"missing"_s)));

    // The values of the last run stayed in its memory.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    // A second start finds the same link, warns again and begins with the default of 200 instead
    // of the 300 set before.
    initSettings(settings, path);
    QCOMPARE(readScanTime(*settings), 200);
}

void tst_SettingsStore::unusableLocationGivesDefaults_data()
{
    // The path that gets in the way; a slash at its end asks for a folder, and without one a plain
    // file is made.
    QTest::addColumn<QString>("blocker");
    // The file's path is a folder; the configuration folder's path is a plain file.
    QTest::addRow("file is a folder") << u"cfg/deviceManagerConfig.ini/"_s;
    // Here the folder for the settings cannot even be created, as its name belongs to a file.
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
    // Forces the attempt to write, which is what makes status() report the failure checked below.
    // The value in memory has to outlive that attempt.
    settings->sync();
    QCOMPARE(readScanTime(*settings), 300);
    QVERIFY(settings->status() != QSettings::NoError);
}

// Runs on a QCoreApplication, so unlike the dialog tests these need no display.
QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
