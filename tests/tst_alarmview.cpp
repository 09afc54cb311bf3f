// The alarms in the window, driven by real clicks and keystrokes: the
// banner, "Acquitter", the count, the "Alarmes" dialog and the chart's
// limits and periods, fed by a real AlarmPart.
#include "alarms/alarmpart.h"
#include "alarmview/alarmbanner.h"
#include "alarmview/alarmsdialog.h"
#include "alarmview/alarmview.h"
#include "support/scratchfiles.h"
#include "trend/alarmoverlay.h"
#include "trend/trendchart.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using namespace alarms;

namespace {

const QDateTime origin(QDate(2026, 12, 31), QTime(2, 13));

// What the part asks of the session; every write is taken.
class QuietActions : public SessionActions
{
public:
    QStringList events;
    RequestResult writeMode(OperatingMode mode) override
    {
        return {RequestKind::Mode, mode == OperatingMode::Manual ? 2.0 : 1.0, WriteOutcome::Done};
    }
    RequestResult writeSetpoint(double value) override
    {
        return {RequestKind::Setpoint, value, WriteOutcome::Done};
    }
    RequestResult writeOutput(double value) override
    {
        return {RequestKind::Output, value, WriteOutcome::Done};
    }
    void event(const QString &, const QString &text) override { events << text; }
    void publish(const QString &, const QByteArray &, bool) override { }
};

Reading readingOf(double pv)
{
    Reading reading;
    reading.processValue = Value::valid(pv);
    reading.workingSetpoint = Value::valid(500);
    reading.targetSetpoint = Value::valid(500);
    reading.targetOutput = Value::valid(100);
    reading.workingOutput = Value::valid(100);
    reading.mode = ModeValue::valid(OperatingMode::Automatic);
    return reading;
}

// A main window as the program's: tabs in the middle, a status bar, the
// chart on a page, and the alarms' view on it.
struct Window
{
    QMainWindow window;
    QTabWidget *tabs = new QTabWidget;
    TrendChart *chart = new TrendChart;
    AlarmView *view = nullptr;
    AlarmPart part;
    QuietActions actions;

    explicit Window(const AlarmConfig &config) : part(config)
    {
        tabs->addTab(new QWidget, QStringLiteral("Connexion et config"));
        tabs->addTab(chart, QStringLiteral("Courbes"));
        window.setCentralWidget(tabs);
        view = new AlarmView(&window, chart);
        view->attach(&part);
        window.resize(900, 600);
        window.show();
        part.acquisitionStarted(origin, QStringLiteral("log.txt"), actions);
    }
    void reading(int seconds, double pv)
    {
        CycleContext context{origin.addSecs(seconds), seconds, seconds / 5, LinkStatus::Connected,
                             seconds * 1000};
        part.afterReading(context, readingOf(pv), actions);
        QCoreApplication::processEvents();
    }
    void clickAcknowledge()
    {
        QPushButton *button = view->banner()->acknowledgeButton();
        QVERIFY(button->isVisible());
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The acknowledgment reaches the part by a queued call.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QColor bannerColor() const { return view->banner()->palette().color(QPalette::Window); }
};

AlarmConfig highAt450(bool safety = false)
{
    AlarmConfig config;
    config[Kind::High] = {true, 450, 2, 10, 60, safety};
    return config;
}

} // namespace

class TestAlarmView : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir.enter(); }
    void cleanup() { m_dir.leave(); }

    void bannerRisesAndIsAcknowledged();
    void returnedStaysUntilAcknowledged();
    void safeReactionIsTold();
    void chartShowsLimitsAndPeriods();
    void dialogEditsTheFile();
    void dialogRefusesWhatWouldNeverClear();
    void dialogShowsWhatIsWrongInTheFile();

private:
    TemporaryCurrentDir m_dir;
};

