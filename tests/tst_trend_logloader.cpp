// Opening a log in the "Courbes" tab off the window's thread: the window's
// loop keeps turning and live readings keep coming while a big log is read,
// a cancel leaves the view as it was, and a sensor break is a gap.
#include "acquisition/datafiles.h"
#include "acquisition/journal.h"
#include "support/scratchfiles.h"
#include "trend/logloader.h"
#include "trend/trendexport.h"
#include "trend/trendchart.h"
#include "trend/trendtab.h"

#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace trend;

namespace {

// Fixed rather than taken from the clock, so the file name and the row times derived from it don't
// depend on when the tests run.
const QDateTime t0(QDate(2024, 3, 12), QTime(10, 0, 0));
const QList<Curve> shownCurves(curves.begin(), curves.end());

// The process value is the one that varies: it runs from 20 to 69 and starts again, so reading 3
// holds 23 and reading 50 holds 20. The others stay constant, which lets nonFiniteValueIsAGap()
// check a setpoint of exactly 40.
Reading readingAt(int i)
{
    return Reading{Value::valid(20 + i % 50), Value::valid(40),
                   Value::valid(60),          Value::valid(30),
                   Value::valid(70),          ModeValue::valid(OperatingMode::Automatic)};
}

// A log of count readings, written as the acquisition writes it.
QString writeLog(int count, const std::function<Reading(int)> &at = readingAt)
{
    const QString path = datafiles::logFileNameFor(t0);
    QStringList lines{datafiles::startLine(t0)};
    // The start block carries the values of reading 0, so at(0) is called here and again in the
    // loop below. A function passed as at must give the same reading for the same index.
    const datafiles::ValueTexts first = textsOf(at(0));
    for (int i = 0; i < 6; ++i)
        lines << datafiles::startBlockLine(i, first[size_t(i)]);
    lines << QString() << QString() << datafiles::headingsLine();
    // Each row has its time and the seconds since the start: reading 3 is dated 10:00:15 with 15
    // elapsed.
    for (int i = 0; i < count; ++i)
        lines << datafiles::dataLine(t0.addSecs(i * 5), i * 5, textsOf(at(i)));
    datafiles::appendLines(path, lines);
    return path;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and for each data row, so no
// test sees the tab or the log of another.
class TestTrendLogLoader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bigLogOpensWhileTheWindowGoesOn();
    void cancelLeavesTheViewAsItWas();
    void nonFiniteValueIsAGap();
    void fifoJournalIsPassedOver();
    void chartGetsTheLoadedPoints_data();
    void chartGetsTheLoadedPoints();

private:
    // Looked up on each call instead of being kept, so a test holds no pointer to a dialog already
    // deleted; null means that the tab has none.
    QProgressDialog *dialog() const { return m_tab->findChild<QProgressDialog *>(); }

    // Declared before m_tab and so destroyed after it: the tab's life ends within the scratch
    // directory, the order cleanup() keeps too.
    TemporaryCurrentDir m_scratch;
    std::unique_ptr<TrendTab> m_tab;
};

void TestTrendLogLoader::init()
{
    m_scratch.enter();
    m_tab = std::make_unique<TrendTab>();
    m_tab->resize(900, 600);
    m_tab->show();
    m_tab->startLive(t0.addDays(1));
}

void TestTrendLogLoader::cleanup()
{
    m_tab.reset();
    m_scratch.leave();
}

// Feeds live readings by hand until the log is shown, then checks that each model received its own
// readings and nothing of the other's.
void TestTrendLogLoader::bigLogOpensWhileTheWindowGoesOn()
{
    constexpr int count = 300000;
    const QString path = writeLog(count);
    int beats = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, [&beats] { ++beats; });
    // A timer of zero fires at each turn of the event loop, so beats counts how often the loop got
    // to run.
    beat.start(0);

