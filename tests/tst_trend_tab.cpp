// The "Courbes" tab as the operator uses it: drawn curves, following,
// zoom, legend, past logs and export.
#include "acquisition/datafiles.h"
#include "acquisition/journal.h"
#include "app/kolvane.h"
#include "support/scratchfiles.h"
#include "trend/trendchart.h"
#include "trend/trendtab.h"

#include <QImage>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>

using namespace trend;

namespace {

// Fixed local start time. Readings, requests and journal entries in these tests count their
// seconds from here, and the readout test expects this date and time spelled out in its text.
const QDateTime t0(QDate(2024, 3, 12), QTime(10, 0, 0));

// Distinct, well-separated values per curve, so each has its own path.
Reading readingAt(int i)
{
    // The fields go in order: process value, working setpoint, target setpoint, target output,
    // working output, mode. Only the first and the fifth move with i, so reading 3 has a
    // temperature of 23 and an output of 67. Readings 4, 5 and 6 are Manual, which at 5 s steps
    // makes one manual period starting at 20 s and ending at reading 7, at 35 s.
    return Reading{
            Value::valid(20 + i),
            Value::valid(40),
            Value::valid(60),
            Value::valid(30),
            Value::valid(70 - i),
            ModeValue::valid(i >= 4 && i < 7 ? OperatingMode::Manual : OperatingMode::Automatic)};
}

// Sums the differences over the three channels and accepts less than 60 out of a possible 765.
// Being 19 off on each channel gives 57 and passes, while 20 off on each gives 60 and fails.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
            + std::abs(a.blue() - b.blue())
            < 60;
}

// Whether a pixel of `color` lies within a few pixels of (x, y).
bool colorNear(const QImage &image, QPointF at, QColor color, int reach = 3)
{
    // Searches a square of side 2 * reach + 1, so 49 pixels for the default reach of 3. This
    // absorbs the pen's width and the rounding of coordinates to whole pixels.
    for (int dx = -reach; dx <= reach; ++dx) {
        for (int dy = -reach; dy <= reach; ++dy) {
            const QPoint p(int(at.x()) + dx, int(at.y()) + dy);
            // The bounds check has to come first, since a point near the plot's border can put
            // part of the square outside the image, where there is no pixel to read.
            if (image.rect().contains(p) && near(image.pixelColor(p), color))
                return true;
        }
    }
    return false;
}

// Whether a pixel within reach of `at` is `color` laid over white with at
// least 40 % coverage: a one-pixel line drawn with antialiasing between two
// rows of pixels is only half there on each.
bool tintNear(const QImage &image, QPointF at, QColor color, int reach)
{
    for (int dx = -reach; dx <= reach; ++dx) {
        for (int dy = -reach; dy <= reach; ++dy) {
            const QPoint p(int(at.x()) + dx, int(at.y()) + dy);
            if (!image.rect().contains(p))
                continue;
            const QColor c = image.pixelColor(p);
            // Each pair holds the channel as shown in the image, then the same channel of the pure
            // colour.
            const std::array<std::pair<int, int>, 3> channels{
                    {{c.red(), color.red()}, {c.green(), color.green()}, {c.blue(), color.blue()}}};
            // Coverage from the channel the colour darkens most.
            const auto deepest
                    = std::max_element(channels.begin(), channels.end(), [](auto a, auto b) {
                          return 255 - a.second < 255 - b.second;
                      });
            // If even the darkest channel is 255, the colour is white and cannot be told from the
            // background. The division below would also be by zero.
            if (deepest->second == 255)
                continue;
            // White is 255 and full coverage gives the pure value, so coverage is how far the
            // channel has moved between the two. With a pure channel of 0, a shown 128 gives 127 /
            // 255, about 0.5. The limit of 1.2 leaves room for pixels slightly darker than the
            // pen.
            const double coverage = double(255 - deepest->first) / (255 - deepest->second);
            if (coverage < 0.4 || coverage > 1.2)
                continue;
            // One channel alone could match another colour by chance, so all three must fit the
            // same mix. For pure (0, 100, 200) at coverage 0.5 the expected pixel is about (128,
            // 178, 228), with less than 40 of error allowed on each channel.
            bool consistent = true;
            for (const auto &[shown, pure] : channels)
                consistent = consistent
                        && std::abs(shown - (pure * coverage + 255 * (1 - coverage))) < 40;
            if (consistent)
                return true;
        }
    }
    return false;
}

// Maps through the axes as they stand now, so the result only fits an image grabbed with the same
// ranges and layout. The value axis depends on the curve, because outputs and temperatures are
// drawn in separate panes.
QPointF pixelOf(TrendChart *chart, Curve curve, double time, double value)
{
    return {chart->xAxis->coordToPixel(time), chart->valueAxisOf(curve)->coordToPixel(value)};
}

// Builds a whole log in memory with the same datafiles helpers that define the format: start line,
// start block, two blank lines, headings, then one line every 5 s. A count of 0 gives the head
// alone, which foreignFileChangesNothing uses for a run without readings.
QStringList logLines(const QDateTime &start, int count)
{
    QStringList lines{datafiles::startLine(start)};
    const datafiles::ValueTexts first = textsOf(readingAt(0));
    // One start-block line for each of the six fields of a Reading, filled from the first reading.
    for (int i = 0; i < 6; ++i)
        lines << datafiles::startBlockLine(i, first[size_t(i)]);
    lines << QString() << QString() << datafiles::headingsLine();
    for (int i = 0; i < count; ++i)
        lines << datafiles::dataLine(start.addSecs(i * 5), i * 5, textsOf(readingAt(i)));
    return lines;
}

} // namespace

// Qt Test runs init before and cleanup after each test function and each data row, so every case
// starts with a new tab, an empty live acquisition and its own scratch directory. Cases feed
// readings through the tab's public calls, then check the model, the chart's state or the pixels
// of a grabbed image.
class TestTrendTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void drawsEachCurveAlongItsPath();
    void errorBreaksTheCurve();
    void requestsAndManualPeriodsAreDrawn();
    void followsTheNewestReading_data();
    void followsTheNewestReading();
    void zoomAndPanStopFollowing();
    void legendClickHidesAndShows();
    void readout();
    void opensALogAndGoesBackToLive();
    void reopenedLogGetsItsJournalsMarkers();
    void foreignFileChangesNothing();
    void exports();
    void stepLines();
    void powersHaveTheirOwnPane();
    void linkLossesAreShaded();
    void bandsShadeExactlyTheirColumns_data();
    void bandsShadeExactlyTheirColumns();
    void requestLabelsNeverOverlap_data();
    void requestLabelsNeverOverlap();
    void crowdedLabelsAreGroupedWithACount();
    void programRunMarksItsDecisionsNotItsWrites();
    void zoomShowsInTheSpanSelector();
    void statisticsOfTheVisibleRange();
    void legendFitsAtTheWindowsDefaultSize();