void TestAlarmView::bannerRisesAndIsAcknowledged()
{
    Window w(highAt450());
    AlarmBanner *banner = w.view->banner();
    QSignalSpy rang(banner, &AlarmBanner::rang);
    QVERIFY(!w.view->bannerDock()->isVisible());
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 0"));

    w.reading(0, 460);
    QVERIFY(!w.view->bannerDock()->isVisible()); // within its delay
    w.reading(10, 470.5);
    QVERIFY(w.view->bannerDock()->isVisible());
    // Across the window, above the tabs.
    QVERIFY(w.view->bannerDock()->geometry().bottom() < w.tabs->geometry().top()
            || w.view->bannerDock()->mapTo(&w.window, QPoint(0, 0)).y()
                    < w.tabs->mapTo(&w.window, QPoint(0, 0)).y());
    QCOMPARE(banner->text(),
             QStringLiteral("Température haute : 470.5 °C, seuil 450 °C, depuis "
                            "02:13:10 (active, non acquittée)"));
    QCOMPARE(w.bannerColor(), AlarmBanner::unacknowledgedColor());
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 1"));
    QCOMPARE(rang.size(), 1);
    w.reading(15, 475);
    QCOMPARE(rang.size(), 1); // once per rise

    w.clickAcknowledge();
    QCOMPARE(w.part.evaluator().status(Kind::High).state, State::ActiveAcknowledged);
    QVERIFY(banner->text().endsWith(QStringLiteral("(active, acquittée)")));
    QCOMPARE(w.bannerColor(), AlarmBanner::acknowledgedColor());
    QVERIFY(!banner->acknowledgeButton()->isEnabled());
    QVERIFY(w.view->bannerDock()->isVisible());

    w.reading(20, 440);
    QVERIFY(!w.view->bannerDock()->isVisible());
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 0"));
}

void TestAlarmView::returnedStaysUntilAcknowledged()
{
    Window w(highAt450());
    w.reading(0, 460);
    w.reading(10, 460);
    w.reading(15, 440);
    // It came and went while nobody looked.
    QCOMPARE(w.part.evaluator().status(Kind::High).state, State::ReturnedUnacknowledged);
    for (int seconds = 20; seconds <= 60; seconds += 5)
        w.reading(seconds, 430);
    QVERIFY(w.view->bannerDock()->isVisible());
    QCOMPARE(w.bannerColor(), AlarmBanner::unacknowledgedColor());
    QVERIFY2(w.view->banner()->text().endsWith(
                     QStringLiteral("retombée à 02:13:15 (retombée, non acquittée)")),
             qPrintable(w.view->banner()->text()));
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 1"));

    w.clickAcknowledge();
    QCOMPARE(w.part.evaluator().status(Kind::High).state, State::Normal);
    QVERIFY(!w.view->bannerDock()->isVisible());
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 0"));
}

void TestAlarmView::safeReactionIsTold()
{
    Window w(highAt450(true));
    w.reading(0, 460);
    w.reading(10, 460);
    QVERIFY(w.view->banner()->text().endsWith(
            QStringLiteral("\nMise en sécurité : chauffage coupé à 02:13")));
    w.reading(15, 440);
    w.clickAcknowledge();
    // Read and acknowledged: nothing left to show.
    QVERIFY(!w.view->bannerDock()->isVisible());
    QVERIFY(!w.view->banner()->text().contains(QStringLiteral("Mise en sécurité")));
}

void TestAlarmView::chartShowsLimitsAndPeriods()
{
    AlarmConfig config = highAt450();
    config[Kind::Low] = {true, 15, 2, 0, 60, false};
    Window w(config);
    AlarmOverlay *overlay = w.view->overlay();
    QCOMPARE(overlay->thresholdLines(), (QList<double>{450, 15}));
    w.reading(0, 460);
    w.reading(10, 460);
    QCOMPARE(overlay->periodCount(), 1);
    QCOMPARE(overlay->openPeriodCount(), 1);
    w.reading(15, 440);
    QCOMPARE(overlay->openPeriodCount(), 0);
    w.reading(20, 460);
    w.reading(30, 460);
    QCOMPARE(overlay->periodCount(), 2);

    // New settings from the dialog move the lines.
    config[Kind::Low].enabled = false;
    config[Kind::High].threshold = 480;
    w.view->showConfig(config);
    QCOMPARE(overlay->thresholdLines(), QList<double>{480});
}