    m_tab->openLogInBackground(path);
    // On return the log must not be shown yet and the dialog must already be there; an opening
    // carried out within the call would fail here.
    QVERIFY(!m_tab->isShowingLog());
    QVERIFY(dialog());
    QCOMPARE(dialog()->labelText(),
             QStringLiteral("Ouverture de « %1 »…").arg(QFileInfo(path).fileName()));
    QVERIFY(dialog()->findChild<QPushButton *>());
    QCOMPARE(dialog()->findChild<QPushButton *>()->text(), QStringLiteral("Annuler"));
    int live = 0;
    // The bound makes a load that never ends leave the loop, and the check after it then fails.
    while (!m_tab->isShowingLog() && live < 100000) {
        // The acquisition's readings, as they keep coming to the tab.
        m_tab->addReading(t0.addDays(1).addSecs(live * 5), readingAt(live));
        ++live;
        // Runs the event loop. Without it the timer would not fire and the tab could not take over
        // the finished log on the window's thread.
        QTest::qWait(1);
    }
    QVERIFY(m_tab->isShowingLog());
    QCOMPARE(m_tab->logModel().size(), count);
    QCOMPARE(m_tab->liveModel().size(), live);
    qInfo("while the log was read: %d event loop turns, %d live readings", beats, live);
    // A load that held the loop until its end would leave both counts near 1, under the five
    // required.
    QVERIFY2(live >= 5 && beats >= 5, qPrintable(QStringLiteral("%1 %2").arg(live).arg(beats)));
    // The dialog may go a little after the log appears, so its end is waited for.
    QTRY_VERIFY(!dialog());
}

void TestTrendLogLoader::cancelLeavesTheViewAsItWas()
{
    const QString path = writeLog(300000);
    // One live point gives the view a known state, which the last check looks for after the
    // cancel.
    m_tab->addReading(t0.addDays(1), readingAt(0));
    m_tab->openLogInBackground(path);
    QVERIFY(dialog());
    // As the operator clicks it.
    dialog()->findChild<QPushButton *>()->click();
    QTRY_VERIFY(!dialog());
    // Turns the loop a little longer once the dialog has gone, so a result arriving late would
    // still be delivered and show up in the checks below.
    QTest::qWait(50);
    QVERIFY(!m_tab->isShowingLog());
    QCOMPARE(m_tab->logModel().size(), 0);
    QCOMPARE(m_tab->chart()->graphOf(Curve::ProcessValue)->dataCount(), 1);
}

// Both odd values carry the status "valid", so the number itself has to make the gap. Each spoils
// one curve: reading 2 keeps its setpoint and reading 3 its process value.
void TestTrendLogLoader::nonFiniteValueIsAGap()
{
    const double inf = std::numeric_limits<double>::infinity();
    const QString path = writeLog(6, [inf](int i) {
        Reading r = readingAt(i);
        if (i == 2)
            r.processValue = Value::valid(inf);
        if (i == 3)
            r.workingOutput = Value::valid(std::numeric_limits<double>::quiet_NaN());
        return r;
    });
    QString error;
    QVERIFY2(m_tab->openLog(path, &error), qPrintable(error));
    TrendChart *chart = m_tab->chart();
    // A gap is a point whose value is NaN, not a point left out: six readings give six points, and
    // index 2 is still reading 2.
    QCOMPARE(chart->graphOf(Curve::ProcessValue)->dataCount(), 6);
    QVERIFY(std::isnan(chart->graphOf(Curve::ProcessValue)->data()->at(2)->value));
    QCOMPARE(chart->graphOf(Curve::WorkingSetpoint)->data()->at(2)->value, 40.0);
    QVERIFY(std::isnan(chart->graphOf(Curve::WorkingOutput)->data()->at(3)->value));
    QCOMPARE(chart->graphOf(Curve::ProcessValue)->data()->at(3)->value, 23.0);
    // The axis is scaled to the finite values.
    QVERIFY(std::isfinite(chart->yAxis->range().upper));
}

// The journal beside the log is read the bounded way: a FIFO there would
// block the open for ever.
void TestTrendLogLoader::fifoJournalIsPassedOver()
{
    const QString path = writeLog(10);
    // Opening a FIFO to read waits for a writer, and none comes here. Should the open hang,
    // SIGALRM ends the process after 20 seconds.
    QCOMPARE(::mkfifo(QFile::encodeName(journal::pathFor(path)).constData(), 0600), 0);
    ::alarm(20);
    QString error;
    // The result is kept and checked only after the alarm is cancelled, since a failed check
    // returns at once and would leave it running.
    const bool opened = m_tab->openLog(path, &error);
    ::alarm(0);
    QVERIFY2(opened, qPrintable(error));
    QCOMPARE(m_tab->logModel().size(), 10);
    QCOMPARE(m_tab->logModel().markers().size(), 0);
}

