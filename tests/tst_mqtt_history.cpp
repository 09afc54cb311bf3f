// The retained history of the last two hours: one point per minute of a
// steady clock, min, max and last of the process value, at most 120 points.
#include "mqtt/minutehistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

namespace {

// Zero for the wall clock, on a whole minute. The rows give times as seconds from here and
// minutes() subtracts it again, so t=60 means one minute later.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1714651380, Qt::UTC);

// Starts from a reading full of errors, so a field the test does not set cannot pass for a
// measured value.
Reading readingOf(const Value &pv, const Value &wsp = Value::valid(30))
{
    Reading r = Reading::allErrors();
    r.processValue = pv;
    r.workingSetpoint = wsp;
    return r;
}

QJsonObject parsed(const MinuteHistory &history)
{
    // Text that does not parse gives an empty object. In minutes() step_s then reads as 0, not 60,
    // and the test fails with the raw text in the log.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(history.json(), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << history.json();
    return doc.object();
}

// One reading: ms on the steady clock, seconds added to t0 on the wall
// clock, and the process value (NaN: an "Error").
struct Step
{
    // The two clocks are apart on purpose: ms decides which minute a reading falls in, wallSeconds
    // gives the point its time.
    qint64 ms;
    qint64 wallSeconds;
    double pv;
};

} // namespace

// Lets a list of steps travel in a QVariant, as a column of the test table does. The macro has to
// stand outside the namespace.
Q_DECLARE_METATYPE(QList<Step>)

class TestMinuteHistory : public QObject
{
    Q_OBJECT

private slots:
    void minutes_data();
    void minutes();
    void keepsTwoHoursOnly();
    void emptyIsValidJson();
};

void TestMinuteHistory::minutes_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QList<bool>>("due");
    QTest::addColumn<QString>("expected");

    const double error = std::nan("");
    QTest::newRow("first reading opens the first minute")
            << QList<Step>{{0, 0, 25}} << QList<bool>{true}
            << QStringLiteral("t=0 min=25 max=25 pv=25");
    // 59999 ms is still minute 0, so the four readings make one point. The last value, 26, is
    // neither the lowest nor the highest, which tells pv apart from both.
    QTest::newRow("one minute: min, max, last")
            << QList<Step>{{0, 0, 25}, {20000, 20, 27.5}, {40000, 40, 24}, {59999, 59, 26}}
            << QList<bool>{true, false, false, false}
            << QStringLiteral("t=0 min=24 max=27.5 pv=26");
    // One millisecond apart, yet 59999 / 60000 is 0 and 60000 / 60000 is 1. The first point keeps
    // t=59: times are not rounded down to the minute.
    QTest::newRow("the minute's edge opens the next")
            << QList<Step>{{59999, 59, 25}, {60000, 60, 26}} << QList<bool>{true, true}
            << QStringLiteral("t=59 min=25 max=25 pv=25|t=60 min=26 max=26 pv=26");
    // Points stay in order of arrival, so t may go backwards from one to the next.
    QTest::newRow("a wall clock set back does not fold the minutes")
            << QList<Step>{{0, 0, 25}, {60000, -3600, 26}, {120000, -3540, 27}}
            << QList<bool>{true, true, true}
            << QStringLiteral("t=0 min=25 max=25 pv=25|t=-3600 min=26 max=26 pv=26|"
                              "t=-3540 min=27 max=27 pv=27");
    // 30000 ms would be minute 0, but minute 1 is already open: the reading joins it, lowers min
    // to 20 and leaves t at 90.
    QTest::newRow("a steady clock that goes nowhere stays in its minute")
            << QList<Step>{{90000, 90, 25}, {30000, 95, 20}} << QList<bool>{true, false}
            << QStringLiteral("t=90 min=20 max=25 pv=20");
    QTest::newRow("errors are left out of the figures")
            << QList<Step>{{0, 0, 25}, {10000, 10, error}, {20000, 20, 24}}
            << QList<bool>{true, false, false} << QStringLiteral("t=0 min=24 max=25 pv=24");
    QTest::newRow("a minute of errors only is null")
            << QList<Step>{{0, 0, error}, {60000, 60, 25}} << QList<bool>{true, true}
            << QStringLiteral("t=0 min=null max=null pv=null|t=60 min=25 max=25 pv=25");
    // 180000 ms is minute 3. Minutes 1 and 2 leave a gap in t, not null entries.
    QTest::newRow("a skipped minute has no point")
            << QList<Step>{{0, 0, 25}, {180000, 180, 26}} << QList<bool>{true, true}
            << QStringLiteral("t=0 min=25 max=25 pv=25|t=180 min=26 max=26 pv=26");
}

