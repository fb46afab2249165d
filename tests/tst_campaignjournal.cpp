/*
 * Checks the journal that keeps a firmware campaign on disk: creating it, recording device states,
 * reading it back, refusing damaged text, resuming and listing. init() gives each test a fresh
 * temporary folder with a three-byte firmware file, and most journals here are made from that file
 * and threeDevices(). The lock on a journal lasts as long as the pointer in Opened, so a test
 * resets that pointer before the same file can be opened again. The program is also its own
 * helper: with an environment variable set, main() runs holdCampaign() instead of the tests, and
 * resumeAfterKill() starts and kills such a copy.
 */
#include "firmware/CampaignJournal.h"
#include "support/TestSupport.h"

#include <QtTest>

#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The SHA-256 of "abc".
const QString abcSha256 = u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;

// The module ID is filled in only to be lost: createAndRecord() compares the device that comes
// back from the journal with one that has none.
Device_t device(const QString &code, const QString &mac, const QString &ip)
{
    Device_t d;
    d.code = code;
    d.mac = mac;
    d.ip = ip;
    d.moduleId = u"ignored"_s;
    return d;
}

// The order matters, as the tests record states by index: 0 and 1 have a code, a MAC and an
// address, while 2 is known by its address alone.
QList<Device_t> threeDevices()
{
    return {device(u"1100"_s, u"02:51:0A:00:00:05"_s, u"10.0.0.5"_s),
            device(u"4200"_s, u"02:51:0A:00:00:09"_s, u"10.0.0.9"_s), device(QString(), QString(), u"10.0.0.30"_s)};
}

// Replaces what the file held, which changedImage() relies on. A failure is only a warning because
// QVERIFY cannot be used in a function that returns a value; the test then fails at its next
// comparison. The path is returned so that a call can stand where the path is needed.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

// Parses the bytes directly instead of calling CampaignJournal::open(), so it works while the test
// itself still holds the journal. It goes through campaignFromJson(), which turns a running device
// into an interrupted one, so it cannot show that the file says "running".
CampaignRead readBack(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return campaignFromJson(file.readAll());
}

// A journal that a well-behaved program wrote, for the damage table to spoil one line of.
QByteArray goodJournal()
{
    // The damage table replaces exact pieces of this text, so a change of spacing, quoting or key
    // order here must be repeated there. The first device has a start but no end, as one left
    // behind by a program that died; the second has neither MAC nor code.
    return R"({"format": "devicemanager-campaign", "version": 1, "created": "2026-12-18T09:30:05.000Z",
"finished": false, "parallel": 8, "maxFailures": 3,
"images": [{"path": "/lab/psu-2.1.0.updt", "size": 3, "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}],
"devices": [{"mac": "02:51:0A:00:00:05", "ip": "10.0.0.5", "code": "1100", "family": "Power Supply Systems",
 "state": "running", "started": "2026-12-18T09:31:00.000Z"},
 {"mac": "", "ip": "10.0.0.30", "code": "", "family": "", "state": "failed", "error": "ERROR: Updating failed!"}]})"_ba;
}

} // namespace

// A second program holding a campaign: it takes device 0, says "running" on its output and waits
// to be killed (see main).
constexpr char holderVariable[] = "DM_CAMPAIGN_HOLDER";

// Exits with 1 and the reason on stderr when the journal cannot be opened; the waiting test
// notices that the process has ended and does not sit out its timeout.
int holdCampaign(const QString &path)
{
    CampaignJournal::Opened opened = CampaignJournal::open(path);
    if (!opened.journal) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error));
        return 1;
    }
    // Recorded before the word is printed, so whoever reads "running" knows that the state is
    // already on disk.
    opened.journal->record(0, CampaignDeviceState::Running);
    std::printf("running\n");
    // Output to a pipe is buffered in blocks, so without the flush the parent would not see the
    // word while this process waits.
    std::fflush(stdout);
    // Blocks because the parent writes nothing to the input. Returning instead would destroy the
    // journal in the orderly way, and the test needs a death without cleanup.
    std::getchar(); // killed here
    return 0;
}

// Qt Test calls init() before each test function, and for the tables before each row, so no row
// sees the files of another.
class tst_CampaignJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void createAndRecord();
    void readConvertsRunning();
    void damagedFiles_data();
    void damagedFiles();
    void resumeStatesTable_data();
    void resumeStatesTable();
    void changedImage();
    void oneProgramAtATime();
    void resumeAfterKill();
    void listing();

