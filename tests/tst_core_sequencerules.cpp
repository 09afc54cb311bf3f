// The rules that decide whether a cycle's replies are their requests' own,
// fed sequences of line events as the link meets them, without a port.
#include "link/modbus.h"
#include "link/sequencerules.h"

#include <QTest>

namespace {

// One event of the line as the link would report it. Of the two payload fields, Send and the
// resync steps use neither, the reply and idle steps use bytes, and Began uses ns.
struct Step
{
    // Refused differs from Reply only in the verdict feed() passes on. Idle is bytes heard after a
    // silence, so a new frame starts there, while IdleGoesOn carries on the frame or reply before
    // it. ResyncUnanswered follows a request that heard nothing, ResyncAnswered a failure that did
    // hear bytes.
    enum Kind {
        Send,
        Reply,
        Refused,
        Idle,
        IdleGoesOn,
        ResyncUnanswered,
        ResyncAnswered,
        ResyncEnd,
        Began
    };
    Kind kind;
    QByteArray bytes = {};
    qint64 ns = 0; // Began: what the controller took to answer
};
using Steps = QList<Step>;

// 25.3, 100 and 0.0 as the controller sends them; the last is byte for
// byte the mode's "automatic" reply.
const QByteArray a = modbus::withCrc(QByteArray::fromHex("01030441CA6666"));
// Seven bytes and a two-byte CRC make the nine of modbus::readReplyLength, the length feed() asks
// of a reply before it accepts it.
const QByteArray b = modbus::withCrc(QByteArray::fromHex("01030442C80000"));
const QByteArray zero = modbus::withCrc(QByteArray::fromHex("01030400000000"));
// A Modbus exception: the read's function code with its high bit set. With the CRC it is five
// bytes long, so its end has to be found from the frame itself and not from the nine bytes of a
// read.
const QByteArray refusal = modbus::withCrc(QByteArray::fromHex("018304"));

Step send()
{
    return {Step::Send};
}
Step reply(const QByteArray &bytes)
{
    return {Step::Reply, bytes};
}
Step idle(const QByteArray &bytes)
{
    return {Step::Idle, bytes};
}
// Takes milliseconds so that the tables can be read against the silence, and stores nanoseconds:
// 28.5 becomes 28500000. A negative value is allowed and stands for a reply that seems to begin
// before the request could have left the wire.
Step began(double ms)
{
    return {Step::Began, {}, qint64(ms * 1e6)};
}

// A sequence answered in ms, as one of those that earn a link's trust.
Steps answered(double ms)
{
    return {send(), began(ms), reply(a), send(), began(ms), reply(b)};
}

// Only the speed is set, the other settings keep their defaults. The expected times in the tables
// follow from those defaults as well, at ten bits a character: 10 / 9600 s is 1.041667 ms.
LineTiming timingAt(qint32 baud)
{
    LineSettings settings;
    settings.baud = baud;
    return settings.timing();
}

// Feeds the steps; the verdict, and whether the watch was asked for before it.
struct Outcome
{
    // What end() returned for this one sequence. It is not the trust of the link, which is
    // rules.trusted(): a sequence on a new link can be good while the link has not yet earned its
    // trust.
    bool trusted = false;
    // Read before end(), so it tells what the link would be asked to do while the sequence is
    // still open.
    bool watched = false;
    // Read after end(), so the sequence just closed already counts in it.
    bool guarding = false;
    QByteArray lastReply;
};

// Begins a sequence and feeds the steps; the last reply taken.
QByteArray feed(SequenceRules &rules, const Steps &steps)
{
    // Stays empty if no reply step was fed. The sequence is left open on return, so that a caller
    // can ask needsWatch() or watchQuietNs() as the link does before it calls end().
    QByteArray lastReply;
    rules.begin();
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::Send:
            rules.requestSent();
            break;
        case Step::Reply:
        case Step::Refused:
            // The link counts a reply when it has the read's nine bytes.
            lastReply = rules.replyHeard(step.bytes, modbus::readReplyLength);
            // The verdict is on what replyHeard() gave back, not on the bytes fed. With a copy's
            // first three bytes behind a reply, 12 bytes come back as 9 and pass; with a stray
            // 0xFF behind it the 10 bytes come back whole and fail on length. An empty reply fails
            // the same way.
            rules.replyJudged(step.kind == Step::Reply
                              && lastReply.size() == modbus::readReplyLength
                              && modbus::hasValidCrc(lastReply));
            break;
        case Step::Idle:
            // True says that a silence came before these bytes, so they begin a frame of their
            // own. False, below, joins them to the bytes already heard.
            rules.idleBytes(step.bytes, true);
            break;
        case Step::IdleGoesOn:
            rules.idleBytes(step.bytes, false);
            break;
        case Step::ResyncUnanswered:
            rules.resyncBegin(true);
            break;
        case Step::ResyncAnswered:
            rules.resyncBegin(false);
            break;
        case Step::ResyncEnd:
            rules.resyncEnd();
            break;
        case Step::Began:
            rules.replyBegan(step.ns);
            break;
        }
    }
    return lastReply;
}

