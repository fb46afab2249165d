#include "netconfig/NetworkChangeJournal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The module id ends in the last two characters of the MAC, so 02:51:0a:00:00:05 becomes PS-05 and
// a different MAC ending gives a different id.
Device_t supply(const QString &mac, const QString &ip)
{
    Device_t d;
    d.code = u"1100"_s;
    d.moduleId = u"PS-"_s + mac.right(2);
    d.mac = mac;
    d.ip = ip;
    d.netmask = u"255.255.255.0"_s;
    d.gateway = u"10.0.0.1"_s;
    d.dhcp = u"0"_s;
    return d;
}

JournalChange change(const QString &id, const QList<JournalDevice> &devices)
{
    JournalChange c;
    c.id = id;
    c.time = QDateTime(QDate(2027, 1, 4), QTime(10, 0), Qt::UTC);
    c.source = u"window"_s;
    c.devices = devices;
    return c;
}

const JournalDevice moved = journalDevice(supply(u"02:51:0a:00:00:05"_s, u"10.0.0.5"_s), u"10.0.0.50"_s,
                                          u"255.255.255.0"_s, u"10.0.0.1"_s, false);

ChangeResult result(const QString &mac, ChangeOutcome outcome)
{
    ChangeResult r;
    r.change.mac = mac;
    r.outcome = outcome;
    return r;
}

// Neither the group nor others may read, write or enter it.
bool ownerOnly(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions permissions = QFile::permissions(path);
    // The owner's write bit is required too, as a path without any permissions, such as a missing
    // one, would otherwise pass. The owner's read and execute bits are left open, so one check
    // serves folder and file.
    return (permissions & QFile::WriteOwner) && !(permissions & others);
}

} // namespace

class tst_NetworkChangeJournal : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void recordsOwnerOnlyAndReadsBack();
    void keepsTheLastChanges();
    void damagedLineIsNamedAndKept();
};

void tst_NetworkChangeJournal::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("lastOutcome");
    QTest::addColumn<QStringList>("problems");

    // Each generated line brings its own newline, so joining them with + gives a journal of
    // several lines, numbered in the order they are joined.
    const QByteArray a = journalChangeLine(change(u"a"_s, {moved}));
    const QByteArray b = journalChangeLine(change(u"b"_s, {moved}));
    // The device's MAC as the rescan writes it: the outcome still finds it.
    ChangeResult taken = result(u"02-51-0A-00-00-05"_s, ChangeOutcome::Applied);
    const QByteArray aTook = journalOutcomeLine(u"a"_s, {taken});
    const QByteArray bMissing = journalOutcomeLine(u"b"_s, {result(moved.mac, ChangeOutcome::Missing)});

    QTest::newRow("empty") << QByteArray() << QStringList() << QString() << QStringList();
    QTest::newRow("one change, no scan yet") << a << QStringList {u"a"_s} << u"sent"_s << QStringList();
    QTest::newRow("outcome on its change") << a + aTook << QStringList {u"a"_s} << u"took effect"_s << QStringList();
    // Both changes hold the same device, so the MAC alone would fit either: the outcome goes to a
    // by its id, and b, the last one, stays at sent.
    QTest::newRow("outcome on the older change")
        << a + b + aTook << QStringList {u"a"_s, u"b"_s} << u"sent"_s << QStringList();
    QTest::newRow("not confirmed") << a + b + bMissing << QStringList {u"a"_s, u"b"_s} << u"not confirmed"_s
                                   << QStringList();
    // A change dropped as one of the oldest may still have its outcome in the file.
    QTest::newRow("outcome of a dropped change")
        << journalOutcomeLine(u"gone"_s, {taken}) + b << QStringList {u"b"_s} << u"sent"_s << QStringList();
    QTest::newRow("torn last line") << a + b.left(b.size() / 2) << QStringList {u"a"_s} << u"sent"_s
                                    << QStringList {u"line 2 skipped: not a JSON object"_s};
    QTest::newRow("unknown kind and bad change")
        << R"({"kind":"other"})"
           "\n"
           R"({"kind":"change","id":"x","time":"2027-01-04T10:00:00Z","devices":[]})"
           "\n"
            + a
        << QStringList {u"a"_s} << u"sent"_s
        << QStringList {u"line 1 skipped: neither a change nor an outcome"_s,
                        u"line 2 skipped: a change with 0 devices"_s};
    QByteArray badOutcome = a;
    // Works only while the journal writes key and value without a space between them; otherwise
    // nothing is replaced, the change parses and the row fails. One device with an unknown outcome
    // drops its whole change.
    badOutcome.replace("\"outcome\":\"sent\"", "\"outcome\":\"maybe\"");
    QTest::newRow("unknown outcome")
        << badOutcome << QStringList() << QString()
        << QStringList {u"line 1 skipped: a device without MAC, old or new settings, or with an unknown outcome"_s};
}