private:
    // Replacing the pointer in init() deletes the previous test's folder with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_image;
};

void tst_CampaignJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The content is "abc", so that the size 3 and abcSha256 are the values expected in the
    // journal.
    m_image = writeFile(m_dir->filePath(u"psu.updt"_s), "abc"_ba);
}

void tst_CampaignJournal::createAndRecord()
{
    // Neither "data" nor "campaigns" exists yet, so create() has to make the whole path.
    const QString folder = m_dir->filePath(u"data/campaigns"_s);
    CampaignJournal::Opened opened = CampaignJournal::create(folder, {m_image}, threeDevices(), {8, 2});
    QVERIFY2(opened.journal, qPrintable(opened.error));
    CampaignJournal &journal = *opened.journal;
    QVERIFY(journal.path().startsWith(folder + u"/campaign-"_s));

    // Owner-only, the folder and the file.
    const auto modeBits = [](QFile::Permissions permissions) {
        // On Unix, Qt reports the current user's effective rights beside the mode bits. A file of
        // mode 0600 gives ReadUser and WriteUser on top of ReadOwner and WriteOwner; with the User
        // flags removed, a group or other bit still makes the comparison fail.
        return permissions & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    };
    QCOMPARE(modeBits(QFileInfo(folder).permissions()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(modeBits(QFile::permissions(journal.path())), QFile::ReadOwner | QFile::WriteOwner);

    const Campaign_t &campaign = journal.campaign();
    QCOMPARE(campaign.limits, (CampaignLimits {8, 2}));
    QCOMPARE(campaign.images, (QList<CampaignImage_t> {{QFileInfo(m_image).absoluteFilePath(), 3, abcSha256}}));
    QCOMPARE(campaign.devices.size(), 3);
    QCOMPARE(campaign.devices[1].family, u"Power Supply Systems"_s);
    // What the rules and procedures need comes back; nothing else is kept.
    Device_t bridged;
    // The module ID stays empty here, though device() had set one.
    bridged.code = u"4200"_s;
    bridged.mac = u"02:51:0A:00:00:09"_s;
    bridged.ip = u"10.0.0.9"_s;
    QCOMPARE(deviceOf(campaign.devices[1]), bridged);
    QCOMPARE(readBack(journal.path()).campaign, campaign);

    // Every record is on disk when it returns.
    QVERIFY(journal.record(0, CampaignDeviceState::Running));
    QVERIFY(journal.record(2, CampaignDeviceState::Running));
    QVERIFY(journal.record(0, CampaignDeviceState::Updated));
    QVERIFY(journal.record(2, CampaignDeviceState::Failed, u"No response from device"_s));
    QVERIFY(journal.record({1}, CampaignDeviceState::Skipped));
    const Campaign_t onDisk = readBack(journal.path()).campaign;
    // The two can be equal only because no device is still running at this point: reading the file
    // would show a running one as interrupted.
    QCOMPARE(onDisk, journal.campaign());
    QCOMPARE(onDisk.devices[2].error, u"No response from device"_s);
    // Device 0 went from running to updated and so has both times. Device 1 was skipped without
    // ever running, so it has an end but no start.
    QVERIFY(onDisk.devices[0].started.isValid() && onDisk.devices[0].ended >= onDisk.devices[0].started);
    QVERIFY(!onDisk.devices[1].started.isValid() && onDisk.devices[1].ended.isValid());

    // No temporary file is left beside the journal.
    QCOMPARE(QDir(folder).entryList(QDir::Files),
             (QStringList {QFileInfo(journal.path()).fileName(), QFileInfo(journal.path()).fileName() + u".lock"_s}));
    // Finishing also removes the lock file, although the journal object is still alive: the
    // listing shrinks from two names to one.
    QVERIFY(journal.finish());
    QVERIFY(readBack(journal.path()).campaign.finished);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList {QFileInfo(journal.path()).fileName()});

    // What a campaign cannot be.
    QCOMPARE(CampaignJournal::create(folder, {m_image}, {}, {1, 1}).error,
             u"A campaign updates 1 to 10000 devices, not 0."_s);
    const QString gone = m_dir->filePath(u"gone.updt"_s);
    QCOMPARE(CampaignJournal::create(folder, {gone}, threeDevices(), {1, 1}).error,
             u"The firmware file %1 does not exist."_s.arg(gone));
}

void tst_CampaignJournal::readConvertsRunning()
{
    // The first device is "running" in the text. Nobody can know how far its update came, so it is
    // read as interrupted, while its start time is kept.
    const CampaignRead read = campaignFromJson(goodJournal());
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.campaign.devices[0].state, CampaignDeviceState::Interrupted);
    QCOMPARE(read.campaign.devices[0].started, QDateTime(QDate(2026, 12, 18), QTime(9, 31), Qt::UTC));
    QCOMPARE(read.campaign.devices[1].state, CampaignDeviceState::Failed);
    QCOMPARE(read.campaign.devices[1].error, u"ERROR: Updating failed!"_s);
    QCOMPARE(read.campaign.limits, (CampaignLimits {8, 3}));
    // Written back, the interrupted device says so.
    const QByteArray again = campaignToJson(read.campaign);
    QVERIFY(again.contains("\"interrupted\""));
    QCOMPARE(campaignFromJson(again).campaign, read.campaign);

    // Opening the file to resume it writes that back at once.
    const QString path = writeFile(m_dir->filePath(u"campaign-x.json"_s), goodJournal());
    CampaignJournal::Opened opened = CampaignJournal::open(path);
    QVERIFY2(opened.journal, qPrintable(opened.error));
    QVERIFY(readBack(path).campaign.devices[0].state == CampaignDeviceState::Interrupted);
    // The raw bytes are needed for this check. readBack() would report "interrupted" even if the
    // file still said "running".
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("\"running\""));
}