void TestMinuteHistory::minutes()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QList<bool>, due);
    QFETCH(QString, expected);

    MinuteHistory history;
    QList<bool> got;
    for (const Step &s : steps) {
        const Value pv = std::isnan(s.pv) ? Value::error() : Value::valid(s.pv);
        // add() answers whether the reading opened a new minute, which is what the due column
        // lists.
        got << history.add(s.ms, t0.addSecs(s.wallSeconds), readingOf(pv));
    }
    QCOMPARE(got, due);

    const QJsonObject json = parsed(history);
    QCOMPARE(json.value("step_s").toDouble(), 60.0);
    const auto text = [](const QJsonValue &v) {
        return v.isNull() ? QStringLiteral("null") : QString::number(v.toDouble());
    };
    QStringList points;
    const QJsonArray t = json.value("t").toArray();
    for (qsizetype i = 0; i < t.size(); ++i)
        points << QStringLiteral("t=%1 min=%2 max=%3 pv=%4")
                          .arg(qint64(t[i].toDouble()) - t0.toSecsSinceEpoch())
                          .arg(text(json.value("pv_min").toArray()[i]),
                               text(json.value("pv_max").toArray()[i]),
                               text(json.value("pv").toArray()[i]));
    QCOMPARE(points.join('|'), expected);
    // The columns are read by index alongside t, so a minute without values must still fill its
    // place in them.
    for (const char *column : {"pv_min", "pv_max", "pv", "wsp"})
        QCOMPARE(json.value(column).toArray().size(), t.size());
}

void TestMinuteHistory::keepsTwoHoursOnly()
{
    MinuteHistory history;
    // Three hours at a reading every five seconds.
    for (qint64 ms = 0; ms < 3 * 3600 * 1000; ms += 5000)
        history.add(ms, t0.addMSecs(ms), readingOf(Value::valid(20 + ms / 60000 % 500 + 0.123456)));
    // 2160 readings, twelve a minute, make 180 minutes. The first 60 have to go, which leaves
    // minutes 60 to 179.
    QCOMPARE(history.size(), MinuteHistory::maxMinutes);
    const QJsonObject json = parsed(history);
    const QJsonArray t = json.value("t").toArray();
    QCOMPARE(t.size(), 120);
    // The newest two hours: the last minute is the 180th.
    QCOMPARE(qint64(t.last().toDouble()), t0.toSecsSinceEpoch() + 179 * 60);
    QCOMPARE(qint64(t.first().toDouble()), t0.toSecsSinceEpoch() + 60 * 60);
    // A few kB, as a retained message should be.
    QVERIFY2(history.json().size() < 8000, history.json().constData());
}

void TestMinuteHistory::emptyIsValidJson()
{
    MinuteHistory history;
    // A history that was never filled and one that was cleared must both give the full set of keys
    // with empty arrays.
    QCOMPARE(parsed(history).value("t").toArray().size(), 0);
    history.add(0, t0, readingOf(Value::valid(25)));
    history.clear();
    QCOMPARE(history.size(), 0);
    QCOMPARE(history.json(),
             QByteArray(
                     "{\"step_s\":60,\"t\":[],\"pv_min\":[],\"pv_max\":[],\"pv\":[],\"wsp\":[]}"));
}

QTEST_GUILESS_MAIN(TestMinuteHistory)
#include "tst_mqtt_history.moc"