// The order matters: needsWatch() is asked while the sequence is open, then end() gives the
// verdict and updates the guard, then guarding() is read. The last guarded sequence therefore
// shows watched true and guarding false.
Outcome run(SequenceRules &rules, const Steps &steps)
{
    Outcome outcome;
    outcome.lastReply = feed(rules, steps);
    outcome.watched = rules.needsWatch();
    outcome.trusted = rules.end();
    outcome.guarding = rules.guarding();
    return outcome;
}

// The sequences that make a new link trusted, each answered in 1 ms.
void earnTrust(SequenceRules &rules)
{
    // The replies a and b of these sequences differ, so none of them calls for a watch, and no
    // idle bytes are fed, so none starts the guard. On a new link, one sequence fewer would leave
    // it without trust.
    for (int i = 0; i < SequenceRules::guardedSequences; ++i)
        run(rules, answered(1));
}

// What a plan of sequences may hold besides the answered ones.
enum class Event { Answered, Unasked, Unanswered, Reopened };
using Plan = QList<Event>;

// At rest, every answer within the silence.
const Steps atRest{send(),      began(1), reply(b), send(),     began(1),
                   reply(zero), send(),   began(1), reply(zero)};

// The constant is in milliseconds while watchQuietNs() answers in nanoseconds. The cast comes
// before the product, so the product is computed in 64 bits.
constexpr qint64 guardWatchNs = qint64(SequenceRules::guardWatchMs) * 1000000;

} // namespace

// The macro specialises a Qt template and must stand at global scope, hence after the unnamed
// namespace is closed. It lets the type be a column of a test table, which carries its values by
// meta-type.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Plan)

class TestSequenceRules : public QObject
{
    Q_OBJECT

private slots:
    void sequence_data();
    void sequence();
    void watchLength_data();
    void watchLength();
    void trustIsEarned_data();
    void trustIsEarned();
    void answerWindow_data();
    void answerWindow();
    void copyCutFromItsReply();
    void guardEndsAfterCleanSequences();
    void rivalReply_data();
    void rivalReply();
};

