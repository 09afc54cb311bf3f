// The trend model: readings and requests in; curves with gaps, manual
// periods and markers out.
#include "acquisition/journal.h"
#include "acquisition/logreader.h"
#include "trend/trendchart.h"
#include "trend/trendmodel.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <random>

using namespace trend;

namespace {

const QDateTime t0(QDate(2024, 3, 12), QTime(10, 0, 0));

// Each field is one above the field before it, so valid(20) holds 20 to 24 and a curve reading the
// wrong field shows at once.
Reading valid(double base, OperatingMode mode = OperatingMode::Automatic)
{
    return Reading{Value::valid(base),     Value::valid(base + 1), Value::valid(base + 2),
                   Value::valid(base + 3), Value::valid(base + 4), ModeValue::valid(mode)};
}

// One letter a reading: A automatic, M manual, E mode "Error", B a break.
void feed(TrendModel &model, const QString &modes)
{
    // Letter i stands at 10 times i seconds and its base value is i, so the lookups can predict
    // both. An E keeps its five values and loses its mode alone; a B adds no reading.
    for (int i = 0; i < modes.size(); ++i) {
        const QDateTime when = t0.addSecs(i * 10);
        Reading r = valid(i, modes[i] == u'M' ? OperatingMode::Manual : OperatingMode::Automatic);
        if (modes[i] == u'E')
            r.mode = ModeValue::error();
        if (modes[i] == u'B')
            model.addBreak(when);
        else
            model.addReading(when, r);
    }
}

// The key of letter i in feed(). Both must keep the same step of 10 seconds, or the expected spans
// below no longer match.
double at(int i)
{
    return keyOf(t0.addSecs(i * 10));
}

} // namespace

// Lets a list of spans be a column of test data.
Q_DECLARE_METATYPE(QList<Span>)

class TestTrendModel : public QObject
{
    Q_OBJECT

private slots:
    void gaps_data();
    void gaps();
    void manualPeriods_data();
    void manualPeriods();
    void markers_data();
    void markers();
    void logRunsBreakTheCurves();
    void lookups();
    void eventLabels_data();
    void eventLabels();
    void automaticWritesAreNotMarked();
    void alarmPeriodsFromTheJournal();
    void blockRangesAreTheReadingsOwn();
    void wideViewKeepsEachColumnsExtremes_data();
    void wideViewKeepsEachColumnsExtremes();
};

void TestTrendModel::gaps_data()
{
    // Enums travel through the columns as int and are cast back in the test.
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("status");
    // Each curve gets two rows, one for a value in error and one for a missing port, so both
    // statuses are tried on every field.
    for (Curve curve : curves) {
        const QString name = curveName(curve);
        QTest::newRow(qPrintable(name + " Error"))
                << int(fieldOf(curve)) << int(ValueStatus::Error);
        QTest::newRow(qPrintable(name + " -1")) << int(fieldOf(curve)) << int(ValueStatus::NoPort);
    }
}

// A value that did not come breaks its own curve, and only that one; a
// zero is a value like any other.
void TestTrendModel::gaps()
{
    QFETCH(int, field);
    QFETCH(int, status);

    TrendModel model;
    Reading bad = valid(0);
    // The number beside the bad status is 0.0, a plausible reading. The status must decide, or the
    // curve would drop to zero here instead of breaking.
    valueOf(bad, Field(field)) = Value{ValueStatus(status), 0.0};
    model.addReading(t0, valid(20));
    model.addReading(t0.addSecs(5), bad);
    // The process value of this reading is a true 0, which must not be taken for a missing one.
    model.addReading(t0.addSecs(10), valid(0));

    QCOMPARE(model.size(), 3);
    for (Curve curve : curves) {
        const QList<double> &values = model.values(curve);
        // Field n of the first reading holds 20 + n, so this also proves that each curve is filled
        // from its own field.
        QCOMPARE(values[0], 20.0 + int(fieldOf(curve)));
        QCOMPARE(std::isnan(values[1]), fieldOf(curve) == Field(field));
        QVERIFY(!std::isnan(values[2]));
    }
    // The reading with the gap keeps its place and its time on the axis, 5 seconds after the
    // first.
    QCOMPARE(model.times()[1] - model.times()[0], 5.0);
}