private:
    void feed(int count, int step = 5);
    QImage grab();

    // Declared before the tab so that, if cleanup has not run, the tab is still destroyed before
    // the directory object.
    TemporaryCurrentDir m_dir;
    std::unique_ptr<TrendTab> m_tab;
};

void TestTrendTab::init()
{
    // The directory is entered before the tab exists, so that the relative file names used by the
    // tests resolve inside the scratch directory from the beginning.
    m_dir.enter();
    m_tab = std::make_unique<TrendTab>();
    m_tab->resize(1000, 700);
    m_tab->show();
    // Pixel positions and simulated mouse events only make sense once the window is shown and laid
    // out at its size.
    QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
    m_tab->startLive(t0);
    // Index 4 is the span that shows everything (see followsTheNewestReading_data), so the tests
    // can look for any reading they fed without moving the view.
    m_tab->setSpanIndex(4);
}

void TestTrendTab::cleanup()
{
    // The tab goes first, while the scratch directory is still the current one.
    m_tab.reset();
    m_dir.leave();
}

void TestTrendTab::feed(int count, int step)
{
    // Counts from t0 on every call, not from the last reading already there. A test that wants a
    // later reading has to add it itself with an explicit time.
    for (int i = 0; i < count; ++i)
        m_tab->addReading(t0.addSecs(i * step), readingAt(i));
}

QImage TestTrendTab::grab()
{
    // The immediate refresh redraws before returning. A queued replot could leave the image, the
    // label positions and the legend layout behind the data just fed, so tests also call this only
    // to bring the layout up to date.
    m_tab->chart()->replot(QCustomPlot::rpImmediateRefresh);
    return m_tab->chart()->grab().toImage();
}

void TestTrendTab::drawsEachCurveAlongItsPath()
{
    feed(10);
    TrendChart *chart = m_tab->chart();
    const QImage image = grab();
    const TrendModel &model = m_tab->liveModel();
    for (Curve curve : curves) {
        // Between readings too: a line, not dots; the setpoints and the
        // target output hold their value until the next reading.
        const bool step = curve == Curve::WorkingSetpoint || curve == Curve::TargetSetpoint
                || curve == Curve::TargetOutput;
        // Samples the middles 0.5 to 8.5, so i runs from 0 to 8 and i + 1 stays within the ten
        // readings fed.
        for (double at = 0.5; at < 9; at += 1.0) {
            const int i = int(at);
            // Half of the 5 s step, so the point lies midway between two readings, where separate
            // dots would leave nothing to find.
            const double time = model.times()[i] + 2.5;
            // On a straight line the middle is the mean of its ends: for the temperature at i = 3,
            // (23 + 24) / 2 = 23.5. A step curve still has the value of reading i there.
            const double value = step ? model.values(curve)[i]
                                      : (model.values(curve)[i] + model.values(curve)[i + 1]) / 2;
            QVERIFY2(colorNear(image, pixelOf(chart, curve, time, value),
                               TrendChart::colorOf(curve)),
                     qPrintable(QStringLiteral("%1 at reading %2").arg(curveName(curve)).arg(at)));
        }
    }
}

// "Error" and "-1" leave a hole, never a line down to zero.
void TestTrendTab::errorBreaksTheCurve()
{
    for (int i = 0; i < 10; ++i) {
        Reading r = readingAt(i);
        // Both kinds of failed value are mixed in one gap, error at readings 4 and 6 and no port
        // at 5, so that each must break the line in the same way.
        if (i >= 4 && i <= 6)
            r.processValue = i == 5 ? Value::noPort() : Value::error();
        m_tab->addReading(t0.addSecs(i * 5), r);
    }
    TrendChart *chart = m_tab->chart();
    QCPGraph *pv = chart->graphOf(Curve::ProcessValue);
    // Failed readings stay in the graph as points with a NaN value. QCustomPlot interrupts a line
    // at NaN; leaving the points out instead would join readings 3 and 7 by a straight line.
    QCOMPARE(pv->dataCount(), 10);
    QVERIFY(std::isnan(pv->data()->at(5)->value));
    // A failure taken as 0 would pull the automatic value range down to zero, as the values fed
    // are all 20 or more in this pane.
    QVERIFY(!chart->yAxis->range().contains(0));

    const QImage image = grab();
    const QColor red = TrendChart::colorOf(Curve::ProcessValue);
    const double t = keyOf(t0.addSecs(25));
    // Shows first that the curve is found where it should be, at reading 1. Without this, the
    // search of the gap would also pass on an image with no curve at all.
    QVERIFY(colorNear(image, pixelOf(chart, Curve::ProcessValue, keyOf(t0.addSecs(5)), 21), red));
    // Nothing of the curve anywhere in the column of the gap.
    const int x = int(chart->xAxis->coordToPixel(t));
    const QRect plot = chart->axisRect()->rect();
    // Scans the full height at 25 s, the middle of the gap between the good readings at 15 s and
    // 35 s, so a stroke at any level would be caught.
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        QVERIFY2(!near(image.pixelColor(x, y), red), qPrintable(QString::number(y)));
}

