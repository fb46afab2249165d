/*
 * Checks the plan that decides which device of a campaign may start next, without any network or
 * real update. The tests play the part of the updater: next() hands out devices until none may
 * start, finish() ends one that runs, and the freed place or address may let another start. The
 * tables write devices, states and outcomes as short texts, and the helpers translate them, so
 * that one row describes a whole run. In the expected waves, "|" separates what started after each
 * end.
 */
#include "firmware/CampaignPlan.h"
#include "support/TestSupport.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Devices written "CODE MAC IP" ("-" for no MAC), one per entry.
QList<Device_t> devices(const QStringList &entries)
{
    QList<Device_t> list;
    for (const QString &entry : entries) {
        // A missing part becomes an empty string through value(), so a short entry is no
        // out-of-range access.
        const QStringList parts = entry.split(u' ');
        Device_t d;
        d.code = parts.value(0) == u"-"_s ? QString() : parts.value(0);
        d.mac = parts.value(1) == u"-"_s ? QString() : parts.value(1);
        d.ip = parts.value(2);
        list.append(d);
    }
    return list;
}

// `count` supplies on addresses of their own.
QStringList supplies(int count)
{
    // Each supply has a MAC and an address of its own, so nothing but the limits holds one back.
    // The MAC counts in hexadecimal from 0 and the address in decimal from 1: index 17 gives
    // 02:51:0A:00:01:11 and 10.0.1.18.
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries.append(u"1100 02:51:0A:00:01:%1 10.0.1.%2"_s.arg(i, 2, 16, QChar(u'0')).arg(i + 1));
    return entries;
}

// next() also marks the device as running, so repeated calls move on. The loop tests whether there
// is an index, not its value, so device 0 does not end it.
QString startAll(CampaignPlan &plan)
{
    QStringList started;
    while (const std::optional<int> index = plan.next())
        started.append(QString::number(*index));
    return started.join(u',');
}

// Gives -1 when nothing runs, which run() takes as the sign to stop.
int lowestRunning(const CampaignPlan &plan)
{
    for (int i = 0; i < plan.states().size(); ++i) {
        if (plan.state(i) == CampaignDeviceState::Running)
            return i;
    }
    return -1;
}

// One letter per state, as the tables below write them.
constexpr char16_t stateLetters[] = u"PRUFSI";

// The number of the enumerator is the position of its letter, so the order of stateLetters must
// follow the order of CampaignDeviceState.
QString lettersOf(const QList<CampaignDeviceState> &states)
{
    QString text;
    for (const CampaignDeviceState state : states)
        text += QChar(stateLetters[int(state)]);
    return text;
}

// The reverse of lettersOf(). A letter outside stateLetters would give position -1, which is no
// state, so the tables must keep to the six letters.
QList<CampaignDeviceState> statesFrom(const QString &letters)
{
    QList<CampaignDeviceState> states;
    for (const QChar letter : letters)
        states.append(CampaignDeviceState(QStringView(stateLetters).indexOf(letter)));
    return states;
}

// Runs the plan to its end, each time ending the lowest-index running device with its outcome in
// `outcomes` ('U' updated, anything else failed). Returns what started after each end, "|" between.
QString run(CampaignPlan &plan, const QString &outcomes)
{
    QStringList waves {startAll(plan)};
    // The guard ends a plan that would never be done; the caller's check of done() then fails and
    // the test does not hang.
    for (int guard = 0; !plan.done() && guard < 1000; ++guard) {
        const int index = lowestRunning(plan);
        if (index < 0)
            break;
        // A device beyond the end of `outcomes` counts as updated, so an empty text means that all
        // succeed.
        plan.finish(index, index >= outcomes.size() || outcomes.at(index) == u'U');
        waves.append(startAll(plan));
    }
    return waves.join(u'|');
}

} // namespace

class tst_CampaignPlan : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data();
    void grouping();
    void budget_data();
    void budget();
    void stopStarting();
    void stateTexts();
};