void tst_CampaignJournal::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    const QByteArray good = goodJournal();
    // Spoils a copy of the good text and leaves the original for the next row. If the piece to
    // replace is missing, the warning names it, and the row fails because the text has no damage
    // to report.
    const auto spoilt = [&good](const QByteArray &from, const QByteArray &to) {
        QByteArray text = good;
        if (!text.contains(from))
            qWarning("fixture lacks %s", from.constData());
        return text.replace(from, to);
    };
    // The first 40 bytes end inside the key "version", after its quote and two letters. The string
    // is never closed, and the error names byte 41, one past the end.
    QTest::addRow("not JSON") << good.left(40) << u"it is not JSON (unterminated string at byte 41)"_s;
    QTest::addRow("another file") << "{\"devices\": []}"_ba << u"it is not a campaign journal"_s;
    QTest::addRow("newer format") << spoilt("\"version\": 1", "\"version\": 2")
                                  << u"a newer version of the program wrote it (format 2)"_s;
    QTest::addRow("no version") << spoilt("\"version\": 1", "\"version\": \"1\"")
                                << u"it names no known format version"_s;
    QTest::addRow("too many at once") << spoilt("\"parallel\": 8", "\"parallel\": 17")
                                      << u"it runs 17 devices at once, not 1 to 16"_s;
    QTest::addRow("negative budget") << spoilt("\"maxFailures\": 3", "\"maxFailures\": -1")
                                     << u"its failure budget is not a number from 0 to 10000"_s;
    // Renaming the real list to "x" keeps the text valid JSON, so the empty list is the thing
    // complained about.
    QTest::addRow("no images") << spoilt("\"images\": [{", "\"images\": [], \"x\": [{")
                               << u"it lists 0 images, not 1 to 8"_s;
    QTest::addRow("image checksum") << spoilt("\"sha256\": \"ba78", "\"sha256\": \"BA78")
                                    << u"the image /lab/psu-2.1.0.updt has no SHA-256 checksum"_s;
    QTest::addRow("image path") << spoilt("\"path\": \"/lab/psu-2.1.0.updt\"", "\"path\": 5")
                                << u"\"path\" is not a text of at most 4096 characters"_s;
    QTest::addRow("MAC") << spoilt("\"mac\": \"02:51:0A:00:00:05\"", "\"mac\": \"02:51:0A\"")
                         << u"device 1: \"02:51:0A\" is not a MAC address"_s;
    // The second device has no MAC to begin with, so clearing its address leaves nothing to find
    // it by. Messages count devices from 1.
    QTest::addRow("neither MAC nor address")
        << spoilt("\"ip\": \"10.0.0.30\"", "\"ip\": \"\"") << u"device 2: it has neither a MAC nor an address"_s;
    QTest::addRow("state") << spoilt("\"state\": \"failed\"", "\"state\": \"done\"")
                           << u"device 2: it has no known state"_s;
    // The 7 is put before the real devices and so becomes device 1.
    QTest::addRow("device not an object")
        << spoilt("\"devices\": [{", "\"devices\": [7, {") << u"device 1: it is not an object"_s;
    QTest::addRow("long code") << spoilt("\"code\": \"1100\"", "\"code\": \"" + QByteArray(300, '1') + '"')
                               << u"device 1: \"code\" is not a text of at most 256 characters"_s;
    // Blanks after the closing brace would be valid JSON; the size alone makes this text
    // unacceptable.
    QTest::addRow("too large") << good + QByteArray(maxJournalBytes, ' ') << u"it is larger than 16 MiB"_s;
}

