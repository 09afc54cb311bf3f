// The round rule of a bus, on a fake clock: who is read, when a muted
// controller is probed and when it comes back; which station answered a
// request; and the floors a round is measured against.
#include "link/busround.h"
#include "link/modbus.h"

#include <QTest>

namespace {

using A = BusRound::Action;
using O = BusRound::Outcome;
using C = BusRound::Change;

// One exchange of controller 0: at nowMs the rule must ask for action; the
// exchange gives outcome and the rule must answer change.
struct Step
{
    // Milliseconds of the fake clock, absolute and not a gap since the previous step. The same
    // instant is given to actionFor and to report.
    qint64 nowMs;
    A action;
    // Reported even on Skip rows, where no exchange takes place. Those rows say Silent and expect
    // None, so a skipped turn neither mutes again nor moves the next probe.
    O outcome;
    C change;
};

} // namespace

// Needed for QList<Step> to be a column type in addColumn and QFETCH. It stays outside the
// namespaces because the macro specializes a Qt template that lives in the global one.
Q_DECLARE_METATYPE(QList<Step>)

class TestBusRound : public QObject
{
    Q_OBJECT

private slots:
    void oneController_data();
    void oneController();
    void othersAreReadWhateverOneDoes();
    void whoAnswered_data();
    void whoAnswered();
    void texts();
    void floors_data();
    void floors();
};

void TestBusRound::oneController_data()
{
    QTest::addColumn<QList<Step>>("steps");

    QTest::newRow("answers: read every round")
            << QList<Step>{{0, A::Read, O::Answered, C::None},
                           {5000, A::Read, O::Answered, C::None},
                           {10000, A::Read, O::Answered, C::None}};
    QTest::newRow("garbled reply: there, not muted") << QList<Step>{
            {0, A::Read, O::Garbled, C::None}, {5000, A::Read, O::Answered, C::None}};
    QTest::newRow("muted at the first failed exchange")
            << QList<Step>{{0, A::Read, O::Answered, C::None},
                           {5000, A::Read, O::Silent, C::Muted},
                           {10000, A::Skip, O::Silent, C::None}};
    // Band edges: 29 999 ms after the failure nothing, 30 000 the probe.
    QTest::newRow("probed once every 30 s, back at the first good probe") << QList<Step>{
            {1000, A::Read, O::Silent, C::Muted},    {6000, A::Skip, O::Silent, C::None},
            {30999, A::Skip, O::Silent, C::None},    {31000, A::Probe, O::Silent, C::None},
            {36000, A::Skip, O::Silent, C::None},    {60999, A::Skip, O::Silent, C::None},
            {61000, A::Probe, O::Answered, C::Back}, {66000, A::Read, O::Answered, C::None}};
    // The next period counts from the probe actually sent, not from when it fell due: the probe
    // due at 30000 goes out at 34000, so 63999 still skips and 64000 probes.
    QTest::newRow("a late tick: the probe at the first round past the period")
            << QList<Step>{{0, A::Read, O::Silent, C::Muted},
                           {29000, A::Skip, O::Silent, C::None},
                           {34000, A::Probe, O::Silent, C::None},
                           {63999, A::Skip, O::Silent, C::None},
                           {64000, A::Probe, O::Answered, C::Back}};
    // A garbled reply to a probe uses up that probe: the controller stays muted and the wait
    // restarts at 30000, hence the skip at 35000 and the probe at 60000. The same outcome on a
    // plain read does not mute.
    QTest::newRow("garbled probe: not back yet")
            << QList<Step>{{0, A::Read, O::Silent, C::Muted},
                           {30000, A::Probe, O::Garbled, C::None},
                           {35000, A::Skip, O::Silent, C::None},
                           {60000, A::Probe, O::Answered, C::Back}};
    // The second mute has its own period: it starts at the failure of 35000, so the probe comes at
    // 65000 and owes nothing to the first mute at 0.
    QTest::newRow("back, then silent again: muted again at once")
            << QList<Step>{{0, A::Read, O::Silent, C::Muted},
                           {30000, A::Probe, O::Answered, C::Back},
                           {35000, A::Read, O::Silent, C::Muted},
                           {40000, A::Skip, O::Silent, C::None},
                           {65000, A::Probe, O::Answered, C::Back}};
    // At 5000 the time since the mute is negative, 5000 - 100000. Waiting for the clock to catch
    // up would hold the controller muted until 130000. The probe at 5000 becomes the new
    // reference, so the next one is due at 35000.
    QTest::newRow("clock set back: probed at once rather than muted as long")
            << QList<Step>{{100000, A::Read, O::Silent, C::Muted},
                           {5000, A::Probe, O::Silent, C::None},
                           {10000, A::Skip, O::Silent, C::None},
                           {35000, A::Probe, O::Answered, C::Back}};
}