void TestTrendModel::manualPeriods_data()
{
    QTest::addColumn<QString>("modes");
    QTest::addColumn<QList<Span>>("expected");

    QTest::newRow("never manual") << "AAAA" << QList<Span>{};
    // The mode is known only at the readings, so a period runs on to the first one that is no
    // longer manual: manual at 1 and 2, automatic at 3, hence 1 to 3.
    QTest::newRow("ends at the next automatic") << "AMMA" << QList<Span>{{at(1), at(3)}};
    QTest::newRow("still manual grows") << "AMMM" << QList<Span>{{at(1), at(3)}};
    // A period just begun has no length yet: it starts and ends at the same reading.
    QTest::newRow("single manual reading") << "M" << QList<Span>{{at(0), at(0)}};
    QTest::newRow("two periods") << "MAAMA" << QList<Span>{{at(0), at(1)}, {at(3), at(4)}};
    // An unknown mode is not taken as manual. The error at 2 closes the first period there, and
    // the manual reading at 3 opens a new one of no length.
    QTest::newRow("mode Error ends it") << "AMEM" << QList<Span>{{at(1), at(2)}, {at(3), at(3)}};
    // After a break nothing is known of the time between, so the period stops at reading 1, the
    // last before it, and not at the break at 2. The next one starts at 3 and ends at the
    // automatic reading at 4.
    QTest::newRow("break ends it at the last reading")
            << "MMBMA" << QList<Span>{{at(0), at(1)}, {at(3), at(4)}};
}

void TestTrendModel::manualPeriods()
{
    QFETCH(QString, modes);
    QFETCH(QList<Span>, expected);

    TrendModel model;
    feed(model, modes);
    QCOMPARE(model.manualPeriods(), expected);
}

void TestTrendModel::markers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text");

    // For the mode rows the value is the mode's number, 1 for automatic and 2 for manual. The text
    // takes a suffix when the write was refused or not sent, and none when it was done.
    QTest::newRow("setpoint") << int(RequestKind::Setpoint) << 80.5 << int(WriteOutcome::Done)
                              << "Consigne 80.5 °C";
    QTest::newRow("output refused") << int(RequestKind::Output) << 40.0
                                    << int(WriteOutcome::Rejected) << "Puissance 40 % (refusée)";
    QTest::newRow("manual") << int(RequestKind::Mode) << 2.0 << int(WriteOutcome::Done)
                            << "Mode Manuel";
    QTest::newRow("automatic, no port")
            << int(RequestKind::Mode) << 1.0 << int(WriteOutcome::NoPort)
            << "Mode Automatique (non envoyée)";
}

void TestTrendModel::markers()
{
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(int, outcome);
    QFETCH(QString, text);

    TrendModel model;
    model.addReading(t0, valid(1));
    // forMode() sets the request's value itself. Comparing the marker's value with the row's below
    // therefore also checks that manual gives 2 and automatic 1.
    const RequestResult request = RequestKind(kind) == RequestKind::Mode
            ? RequestResult::forMode(value == 2 ? OperatingMode::Manual : OperatingMode::Automatic,
                                     WriteOutcome(outcome))
            : RequestResult{RequestKind(kind), value, WriteOutcome(outcome)};
    // Dated a minute after the only reading: the marker must keep its own time rather than move to
    // the nearest reading.
    model.addRequest(t0.addSecs(60), request);
    QCOMPARE(model.markers().size(), 1);
    const Marker &m = model.markers().first();
    QCOMPARE(m.time, keyOf(t0.addSecs(60)));
    QCOMPARE(m.value, value);
    QCOMPARE(m.accepted(), WriteOutcome(outcome) == WriteOutcome::Done);
    QCOMPARE(m.text(), text);
    // A request adds a marker and no reading, so the curves don't grow.
    QCOMPARE(model.size(), 1);
}

