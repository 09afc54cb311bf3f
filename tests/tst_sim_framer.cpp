/*
 * Checks how the framer cuts a stream of bytes into Modbus RTU frames and judges their timing, in
 * strict and in relaxed mode. Time is passed in as numbers, so no test waits or depends on the
 * machine's speed. The table-driven test sends a script of arrivals and replies through play(),
 * then compares the text drain() makes of the resulting frames. The other two step the framer by
 * hand to see when a frame becomes available and what deadline() says meanwhile.
 */
#include "sim/rtuframer.h"

#include <QStringList>
#include <QTest>

namespace {

using Clock = RtuFramer::Clock;
using Verdict = RtuFramer::Verdict;

// Time zero of the scripts. It is a fixed point, so the real clock is never read.
const Clock::time_point origin = Clock::time_point() + std::chrono::hours(1);

// Fractions of a millisecond count here, down to the clock's tick: 19.2 and 19 must stay 0.2 ms
// apart.
Clock::time_point at(double ms)
{
    return origin + std::chrono::duration_cast<Clock::duration>(RtuFramer::Duration(ms));
}

QString verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Complete:
        return QStringLiteral("complete");
    case Verdict::Broken:
        return QStringLiteral("broken");
    case Verdict::Early:
        return QStringLiteral("early");
    }
    return {};
}

// Takes the frames out, so a second call shows only those finished since the first.
QStringList drain(RtuFramer &framer)
{
    QStringList frames;
    while (framer.hasFrame()) {
        const RtuFramer::Frame frame = framer.takeFrame();
        frames << verdictName(frame.verdict) + QLatin1Char(' ')
                        + QString::fromLatin1(frame.bytes.toHex(' '));
    }
    return frames;
}

// Each step is "<ms> <hex bytes>" (bytes arriving then) or
// "reply <start ms> <end ms>" (the slave's own reply; "-" for still sending).
void play(RtuFramer &framer, const QStringList &steps)
{
    // Time of the latest bytes. Reply steps leave it alone.
    double last = 0.0;
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("reply")) {
            // Both ends of a reply are reported at once, before the next step. With "reply 9 18"
            // followed by bytes at 9.5, the framer already knows the end at 18 when those bytes
            // come.
            framer.replyStarted(at(words.at(1).toDouble()));
            if (words.at(2) != QLatin1String("-"))
                framer.replyEnded(at(words.at(2).toDouble()));
            continue;
        }
        last = words.first().toDouble();
        framer.feed(QByteArray::fromHex(words.mid(1).join(QLatin1Char(' ')).toLatin1()), at(last));
    }
    // Nothing more arrives, so a jump of one second lets the silence end whatever is still open.
    // After bytes at 22.5 the framer is moved to 1022.5.
    framer.advance(at(last + 1000.0));
}

} // namespace

class TestSimFramer : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void strictFrameEndsOnSilence();
    void relaxedFrameEndsOnLength();
};