// Each row is run on new rules, so neither earned trust nor an earlier guard plays a part. The
// three results are independent: a copy heard in the idle line leaves the sequence trusted and
// still starts the guard.
void TestSequenceRules::sequence_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("watched"); // the line watched after the last exchange
    QTest::addColumn<bool>("guarding"); // afterwards

    // clang-format off
    QTest::newRow("clean") << Steps{send(), reply(a), send(), reply(b)} << true << false << false;
    // A copy can be recognised, as its bytes equal the reply just taken, so the values stand. It
    // is still a frame nobody asked for, hence the guard.
    QTest::newRow("every reply twice, the copy heard before the next request")
            << Steps{send(), reply(a), idle(a), send(), reply(b), idle(b)} << true << false << true;
    // The second request took a copy of a, and its own reply b came afterwards. Two equal last
    // replies asked for the watch, and the b heard in it shows that the second value belongs to
    // the first request.
    QTest::newRow("a copy taken for the next reply, the real one heard behind it")
            << Steps{send(), reply(a), send(), reply(a), idle(b)} << false << true << true;
    QTest::newRow("a frame behind a reply that is not its copy")
            << Steps{send(), reply(a), idle(b), send(), reply(b)} << false << false << true;
    // A copy is accepted only of the latest reply. Here that is b, so the late a counts as a
    // foreign frame even though it was a good reply one exchange earlier.
    QTest::newRow("a copy of the reply before the last one")
            << Steps{send(), reply(a), send(), reply(b), idle(a)} << false << false << true;
    // Bytes that precede the first request cannot have been taken for one of its replies. The
    // sequence stays trusted, but the line has shown that it carries unasked frames, so the guard
    // starts.
    QTest::newRow("bytes waiting before the first request")
            << Steps{idle(b), send(), reply(a), send(), reply(b)} << true << false << true;
    // Equal replies may be two honest readings of the same value or one reply and its copy. The
    // bytes alone can't tell, so the sequence is accepted but the line has to be watched.
    QTest::newRow("the last reply equal to the one before: watched")
            << Steps{send(), reply(a), send(), reply(a)} << true << true << false;
    QTest::newRow("wOP at 0.0 and the automatic mode: watched")
            << Steps{send(), reply(b), send(), reply(zero), send(), reply(zero)} << true << true << false;
    // The comparison that matters is between the last reply and the one before it. Here these are
    // a and b, so the equal pair earlier in the sequence asks for nothing.
    QTest::newRow("equal replies inside the sequence, not last: no watch")
            << Steps{send(), reply(a), send(), reply(a), send(), reply(b)} << true << false << false;
    QTest::newRow("the watch hears the real last reply")
            << Steps{send(), reply(a), send(), reply(a), idle(b)} << false << true << true;
    QTest::newRow("the watch hears the copy of the last reply")
            << Steps{send(), reply(a), send(), reply(a), idle(a)} << true << true << true;
    // The refused frame has the same bytes as the first reply. Were it compared, the row would
    // expect a watch.
    QTest::newRow("a refused reply is no reply to compare with")
            << Steps{send(), reply(a), send(), {Step::Refused, a}} << true << false << false;
    // The request that heard nothing may still be answered late, so one frame is due to it during
    // the resync. It costs neither the trust nor a guard.
    QTest::newRow("resync: one late answer to the unanswered request")
            << Steps{send(), reply(a), send(), reply({}), {Step::ResyncUnanswered}, idle(b), {Step::ResyncEnd}}
            << true << false << false;
    QTest::newRow("resync: a late answer and its copy")
            << Steps{send(), reply(a), send(), reply({}), {Step::ResyncUnanswered}, idle(b), idle(b), {Step::ResyncEnd}}
            << true << false << false;
    // The unanswered request accounts for one late frame and for a copy of it. The second frame
    // differs from the first, so nothing explains it and the sequence is lost.
    QTest::newRow("resync: two different late frames")
            << Steps{send(), reply(a), send(), reply({}), {Step::ResyncUnanswered}, idle(b), idle(a), {Step::ResyncEnd}}
            << false << false << true;
    // Bytes were heard for the failed request, so no late answer is owed to it. A whole frame in
    // the resync is then unexplained, where after an unanswered request it would have been
    // accepted.
    QTest::newRow("resync: a late frame behind a failure that heard bytes")
            << Steps{send(), reply(a), send(), {Step::Refused, b.left(5)}, {Step::ResyncAnswered}, idle(b), {Step::ResyncEnd}}
            << false << false << true;
    QTest::newRow("resync: quiet")
            << Steps{send(), {Step::Refused, b.left(5)}, {Step::ResyncAnswered}, {Step::ResyncEnd}, send(), reply(a)}
            << true << false << false;
    // The nine bytes of a are all there, but as frames of four and five bytes. Neither equals the
    // reply, so neither passes for its copy. The next row feeds the same bytes without the silence
    // and is trusted.
    QTest::newRow("a copy cut by a silence is two frames, the second no copy")
            << Steps{send(), reply(a), idle(a.left(4)), idle(a.mid(4))} << false << false << true;
    QTest::newRow("a copy in two chunks without a silence is one frame")
            << Steps{send(), reply(a), idle(a.left(4)), {Step::IdleGoesOn, a.mid(4)}} << true << false << true;
    // The first three bytes of the copy came in with the reply and the other six follow without a
    // silence. Joined they equal a, so this is a whole copy: trusted, with the guard started.
    QTest::newRow("the reply with its copy's first bytes behind it")
            << Steps{send(), reply(a + a.left(3)), {Step::IdleGoesOn, a.mid(3)}, send(), reply(b)}
            << true << false << true;
    // The three bytes cut from the reply are kept as idle bytes. Nothing completes them before the
    // next request, so they end as a frame that is no copy.
    QTest::newRow("the copy's first bytes behind it and nothing else: a cut frame")
            << Steps{send(), reply(a + a.left(3)), send(), reply(b)} << false << false << true;
    // The extra byte is not how a copy would begin, so nothing is cut off and the first reply is
    // refused for its length. What remains is a failed read, which is no sign of an unasked frame.
    QTest::newRow("other bytes behind a reply: no reply")
            << Steps{send(), reply(a + QByteArray("\xFF")), send(), reply(b)} << true << false << false;
    // The cut also works for the five-byte exception: six bytes come in, five are the refusal, and
    // the sixth opens a copy that the next step completes.
    QTest::newRow("an exception with its copy's first byte behind it")
            << Steps{send(), reply(a), send(), {Step::Refused, refusal + refusal.left(1)},
                     {Step::IdleGoesOn, refusal.mid(1)}}
            << true << false << true;
    // clang-format on
}