// Two starts in one file: one curve with a gap between them.
void TestTrendModel::logRunsBreakTheCurves()
{
    logreader::Log log;
    // The first run has readings at 0, 10 and 20 seconds with process values 0, 1, 2; the second
    // at 100, 110 and 120 with 10, 11, 12.
    for (int run = 0; run < 2; ++run) {
        logreader::Run r;
        r.start = t0.addSecs(run * 100);
        for (int i = 0; i < 3; ++i)
            r.readings.append({r.start.addSecs(i * 10), i * 10, valid(run * 10 + i)});
        log.runs.append(r);
    }

    TrendModel model;
    // A reading from before the log is set. Its 99 must be gone afterwards, since setLog()
    // replaces what the model held.
    model.addReading(t0, valid(99));
    model.setLog(log);
    // Three readings, one gap, three readings.
    QCOMPARE(model.size(), 7);
    const QList<double> &pv = model.values(Curve::ProcessValue);
    QCOMPARE(pv.mid(0, 3), (QList<double>{0, 1, 2}));
    QVERIFY(std::isnan(pv[3]));
    QCOMPARE(pv.mid(4), (QList<double>{10, 11, 12}));
    // The gap stands at the start of the second run, the very time of that run's first reading.
    // Two neighbours thus share a key, and times are in ascending order but not strictly so; code
    // that searches them must allow for equal keys.
    QCOMPARE(model.times()[3], keyOf(t0.addSecs(100)));
    QVERIFY(std::is_sorted(model.times().begin(), model.times().end()));
}

void TestTrendModel::lookups()
{
    TrendModel model;
    // An empty model has no nearest reading and no range. Callers must handle -1 and an absent
    // value before using either.
    QCOMPARE(model.nearestIndex(0), -1);
    QVERIFY(!model.valueRange(Curve::ProcessValue, 0, 1e12));

    feed(model, "AAAAA");
    // The sixth reading has no process value while its other fields lie far below the rest, -49
    // for the setpoint. A range that mixed up curves or counted the error would show it.
    Reading bad = valid(-50);
    bad.processValue = Value::error();
    model.addReading(t0.addSecs(50), bad);

    // Readings are 10 seconds apart, so the choice turns at 5: 4 seconds after reading 2 is still
    // 2, and 6 seconds after it is 3.
    QCOMPARE(model.nearestIndex(at(2) + 4), 2);
    QCOMPARE(model.nearestIndex(at(2) + 6), 3);
    // Times outside the readings give the first or the last one, not -1.
    QCOMPARE(model.nearestIndex(at(0) - 100), 0);
    QCOMPARE(model.nearestIndex(at(9)), 5);
    // Only the times asked for, and never a gap.
    QCOMPARE(model.valueRange(Curve::ProcessValue, at(1), at(3)), (Span{1, 3}));
    QCOMPARE(model.valueRange(Curve::ProcessValue, at(4), at(5)), (Span{4, 4}));
    // The same two readings as in the line above, seen on a curve without a gap: 5 from reading 4
    // and -49 from reading 5. Both ends of the range asked for are included.
    QCOMPARE(model.valueRange(Curve::WorkingSetpoint, at(4), at(5)), (Span{-49, 5}));
    QVERIFY(!model.valueRange(Curve::ProcessValue, at(6), at(8)));
}

namespace {

// A model of `count` readings every 5 s; `gapAt` says which PV is "Error".
TrendModel modelOf(int count, const std::function<double(int)> &pv,
                   const std::function<bool(int)> &gapAt, int breakAt = -1)
{
    TrendModel model;
    for (int i = 0; i < count; ++i) {
        // From breakAt on, times are a day later, as with a log resumed the next day. Without a
        // break the offset stays 0.
        const QDateTime when = t0.addSecs(i * 5 + (breakAt >= 0 && i >= breakAt ? 86400 : 0));
        // The break comes just before the reading of the same time, so a model with one holds
        // count + 1 entries and its indexes after breakAt are one higher than i.
        if (i == breakAt)
            model.addBreak(when);
        Reading r = valid(pv(i));
        if (gapAt(i))
            r.processValue = Value::error();
        model.addReading(when, r);
    }
    return model;
}

// The plain walk that the faster lookups are measured against. It takes the readings from first up
// to but not including last.
Span naiveRange(const QList<double> &values, qsizetype first, qsizetype last)
{
    // Starts reversed, so the first value met replaces both ends. With no value at all it stays
    // {infinity, -infinity}, and rangeOf() must answer the same for an empty stretch or one made
    // of gaps.
    Span range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (qsizetype i = first; i < last; ++i) {
        if (!std::isnan(values[i])) {
            range.start = std::min(range.start, values[i]);
            range.end = std::max(range.end, values[i]);
        }
    }
    return range;
}

} // namespace