void TestTrendTab::requestsAndManualPeriodsAreDrawn()
{
    feed(10);
    // One request of each kind, one of them rejected and two at the same instant. The count of 3
    // below means that neither a refusal nor a shared time drops a marker.
    m_tab->addRequest(t0.addSecs(10), {RequestKind::Setpoint, 45, WriteOutcome::Done});
    m_tab->addRequest(t0.addSecs(20), {RequestKind::Output, 35, WriteOutcome::Rejected});
    m_tab->addRequest(t0.addSecs(20),
                      RequestResult::forMode(OperatingMode::Manual, WriteOutcome::Done));
    TrendChart *chart = m_tab->chart();
    QCOMPARE(chart->shadedPeriodCount(), 1);
    QCOMPARE(chart->markerCount(), 3);

    // The shade covers readings 4 to 7, and only them.
    const QImage image = grab();
    // To look at the tab: KOLVANE_TREND_SHOT=/tmp/trend.png tst_trend_tab
    if (qEnvironmentVariableIsSet("KOLVANE_TREND_SHOT"))
        m_tab->grab().save(qEnvironmentVariable("KOLVANE_TREND_SHOT"));
    const QRect plot = chart->axisRect()->rect();
    // The shade is translucent, so the expected pixel is the shade laid over white: channel *
    // alpha + (1 - alpha). A channel of 0.5 at alpha 0.2 comes out as 0.9.
    QColor shade = TrendChart::manualShade();
    const double alpha = shade.alphaF();
    shade = QColor::fromRgbF(shade.redF() * alpha + 1 - alpha, shade.greenF() * alpha + 1 - alpha,
                             shade.blueF() * alpha + 1 - alpha);
    // Most of the column, curves and grid lines aside.
    const auto shaded = [&](int reading) {
        // Looks 2 s after the reading, inside the interval that follows it: reading 6 is sampled
        // at 32 s, just before the period ends at 35 s, and reading 8 at 42 s.
        const int x = int(chart->xAxis->coordToPixel(keyOf(t0.addSecs(reading * 5 + 2))));
        int count = 0;
        // Counts matching pixels, as the comparison yields 0 or 1, and asks for more than half the
        // column.
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            count += near(image.pixelColor(x, y), shade);
        return count > plot.height() / 2;
    };
    QVERIFY(!shaded(2));
    QVERIFY(shaded(4));
    QVERIFY(shaded(6));
    QVERIFY(!shaded(8));
}

void TestTrendTab::followsTheNewestReading_data()
{
    QTest::addColumn<int>("spanIndex");
    QTest::addColumn<double>("expectedSpan");
    QTest::newRow("10 min") << 0 << 600.0;
    QTest::newRow("1 h") << 1 << 3600.0;
    QTest::newRow("24 h") << 3 << 86400.0;
    // 5000 readings 30 s apart cover 4999 intervals, or 149970 s. That is longer than the 24 h
    // row's 86400 s, so each fixed span can be filled completely.
    QTest::newRow("everything") << 4 << 4999.0 * 30;
}

void TestTrendTab::followsTheNewestReading()
{
    QFETCH(int, spanIndex);
    QFETCH(double, expectedSpan);

    m_tab->setSpanIndex(spanIndex);
    feed(5000, 30);
    const double last = m_tab->liveModel().lastTime();
    const QCPRange range = m_tab->chart()->xAxis->range();
    QVERIFY(m_tab->isFollowing());
    // The span is measured back from the newest reading. The range also runs a little beyond that
    // reading, by less than 5 % of the span, so the curve does not end on the frame.
    QCOMPARE(range.lower, last - expectedSpan);
    QVERIFY(range.upper > last && range.upper < last + expectedSpan * 0.05);

    // Until the acquisition is as long as the span, it fills the chart,
    // a minute at least.
    m_tab->startLive(t0);
    // Ten readings cover only 45 s, less than the minimum of 60 s, so the range is one minute from
    // t0 whichever span is chosen.
    feed(10);
    const QCPRange young = m_tab->chart()->xAxis->range();
    QCOMPARE(young.lower, keyOf(t0));
    QCOMPARE(young.upper, keyOf(t0) + 60);
    // Starts at t0 again, so the first ten times are repeated; the newest reading is now at 99 * 5
    // = 495 s.
    feed(100);
    const QCPRange older = m_tab->chart()->xAxis->range();
    QCOMPARE(older.lower, keyOf(t0));
    // 495 s with a margin of 2 % is 504.9 s. The shortest span is 600 s, so in each row the length
    // of the acquisition decides here and not the span.
    QCOMPARE(older.upper, keyOf(t0) + std::min(expectedSpan, 99 * 5 * 1.02));
}