// Whether the watch was asked for is compared first, then the verdict, then the guard, in the
// order in which run() reads them.
void TestSequenceRules::sequence()
{
    QFETCH(Steps, steps);
    QFETCH(bool, trusted);
    QFETCH(bool, watched);
    QFETCH(bool, guarding);
    SequenceRules rules;
    const Outcome outcome = run(rules, steps);
    QCOMPARE(outcome.watched, watched);
    QCOMPARE(outcome.trusted, trusted);
    QCOMPARE(outcome.guarding, guarding);
}

// How long the line stays watched behind the last byte on a trusted link:
// the controller's longest answer of the sequence and of those before it,
// never under the silence, two characters more; at 9600 a character is
// 1.041667 ms and the silence 3.645834 ms.
void TestSequenceRules::watchLength_data()
{
    QTest::addColumn<Steps>("before"); // a sequence run first
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("baud");
    QTest::addColumn<qint64>("watchNs");

    // clang-format off
    QTest::newRow("no answer time known: the silence and two characters")
            << Steps{} << Steps{send(), reply(zero), send(), reply(zero)} << 9600 << qint64(5729168);
    QTest::newRow("answers within the silence")
            << Steps{} << Steps{send(), began(2), reply(zero), send(), began(3.6), reply(zero)}
            << 9600 << qint64(5729168);
    // Times below zero are shorter than the silence, so the silence stands: 3.645834 + 2.083334 =
    // 5.729168 ms. Taken as they are, they would shorten the watch.
    QTest::newRow("a pseudo-terminal faster than the wire")
            << Steps{} << Steps{send(), began(-8), reply(zero), send(), began(-7), reply(zero)}
            << 9600 << qint64(5729168);
    QTest::newRow("the longest answer of the sequence, and two characters")
            << Steps{} << Steps{send(), began(4), reply(b), send(), began(28.5), reply(zero),
                                send(), began(5), reply(zero)}
            << 9600 << qint64(30583334);
    QTest::newRow("a slow first answer counts for the last reply")
            << Steps{} << Steps{send(), began(25), reply(b), send(), began(4), reply(zero),
                                send(), began(4), reply(zero)}
            << 9600 << qint64(27083334);
    // Two beginnings are reported for one request, as when the line first returns the request
    // itself. The later one is the controller's: 6 + 2.083334 = 8.083334 ms.
    QTest::newRow("behind an echo, the later start")
            << Steps{} << Steps{send(), began(1), began(6), reply(zero), send(), began(4), reply(zero)}
            << 9600 << qint64(8083334);
    // The 90 ms belong to an exception, so the longest accepted answer is 4 ms and the watch 4 +
    // 2.083334 = 6.083334 ms.
    QTest::newRow("a refused reply's time does not count")
            << Steps{} << Steps{send(), began(4), reply(zero), send(), began(90), {Step::Refused, refusal},
                                send(), began(4), reply(zero)}
            << 9600 << qint64(6083334);
    QTest::newRow("a request unanswered has no answer time")
            << Steps{} << Steps{send(), began(4), reply(zero), send(), reply({}),
                                send(), began(4), reply(zero)}
            << 9600 << qint64(6083334);
    QTest::newRow("a slow answer of the sequence before counts")
            << Steps{send(), began(80), reply(a)} << atRest << 9600 << qint64(82083334);
    // The 400 ms are held to 300 ms, and the two characters are not added on top of the bound.
    QTest::newRow("a controller slower than the first-byte bound: the bound")
            << Steps{} << Steps{send(), began(400), reply(zero), send(), began(400), reply(zero)}
            << 9600 << qint64(300000000);
    QTest::newRow("guarding: the guard's watch")
            << Steps{send(), reply(a), idle(a)} << atRest << 9600 << guardWatchNs;
    // The guard's watch is a minimum, not a fixed length: the answer time and two characters, 45 +
    // 2.083334 = 47.083334 ms, is longer and is used instead.
    QTest::newRow("guarding, a slow controller: its answer time")
            << Steps{send(), reply(a), idle(a)}
            << Steps{send(), began(45), reply(zero), send(), began(1), reply(zero)}
            << 9600 << qint64(47083334);
    QTest::newRow("19200: the silence and two characters")
            << Steps{} << atRest << 19200 << qint64(2864585);
    QTest::newRow("19200: a slow answer")
            << Steps{} << Steps{send(), began(12), reply(zero), send(), began(1), reply(zero)}
            << 19200 << qint64(13041668);
    // At this speed three and a half characters would last about 0.3 ms, but the silence is fixed
    // at 1.75 ms. Two characters of 86.806 µs make it 1.923612 ms.
    QTest::newRow("115200: the fixed silence and two characters")
            << Steps{} << atRest << 115200 << qint64(1923612);
    QTest::newRow("1200: a character is 8.3 ms")
            << Steps{} << atRest << 1200 << qint64(45833335);
    // clang-format on
}