// The extremes kept per block give, over any readings, what walking them
// one by one gives: blocks cut at either end, gaps, a block still filling.
void TestTrendModel::blockRangesAreTheReadingsOwn()
{
    // A fixed seed gives the same readings and ranges on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Values go from 0 to 99.9. Every 13th reading is a gap, and so are 300 to 499 in one stretch,
    // so some ranges hold no value at all.
    const TrendModel model = modelOf(
            1000, [&](int) { return double(random() % 1000) / 10; },
            [](int i) { return i % 13 == 0 || (i >= 300 && i < 500); });
    const QList<double> &pv = model.values(Curve::ProcessValue);
    // Rounded up, so that a last block still filling has its entry too: with a block of 300, say,
    // 1000 readings would need 4.
    QCOMPARE(model.blockRanges(Curve::ProcessValue).size(),
             (model.size() + TrendModel::blockSize - 1) / TrendModel::blockSize);
    for (int k = 0; k < 2000; ++k) {
        // The remainder by size + 1 lets either end be size itself, one past the last reading.
        // Equal ends make an empty range, which has to work as well.
        qsizetype first = qsizetype(random() % (model.size() + 1));
        qsizetype last = qsizetype(random() % (model.size() + 1));
        if (first > last)
            std::swap(first, last);
        const Span got = model.rangeOf(Curve::ProcessValue, first, last);
        const Span want = naiveRange(pv, first, last);
        QVERIFY2(got == want, qPrintable(QStringLiteral("[%1, %2)").arg(first).arg(last)));
    }
    // The edges of whole blocks.
    for (qsizetype edge : {qsizetype(0), TrendModel::blockSize, 2 * TrendModel::blockSize}) {
        // One before, on and one after each edge, where taking a block too many or too few would
        // show.
        for (qsizetype d : {-1, 0, 1}) {
            // Edge 0 with d = -1 would give index -1; the clamp brings it back into the model.
            const qsizetype last = std::clamp<qsizetype>(edge + d, 0, model.size());
            QCOMPARE(model.rangeOf(Curve::ProcessValue, 0, last), naiveRange(pv, 0, last));
            QCOMPARE(model.rangeOf(Curve::ProcessValue, last, model.size()),
                     naiveRange(pv, last, model.size()));
        }
    }
}

void TestTrendModel::wideViewKeepsEachColumnsExtremes_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("gaps"); // stretches of at least two columns without a value
    QTest::addColumn<bool>("zoomed"); // a view inside the readings
    std::mt19937 random(3);
    // Over 20000 readings, 300 columns hold about 67 readings each, so the curve must be thinned
    // out.
    QTest::newRow("slow wave") << 20000 << 300 << 0 << false;
    QTest::newRow("noise") << 20000 << 300 << 0 << false;
    // One error in 97 readings never empties a column of about 67, so no gap is expected.
    QTest::newRow("an error now and then") << 20000 << 300 << 0 << false;
    // 1000 readings without a value cover about 15 columns, and these must show as one gap, not as
    // fifteen.
    QTest::newRow("an outage") << 20000 << 300 << 1 << false;
    // The day without readings takes about 139 of the 300 columns, again one gap.
    QTest::newRow("two starts a day apart") << 20000 << 300 << 1 << false;
    QTest::newRow("zoomed in") << 20000 << 200 << 0 << true;
    // With no value on either side there is nothing to separate, so not even a gap point is
    // expected.
    QTest::newRow("no value at all") << 5000 << 100 << 0 << false;
}