void TestTrendLogLoader::chartGetsTheLoadedPoints_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("errorEvery"); // 0: none
    // A single reading is the edge case: first and last time are equal, so the range taken 7
    // seconds inwards from both ends is reversed and holds nothing.
    QTest::newRow("one reading") << 1 << 0;
    QTest::newRow("plain") << 500 << 0;
    QTest::newRow("errors are gaps") << 500 << 7;
}

// The chart draws the loaded model's own points, point for point, gaps
// included, while the view has room for them all.
void TestTrendLogLoader::chartGetsTheLoadedPoints()
{
    QFETCH(int, count);
    QFETCH(int, errorEvery);
    const QString path = writeLog(count, [errorEvery](int i) {
        Reading r = readingAt(i);
        r.workingSetpoint = Value::valid(40 + i * 0.25);
        // With 7 the errors fall on readings 3, 10, 17 and so on; the last check of the test
        // relies on index 3 being the first.
        if (errorEvery && i % errorEvery == 3)
            r.targetOutput = Value::error();
        return r;
    });
    LoadedLog loaded;
    QString error;
    QVERIFY2(loadLog(path, &loaded, &error), qPrintable(error));
    const TrendModel &model = loaded.model;
    QCOMPARE(model.size(), count);
    // The same model as the whole log read back, then set.
    logreader::Log log;
    QVERIFY(logreader::readLog(path, &log, &error));
    TrendModel whole;
    whole.setLog(log);
    QCOMPARE(model.times(), whole.times());
    QCOMPARE(model.manualPeriods(), whole.manualPeriods());
    QCOMPARE(model.lossPeriods(), whole.lossPeriods());
    QCOMPARE(loaded.readings, log.readingCount());
    // Nothing kept beyond the readings once loaded.
    QCOMPARE(model.times().capacity(), model.size());
    // The figures of the whole log, worked out as it was loaded, and of a
    // part of it, are those of the log read whole.
    for (const auto &[from, to] : {std::pair{model.firstTime(), model.lastTime()},
                                   std::pair{model.firstTime() - 1, model.lastTime() + 1},
                                   std::pair{model.firstTime() + 7, model.lastTime() - 7}}) {
        // The three ranges are the exact ends, one second beyond them, and 7 seconds inside, which
        // cuts off the readings at 0 and 5 seconds and the last two.
        QCOMPARE(trendexport::statisticsRows(model, from, to, shownCurves),
                 trendexport::statisticsRows(whole, from, to, shownCurves));
        for (Curve curve : curves) {
            const auto a = model.statistics(curve, from, to);
            const auto b = whole.statistics(curve, from, to);
            QCOMPARE(a.has_value(), b.has_value());
            if (a) {
                QCOMPARE(a->minimum, b->minimum);
                QCOMPARE(a->maximum, b->maximum);
                QCOMPARE(a->mean, b->mean);
                QCOMPARE(a->count, b->count);
            }
        }
    }
    TrendChart chart;
    chart.resize(1200, 700);
    chart.setModel(&model);
    // At most 500 readings on a chart 1200 pixels wide, so none has to be merged with its
    // neighbours.
    chart.showTimes(model.firstTime(), model.lastTime());
    for (Curve curve : curves) {
        const QCPGraph *graph = chart.graphOf(curve);
        QCOMPARE(graph->dataCount(), model.size());
        for (qsizetype i = 0; i < model.size(); ++i) {
            const QCPGraphData &point = *graph->data()->at(int(i));
            QCOMPARE(point.key, model.times()[i]);
            const double value = model.values(curve)[i];
            const double wholeValue = whole.values(curve)[i];
            // A gap has to be one in all three places: the chart, the loaded model and the log
            // read whole.
            if (std::isnan(value)) {
                QVERIFY2(std::isnan(point.value), qPrintable(QString::number(i)));
                QVERIFY(std::isnan(wholeValue));
            } else {
                QCOMPARE(point.value, value);
                QCOMPARE(value, wholeValue);
            }
        }
    }
    if (errorEvery)
        QVERIFY(std::isnan(chart.graphOf(Curve::TargetOutput)->data()->at(3)->value));
}

// The tab and the chart are widgets, so a full application object is needed.
QTEST_MAIN(TestTrendLogLoader)
#include "tst_trend_logloader.moc"