// Plays one row against a new rule, in order, since each step depends on the state left by those
// before it. The step number is put in the failure message because a row holds several steps.
void TestBusRound::oneController()
{
    QFETCH(QList<Step>, steps);
    BusRound round(1);
    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        const QByteArray where = "step " + QByteArray::number(i);
        QVERIFY2(round.actionFor(0, step.nowMs) == step.action, where.constData());
        // The expected action is handed back as the action done, which the check just above has
        // shown to be the one the rule asked for.
        QVERIFY2(round.report(0, step.action, step.outcome, step.nowMs) == step.change,
                 where.constData());
        // The muted state is derived from the row instead of being a column. It is muted when this
        // step muted it, or when nothing changed on a Skip or a Probe, as with a garbled probe. A
        // Read with no change, or a Back, leaves it unmuted.
        QVERIFY2(round.isMuted(0)
                         == (step.change == C::Muted
                             || (step.change == C::None && step.action != A::Read)),
                 where.constData());
    }
}

// Three controllers share one rule, and plan gives their actions in index order. Muting, probing
// and recovery of one must leave the entries of the others as they were.
void TestBusRound::othersAreReadWhateverOneDoes()
{
    BusRound round(3);
    QCOMPARE(round.plan(0), (QList<A>{A::Read, A::Read, A::Read}));
    QCOMPARE(round.report(1, A::Read, O::Silent, 0), C::Muted);
    for (qint64 t = 5000; t < 30000; t += 5000)
        QCOMPARE(round.plan(t), (QList<A>{A::Read, A::Skip, A::Read}));
    QCOMPARE(round.plan(30000), (QList<A>{A::Read, A::Probe, A::Read}));
    // Planning the probe does not unmute controller 1. It counts as muted until the report of an
    // answered probe, two lines below.
    QCOMPARE(round.mutedCount(), 1);
    QCOMPARE(round.report(2, A::Read, O::Silent, 30000), C::Muted);
    QCOMPARE(round.report(1, A::Probe, O::Answered, 30000), C::Back);
    // The two periods are independent: controller 1 is read again at once, while controller 2,
    // muted at 30000, is skipped here and probed at 60000.
    QCOMPARE(round.plan(35000), (QList<A>{A::Read, A::Read, A::Skip}));
    QCOMPARE(round.plan(60000), (QList<A>{A::Read, A::Read, A::Probe}));
    // A report for an action it did not ask changes nothing.
    QCOMPARE(round.report(0, A::Probe, O::Answered, 60000), C::None);
    // A Silent outcome mutes only when it comes from an exchange that was asked for. Controller 0
    // was due a Read, so this report must not mute it.
    QCOMPARE(round.report(0, A::Skip, O::Silent, 60000), C::None);
    QVERIFY(!round.isMuted(0));
}

// The request goes to station 2 on a bus of 1, 2 and 3. The address column is 0 when there is
// nobody to name (None, Own) and otherwise the station at fault.
void TestBusRound::whoAnswered_data()
{
    using K = busrules::Answerer::Kind;
    QTest::addColumn<int>("requested");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("address");

    // read PV reply: slave 2, fn 3, 4 bytes, 25.0 (41 C8 00 00), CRC
    const QByteArray from2 = QByteArray::fromHex("02030441c80000");
    // Same station, function and length as from2, with one data byte changed (42 for 41). That
    // difference is what separates Doubled from the exact copy, which stays Own.
    const QByteArray other2 = QByteArray::fromHex("02030442c80000");
    const QByteArray from3 = QByteArray::fromHex("03030441c80000");
    const QByteArray from9 = QByteArray::fromHex("09030441c80000");
    QTest::newRow("nothing") << 2 << QList<QByteArray>{} << int(K::None) << 0;
    QTest::newRow("its own") << 2 << QList<QByteArray>{from2} << int(K::Own) << 0;
    QTest::newRow("its own and an exact copy")
            << 2 << QList<QByteArray>{from2, from2} << int(K::Own) << 0;
    QTest::newRow("another controller of the bus")
            << 2 << QList<QByteArray>{from3} << int(K::Another) << 3;
    // A correct reply in first place does not hide the foreign one: every frame counts, not just
    // the first.
    QTest::newRow("its own, then another's")
            << 2 << QList<QByteArray>{from2, from3} << int(K::Another) << 3;
    QTest::newRow("an address not on the bus")
            << 2 << QList<QByteArray>{from9} << int(K::Unknown) << 9;
    QTest::newRow("two different replies at its address")
            << 2 << QList<QByteArray>{from2, other2} << int(K::Doubled) << 2;
}