// A row has one wave more than it has devices: the first start, then one after each end, empty
// when nothing could start. For three devices one at a time this is "0|1|2|".
void tst_CampaignPlan::grouping_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QString>("waves");

    QTest::addRow("one at a time: the queue, lowest index first") << supplies(3) << 1 << u"0|1|2|"_s;
    QTest::addRow("three at once") << supplies(5) << 3 << u"0,1,2|3|4|||"_s;
    // The 40 asked for is cut to 16. The ends of devices 0 and 1 let 16 and 17 start, and the
    // remaining 16 ends start nothing.
    QTest::addRow("sixteen at most") << supplies(18) << 40
                                     << u"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15|16|17"
                                        u"||||||||||||||||"_s;
    QTest::addRow("below one is one") << supplies(2) << 0 << u"0|1|"_s;
    // Devices 0 and 1 share an address, so device 2 takes the second place and 1 has to wait for
    // the end of 0, though three could run.
    QTest::addRow("a bridge and its supply never together")
        << QStringList {u"4100 02:51:0A:00:00:09 10.0.0.9"_s, u"4200 02:51:0A:00:00:0A 10.0.0.9"_s,
                        u"1100 02:51:0A:00:00:05 10.0.0.5"_s}
        << 3 << u"0,2|1||"_s;
    QTest::addRow("two supplies behind one bridge, a third elsewhere")
        << QStringList {u"4200 02:51:0A:00:00:09 10.0.0.9"_s, u"4200 02:51:0A:00:00:0B 10.0.0.9"_s,
                        u"4200 02:51:0A:00:00:0C 10.0.0.12"_s}
        << 2 << u"0,2|1||"_s;
    // The MACs differ in case and separators and must still count as the same device.
    QTest::addRow("one MAC at two addresses")
        << QStringList {u"1100 02:51:0A:00:00:05 10.0.0.5"_s, u"1100 02-51-0a-00-00-05 10.0.0.6"_s} << 2 << u"0|1|"_s;
    QTest::addRow("two supplies on one address")
        << QStringList {u"1100 02:51:0A:00:00:05 10.0.0.5"_s, u"1100 02:51:0A:00:00:06 10.0.0.5"_s,
                        u"1100 02:51:0A:00:00:07 10.0.0.7"_s}
        << 3 << u"0,2|1||"_s;
    QTest::addRow("an address given by hand is the device there")
        << QStringList {u"1100 02:51:0A:00:00:05 10.0.0.5"_s, u"- - 10.0.0.5"_s} << 2 << u"0|1|"_s;
    // Device 1 waits for the address of 0, yet 2 starts at once. When 0 ends, 1 comes before 3
    // because the lowest index that may start goes first.
    QTest::addRow("a blocked device does not hold back the ones after it")
        << QStringList {u"4200 02:51:0A:00:00:09 10.0.0.9"_s, u"4200 02:51:0A:00:00:0B 10.0.0.9"_s,
                        u"1100 02:51:0A:00:00:05 10.0.0.5"_s, u"1100 02:51:0A:00:00:06 10.0.0.6"_s}
        << 2 << u"0,2|1|3||"_s;
}

void tst_CampaignPlan::grouping()
{
    QFETCH(QStringList, entries);
    QFETCH(int, parallel);
    QFETCH(QString, waves);

    CampaignPlan plan(devices(entries), {parallel, noFailureLimit});
    QCOMPARE(run(plan, QString()), waves);
    QVERIFY(plan.done());
    QCOMPARE(plan.running(), 0);
    QCOMPARE(lettersOf(plan.states()), QString(entries.size(), u'U'));
}