void TestSequenceRules::watchLength()
{
    QFETCH(Steps, before);
    QFETCH(Steps, steps);
    QFETCH(int, baud);
    QFETCH(qint64, watchNs);
    SequenceRules rules;
    // On a link without trust the guard's watch would be the minimum and hide the answer times
    // this table is about. The two rows that want the guard lose the trust again through their
    // "before" sequence.
    earnTrust(rules);
    QVERIFY(rules.trusted());
    if (!before.isEmpty())
        run(rules, before);
    // Fed but not ended, since the length of the watch is a question the link asks with the
    // sequence still open.
    feed(rules, steps);
    QCOMPARE(rules.watchQuietNs(timingAt(baud)), watchNs);
    // The same length worked out from plain values, without the rules object. Both ways have to
    // agree for each row, or a caller using one would watch for another time than the rules mean.
    QCOMPARE(SequenceRules::watchQuietNs(rules.trusted(), rules.windowLongestAnswerNs(),
                                         timingAt(baud)),
             watchNs);
}

// Until a link has had guardedSequences sequences in a row answered without
// a frame nobody asked for, the watch behind two equal last replies is the
// guard's; the silence before each request stays the plain one.
void TestSequenceRules::trustIsEarned_data()
{
    QTest::addColumn<Plan>("plan"); // the sequences run before the one at rest
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("guarding");
    QTest::addColumn<qint64>("watchNs"); // at 9600, answers of 1 ms

    const auto answeredTimes = [](int n) { return Plan(n, Event::Answered); };
    const qint64 answerWatchNs = 5729168;
    // clang-format off
    QTest::newRow("a new link") << Plan{} << false << false << guardWatchNs;
    QTest::newRow("19 clean sequences") << answeredTimes(19) << false << false << guardWatchNs;
    QTest::newRow("20 clean sequences") << answeredTimes(20) << true << false << answerWatchNs;
    QTest::newRow("trusted, then a frame nobody asked for")
            << answeredTimes(25) + Plan{Event::Unasked} << false << true << guardWatchNs;
    QTest::newRow("a frame nobody asked for, then 19 clean")
            << answeredTimes(25) + Plan{Event::Unasked} + answeredTimes(19) << false << true << guardWatchNs;
    QTest::newRow("a frame nobody asked for, then 20 clean")
            << answeredTimes(25) + Plan{Event::Unasked} + answeredTimes(20) << true << false << answerWatchNs;
    QTest::newRow("trusted, then a sequence nobody answered")
            << answeredTimes(25) + Plan{Event::Unanswered} << false << false << guardWatchNs;
    QTest::newRow("nobody answered, then 20 clean")
            << answeredTimes(25) + Plan{Event::Unanswered} + answeredTimes(20) << true << false << answerWatchNs;
    QTest::newRow("trusted, then the line opened again")
            << answeredTimes(25) + Plan{Event::Reopened} << false << false << guardWatchNs;
    QTest::newRow("opened again, then 19 clean")
            << answeredTimes(25) + Plan{Event::Reopened} + answeredTimes(19) << false << false << guardWatchNs;
    QTest::newRow("opened again, then 20 clean")
            << answeredTimes(25) + Plan{Event::Reopened} + answeredTimes(20) << true << false << answerWatchNs;
    // clang-format on
}