void tst_NetworkChangeJournal::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, ids);
    QFETCH(QString, lastOutcome);
    QFETCH(QStringList, problems);

    const JournalRead read = parseNetworkJournal(text);
    QStringList readIds;
    for (const JournalChange &c : read.changes)
        readIds.append(c.id);
    QCOMPARE(readIds, ids);
    QCOMPARE(read.problems, problems);
    if (!read.changes.isEmpty()) {
        QCOMPARE(journalOutcomeText(read.changes.constLast().devices.constFirst().outcome), lastOutcome);
        QCOMPARE(read.changes.constFirst().devices.constFirst().before.ip, u"10.0.0.5"_s);
        QCOMPARE(read.changes.constFirst().devices.constFirst().sent.ip, u"10.0.0.50"_s);
    }
}

void tst_NetworkChangeJournal::recordsOwnerOnlyAndReadsBack()
{
    QTemporaryDir dir;
    // Neither level of this folder exists yet: asking for the last change must cope with that, and
    // record has to create both.
    const QString folder = dir.filePath(u"data/devicemanager"_s);
    NetworkChangeJournal journal(folder);
    QVERIFY(!journal.lastChange());

    JournalDevice second = journalDevice(supply(u"02:51:0a:00:00:06"_s, u"10.0.0.6"_s), u"10.0.0.60"_s,
                                         u"255.255.0.0"_s, u"10.0.0.254"_s, true);
    // No id and no time: record fills them into the caller's object, and recordOutcomes then needs
    // that id to name the change.
    JournalChange sent;
    sent.source = u"command line"_s;
    sent.undoes = u"earlier"_s;
    sent.devices = {moved, second};
    QVERIFY2(journal.record(sent), qPrintable(journal.lastError()));
    QVERIFY(!sent.id.isEmpty());
    QVERIFY(sent.time.isValid());
    QVERIFY(journal.recordOutcomes(sent.id, {result(second.mac, ChangeOutcome::Different)}));

    QVERIFY(ownerOnly(folder));
    QVERIFY(ownerOnly(journal.path()));

    // A second program's journal on the same folder reads what the first wrote.
    const std::optional<JournalChange> last = NetworkChangeJournal(folder).lastChange();
    QVERIFY(last);
    JournalChange expected = sent;
    expected.devices[1].outcome = JournalOutcome::Different;
    QCOMPARE(last->time, expected.time);
    QCOMPARE(*last, expected);
}

void tst_NetworkChangeJournal::keepsTheLastChanges()
{
    QTemporaryDir dir;
    NetworkChangeJournal journal(dir.path());
    const int written = maxJournalledChanges + 3;
    for (int i = 0; i < written; ++i) {
        JournalChange c = change(QString::number(i), {moved});
        QVERIFY2(journal.record(c), qPrintable(journal.lastError()));
        // Changes 0, 1 and 2 are dropped in the end, so index written - 5 moves to position
        // maxJournalledChanges - 5, where the outcome is looked up below. Four more changes follow
        // it, so it has to survive the dropping.
        if (i == written - 5)
            QVERIFY(journal.recordOutcomes(c.id, {result(moved.mac, ChangeOutcome::Applied)}));
    }
    const JournalRead read = journal.read();
    QVERIFY(read.problems.isEmpty());
    QCOMPARE(read.changes.size(), maxJournalledChanges);
    QCOMPARE(read.changes.constFirst().id, QString::number(written - maxJournalledChanges));
    QCOMPARE(read.changes.constLast().id, QString::number(written - 1));
    // An outcome recorded before the rewrite stays with its change.
    QCOMPARE(read.changes.at(maxJournalledChanges - 5).devices.constFirst().outcome, JournalOutcome::Applied);
    QVERIFY(ownerOnly(journal.path()));
}

void tst_NetworkChangeJournal::damagedLineIsNamedAndKept()
{
    QTemporaryDir dir;
    NetworkChangeJournal journal(dir.path());
    JournalChange first = change(u"first"_s, {moved});
    QVERIFY(journal.record(first));
    {
        QFile file(journal.path());
        QVERIFY(file.open(QIODevice::Append));
        file.write("{\"kind\":\"change\",\"id\":\n");
    }
    JournalChange second = change(u"second"_s, {moved});
    QVERIFY(journal.record(second));

    const JournalRead read = journal.read();
    QCOMPARE(read.changes.size(), 2);
    QCOMPARE(journal.lastChange()->id, u"second"_s);
    QCOMPARE(read.problems.size(), 1);
    QVERIFY2(read.problems.constFirst().contains(u"line 2 skipped"_s), qPrintable(read.problems.constFirst()));
    // read puts the journal's path into the problem, which parseNetworkJournal, given only text,
    // cannot know.
    QVERIFY(read.problems.constFirst().contains(journal.path()));
}

QTEST_GUILESS_MAIN(tst_NetworkChangeJournal)
#include "tst_networkchangejournal.moc"