// Wider than its pixels, a view is drawn from each pixel column's first,
// lowest, highest and last values: in each column the same extremes as all
// the readings there, few points, and a gap only where a column or more
// has no value.
void TestTrendModel::wideViewKeepsEachColumnsExtremes()
{
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(int, gaps);
    QFETCH(bool, zoomed);
    // The row's name chooses the curve, the errors and the break below. Renaming a row in the data
    // function without changing it here would quietly test the slow wave without errors.
    const QString name = QTest::currentDataTag();
    std::mt19937 random(11);
    // The noise moves at each reading, so its extremes can lie anywhere in a column. The other
    // rows use a wave between 20 and 100, rounded to tenths.
    const std::function<double(int)> pv = name == QLatin1String("noise")
            ? std::function<double(int)>([&](int) { return double(random() % 2000) / 10; })
            : [](int i) { return std::round(600 + 400 * std::sin(i / 700.0)) / 10; };
    const std::function<bool(int)> gapAt = [&](int i) {
        if (name == QLatin1String("an error now and then"))
            return i % 97 == 5;
        if (name == QLatin1String("an outage"))
            return i >= 8000 && i < 9000;
        return name == QLatin1String("no value at all");
    };
    const int breakAt = name == QLatin1String("two starts a day apart") ? 10000 : -1;
    const TrendModel model = modelOf(count, pv, gapAt, breakAt);
    const QList<double> &times = model.times();
    const QList<double> &values = model.values(Curve::ProcessValue);
    // Zoomed, the view begins and ends halfway between two readings, 2.5 seconds from each, so no
    // reading sits on its edge and there are others outside it on both sides.
    const double lower = zoomed ? times[count / 3] + 2.5 : model.firstTime();
    const double upper = zoomed ? times[2 * count / 3] - 2.5 : model.lastTime();

    bool perColumn = false;
    const QVector<QCPGraphData> points = TrendChart::shownPoints(model, Curve::ProcessValue, lower,
                                                                 upper, columns, &perColumn);
    // Confirms that the points were picked by column; had all the readings been returned, the
    // comparison below would prove nothing.
    QVERIFY(perColumn);
    // Four points a column, four more for the whole view and one for each gap: at most 1205 for
    // the outage, in place of 20000 readings.
    QVERIFY2(points.size() <= 4 * columns + 4 + gaps, qPrintable(QString::number(points.size())));
    // The points must come in order of time, equal times allowed.
    QVERIFY(std::is_sorted(
            points.begin(), points.end(),
            [](const QCPGraphData &a, const QCPGraphData &b) { return a.key < b.key; }));

    // The columns as the chart cuts them.
    const double width = (upper - lower) / columns;
    // The division can be off by a rounding error and put a time that lies on an edge in the
    // neighbouring column. The two loops settle it against the edges themselves, lower + width *
    // c. A time equal to upper would give one column too many, and the clamp puts it in the last.
    const auto columnOf = [&](double time) {
        int c = std::clamp(int((time - lower) / width), 0, columns - 1);
        while (c > 0 && time < lower + width * c)
            --c;
        while (c + 1 < columns && time >= lower + width * (c + 1))
            ++c;
        return c;
    };
    // An empty walk gives the reversed infinite range. A column without a value keeps it in both
    // lists, so the two still compare equal.
    QList<Span> want(columns, naiveRange({}, 0, 0));
    QList<Span> got(columns, naiveRange({}, 0, 0));
    for (qsizetype i = 0; i < times.size(); ++i) {
        // Only what the view shows counts: readings outside it and gaps are left out of the
        // expected extremes.
        if (times[i] < lower || times[i] > upper || std::isnan(values[i]))
            continue;
        Span &w = want[columnOf(times[i])];
        w.start = std::min(w.start, values[i]);
        w.end = std::max(w.end, values[i]);
    }
    int nanPoints = 0;
    for (const QCPGraphData &point : points) {
        if (std::isnan(point.value)) {
            ++nanPoints;
            continue;
        }
        // Left out here because columnOf() would clamp them into the first or last column and
        // spoil its extremes.
        if (point.key < lower || point.key > upper)
            continue; // the readings either side, as they are
        Span &g = got[columnOf(point.key)];
        g.start = std::min(g.start, point.value);
        g.end = std::max(g.end, point.value);
    }
    for (int c = 0; c < columns; ++c)
        QVERIFY2(got[c] == want[c], qPrintable(QStringLiteral("column %1").arg(c)));
    // Each gap is marked by exactly one NaN point, however many columns it spans.
    QCOMPARE(nanPoints, gaps);
}