void TestBusRound::whoAnswered()
{
    QFETCH(int, requested);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, kind);
    QFETCH(int, address);
    const busrules::Answerer answerer = busrules::whoAnswered(requested, {1, 2, 3}, frames);
    QCOMPARE(int(answerer.kind), kind);
    QCOMPARE(answerer.address, address);
}

// Own and None must give an empty text, meaning there is nothing to tell. The other texts are
// checked by fragments, so the rest of the sentence may be reworded freely.
void TestBusRound::texts()
{
    using K = busrules::Answerer::Kind;
    const QString another = busrules::answererText(QStringLiteral("four2"), 2, {K::Another, 3},
                                                   QStringLiteral("four3"));
    QVERIFY2(another.startsWith(QLatin1String("four2 (adresse 2) : ")), qPrintable(another));
    QVERIFY2(another.contains(QLatin1String("adresse 3, celle de four3")), qPrintable(another));
    const QString doubled = busrules::answererText(QStringLiteral("four2"), 2, {K::Doubled, 2});
    QVERIFY2(doubled.contains(QStringLiteral("deux régulateurs répondent à l'adresse 2")),
             qPrintable(doubled));
    QVERIFY(busrules::answererText(QStringLiteral("four2"), 2, {K::Own, 0}).isEmpty());
    QVERIFY(busrules::answererText(QStringLiteral("four2"), 2, {K::None, 0}).isEmpty());
}

void TestBusRound::floors_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("controllers");
    QTest::addColumn<double>("floorMs");
    // The block read and the mode read of one controller: (8 + 25) and
    // (8 + 9) characters of 10 bits, and two 3.5-character silences each
    // (19200 baud is the last speed whose silences are counted in characters).
    const double at9600 = (33 + 17) * 10000.0 / 9600 + 4 * 3.5 * 10000.0 / 9600;
    // In all 50 characters and 14 of silence, so 64 character times: 64 * 10000 / 9600 = 66.67 ms
    // at 9600 baud, and half of that, 33.33 ms, at 19200.
    const double at19200 = (33 + 17) * 10000.0 / 19200 + 4 * 3.5 * 10000.0 / 19200;
    QTest::newRow("none") << 9600 << 0 << 0.0;
    QTest::newRow("1 at 9600") << 9600 << 1 << at9600;
    QTest::newRow("4 at 9600") << 9600 << 4 << 4 * at9600;
    QTest::newRow("10 at 9600") << 9600 << 10 << 10 * at9600;
    QTest::newRow("1 at 19200") << 19200 << 1 << at19200;
    QTest::newRow("10 at 19200") << 19200 << 10 << 10 * at19200;
}

void TestBusRound::floors()
{
    QFETCH(int, baud);
    QFETCH(int, controllers);
    QFETCH(double, floorMs);
    // Only the speed is set. The 10 bits per character of the expected values rest on the defaults
    // of the other settings.
    LineSettings line;
    line.baud = baud;
    // An absolute tolerance, which also suits the row without controllers, whose floor is 0.
    QVERIFY(qAbs(busrules::roundFloorMs(line, controllers) - floorMs) < 1e-9);
    // The bench's single-controller block floor at 9600: 66.7 ms.
    if (baud == 9600 && controllers == 1)
        QCOMPARE(qRound(busrules::roundFloorMs(line, 1) * 10), 667);
    // Strictly greater: a probe must be charged more than the bare wait for a first byte. This
    // depends on the line alone, so it is checked for every row, even with no controllers.
    QVERIFY(busrules::probeCostMs(line) > line.firstByteBoundMs());
}

// No application object is created: the time is passed in as a number and nothing here needs an
// event loop.
QTEST_APPLESS_MAIN(TestBusRound)
#include "tst_core_busround.moc"