void TestAlarmView::dialogEditsTheFile()
{
    Window w(highAt450());
    QTest::mouseClick(w.view->settingsButton(), Qt::LeftButton);
    AlarmsDialog *dialog = w.view->dialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Alarmes"));

    // No file yet: every alarm off, the fields at their defaults.
    const AlarmsDialog::Row &high = dialog->row(Kind::High);
    QVERIFY(!high.enabled->isChecked());
    QVERIFY(!high.threshold->isEnabled());
    QCOMPARE(high.threshold->suffix(), QStringLiteral(" °C"));
    QCOMPARE(high.threshold->maximum(), 2000.0);
    QCOMPARE(dialog->row(Kind::Rate).threshold->suffix(), QStringLiteral(" °C/min"));

    QTest::mouseClick(high.enabled, Qt::LeftButton, {}, QPoint(5, high.enabled->height() / 2));
    QVERIFY(high.threshold->isEnabled());
    high.threshold->setFocus();
    high.threshold->selectAll();
    QTest::keyClicks(high.threshold, QStringLiteral("480"));
    high.delay->setFocus();
    high.delay->selectAll();
    QTest::keyClicks(high.delay, QStringLiteral("30"));
    QTest::mouseClick(high.safeReaction, Qt::LeftButton, {},
                      QPoint(5, high.safeReaction->height() / 2));
    const AlarmsDialog::Row &none = dialog->row(Kind::NoReading);
    QTest::mouseClick(none.enabled, Qt::LeftButton, {}, QPoint(5, none.enabled->height() / 2));

    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save),
                      Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    const ReadResult read = load();
    QVERIFY(read.errors.isEmpty());
    QCOMPARE(read.config[Kind::High], (AlarmSettings{true, 480, 2, 30, 60, true}));
    QCOMPARE(read.config[Kind::NoReading], defaultsOf(Kind::NoReading));
    QVERIFY(!read.config[Kind::Low].enabled);

    // The part takes the new settings by a queued call.
    QTRY_COMPARE(w.part.evaluator().config()[Kind::High].threshold, 480.0);
    QCOMPARE(w.view->overlay()->thresholdLines(), QList<double>{480});
}

void TestAlarmView::dialogRefusesWhatWouldNeverClear()
{
    writeBytes(settingsPath, "[haute]\nseuil = 470\n");
    const QByteArray before = readBytes(settingsPath);
    Window w(highAt450());
    QTest::mouseClick(w.view->settingsButton(), Qt::LeftButton);
    AlarmsDialog *dialog = w.view->dialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->row(Kind::High).threshold->value(), 470.0);

    const AlarmsDialog::Row &deviation = dialog->row(Kind::Deviation);
    QTest::mouseClick(deviation.enabled, Qt::LeftButton, {},
                      QPoint(5, deviation.enabled->height() / 2));
    deviation.hysteresis->setFocus();
    deviation.hysteresis->selectAll();
    QTest::keyClicks(deviation.hysteresis, QStringLiteral("12"));
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save),
                      Qt::LeftButton);
    // Nothing lost: the dialog stays open with what was typed, the file as it was.
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->messageLabel()->text(),
             QStringLiteral("Écart à la consigne : l'hystérésis doit être inférieure au seuil"));
    QCOMPARE(deviation.hysteresis->value(), 12.0);
    QCOMPARE(readBytes(settingsPath), before);
}

void TestAlarmView::dialogShowsWhatIsWrongInTheFile()
{
    writeBytes(settingsPath, "[haute]\nseuil = chaud\n[basse]\n");
    AlarmsDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.messageLabel()->isVisible());
    QVERIFY(dialog.messageLabel()->text().contains(
            QStringLiteral("ligne 2, [haute] seuil : « chaud » n'est pas un nombre")));
    QVERIFY(!dialog.row(Kind::High).enabled->isChecked());
    QVERIFY(dialog.row(Kind::Low).enabled->isChecked());
}

QTEST_MAIN(TestAlarmView)
#include "tst_alarmview.moc"