// No widget is created in these tests, since shownPoints() is called without a chart, so they run
// without a display. A test that builds a TrendChart would need QTEST_MAIN instead.
QTEST_GUILESS_MAIN(TestTrendModel)
void TestTrendModel::eventLabels_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label"); // empty: not marked
    QTest::addColumn<bool>("alert");

    const QString program = QStringLiteral("programme");
    const QString alarm = QStringLiteral("alarme");
    QTest::newRow("start") << program << "Programme « Recuit » démarré depuis 21.5 °C (4 segments)."
                           << "Début du programme" << false;
    QTest::newRow("segment") << program
                             << "Programme « Recuit » : segment 2 (palier), palier de 1 h 30 min."
                             << "Segment 2 (palier)" << false;
    // The name holds " : " itself, so the segment can't be found by cutting the text at the first
    // colon.
    QTest::newRow("a name with a colon")
            << program << "Programme « A : B » : segment 3 (rampe), rampe vers 80 °C en 10 min."
            << "Segment 3 (rampe)" << false;
    QTest::newRow("skipped") << program << "Programme « Recuit » : segment 1 (rampe) sauté."
                             << "Segment 1 (rampe) sauté" << false;
    QTest::newRow("suspended") << program << "Programme « Recuit » suspendu au segment 2 (palier)."
                               << "Programme suspendu" << false;
    QTest::newRow("suspended by a request")
            << program << "Programme « Recuit » suspendu : l'opérateur a demandé Mode Manuel."
            << "Programme suspendu" << false;
    QTest::newRow("resumed") << program << "Programme « Recuit » repris au segment 2 (palier)."
                             << "Reprise du programme" << false;
    // What follows the segment doesn't matter: the label is the same as for a plain resumption.
    QTest::newRow("resumed after a restart")
            << program
            << "Programme « Recuit » repris au segment 2 (palier), après 5 min de ce segment."
            << "Reprise du programme" << false;
    QTest::newRow("stopped") << program
                             << "Programme « Recuit » arrêté au segment 2 (palier) ; la consigne "
                                "reste à 80 °C."
                             << "Arrêt du programme" << false;
    QTest::newRow("ended") << program << "Programme « Recuit » terminé : consigne maintenue."
                           << "Fin du programme" << false;
    // Holds are shaded, not labelled; messages about files are no decision.
    QTest::newRow("held") << program
                          << "Programme « Recuit » : en attente au segment 2 (palier), la mesure "
                             "est hors de la bande de maintien."
                          << QString() << false;
    QTest::newRow("released") << program
                              << "Programme « Recuit » : la mesure est revenue dans la bande, le "
                                 "segment 2 (palier) reprend."
                              << QString() << false;
    QTest::newRow("saved again") << program << "L'état du programme est de nouveau enregistré."
                                 << QString() << false;
    QTest::newRow("alarm rises") << alarm
                                 << "Alarme « haute » active, non acquittée : 251.2 °C > 250 °C"
                                 << "Alarme « haute »" << true;
    // An alarm still active gives the same label whether acknowledged or not.
    QTest::newRow("alarm acknowledged") << alarm << "Alarme « haute » active, acquittée"
                                        << "Alarme « haute »" << true;
    QTest::newRow("alarm clears") << alarm << "Alarme « haute » normale" << QString() << false;
    QTest::newRow("safety cut") << alarm
                                << "Mise en sécurité sur « haute » : mode Manuel et sortie 0 %, "
                                   "chauffage coupé à 12:00:05 ; à rétablir à la main"
                                << "Mise en sécurité" << true;
    QTest::newRow("alarms watched")
            << alarm << "Alarmes surveillées : haute, basse" << QString() << false;
    // The kind counts as well as the text: words that would mark a program's start mark nothing
    // under a request's kind.
    QTest::newRow("a request's kind")
            << QStringLiteral("consigne") << "Programme « X » démarré depuis 20 °C (1 segments)."
            << QString() << false;
}