void tst_CampaignJournal::damagedFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);

    QCOMPARE(campaignFromJson(text).error, error);
    // A damaged journal is not resumed, and says where it lies.
    const QString path = writeFile(m_dir->filePath(u"campaign-damaged.json"_s), text);
    // The file can be opened and locked, so the refusal comes from its content. The message wraps
    // the same reason that the parser gave for the bare text.
    const CampaignJournal::Opened opened = CampaignJournal::open(path);
    QVERIFY(!opened.journal);
    QCOMPARE(opened.error, u"The campaign journal %1 is damaged: %2. Nothing was resumed."_s.arg(path, error));
}

void tst_CampaignJournal::resumeStatesTable_data()
{
    QTest::addColumn<CampaignDeviceState>("state");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<CampaignDeviceState>("resumed");

    using S = CampaignDeviceState;
    QTest::addRow("pending waits") << S::Pending << false << S::Pending;
    QTest::addRow("skipped waits again") << S::Skipped << false << S::Pending;
    QTest::addRow("updated is not updated twice") << S::Updated << true << S::Updated;
    QTest::addRow("failed is not retried by itself") << S::Failed << true << S::Failed;
    // This row and the next differ in the confirmation alone: an interrupted device waits again
    // only when its index is among the confirmed ones.
    QTest::addRow("interrupted needs the user's word") << S::Interrupted << false << S::Interrupted;
    QTest::addRow("interrupted, confirmed") << S::Interrupted << true << S::Pending;
    QTest::addRow("running is interrupted") << S::Running << false << S::Interrupted;
}

void tst_CampaignJournal::resumeStatesTable()
{
    QFETCH(CampaignDeviceState, state);
    QFETCH(bool, confirmed);
    QFETCH(CampaignDeviceState, resumed);

    Campaign_t campaign;
    // Device 0 keeps its default state, pending, as a control: confirming index 1 must not touch
    // its neighbour.
    campaign.devices = {CampaignDevice_t {}, CampaignDevice_t {}};
    campaign.devices[1].state = state;
    const QList<CampaignDeviceState> states = resumeStates(campaign, confirmed ? QList<int> {1} : QList<int> {});
    QCOMPARE(states, (QList<CampaignDeviceState> {CampaignDeviceState::Pending, resumed}));
}

void tst_CampaignJournal::changedImage()
{
    // The image is described while the file still holds "abc"; the later checks compare that
    // description with whatever lies on the disk by then.
    const CampaignImageRead read = campaignImage(m_image);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.image.sha256, abcSha256);
    QCOMPARE(campaignImageProblem(read.image), QString());

    // The same size, another byte: the checksum tells.
    writeFile(m_image, "abd"_ba);
    QCOMPARE(campaignImageProblem(read.image),
             u"The firmware file %1 has changed since the campaign began."_s.arg(read.image.path));
    QFile::remove(m_image);
    QCOMPARE(campaignImageProblem(read.image), u"The firmware file %1 does not exist."_s.arg(read.image.path));
}

void tst_CampaignJournal::oneProgramAtATime()
{
    CampaignJournal::Opened first = CampaignJournal::create(m_dir->path(), {m_image}, threeDevices(), {2, 1});
    QVERIFY2(first.journal, qPrintable(first.error));
    const QString path = first.journal->path();

    // The lock refuses a second opening even within one process, so no other program is needed
    // here.
    const CampaignJournal::Opened second = CampaignJournal::open(path);
    QVERIFY(!second.journal);
    QVERIFY2(second.error.startsWith(u"The campaign %1 cannot be resumed: another program"_s.arg(path)),
             qPrintable(second.error));

    // A second campaign of the same second gets a file of its own.
    CampaignJournal::Opened other = CampaignJournal::create(m_dir->path(), {m_image}, threeDevices(), {2, 1});
    QVERIFY2(other.journal, qPrintable(other.error));
    QVERIFY(other.journal->path() != path);

    // Dropping the first journal releases its lock; without this the next opening would be refused
    // like the second one.
    first.journal.reset();
    QVERIFY(CampaignJournal::open(path).journal);
}