// The plan brings the link to a state, then one sequence at rest is fed, whose two last replies
// are equal. This makes the watch necessary, and its length tells whether the link is trusted.
void TestSequenceRules::trustIsEarned()
{
    QFETCH(Plan, plan);
    QFETCH(bool, trusted);
    QFETCH(bool, guarding);
    QFETCH(qint64, watchNs);
    SequenceRules rules;
    for (const Event event : std::as_const(plan)) {
        switch (event) {
        case Event::Answered:
            run(rules, answered(1));
            break;
        case Event::Unasked:
            // The copy follows the sequence's only reply, so the sequence itself is good, yet it
            // takes the link's trust away and starts the guard.
            run(rules, {send(), began(1), reply(a), idle(a)});
            break;
        case Event::Unanswered:
            // No byte comes, neither as a reply nor in the resync. This breaks the run of answered
            // sequences and the trust, but gives no reason to guard.
            run(rules, {send(), reply({}), {Step::ResyncUnanswered}, {Step::ResyncEnd}});
            break;
        case Event::Reopened:
            // Opening the line is not a sequence, so there is no begin() or end() here. What was
            // learned about the link before does not hold for what may now be connected.
            rules.restartTrust();
            break;
        }
    }
    QCOMPARE(rules.trusted(), trusted);
    QCOMPARE(rules.guarding(), guarding);
    feed(rules, atRest);
    QVERIFY(rules.needsWatch());
    QCOMPARE(rules.watchQuietNs(timingAt(9600)), watchNs);
    // The verdict on the sequence does not depend on the trust of the link: with no foreign frame
    // heard it is good in each row, also on a new link.
    QVERIFY(rules.end());
}

// The answer time a trusted link watches for is the longest over the
// sequence under way and the guardedSequences before it: an adapter whose
// latency varies from one exchange to the next is followed at its slowest.
void TestSequenceRules::answerWindow_data()
{
    QTest::addColumn<int>("ago"); // the slow sequence, counted back from the one at rest
    QTest::addColumn<qint64>("watchNs");
    const qint64 slowWatchNs = 52083334; // 50 ms and two characters
    QTest::newRow("a slow answer in the sequence at rest") << 0 << slowWatchNs;
    QTest::newRow("one sequence ago") << 1 << slowWatchNs;
    QTest::newRow("19 sequences ago") << 19 << slowWatchNs;
    QTest::newRow("20 sequences ago: still in the window") << 20 << slowWatchNs;
    QTest::newRow("21 sequences ago: out") << 21 << qint64(5729168);
}

// Forty sequences at 1 ms come first, so the window holds no other slow answer. The slow one is
// then placed "ago" sequences back: with 21, twenty quick ones follow it and push it out of the
// window.
void TestSequenceRules::answerWindow()
{
    QFETCH(int, ago);
    QFETCH(qint64, watchNs);
    SequenceRules rules;
    earnTrust(rules);
    earnTrust(rules);
    Steps last = atRest;
    if (ago == 0) {
        // Index 1 is the first answer of the sequence at rest. The last reply still comes after 1
        // ms, so the long watch has to come from an earlier exchange of the same sequence.
        last[1] = began(50);
    } else {
        run(rules, answered(50));
        for (int i = 1; i < ago; ++i)
            run(rules, answered(1));
    }
    QVERIFY(rules.trusted());
    feed(rules, last);
    QVERIFY(rules.needsWatch());
    QCOMPARE(rules.watchQuietNs(timingAt(9600)), watchNs);
}