void TestTrendModel::eventLabels()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, label);
    QFETCH(bool, alert);

    const std::optional<EventLabel> got = eventLabelOf(kind, text);
    // An empty label in the row means that the text must give no label at all, rather than an
    // empty one.
    QCOMPARE(got.has_value(), !label.isEmpty());
    if (!got)
        return;
    QCOMPARE(got->label, label);
    QCOMPARE(got->alert, alert);

    TrendModel model;
    // The same entry goes through the model, which must make one marker of it: the short label to
    // draw, and the journal's whole text kept as its detail.
    QVERIFY(model.addEvent({t0, 3, kind, text}));
    QCOMPARE(model.markers().size(), 1);
    QCOMPARE(model.markers()[0].text(), label);
    QCOMPARE(model.markers()[0].detail, text);
    QVERIFY(model.markers()[0].isEvent());
}

// A ramp writes its setpoint every cycle: those writes are the program's,
// and only the operator's requests are marked.
void TestTrendModel::automaticWritesAreNotMarked()
{
    TrendModel model;
    for (int i = 0; i < 100; ++i) {
        RequestResult write{RequestKind::Setpoint, 20.0 + i, WriteOutcome::Done};
        // This flag alone tells the program's writes from the operator's; the kind and the outcome
        // are the same as in the request added below.
        write.automatic = true;
        model.addRequest(t0.addSecs(5 * i), write);
    }
    QVERIFY(model.markers().isEmpty());
    // Dated between two of the automatic writes, at 5 and 10 seconds, and marked all the same.
    model.addRequest(t0.addSecs(7), {RequestKind::Setpoint, 90.0, WriteOutcome::Done});
    QCOMPARE(model.markers().size(), 1);
    QCOMPARE(model.markers()[0].text(), QStringLiteral("Consigne 90 °C"));
    QVERIFY(!model.markers()[0].isEvent());
}

void TestTrendModel::alarmPeriodsFromTheJournal()
{
    const QString alarm = QStringLiteral("alarme");
    TrendModel model;
    // Hides the at() above within this test: it takes seconds and gives a date, where the other
    // takes a letter's index and gives a key.
    const auto at = [](int s) { return t0.addSecs(s); };
    model.addAlarmChange({at(10), 2, alarm, "Alarme « haute » active, non acquittée : 251 °C"});
    // Acknowledged while active: the same period.
    model.addAlarmChange({at(20), 4, alarm, "Alarme « haute » active, acquittée"});
    // A second alarm begins while the first is still active. Each has its own period, so the two
    // may overlap, here from 30 to 40 seconds.
    model.addAlarmChange({at(30), 6, alarm, "Alarme « basse » active, non acquittée"});
    // The period ends when the alarm's condition does, acknowledged or not. The return to normal
    // at 45 finds it already closed and must not stretch it.
    model.addAlarmChange({at(40), 8, alarm, "Alarme « haute » retombée, non acquittée"});
    model.addAlarmChange({at(45), 9, alarm, "Alarme « haute » normale"});
    // Another kind's text changes nothing.
    model.addAlarmChange(
            {at(50), 10, QStringLiteral("programme"), "Alarme « haute » active, non acquittée"});
    // The low alarm never ended in the journal, so its period is closed at the time given, 60
    // seconds.
    model.closeAlarmPeriods(keyOf(at(60)));
    QCOMPARE(model.alarmPeriods().size(), 2);
    QCOMPARE(model.alarmPeriods()[0], (Span{keyOf(at(10)), keyOf(at(40))}));
    QCOMPARE(model.alarmPeriods()[1], (Span{keyOf(at(30)), keyOf(at(60))}));
    // A clock set back never makes a period end before it began.
    model.addAlarmChange({at(100), 11, alarm, "Alarme « haute » active, non acquittée"});
    // Dated 10 seconds before the alarm began: the end is brought up to the start, leaving a
    // period of no length at 100.
    model.addAlarmChange({at(90), 12, alarm, "Alarme « haute » normale"});
    QCOMPARE(model.alarmPeriods()[2], (Span{keyOf(at(100)), keyOf(at(100))}));
}

#include "tst_trend_model.moc"