void tst_CampaignPlan::budget_data()
{
    QTest::addColumn<QString>("initial"); // letters of stateLetters
    QTest::addColumn<int>("parallel");
    QTest::addColumn<int>("maxFailures");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("final");

    QTest::addRow("the page's queue stops at the first failure") << u"PPPP"_s << 1 << 1 << u"UFUU"_s << u"UFSS"_s;
    QTest::addRow("the command line goes on") << u"PPPP"_s << 1 << noFailureLimit << u"UFFU"_s << u"UFFU"_s;
    QTest::addRow("two failures allowed") << u"PPPPP"_s << 1 << 2 << u"FUFUU"_s << u"FUFSS"_s;
    QTest::addRow("fewer failures than allowed") << u"PPPP"_s << 2 << 3 << u"FUFU"_s << u"FUFU"_s;
    // Device 0 spends the budget of one, so 3 and 4 are skipped, but 1 and 2 are already running
    // and end as they will. Two failures with a budget of one are therefore correct.
    QTest::addRow("devices that run end after the budget is spent") << u"PPPPP"_s << 3 << 1 << u"FFUUU"_s << u"FFUSS"_s;
    // The F at the start already counts as one of two, so the failure of device 2 spends the
    // budget and 3 and 4 are skipped.
    QTest::addRow("a resume counts the campaign's earlier failures")
        << u"FUPPP"_s << 1 << 2 << u"FUFUU"_s << u"FUFSS"_s;
    QTest::addRow("a resume with the budget spent starts nothing") << u"FPP"_s << 1 << 1 << u"FUU"_s << u"FSS"_s;
    // The plan itself turns the running device into an interrupted one, and only the pending
    // device is started. The outcomes given for the other three are never used.
    QTest::addRow("interrupted and running devices are not started again")
        << u"IRPU"_s << 2 << noFailureLimit << u"UUUU"_s << u"IIUU"_s;
}

void tst_CampaignPlan::budget()
{
    QFETCH(QString, initial);
    QFETCH(int, parallel);
    QFETCH(int, maxFailures);
    QFETCH(QString, outcomes);
    QFETCH(QString, final);

    CampaignPlan plan(devices(supplies(int(initial.size()))), statesFrom(initial), {parallel, maxFailures});
    run(plan, outcomes);
    QVERIFY(plan.done());
    QCOMPARE(lettersOf(plan.states()), final);
    // Earlier failures are part of the final letters, so the count covers them too.
    QCOMPARE(plan.failures(), int(final.count(u'F')));
    // The comparison is "at least", since devices already running can take the count beyond the
    // budget.
    QCOMPARE(plan.budgetSpent(), maxFailures != noFailureLimit && plan.failures() >= maxFailures);
}

void tst_CampaignPlan::stopStarting()
{
    CampaignPlan plan(devices(supplies(5)), {2, noFailureLimit});
    QCOMPARE(startAll(plan), u"0,1"_s);
    // finish() returns the devices that this end caused to be skipped. A success skips none.
    QCOMPARE(plan.finish(0, true), QList<int>());
    // The user stops the campaign: the waiting devices are skipped, the one running ends.
    QCOMPARE(plan.stopStarting(), (QList<int> {2, 3, 4}));
    // Nothing more starts, but the plan is not done until device 1, which still runs, has ended.
    QVERIFY(!plan.next());
    QVERIFY(!plan.done());
    QCOMPARE(plan.finish(1, false), QList<int>());
    QVERIFY(plan.done());
    QCOMPARE(lettersOf(plan.states()), u"UFSSS"_s);

    // The failure that spends the budget reports the devices it skips.
    CampaignPlan budgeted(devices(supplies(3)), {1, 1});
    QCOMPARE(startAll(budgeted), u"0"_s);
    QCOMPARE(budgeted.finish(0, false), (QList<int> {1, 2}));
    // An end of a device that does not run changes nothing.
    QCOMPARE(budgeted.finish(1, true), QList<int>());
    // Device 1 had been skipped, and the success reported for it has not made it an updated one.
    QCOMPARE(lettersOf(budgeted.states()), u"FSS"_s);
}

void tst_CampaignPlan::stateTexts()
{
    // The view stops before the terminating null, so the loop covers the six letters. Each key
    // must lead back to its state.
    for (const QChar letter : QStringView(stateLetters)) {
        const CampaignDeviceState state = statesFrom(QString(letter)).front();
        QCOMPARE(campaignStateFromKey(campaignStateKey(state)), std::optional(state));
    }
    QCOMPARE(campaignStateText(CampaignDeviceState::Interrupted), u"interrupted: check it"_s);
    QCOMPARE(campaignStateKey(CampaignDeviceState::Interrupted), u"interrupted"_s);
    // Keys are matched with their case, so a capital letter makes the text unknown.
    QCOMPARE(campaignStateFromKey(u"Updated"_s), std::nullopt);
}

QTEST_GUILESS_MAIN(tst_CampaignPlan)
#include "tst_campaignplan.moc"