void TestTrendTab::zoomAndPanStopFollowing()
{
    feed(100);
    TrendChart *chart = m_tab->chart();
    QVERIFY(m_tab->isFollowing());
    const QPoint middle = chart->axisRect()->rect().center();

    // An angle delta of 120 is one notch of an ordinary wheel. The event is sent to the chart
    // directly, so it has been handled when sendEvent returns.
    QWheelEvent wheel(middle, chart->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    QVERIFY(!m_tab->isFollowing());
    const QCPRange zoomed = chart->xAxis->range();
    // This reading is far to the right of the earlier ones, which end at 495 s. A view still
    // following would have to move to show it, so the unchanged range proves that the zoom holds.
    m_tab->addReading(t0.addSecs(1000), readingAt(0));
    QCOMPARE(chart->xAxis->range(), zoomed);

    QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, middle);
    QVERIFY(m_tab->isFollowing());

    // Dragging to the right brings earlier times into view. The upper end of the range then falls
    // before the newest reading, which is what the check on the range below relies on.
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseMove(chart, middle + QPoint(120, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, middle + QPoint(120, 0));
    QVERIFY(!m_tab->isFollowing());
    QVERIFY(chart->xAxis->range().upper < m_tab->liveModel().lastTime());

    // The button is found by its visible text, so renaming it in the interface makes the checks
    // after this loop fail.
    for (QPushButton *button : m_tab->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Suivre"))
            button->click();
    }
    QVERIFY(m_tab->isFollowing());
    QVERIFY(chart->xAxis->range().upper > m_tab->liveModel().lastTime());
}

void TestTrendTab::legendClickHidesAndShows()
{
    feed(10);
    TrendChart *chart = m_tab->chart();
    // The legend gets its geometry during a replot; before one, the entry's rectangle could not be
    // clicked reliably.
    grab();
    QCPAbstractLegendItem *item
            = chart->legend->itemWithPlottable(chart->graphOf(Curve::TargetSetpoint));
    QVERIFY(item);
    // The same point serves for both clicks, so hiding a curve must leave its entry in place for
    // the operator to bring it back.
    const QPoint at = item->outerRect().center();
    QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(!chart->isCurveShown(Curve::TargetSetpoint));
    QVERIFY(chart->isCurveShown(Curve::WorkingSetpoint));
    const QImage hidden = grab();
    const double t = keyOf(t0.addSecs(20));
    // The target setpoint is a constant 60, so its line would cross this point at 20 s if it were
    // still drawn.
    QVERIFY(!colorNear(hidden, pixelOf(chart, Curve::TargetSetpoint, t, 60),
                       TrendChart::colorOf(Curve::TargetSetpoint)));
    // Hiding applies to the readout as well as to the drawing.
    QVERIFY(!m_tab->readoutAt(t).contains(curveName(Curve::TargetSetpoint)));

    QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(chart->isCurveShown(Curve::TargetSetpoint));
    QVERIFY(colorNear(grab(), pixelOf(chart, Curve::TargetSetpoint, t, 60),
                      TrendChart::colorOf(Curve::TargetSetpoint)));
}

void TestTrendTab::readout()
{
    feed(3);
    Reading gap = readingAt(3);
    gap.workingOutput = Value::error();
    m_tab->addReading(t0.addSecs(15), gap);
    // The pointer at 6 s lies between the readings at 5 s and 10 s and gets the one at 5 s, hence
    // 10:00:05, 20 + 1 = 21 °C and 70 - 1 = 69 %. Values are not interpolated.
    QCOMPARE(m_tab->readoutAt(keyOf(t0.addSecs(6))),
             QStringLiteral("12/03/2024 10:00:05  —  Température : 21 °C  ·  Consigne de travail : "
                            "40 °C  ·  Consigne visée : 60 °C  ·  Puissance de sortie : 69 %  ·  "
                            "Puissance de sortie cible : 30 %"));
    // A failed value keeps its name and shows a dash. The text searched for cannot match the
    // target output, whose name continues before the colon.
    QVERIFY(m_tab->readoutAt(keyOf(t0.addSecs(15)))
                    .contains(QStringLiteral("Puissance de sortie : —")));
}

void TestTrendTab::opensALogAndGoesBackToLive()
{
    feed(10);
    const QString path = datafiles::logFileNameFor(t0.addDays(-1));
    // These 200 readings end at 199 * 5 = 995 s, just before the run appended next, which starts
    // at 1000 s.
    QVERIFY(datafiles::appendLines(path, logLines(t0.addDays(-1), 200)));
    // A second start in the same second, appended to the same file.
    QVERIFY(datafiles::appendLines(path, logLines(t0.addDays(-1).addSecs(1000), 100)));

    QString error;
    QVERIFY2(m_tab->openLog(path, &error), qPrintable(error));
    TrendChart *chart = m_tab->chart();
    QVERIFY(m_tab->isShowingLog());
    // 200 readings, one separating point and 100 readings. The separator sits at index 200 and is
    // NaN, so the line does not join the two runs.
    QCOMPARE(chart->graphOf(Curve::ProcessValue)->dataCount(), 301);
    QVERIFY(std::isnan(chart->graphOf(Curve::ProcessValue)->data()->at(200)->value));
    QCOMPARE(chart->xAxis->range().lower, keyOf(t0.addDays(-1)));

    // Readings go on arriving; they wait for the live view.
    m_tab->addReading(t0.addSecs(50), readingAt(10));
    // The reading has gone to the live model while the chart keeps showing the log.
    QCOMPARE(chart->graphOf(Curve::ProcessValue)->dataCount(), 301);
    m_tab->showLive();
    QVERIFY(!m_tab->isShowingLog());
    QVERIFY(m_tab->isFollowing());
    // The ten readings fed at first and the one that arrived while the log was open.
    QCOMPARE(chart->graphOf(Curve::ProcessValue)->dataCount(), 11);
    QCOMPARE(chart->shadedPeriodCount(), 1);
}

void TestTrendTab::reopenedLogGetsItsJournalsMarkers()
{
    const QDateTime start = t0.addDays(-1);
    const QString path = datafiles::logFileNameFor(start);
    QVERIFY(datafiles::appendLines(path, logLines(start, 100)));
    const RequestResult setpoint{RequestKind::Setpoint, 80, WriteOutcome::Done};
    const RequestResult manual
            = RequestResult::forMode(OperatingMode::Manual, WriteOutcome::Rejected);
    // The journal's name is derived from the log's, and openLog is given only the log's path, so
    // the entries must be written exactly there.
    const QString journalPath = journal::pathFor(path);
    QVERIFY(journal::append(journalPath, {start, 0, journal::kind::start, "Acquisition démarrée"}));
    // The number after the time is the reading's index: 50 s at 5 s per reading is 10, and 95 s is
    // 19.
    QVERIFY(journal::append(journalPath, journal::requestEvent(start.addSecs(50), 10, setpoint)));
    QVERIFY(journal::append(journalPath, journal::requestEvent(start.addSecs(95), 19, manual)));
    // A program's run: its start and a segment are marked, its writes and its
    // hold are not; the alarm is a band from its rise to its clear.
    const QString program = QStringLiteral("programme");
    QVERIFY(journal::append(journalPath,
                            {start.addSecs(100), 20, program,
                             "Programme « R » démarré depuis 20 °C (2 segments)."}));
    for (int i = 0; i < 30; ++i) {
        RequestResult write{RequestKind::Setpoint, 20.0 + i, WriteOutcome::Done};
        // This flag is what separates a program's own writes from an operator's request. The entry
        // at 50 s is also a setpoint that was done, yet it gets a marker and these thirty do not.
        write.automatic = true;
        QVERIFY(journal::append(journalPath,
                                journal::requestEvent(start.addSecs(100 + 5 * i), 20 + i, write)));
    }
    QVERIFY(journal::append(journalPath,
                            {start.addSecs(120), 24, program,
                             "Programme « R » : en attente au segment 1 (rampe), la mesure est "
                             "hors de la bande de maintien."}));
    QVERIFY(journal::append(journalPath,
                            {start.addSecs(300), 60, program,
                             "Programme « R » : segment 2 (palier), palier de 10 min."}));
    // For program and alarm entries the marker's text comes from the journal's message, so the
    // wording of these messages matters: the quoted alarm name and the segment with its type
    // reappear in the labels checked below.
    const QString alarm = QStringLiteral("alarme");
    QVERIFY(journal::append(
            journalPath,
            {start.addSecs(320), 64, alarm, "Alarme « haute » active, non acquittée : 251 °C"}));
    QVERIFY(journal::append(journalPath,
                            {start.addSecs(400), 80, alarm, "Alarme « haute » normale"}));

    QString error;
    QVERIFY2(m_tab->openLog(path, &error), qPrintable(error));
    const QList<trend::Marker> &markers = m_tab->logModel().markers();
    // The operator's setpoint, the rejected mode change, the program's start, segment 2 and the
    // alarm's rise. The start of the acquisition, the thirty writes, the hold and the alarm's
    // return to normal add none.
    QCOMPARE(markers.size(), 5);
    QCOMPARE(markers[0].time, keyOf(start.addSecs(50)));
    QCOMPARE(markers[0].text(), QStringLiteral("Consigne 80 °C"));
    // A rejected request keeps its marker but is not reported as accepted.
    QCOMPARE(markers[1].kind, RequestKind::Mode);
    QVERIFY(!markers[1].accepted());
    QCOMPARE(markers[2].text(), QStringLiteral("Début du programme"));
    QCOMPARE(markers[3].text(), QStringLiteral("Segment 2 (palier)"));
    QCOMPARE(markers[4].text(), QStringLiteral("Alarme « haute »"));
    QVERIFY(markers[4].alert);
    // The two alarm entries, at 320 s and 400 s, make one period between them.
    QCOMPARE(m_tab->logModel().alarmPeriods().size(), 1);
    QCOMPARE(m_tab->logModel().alarmPeriods()[0],
             (Span{keyOf(start.addSecs(320)), keyOf(start.addSecs(400))}));
    QCOMPARE(m_tab->chart()->alarmBandCount(), 1);
    QCOMPARE(m_tab->chart()->markerCount(), 5);
    // The hold from its "en attente" to the next segment, shaded.
    QCOMPARE(m_tab->logModel().heldPeriods(),
             (QList<Span>{{keyOf(start.addSecs(120)), keyOf(start.addSecs(300))}}));
    QCOMPARE(m_tab->chart()->heldBandCount(), 1);

    // A log without its journal opens with no marker.
    QVERIFY(QFile::remove(journalPath));
    // Opening the same log again also has to drop the five markers kept from the first time.
    QVERIFY(m_tab->openLog(path, &error));
    QVERIFY(m_tab->logModel().markers().isEmpty());
}

void TestTrendTab::foreignFileChangesNothing()
{
    feed(10);
    writeBytes(QStringLiteral("notes.txt"), "Liste de courses\n");
    QString error;
    // The file lacks the structure of a log, so opening fails with a message and leaves the live
    // view and its ten readings as they were.
    QVERIFY(!m_tab->openLog(QStringLiteral("notes.txt"), &error));
    QVERIFY2(error.contains(QStringLiteral("n'est pas un enregistrement")), qPrintable(error));
    QVERIFY(!m_tab->isShowingLog());
    QCOMPARE(m_tab->chart()->graphOf(Curve::ProcessValue)->dataCount(), 10);

    // A log with a start block but no reading at all draws nothing either.
    writeBytes(QStringLiteral("empty-run.txt"),
               logLines(t0, 0).join(QLatin1Char('\n')).toUtf8() + '\n');
    QVERIFY(!m_tab->openLog(QStringLiteral("empty-run.txt"), &error));
    // The head is valid here, so the refusal has its own message instead of the one for a foreign
    // file.
    QCOMPARE(error, QStringLiteral("Cet enregistrement ne contient aucune mesure."));
    QCOMPARE(m_tab->chart()->graphOf(Curve::ProcessValue)->dataCount(), 10);
}

void TestTrendTab::exports()
{
    feed(10);
    QString error;
    QVERIFY2(m_tab->exportView(QStringLiteral("vue.png"), &error), qPrintable(error));
    const QImage image(QStringLiteral("vue.png"));
    // The picture has the chart's own size in pixels.
    QCOMPARE(image.size(), m_tab->chart()->size());
    QVERIFY2(m_tab->exportView(QStringLiteral("vue.pdf"), &error), qPrintable(error));
    // Every PDF file begins with this signature, so this tells a real PDF from an image saved
    // under that extension.
    QVERIFY(readBytes(QStringLiteral("vue.pdf")).startsWith("%PDF"));
    // The export does not create missing directories; it fails and says why.
    QVERIFY(!m_tab->exportView(QStringLiteral("absent/dir/vue.png"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Impossible d'enregistrer la vue")),
             qPrintable(error));
}

// A target setpoint asked for at 25 s is drawn as a step there: held at 60
// before, 80 after, never a ramp between.
void TestTrendTab::stepLines()
{
    // The change comes at reading 5, at 25 s. Both target curves jump by 20, so the loop below can
    // treat the two panes in the same way.
    for (int i = 0; i < 10; ++i) {
        Reading r = readingAt(i);
        r.targetSetpoint = Value::valid(i < 5 ? 60 : 80);
        r.targetOutput = Value::valid(i < 5 ? 30 : 50);
        m_tab->addReading(t0.addSecs(i * 5), r);
    }
    TrendChart *chart = m_tab->chart();
    QCOMPARE(chart->graphOf(Curve::TargetSetpoint)->lineStyle(), QCPGraph::lsStepLeft);
    QCOMPARE(chart->graphOf(Curve::ProcessValue)->lineStyle(), QCPGraph::lsLine);
    const QImage image = grab();
    const double before = keyOf(t0.addSecs(22)), after = keyOf(t0.addSecs(28));
    // A ramp from 60 at 20 s to 80 at 25 s climbs 4 per second and would pass 70 at 22.5 s. The
    // output's ramp from 30 to 50 would pass 40 at the same moment.
    const double between = keyOf(t0.addSecs(22)) + 0.5; // where a ramp would pass 70
    for (const auto &[curve, low, high] : {std::tuple{Curve::TargetSetpoint, 60.0, 80.0},
                                           std::tuple{Curve::TargetOutput, 30.0, 50.0}}) {
        const QColor color = TrendChart::colorOf(curve);
        // The target curves are dashed: a dash lies within a few pixels.
        QVERIFY2(tintNear(image, pixelOf(chart, curve, before, low), color, 4),
                 qPrintable(curveName(curve)));
        QVERIFY2(tintNear(image, pixelOf(chart, curve, after, high), color, 4),
                 qPrintable(curveName(curve)));
        // The reach is smaller when checking for absence, so that the real line at the other level
        // is not picked up by mistake.
        QVERIFY(!tintNear(image, pixelOf(chart, curve, before, high), color, 2));
        QVERIFY(!tintNear(image, pixelOf(chart, curve, between, (low + high) / 2), color, 2));
    }
    // The working and target setpoints are told apart by their pen too.
    QVERIFY(chart->graphOf(Curve::TargetSetpoint)->pen().style()
            != chart->graphOf(Curve::WorkingSetpoint)->pen().style());
}

void TestTrendTab::powersHaveTheirOwnPane()
{
    feed(10);
    TrendChart *chart = m_tab->chart();
    // The panes get their rectangles from a replot, so they are read only after one.
    grab();
    const QRect upper = chart->axisRect()->rect();
    const QRect lower = chart->outputRect()->rect();
    QVERIFY(upper.bottom() < lower.top());
    // Equal left and right edges keep a given time at the same x in both panes.
    QCOMPARE(upper.left(), lower.left());
    QCOMPARE(upper.right(), lower.right());
    const TrendModel &model = m_tab->liveModel();
    for (Curve curve : curves) {
        const QRect &pane = isOutputCurve(curve) ? lower : upper;
        for (qsizetype i = 0; i < model.size(); ++i) {
            const QPointF at = pixelOf(chart, curve, model.times()[i], model.values(curve)[i]);
            // One pixel of margin allows for rounding when a value lies right at the edge of its
            // pane.
            QVERIFY2(pane.adjusted(-1, -1, 1, 1).contains(at.toPoint()),
                     qPrintable(curveName(curve)));
        }
    }
    // One time axis: panning the lower pane moves the upper one.
    chart->outputTimeAxis()->moveRange(10);
    QCOMPARE(chart->xAxis->range(), chart->outputTimeAxis()->range());
    // Moving the range from code through the lower axis ends following just as the mouse does in
    // the upper pane.
    QVERIFY(!m_tab->isFollowing());
}

// Readings with no value at all (the adapter pulled out) shade their span
// in both panes, from the first to the next good reading.
void TestTrendTab::linkLossesAreShaded()
{
    for (int i = 0; i < 12; ++i)
        m_tab->addReading(t0.addSecs(i * 5),
                          i >= 4 && i <= 6 ? Reading::allErrors() : readingAt(i));
    TrendChart *chart = m_tab->chart();
    // The period runs from the first lost reading, 4 * 5 = 20 s, to the next good one, 7 * 5 = 35
    // s, and not to the last lost one at 30 s. The lost readings replace exactly those that would
    // have been Manual, so no manual shade mixes with the colour expected below.
    QCOMPARE(m_tab->liveModel().lossPeriods(),
             (QList<Span>{{keyOf(t0.addSecs(20)), keyOf(t0.addSecs(35))}}));
    QCOMPARE(chart->lossBandCount(), 1);
    const QImage image = grab();
    QColor shade = TrendChart::lossShade();
    const double alpha = shade.alphaF();
    shade = QColor::fromRgbF(shade.redF() * alpha + 1 - alpha, shade.greenF() * alpha + 1 - alpha,
                             shade.blueF() * alpha + 1 - alpha);
    for (QCPAxisRect *pane : {chart->axisRect(), chart->outputRect()}) {
        const QRect plot = pane->rect();
        const auto shaded = [&](int second) {
            // 22 s and 33 s lie inside the period, the second after the last lost reading; 12 s
            // and 42 s lie outside it.
            const int x = int(chart->xAxis->coordToPixel(keyOf(t0.addSecs(second))));
            int count = 0;
            for (int y = plot.top(); y <= plot.bottom(); ++y)
                count += near(image.pixelColor(x, y), shade);
            return count > plot.height() / 2;
        };
        QVERIFY(!shaded(12));
        QVERIFY(shaded(22));
        QVERIFY(shaded(33));
        QVERIFY(!shaded(42));
    }
    // QCustomPlot numbers graphs in the order they were added, so this index depends on the order
    // in which the chart creates them.
    QVERIFY(chart->legend->itemWithPlottable(chart->graph(6)));
}

void TestTrendTab::bandsShadeExactlyTheirColumns_data()
{
    QTest::addColumn<int>("lossFrom"); // readings lost, -1 for none
    QTest::addColumn<int>("lossTo");
    QTest::addColumn<bool>("manualShown");
    QTest::addColumn<int>("viewFrom"); // seconds after the first reading
    // With both bounds at -1 the test for a lost reading is false for every i from 0 up, so
    // nothing is lost.
    QTest::newRow("manual period") << -1 << -1 << true << 0;
    QTest::newRow("manual shading hidden") << -1 << -1 << false << 0;
    QTest::newRow("manual period, then a loss") << 8 << 10 << true << 0;
    // The loss covers 5 s to 15 s, well before the manual period, whose shade is turned off here.
    QTest::newRow("a loss alone") << 1 << 2 << false << 0;
    // The view starts at 27 s, inside the manual period of 20 s to 35 s, so the band must be
    // clipped at the pane's left edge. The single lost reading shades 45 s to 50 s.
    QTest::newRow("manual period cut by the view's edge") << 9 << 9 << true << 27;
}

// Every column of both panes has the colour of the bands over it, laid over
// white in their order, and no other: the bands are drawn together, so a
// shift, a band drawn twice or outside its pane would show. Most of a
// column, since a vertical grid line takes every other pixel of its own.
void TestTrendTab::bandsShadeExactlyTheirColumns()
{
    QFETCH(int, lossFrom);
    QFETCH(int, lossTo);
    QFETCH(bool, manualShown);
    QFETCH(int, viewFrom);
    for (int i = 0; i < 14; ++i)
        m_tab->addReading(t0.addSecs(i * 5),
                          i >= lossFrom && i <= lossTo ? Reading::allErrors() : readingAt(i));
    TrendChart *chart = m_tab->chart();
    chart->setManualShadingShown(manualShown);
    // The range is set explicitly, because the rows need different left edges; 65 s is the time of
    // the last of the 14 readings.
    chart->showTimes(keyOf(t0.addSecs(viewFrom)), keyOf(t0.addSecs(65)));
    const QImage image = grab();
    const TrendModel &model = m_tab->liveModel();
    // Holds in the rows with hidden shading too: hiding changes what is drawn, not the periods in
    // the model.
    QCOMPARE(model.manualPeriods().size(), 1);
    QCOMPARE(model.lossPeriods().size(), lossFrom < 0 ? 0 : 1);
    // Lays a translucent shade over any colour. Over white it gives the same result as the formula
    // in the tests above, but it can also be applied again for a second band.
    const auto over = [](QColor below, QColor shade) {
        const double a = shade.alphaF();
        return QColor::fromRgbF(shade.redF() * a + below.redF() * (1 - a),
                                shade.greenF() * a + below.greenF() * (1 - a),
                                shade.blueF() * a + below.blueF() * (1 - a));
    };
    int shadedColumns = 0;
    for (QCPAxisRect *pane : {chart->axisRect(), chart->outputRect()}) {
        const QRect plot = pane->rect();
        // Leaves out the first and last columns, where the pane's frame may be drawn.
        for (int x = plot.left() + 1; x < plot.right(); ++x) {
            QColor expected = Qt::white;
            bool edge = false;
            const auto lay = [&](const QList<Span> &spans, QColor shade) {
                for (const Span &span : spans) {
                    const double from = chart->xAxis->coordToPixel(span.start);
                    const double to = chart->xAxis->coordToPixel(span.end);
                    // A column whose centre is within 1.5 pixels of a band's end may be only
                    // partly covered, so its colour cannot be predicted. The flag gathers over all
                    // bands of both kinds, and such a column is skipped.
                    edge = edge || std::abs(x + 0.5 - from) < 1.5 || std::abs(x + 0.5 - to) < 1.5;
                    if (x + 0.5 > from && x + 0.5 < to)
                        expected = over(expected, shade);
                }
            };
            // Manual shades are laid before losses, in the order the chart draws them; with
            // translucent colours another order would give another mix.
            if (manualShown)
                lay(model.manualPeriods(), TrendChart::manualShade());
            lay(model.lossPeriods(), TrendChart::lossShade());
            if (edge)
                continue;
            int count = 0;
            for (int y = plot.top(); y <= plot.bottom(); ++y)
                count += near(image.pixelColor(x, y), expected);
            QVERIFY2(count > plot.height() / 2,
                     qPrintable(QStringLiteral("column %1: %2 of %3 pixels %4")
                                        .arg(x)
                                        .arg(count)
                                        .arg(plot.height())
                                        .arg(expected.name())));
            shadedColumns += expected != Qt::white;
        }
    }
    // Guards against a loop that compared only white columns: some must be shaded when the row has
    // a visible band, and none when it has not.
    QCOMPARE(shadedColumns > 0, manualShown || lossFrom >= 0);
}

void TestTrendTab::requestLabelsNeverOverlap_data()
{
    QTest::addColumn<int>("gapSeconds");
    // Three spacings of the same 36 markers: spread over 11 s, spread over 55 s, or all at a
    // single instant, where no position in time can separate them.
    QTest::newRow("a second apart") << 1;
    QTest::newRow("five seconds apart") << 5;
    QTest::newRow("all at once") << 0;
}

void TestTrendTab::requestLabelsNeverOverlap()
{
    QFETCH(int, gapSeconds);
    feed(20);
    for (int i = 0; i < 12; ++i) {
        const QDateTime when = t0.addSecs(10 + i * gapSeconds);
        m_tab->addRequest(when, {RequestKind::Setpoint, 40.0 + i, WriteOutcome::Done});
        m_tab->addRequest(
                when,
                RequestResult::forMode(i % 2 ? OperatingMode::Manual : OperatingMode::Automatic,
                                       WriteOutcome::Done));
        // Three requests of different kinds share each instant, so labels crowd even where the
        // instants are apart.
        m_tab->addRequest(when, {RequestKind::Output, 10.0 + i, WriteOutcome::Rejected});
    }
    grab();
    const QList<QRect> rects = m_tab->chart()->visibleLabelRects();
    // With no label or a single one, the pairwise loop would have nothing to compare and would
    // pass, so several must be visible.
    QVERIFY(rects.size() >= 3);
    for (qsizetype i = 0; i < rects.size(); ++i)
        for (qsizetype j = i + 1; j < rects.size(); ++j)
            QVERIFY2(!rects[i].intersects(rects[j]),
                     qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
}

// Labels that would overlap become one with a count; none is lost: the
// counts add up to the markers, and hovering a group lists its members.
void TestTrendTab::crowdedLabelsAreGroupedWithACount()
{
    feed(200);
    const QString program = QStringLiteral("programme");
    // Twenty segment starts one second apart, from 100 s to 119 s, in a view of about 1000 s, so
    // their labels cannot fit side by side.
    for (int i = 0; i < 20; ++i)
        m_tab->addEvent(
                {t0.addSecs(100 + i), 10, program,
                 QStringLiteral("Programme « R » : segment %1 (saut), saut à 50 °C.").arg(i + 1)});
    // One well apart stands alone.
    m_tab->addRequest(t0.addSecs(900), {RequestKind::Setpoint, 40.0, WriteOutcome::Done});
    grab();
    TrendChart *chart = m_tab->chart();
    QCOMPARE(chart->markerCount(), 21);
    const QStringList texts = chart->labelTexts();
    QVERIFY2(texts.size() < 8, qPrintable(texts.join(QStringLiteral(" | "))));
    QVERIFY(texts.contains(QStringLiteral("Consigne 40 °C")));
    int counted = 0;
    QString group;
    for (const QString &text : texts) {
        // A group's label is its count followed by the word for events. Any other text is the
        // label of a single marker and counts for one.
        static const QRegularExpression count(QStringLiteral("^(\\d+) évènements$"));
        const QRegularExpressionMatch match = count.match(text);
        if (match.hasMatch()) {
            counted += match.captured(1).toInt();
            group = text;
        } else {
            ++counted;
        }
    }
    // Twenty segments and one request. A lower total would mean that a marker has no label, a
    // higher one that it is counted twice.
    QCOMPARE(counted, 21);
    QVERIFY(!group.isEmpty());
    const QList<QRect> rects = chart->visibleLabelRects();
    for (qsizetype i = 0; i < rects.size(); ++i)
        for (qsizetype j = i + 1; j < rects.size(); ++j)
            QVERIFY(!rects[i].intersects(rects[j]));
    // Hovering the group lists its members, each with its time; a label
    // that stands alone has nothing more to list.
    const qsizetype at = texts.indexOf(group);
    const QString tip = chart->labelTipAt(rects[at].center());
    // One line per member, so the number of line breaks plus one must equal the number at the
    // start of the group's label.
    QCOMPARE(tip.count(QLatin1Char('\n')) + 1, group.split(QLatin1Char(' '))[0].toInt());
    QVERIFY2(tip.contains(QStringLiteral("segment 20 (saut)")), qPrintable(tip));
    // Segment 20 is event i = 19, at 100 + 19 = 119 s, and its line must show that time.
    QVERIFY(tip.contains(t0.addSecs(119).toString(QStringLiteral("HH:mm:ss"))));
    QVERIFY(chart->labelTipAt(rects[texts.indexOf(QStringLiteral("Consigne 40 °C"))].center())
                    .isEmpty());
    QVERIFY(chart->labelTipAt(QPoint(-10, -10)).isEmpty());

    // Zoomed in on the crowd, they have room again and stand alone.
    chart->showTimes(keyOf(t0.addSecs(99)), keyOf(t0.addSecs(103)));
    // Labels are grouped again only when the chart is redrawn. The view now spans 4 s instead of
    // about 1000 s.
    grab();
    QVERIFY(chart->labelTexts().contains(QStringLiteral("Segment 1 (saut)")));
}

void TestTrendTab::programRunMarksItsDecisionsNotItsWrites()
{
    feed(100);
    const QString program = QStringLiteral("programme");
    m_tab->addEvent(
            {t0.addSecs(10), 2, program, "Programme « R » démarré depuis 20 °C (1 segments)."});
    m_tab->addEvent({t0.addSecs(10), 2, program,
                     "Programme « R » : segment 1 (rampe), rampe vers 80 °C en 5 min."});
    // These writes run from 10 s to 305 s, one with every reading, as a ramp does. Marking them
    // would bury the few decisions worth seeing.
    for (int i = 0; i < 60; ++i) {
        RequestResult write{RequestKind::Setpoint, 20.0 + i, WriteOutcome::Done};
        write.automatic = true;
        m_tab->addRequest(t0.addSecs(10 + 5 * i), write);
    }
    m_tab->addEvent({t0.addSecs(200), 40, program,
                     "Programme « R » : en attente au segment 1 (rampe), la mesure est hors de la "
                     "bande de maintien."});
    m_tab->addEvent({t0.addSecs(300), 60, QStringLiteral("alarme"),
                     "Mise en sécurité sur « haute » : mode Manuel et sortie 0 %, chauffage coupé "
                     "à 10:05:00 ; à rétablir à la main"});
    grab();
    // The program's start, its first segment and the safety action. The start and the segment
    // share the instant of 10 s and still count as two, while the hold and the sixty writes count
    // for nothing.
    QCOMPARE(m_tab->chart()->markerCount(), 3);
}

void TestTrendTab::zoomShowsInTheSpanSelector()
{
    m_tab->setSpanIndex(1);
    feed(200);
    TrendChart *chart = m_tab->chart();
    QCOMPARE(m_tab->spanText(), QStringLiteral("1 h"));
    const QPoint middle = chart->axisRect()->rect().center();
    QWheelEvent wheel(middle, chart->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    // The span is read back from the axis, so the test does not depend on the chart's zoom factor.
    const double seconds = chart->xAxis->range().size();
    // The division is between integers and drops the remainder: a range of 850 s is shown as 14
    // min.
    QCOMPARE(m_tab->spanText(), QStringLiteral("Zoom : %1 min").arg(qint64(seconds) / 60));
    // Back to a span: the zoom's entry goes.
    m_tab->setSpanIndex(0);
    QCOMPARE(m_tab->spanText(), QStringLiteral("10 min"));
    // Zooming adds an entry of its own to the list, and choosing a span must remove it, or the
    // list would grow with use.
    QCOMPARE(m_tab->findChild<QComboBox *>()->count(), int(TrendTab::spanSeconds.size()));
}

void TestTrendTab::statisticsOfTheVisibleRange()
{
    feed(10);
    const QLocale locale;
    // The decimal mark follows the default locale, so the expected text is formatted in the same
    // way instead of fixing a point or a comma.
    const auto number = [&locale](double v) { return locale.toString(v); };
    QVERIFY2(m_tab->statisticsText().contains(
                     QStringLiteral("Température : 20 à 29, moy. %1 °C").arg(number(24.5))),
             qPrintable(m_tab->statisticsText()));
    // The output falls from 70 to 61 over the ten readings, with a mean of 65.5; the lowest value
    // is named first whatever the direction.
    QVERIFY(m_tab->statisticsText().contains(
            QStringLiteral("Puissance de sortie : 61 à 70, moy. %1 %").arg(number(65.5))));
    // Zoomed on readings 2 to 4 only.
    m_tab->chart()->showTimes(keyOf(t0.addSecs(10)), keyOf(t0.addSecs(20)));
    // Both ends of the range count: readings 2, 3 and 4 give 22, 23 and 24, with a mean of 23.
    QVERIFY2(m_tab->statisticsText().contains(QStringLiteral("Température : 22 à 24, moy. 23 °C")),
             qPrintable(m_tab->statisticsText()));
    // A hidden curve has none.
    m_tab->chart()->setCurveShown(Curve::ProcessValue, false);
    // Shows all ten readings again, so the temperature can be absent only because its curve is
    // hidden.
    m_tab->chart()->showTimes(keyOf(t0), keyOf(t0.addSecs(45)));
    QVERIFY(!m_tab->statisticsText().contains(curveName(Curve::ProcessValue)));
    QVERIFY(m_tab->statisticsText().contains(curveName(Curve::WorkingSetpoint)));
}

// At the window's default size no legend entry is cut, on screen or in a
// PDF export.
void TestTrendTab::legendFitsAtTheWindowsDefaultSize()
{
    KOLVANE window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Only the current page of a tab widget is shown and given its final size, so the chart has to
    // be brought forward before anything is measured.
    window.ui.tabWidget->setCurrentWidget(window.trendTab);
    window.trendTab->startLive(t0);
    for (int i = 0; i < 10; ++i)
        window.trendTab->addReading(t0.addSecs(i * 5), readingAt(i));
    TrendChart *chart = window.trendTab->chart();
    // Keeps processing events until the chart is laid out, since the change of page need not have
    // taken effect at once.
    QTRY_VERIFY(chart->isVisible() && chart->width() > 0);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    // A failed check inside the lambda returns from the lambda only; the failure is still recorded
    // for the test, which goes on to the lines after the call.
    const auto verifyLegend = [chart](int width) {
        QCOMPARE(chart->legend->itemCount() >= 7, true);
        for (int i = 0; i < chart->legend->itemCount(); ++i) {
            QCPAbstractLegendItem *item = chart->legend->item(i);
            // A legend laid out in rows and columns can have empty cells, for which no item is
            // returned.
            if (!item)
                continue;
            const QRect rect = item->outerRect();
            // An entry narrower than its minimum size hint would have its text cut.
            QVERIFY2(rect.width() >= item->minimumOuterSizeHint().width(),
                     qPrintable(QStringLiteral("item %1: %2 < %3")
                                        .arg(i)
                                        .arg(rect.width())
                                        .arg(item->minimumOuterSizeHint().width())));
            QVERIFY(rect.right() <= width);
        }
    };
    verifyLegend(chart->width());
    // The legend as the A4 page lays it out.
    chart->fitLegend(842);
    // A landscape A4 page is 842 by 595 points. The legend is fitted to that width before the
    // viewport changes, and the replot then lays everything out for the page.
    chart->setViewport(QRect(0, 0, 842, 595));
    chart->replot(QCustomPlot::rpImmediateRefresh);
    verifyLegend(842);
    // Gives the chart back its on-screen geometry, viewport first and then the legend's fit.
    chart->setViewport(chart->rect());
    chart->fitLegend(chart->width());
}

// Generates a main with a QApplication, which widgets need. The class is declared in a .cpp file,
// so its moc output has to be included after it.
QTEST_MAIN(TestTrendTab)
#include "tst_trend_tab.moc"