// What the link classifies is the reply alone; its copy's first bytes are
// idle bytes.
void TestSequenceRules::copyCutFromItsReply()
{
    SequenceRules rules;
    rules.begin();
    rules.requestSent();
    // The two bytes behind the reply equal its own first two, so they are taken as the start of a
    // copy and only the reply's nine bytes come back.
    QCOMPARE(rules.replyHeard(a + a.left(2), modbus::readReplyLength).toHex(), a.toHex());
    // The length is given because the second byte is zero, at which a plain string literal would
    // end. This noise is not how a copy begins, so the next line expects the bytes back uncut.
    const QByteArray noise("\xFF\x00", 2);
    QCOMPARE(rules.replyHeard(a + noise, modbus::readReplyLength).toHex(), (a + noise).toHex());
    QCOMPARE(rules.replyHeard(a.left(5), modbus::readReplyLength).toHex(), a.left(5).toHex());
}

void TestSequenceRules::guardEndsAfterCleanSequences()
{
    SequenceRules rules;
    QVERIFY(run(rules, {send(), reply(a), idle(a)}).guarding);
    // Starts at 1 and so runs guardedSequences - 1 clean sequences. The guard has to hold after
    // each of them, and ends with the one below the loop.
    for (int i = 1; i < SequenceRules::guardedSequences; ++i)
        QVERIFY2(run(rules, {send(), reply(a)}).guarding, qPrintable(QString::number(i)));
    // Guarding, the last reply is watched even when it equals none.
    QVERIFY(run(rules, {send(), reply(a)}).watched);
    QVERIFY(!rules.guarding());
    // The same sequence as before, now without the guard. One reply has no other to equal, so no
    // watch is asked for.
    QVERIFY(!run(rules, {send(), reply(a)}).watched);
    // A copy heard while guarding starts the count again.
    QVERIFY(run(rules, {send(), reply(a), idle(a)}).guarding);
    for (int i = 1; i < SequenceRules::guardedSequences; ++i)
        run(rules, {send(), reply(b)});
    // This would have been the sequence that ends the guard, but its copy sets the count back to
    // nothing. The clean one after it is then the first of a new count, so the guard still holds.
    QVERIFY(run(rules, {send(), reply(b), idle(b)}).guarding);
    QVERIFY(run(rules, {send(), reply(b)}).guarding);
}

// A rival is a valid frame from the same address with the same function but another value, as a
// second device with that address would send. The rows after the first two each take away one of
// these conditions.
void TestSequenceRules::rivalReply_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<QByteArray>>("rival"); // the reply, then the other

    const QByteArray otherAddress = modbus::withCrc(QByteArray::fromHex("02030442C80000"));
    const QByteArray otherFunction = modbus::withCrc(QByteArray::fromHex("01040442C80000"));
    // A copy of b with the last CRC byte inverted. Address, function and value still fit, so the
    // CRC alone keeps it from being a rival.
    QByteArray badCrc = b;
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0xFF);
    // clang-format off
    QTest::newRow("another value from the same address behind a reply")
            << Steps{send(), reply(a), idle(b), send(), reply(b)} << QList<QByteArray>{a, b};
    QTest::newRow("behind the last reply, heard in the watch")
            << Steps{send(), reply(a), send(), reply(b), idle(a)} << QList<QByteArray>{b, a};
    QTest::newRow("its copy") << Steps{send(), reply(a), idle(a), send(), reply(b)} << QList<QByteArray>{};
    QTest::newRow("another address") << Steps{send(), reply(a), idle(otherAddress)} << QList<QByteArray>{};
    QTest::newRow("another function") << Steps{send(), reply(a), idle(otherFunction)} << QList<QByteArray>{};
    QTest::newRow("a bad CRC") << Steps{send(), reply(a), idle(badCrc)} << QList<QByteArray>{};
    QTest::newRow("before any reply") << Steps{idle(b), send(), reply(a)} << QList<QByteArray>{};
    // clang-format on
}

void TestSequenceRules::rivalReply()
{
    QFETCH(Steps, steps);
    QFETCH(QList<QByteArray>, rival);
    SequenceRules rules;
    run(rules, steps);
    // Taken after run() has ended the sequence, so the pair has to outlast end(). The link's own
    // reply comes first, the other frame second.
    QCOMPARE(rules.takeRival(), rival);
    // Taken once.
    QVERIFY(rules.takeRival().isEmpty());
}

// No application object is made. The rules take their times as arguments and read no port, so no
// event loop is needed.
QTEST_APPLESS_MAIN(TestSequenceRules)
#include "tst_core_sequencerules.moc"