void TestSimFramer::frames_data()
{
    // clang-format off
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("frames");

    // 1.5 characters are 1.56 ms and 3.5 are 3.65 ms; the tolerance of 1 ms
    // moves each limit towards answering: a gap breaks a frame above 2.56 ms,
    // a silence ends it from 4.65 ms, a request is early below 2.65 ms.
    QTest::newRow("strict: read PV at once")
            << true << QStringList{"0 01 03 80 02 00 02 4C 0B"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b"};
    // 2 ms is over the nominal 1.56 ms but under 2.56 ms, so the tolerance keeps the frame whole.
    QTest::newRow("strict: read PV split by 2 ms")
            << true << QStringList{"0 01 03 80", "2 02 00 02 4C 0B"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b"};
    // 3 ms lies between the limits: too long for one frame (2.56), too short to end it (4.65). The
    // bytes stay together and are marked broken.
    QTest::newRow("strict: read PV split by 3 ms")
            << true << QStringList{"0 01 03 80", "3 02 00 02 4C 0B"}
            << QStringList{"broken 01 03 80 02 00 02 4c 0b"};
    // 5 ms is past 4.65 ms, so the silence makes two frames. Complete judges the timing only:
    // neither part is a whole request.
    QTest::newRow("strict: read PV split by 5 ms")
            << true << QStringList{"0 01 03 80", "5 02 00 02 4C 0B"}
            << QStringList{"complete 01 03 80", "complete 02 00 02 4c 0b"};
    // A broken frame spoils nothing after the silence that ends it.
    QTest::newRow("strict: broken, then read PV")
            << true << QStringList{"0 01 03 80", "3 02 00 02 4C 0B", "20 01 03 80 02 00 02 4C 0B"}
            << QStringList{"broken 01 03 80 02 00 02 4c 0b", "complete 01 03 80 02 00 02 4c 0b"};
    // Without a silence between them two requests are one frame.
    QTest::newRow("strict: two reads at once")
            << true << QStringList{"0 01 03 80 02 00 02 4C 0B 01 03 80 04 00 02 AC 0A"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b 01 03 80 04 00 02 ac 0a"};
    QTest::newRow("strict: 0.2 ms after the reply")
            << true << QStringList{"reply 10 19", "19.2 01 03 80 02 00 02 4C 0B"}
            << QStringList{"early 01 03 80 02 00 02 4c 0b"};
    // 21.5 - 19 = 2.5 ms, still under the 2.65 ms limit.
    QTest::newRow("strict: 2.5 ms after the reply")
            << true << QStringList{"reply 10 19", "21.5 01 03 80 02 00 02 4C 0B"}
            << QStringList{"early 01 03 80 02 00 02 4c 0b"};
    // 2.8 ms is short of the nominal 3.65 ms, but the tolerance lets it pass.
    QTest::newRow("strict: 2.8 ms after the reply")
            << true << QStringList{"reply 10 19", "21.8 01 03 80 02 00 02 4C 0B"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b"};
    QTest::newRow("strict: 3.65 ms after the reply")
            << true << QStringList{"reply 10 19", "22.65 01 03 80 02 00 02 4C 0B"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b"};
    // The reply has no end yet, so there is no silence to measure and any request that starts now
    // is early.
    QTest::newRow("strict: while the reply is sent")
            << true << QStringList{"reply 10 -", "12 01 03 80 02 00 02 4C 0B"}
            << QStringList{"early 01 03 80 02 00 02 4c 0b"};
    // A request already coming when the reply starts was heard from its start.
    QTest::newRow("strict: begun before the reply")
            << true << QStringList{"8 01 03 80 02", "reply 9 18", "9.5 00 02 4C 0B"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b"};
    // Early and broken: it was never listened to.
    QTest::newRow("strict: early and split by 3 ms")
            << true << QStringList{"reply 10 19", "19.5 01 03 80", "22.5 02 00 02 4C 0B"}
            << QStringList{"early 01 03 80 02 00 02 4c 0b"};

    // The function code gives the length, 8 bytes for a read, and the gap inside it does not
    // matter.
    QTest::newRow("relaxed: read PV split by 5 ms")
            << false << QStringList{"0 01 03 80", "5 02 00 02 4C 0B"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b"};
    QTest::newRow("relaxed: two reads at once")
            << false << QStringList{"0 01 03 80 02 00 02 4C 0B 01 03 80 04 00 02 AC 0A"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b", "complete 01 03 80 04 00 02 ac 0a"};
    QTest::newRow("relaxed: 0.2 ms after the reply")
            << false << QStringList{"reply 10 19", "19.2 01 03 80 02 00 02 4C 0B"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b"};
    // The four bytes are dropped without giving a frame of any verdict. Were they kept, the first
    // 8 bytes would be 01 03 80 02 01 03 80 02 and the good request would be lost.
    QTest::newRow("relaxed: half given up after 30 ms, then read PV")
            << false << QStringList{"0 01 03 80 02", "30 01 03 80 02 00 02 4C 0B"}
            << QStringList{"complete 01 03 80 02 00 02 4c 0b"};
    // No length is known for function 2B, so even relaxed mode has to wait for the silence. The
    // bytes at 0 and 1 ms become one frame.
    QTest::newRow("relaxed: unknown function ends on silence")
            << false << QStringList{"0 01 2B 0E", "1 01 00 70 77"}
            << QStringList{"complete 01 2b 0e 01 00 70 77"};
    // clang-format on
}

void TestSimFramer::frames()
{
    QFETCH(bool, strict);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, frames);

    RtuFramer framer(strict);
    play(framer, steps);
    QCOMPARE(drain(framer), frames);
}

void TestSimFramer::strictFrameEndsOnSilence()
{
    RtuFramer framer(true);
    QVERIFY(!framer.deadline());
    framer.feed(QByteArray::fromHex("01 03 80 02 00 02 4C 0B"), at(0));
    // Complete by its length, but a strict slave waits for the silence.
    QVERIFY(!framer.hasFrame());
    // The deadline is the moment at which the owner has to call advance() if nothing else arrives.
    QCOMPARE(framer.deadline(), at(RtuFramer::frameSilence.count()));
    framer.advance(at(RtuFramer::frameSilence.count() - 0.01));
    QVERIFY(!framer.hasFrame());
    // The limit itself counts as silence: 0.01 ms before it there is no frame, exactly on it there
    // is.
    framer.advance(at(RtuFramer::frameSilence.count()));
    QCOMPARE(drain(framer), QStringList{"complete 01 03 80 02 00 02 4c 0b"});
    QVERIFY(!framer.deadline());
}

void TestSimFramer::relaxedFrameEndsOnLength()
{
    RtuFramer framer(false);
    framer.feed(QByteArray::fromHex("01 03 80 02 00 02 4C"), at(0));
    QVERIFY(!framer.hasFrame());
    // Seven of eight bytes are in. The deadline is when this unfinished request is given up, 20 ms
    // after its bytes.
    QCOMPARE(framer.deadline(), at(20.0));
    // The eighth byte finishes the frame inside feed(), with no call to advance().
    framer.feed(QByteArray::fromHex("0B"), at(0.1));
    QCOMPARE(drain(framer), QStringList{"complete 01 03 80 02 00 02 4c 0b"});
    QVERIFY(!framer.deadline());

    // Relaxed while a strict frame was waiting for its silence: it is whole.
    framer.setStrict(true);
    framer.feed(QByteArray::fromHex("01 03 80 04 00 02 AC 0A"), at(10));
    // The switch alone must release the waiting frame, since neither feed() nor advance() is
    // called after it.
    framer.setStrict(false);
    QCOMPARE(drain(framer), QStringList{"complete 01 03 80 04 00 02 ac 0a"});
}

QTEST_GUILESS_MAIN(TestSimFramer)
#include "tst_sim_framer.moc"