void tst_CampaignJournal::resumeAfterKill()
{
    CampaignJournal::Opened created = CampaignJournal::create(m_dir->path(), {m_image}, threeDevices(), {1, 1});
    QVERIFY2(created.journal, qPrintable(created.error));
    const QString path = created.journal->path();
    // The child must be able to take the lock, so this process gives it up first.
    created.journal.reset();

    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable both turns the child into a holder and tells it which journal to open.
    environment.insert(QLatin1String(holderVariable), path);
    holder.setProcessEnvironment(environment);
    holder.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(holder.waitForStarted(30000));
    QByteArray output;
    // The output is collected because it may arrive in pieces. The second condition ends the wait
    // early if the child could not open the journal, and the check after it tells the two cases
    // apart.
    QTRY_VERIFY_WITH_TIMEOUT((output += holder.readAllStandardOutput()).contains("running")
                                 || holder.state() == QProcess::NotRunning,
                             60000);
    QCOMPARE(holder.state(), QProcess::Running);
    QVERIFY(!CampaignJournal::open(path).journal);

    ::kill(pid_t(holder.processId()), SIGKILL);
    // Waiting also reaps the child; until then its process ID would still exist.
    QVERIFY(holder.waitForFinished(30000));

    // The dead program's lock is taken over; the device it had started is interrupted.
    CampaignJournal::Opened resumed = CampaignJournal::open(path);
    QVERIFY2(resumed.journal, qPrintable(resumed.error));
    QCOMPARE(resumed.journal->campaign().devices[0].state, CampaignDeviceState::Interrupted);
    // Only device 0 had been started. The others are still pending and can go on without a
    // question.
    QCOMPARE(resumeStates(resumed.journal->campaign()),
             (QList<CampaignDeviceState> {CampaignDeviceState::Interrupted, CampaignDeviceState::Pending,
                                          CampaignDeviceState::Pending}));
}

void tst_CampaignJournal::listing()
{
    const QString folder = m_dir->filePath(u"campaigns"_s);
    // Finished, so it must not appear in the list below.
    CampaignJournal::Opened done = CampaignJournal::create(folder, {m_image}, threeDevices(), {1, 1});
    QVERIFY(done.journal && done.journal->finish());
    CampaignJournal::Opened older = CampaignJournal::create(folder, {m_image}, threeDevices(), {1, 1});
    QVERIFY(older.journal);
    const QString olderPath = older.journal->path();
    older.journal.reset();
    CampaignJournal::Opened newer = CampaignJournal::create(folder, {m_image}, threeDevices(), {1, 1});
    QVERIFY(newer.journal);
    // Written a little later than the other, whatever the clock's resolution.
    Campaign_t later = newer.journal->campaign();
    // The five seconds fix the order, as both journals may have been created within the same
    // second. The file is overwritten directly while newer.journal stays open, which is why it is
    // listed as in use.
    later.created = later.created.addSecs(5);
    writeFile(newer.journal->path(), campaignToJson(later));
    const QString damaged = writeFile(QDir(folder).filePath(u"campaign-zzz.json"_s), "{"_ba);
    writeFile(QDir(folder).filePath(u"notes.json"_s), "{"_ba);

    // Three of the five JSON files are expected: the newest first, then the older one, and the
    // damaged one last with its reason. The finished campaign is left out, and so is notes.json,
    // whose name does not begin like a journal's.
    const QList<CampaignListing> listings = unfinishedCampaigns(folder);
    QCOMPARE(listings.size(), 3);
    QCOMPARE(listings[0].path, newer.journal->path());
    QVERIFY(listings[0].inUse);
    QCOMPARE(listings[1].path, olderPath);
    QVERIFY(!listings[1].inUse);
    QVERIFY(listings[1].error.isEmpty());
    QCOMPARE(listings[2].path, damaged);
    QVERIFY(listings[2].error.startsWith(u"it is not JSON"_s));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // This must come before the tests: a child that ran them would reach resumeAfterKill() and
    // start a further copy of itself.
    if (qEnvironmentVariableIsSet(holderVariable))
        return holdCampaign(qEnvironmentVariable(holderVariable));
    tst_CampaignJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_campaignjournal.moc"
