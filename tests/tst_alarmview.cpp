// The alarms in the window, driven by real clicks and keystrokes: the
// banner, "Acquitter", the count, the "Alarmes" dialog and the chart's
// limits and periods, fed by a real AlarmPart.
#include "alarms/alarmpart.h"
#include "alarmview/alarmbanner.h"
#include "alarmview/alarmsdialog.h"
#include "alarmview/alarmview.h"
#include "support/partcycle.h"
#include "support/scratchfiles.h"
#include "trend/alarmoverlay.h"
#include "trend/trendchart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QStatusBar>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using namespace alarms;
using namespace partcycle;

namespace {

// A main window as the program's: tabs in the middle, a status bar, the
// chart on a page, and the alarms' view on it.
struct Window
{
    QMainWindow window;
    QTabWidget *tabs = new QTabWidget;
    TrendChart *chart = new TrendChart;
    AlarmView *view = nullptr;
    AlarmPart part;
    TakenActions actions;

    explicit Window(const AlarmConfig &config) : part(config)
    {
        tabs->addTab(new QWidget, QStringLiteral("Connexion et config"));
        tabs->addTab(chart, QStringLiteral("Courbes"));
        window.setCentralWidget(tabs);
        view = new AlarmView(&window, chart);
        view->attach(PartHandle<AlarmPart>(&part, &window), part.evaluator().config(),
                     part.safetyCut());
        window.resize(900, 600);
        window.show();
        part.acquisitionStarted(origin, QStringLiteral("log.txt"), actions);
    }
    void reading(int seconds, double pv)
    {
        CycleContext context{origin.addSecs(seconds), seconds, seconds / 5, LinkStatus::Connected,
                             qint64(seconds) * 1000};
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
    config[Kind::High] = {true, 450, 2, 10, 60, safety, Priority::High};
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
    void acknowledgerNamesTheUser_data();
    void acknowledgerNamesTheUser();
    void safeReactionIsTold();
    void handSetModeEndsTheCut_data();
    void handSetModeEndsTheCut();
    void bannerFitsTheDesignSize_data();
    void bannerFitsTheDesignSize();
    void shelvingHidesAndCounts();
    void dialogShelves();
    void chartShowsLimitsAndPeriods();
    void dialogEditsTheFile();
    void dialogEditsThePriority_data();
    void dialogEditsThePriority();
    void dialogRefusesWhatWouldNeverClear();
    void dialogThresholdsWithinSetpointLimits_data();
    void dialogThresholdsWithinSetpointLimits();
    void dialogShowsWhatIsWrongInTheFile();

private:
    TemporaryCurrentDir m_dir;
};

void TestAlarmView::bannerRisesAndIsAcknowledged()
{
    Window w(highAt450());
    AlarmBanner *banner = w.view->banner();
    QSignalSpy rang(banner, &AlarmBanner::rang);
    QVERIFY(!w.view->banner()->isVisible());
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 0"));

    w.reading(0, 460);
    QVERIFY(!w.view->banner()->isVisible()); // within its delay
    w.reading(10, 470.5);
    QVERIFY(w.view->banner()->isVisible());
    // Across the window, above the tabs.
    QVERIFY(w.view->banner()->mapTo(&w.window, QPoint(0, w.view->banner()->height())).y()
            <= w.tabs->mapTo(&w.window, QPoint(0, 0)).y());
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
    // The journal says the window's user acknowledged it.
    QVERIFY2(w.actions.events.last().endsWith(QStringLiteral(" ; acquittement : ")
                                              + AlarmView::acknowledger()),
             qPrintable(w.actions.events.last()));
    QCOMPARE(w.bannerColor(), AlarmBanner::acknowledgedColor());
    QVERIFY(!banner->acknowledgeButton()->isEnabled());
    QVERIFY(w.view->banner()->isVisible());

    w.reading(20, 440);
    QVERIFY(!w.view->banner()->isVisible());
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
    QVERIFY(w.view->banner()->isVisible());
    QCOMPARE(w.bannerColor(), AlarmBanner::unacknowledgedColor());
    QVERIFY2(w.view->banner()->text().endsWith(
                     QStringLiteral("retombée à 02:13:15 (retombée, non acquittée)")),
             qPrintable(w.view->banner()->text()));
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 1"));

    w.clickAcknowledge();
    QCOMPARE(w.part.evaluator().status(Kind::High).state, State::Normal);
    QVERIFY(!w.view->banner()->isVisible());
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 0"));
}

void TestAlarmView::acknowledgerNamesTheUser_data()
{
    QTest::addColumn<QByteArray>("username"); // Windows's variable
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("expected");

    const QString window = QStringLiteral("fenêtre de kolvane");
    QTest::newRow("Windows") << QByteArray("marie") << QByteArray()
                             << window + QStringLiteral(", utilisateur « marie »");
    QTest::newRow("elsewhere") << QByteArray() << QByteArray("pierre")
                               << window + QStringLiteral(", utilisateur « pierre »");
    QTest::newRow("both: Windows's") << QByteArray("marie") << QByteArray("pierre")
                                     << window + QStringLiteral(", utilisateur « marie »");
    QTest::newRow("neither") << QByteArray() << QByteArray() << window;
    QTest::newRow("a line break cannot forge a line")
            << QByteArray() << QByteArray("eve\n02:14:00 Alarme")
            << window + QStringLiteral(", utilisateur « eve?02:14:00 Alarme »");
    QTest::newRow("accents") << QByteArray("Hélène") << QByteArray()
                             << window + QStringLiteral(", utilisateur « Hélène »");
    QTest::newRow("cut to 64 characters")
            << QByteArray(80, 'x') << QByteArray()
            << window + QStringLiteral(", utilisateur « %1 »").arg(QString(64, 'x'));
}

void TestAlarmView::acknowledgerNamesTheUser()
{
    QFETCH(QByteArray, username);
    QFETCH(QByteArray, user);
    QFETCH(QString, expected);

    const QByteArray savedUsername = qgetenv("USERNAME");
    const QByteArray savedUser = qgetenv("USER");
    const auto restore = qScopeGuard([&] {
        for (const auto &[name, value] :
             {std::pair{"USERNAME", savedUsername}, std::pair{"USER", savedUser}})
            value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
    });
    username.isEmpty() ? qunsetenv("USERNAME") : qputenv("USERNAME", username);
    user.isEmpty() ? qunsetenv("USER") : qputenv("USER", user);
    QCOMPARE(AlarmView::acknowledger(), expected);
}

void TestAlarmView::safeReactionIsTold()
{
    Window w(highAt450(true));
    w.reading(0, 460);
    w.reading(10, 460);
    const QString cut = QStringLiteral("Chauffage coupé par l'alarme « Température haute » à "
                                       "02:13 — le régulateur est en Manuel à 0 %");
    // The cut above the alarm that caused it.
    QVERIFY2(w.view->banner()->text().startsWith(cut + QLatin1Char('\n')),
             qPrintable(w.view->banner()->text()));
    QCOMPARE(w.view->safetyCut(), cut);
    w.reading(15, 440);
    w.clickAcknowledge();
    // Acknowledged, the cut still stands, loud, with its own button.
    QVERIFY(w.view->banner()->isVisible());
    QCOMPARE(w.view->banner()->text(), cut);
    QCOMPARE(w.bannerColor(), AlarmBanner::unacknowledgedColor());
    QVERIFY(w.view->banner()->rearmButton()->isVisible());
    QTest::mouseClick(w.view->banner()->rearmButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!w.view->banner()->isVisible());
    QVERIFY(w.part.safetyCut().isEmpty());
    QVERIFY(w.actions.events.last().startsWith(QStringLiteral("Coupure de sécurité réarmée")));
}

void TestAlarmView::handSetModeEndsTheCut_data()
{
    QTest::addColumn<int>("kind"); // RequestKind
    QTest::addColumn<int>("outcome"); // WriteOutcome
    QTest::addColumn<bool>("ends");
    QTest::newRow("mode by hand") << int(RequestKind::Mode) << int(WriteOutcome::Done) << true;
    QTest::newRow("power by hand") << int(RequestKind::Output) << int(WriteOutcome::Done) << true;
    QTest::newRow("a setpoint is not taking over")
            << int(RequestKind::Setpoint) << int(WriteOutcome::Done) << false;
    QTest::newRow("a refused mode is not taking over")
            << int(RequestKind::Mode) << int(WriteOutcome::Rejected) << false;
}

void TestAlarmView::handSetModeEndsTheCut()
{
    QFETCH(int, kind);
    QFETCH(int, outcome);
    QFETCH(bool, ends);
    Window w(highAt450(true));
    w.reading(0, 460);
    w.reading(10, 460);
    QVERIFY(!w.part.safetyCut().isEmpty());
    w.clickAcknowledge();
    const CycleContext context{origin.addSecs(12), 12, 2, LinkStatus::Connected, 12000};
    w.part.requestWritten(context, {RequestKind(kind), 1.0, WriteOutcome(outcome)}, w.actions);
    QCoreApplication::processEvents();
    QCOMPARE(w.part.safetyCut().isEmpty(), ends);
    QCOMPARE(w.view->banner()->safetyCut().isEmpty(), ends);
    QCOMPARE(w.view->banner()->cutLabel()->isVisible(), !ends);
}

void TestAlarmView::bannerFitsTheDesignSize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("design size") << QSize(849, 792);
    QTest::newRow("larger") << QSize(1280, 1000);
}

void TestAlarmView::bannerFitsTheDesignSize()
{
    QFETCH(QSize, size);
    // The form as tall as the window's: the banner must not push the
    // status bar out, nor grow the window.
    QMainWindow window;
    auto form = new QWidget;
    form->setMinimumSize(800, 700);
    window.setCentralWidget(form);
    AlarmView view(&window);
    AlarmConfig config = highAt450(true);
    config[Kind::Low] = {true, 15, 2, 0, 60, false};
    AlarmPart part(config);
    TakenActions actions;
    view.attach(PartHandle<AlarmPart>(&part, &window), part.evaluator().config(), part.safetyCut());
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    part.acquisitionStarted(origin, {}, actions);
    const auto reading = [&](int seconds, double pv) {
        part.afterReading({origin.addSecs(seconds), seconds, seconds / 5, LinkStatus::Connected,
                           qint64(seconds) * 1000},
                          readingOf(pv), actions);
        QCoreApplication::processEvents();
    };
    reading(0, 10);
    reading(5, 470);
    reading(15, 470);
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), size);

    const QRect inside = window.rect();
    const auto visibleInside = [&](QWidget *widget) {
        QVERIFY2(widget && widget->isVisible(), widget ? qPrintable(widget->objectName()) : "none");
        const QRect where(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        QVERIFY2(inside.contains(where),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4×%5")
                                    .arg(widget->objectName())
                                    .arg(where.x())
                                    .arg(where.y())
                                    .arg(where.width())
                                    .arg(where.height())));
        QVERIFY(where.height() >= widget->sizeHint().height()
                || widget->heightForWidth(where.width()) <= where.height());
    };
    AlarmBanner *banner = view.banner();
    visibleInside(banner);
    for (Kind kind : {Kind::High, Kind::Low}) {
        QLabel *label = banner->alarmLabel(kind);
        visibleInside(label);
        // The whole text fits its line, wrapped.
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
        QVERIFY(!label->text().isEmpty());
    }
    visibleInside(banner->acknowledgeButton());
    visibleInside(banner->cutLabel());
    visibleInside(banner->rearmButton());
    visibleInside(window.statusBar());
    visibleInside(view.countLabel());
    QCOMPARE(view.countLabel()->text(), QStringLiteral("Alarmes : 2"));
    // The highest priority first: the high temperature (haute) above the low one.
    QVERIFY(banner->alarmLabel(Kind::High)->mapTo(banner, QPoint(0, 0)).y()
            < banner->alarmLabel(Kind::Low)->mapTo(banner, QPoint(0, 0)).y());
    // The one that cut the heating cannot be set aside; the other can.
    QVERIFY(!banner->shelveButton(Kind::High)->isVisible());
    visibleInside(banner->shelveButton(Kind::Low));
}

void TestAlarmView::shelvingHidesAndCounts()
{
    AlarmConfig config;
    config[Kind::Low] = {true, 15, 2, 0, 60, false};
    config[Kind::Low].priority = Priority::Medium;
    Window w(config);
    QSignalSpy rang(w.view->banner(), &AlarmBanner::rang);
    w.reading(0, 10);
    QCOMPARE(rang.size(), 1); // moyenne rings
    QPushButton *shelve = w.view->banner()->shelveButton(Kind::Low);
    QVERIFY(shelve && shelve->isVisible());
    QTest::mouseClick(shelve, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!w.view->banner()->isVisible());
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 1 (1 de côté)"));
    QVERIFY(w.actions.events.last().startsWith(
            QStringLiteral("Alarme « Température basse » mise de côté jusqu'à ")));
    // Still evaluated and journaled: it clears and rises again unseen.
    w.reading(5, 20);
    w.reading(10, 10);
    QVERIFY(w.actions.events.last().startsWith(
            QStringLiteral("Alarme « Température basse » active, non acquittée")));
    QVERIFY(!w.view->banner()->isVisible());
    QCOMPARE(rang.size(), 1);
    // An hour later, on the steady clock, it is back.
    w.reading(3605, 10);
    QVERIFY(w.view->banner()->isVisible());
    QCOMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 1"));
}

void TestAlarmView::dialogShelves()
{
    AlarmConfig config = highAt450(true);
    config[Kind::Low] = {true, 15, 2, 0, 60, false};
    Window w(config);
    w.reading(0, 10);
    QTest::mouseClick(w.view->settingsButton(), Qt::LeftButton);
    AlarmsDialog *dialog = w.view->dialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Never the one that cuts the heating, nor one that is off.
    QVERIFY(!dialog->row(Kind::High).shelve->isEnabled());
    QVERIFY(!dialog->row(Kind::Rate).shelve->isEnabled());
    QPushButton *shelve = dialog->row(Kind::Low).shelve;
    QCOMPARE(shelve->text(), QStringLiteral("Mettre de côté 1 h"));
    QVERIFY(shelve->isEnabled());
    QTest::mouseClick(shelve, Qt::LeftButton);
    QTRY_VERIFY(w.part.evaluator().status(Kind::Low).shelvedUntil.isValid());
    QTRY_COMPARE(w.view->countLabel()->text(), QStringLiteral("Alarmes : 1 (1 de côté)"));
    dialog->reject();
}

void TestAlarmView::chartShowsLimitsAndPeriods()
{
    AlarmConfig config = highAt450();
    config[Kind::Low] = {true, 15, 2, 0, 60, false};
    config[Kind::Low].priority = Priority::Low;
    config[Kind::High].priority = Priority::High;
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
    // Each period in its alarm's priority's colour.
    QCOMPARE(overlay->periodColors()[0], AlarmOverlay::periodShade(config[Kind::High].priority));
    w.reading(40, 10);
    w.reading(50, 10);
    w.reading(60, 10);
    QCOMPARE(overlay->periodCount(), 3); // the high one closed, the low one opened
    QCOMPARE(overlay->periodColors().last(), AlarmOverlay::periodShade(Priority::Low));
    QVERIFY(AlarmOverlay::periodShade(Priority::High) != AlarmOverlay::periodShade(Priority::Low));
    QVERIFY(AlarmOverlay::periodShade(Priority::Medium)
            != AlarmOverlay::periodShade(Priority::Low));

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
    QCOMPARE(read.config[Kind::High], (AlarmSettings{true, 480, 2, 30, 60, true, Priority::High}));
    QCOMPARE(read.config[Kind::NoReading], defaultsOf(Kind::NoReading));
    QVERIFY(!read.config[Kind::Low].enabled);

    // The part takes the new settings by a queued call.
    QTRY_COMPARE(w.part.evaluator().config()[Kind::High].threshold, 480.0);
    QCOMPARE(w.view->overlay()->thresholdLines(), QList<double>{480});
}

// Each alarm's priority, from the file to its field and back by a choice in
// the list; the other alarms keep theirs.
void TestAlarmView::dialogEditsThePriority_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<Priority>("saved");

    QTest::newRow("haute to basse") << QByteArray("[haute]\nseuil = 450\n") << Kind::High << "Haute"
                                    << "Basse" << Priority::Low;
    QTest::newRow("basse to moyenne")
            << QByteArray("[ecart]\npriorite = basse\n") << Kind::Deviation << "Basse"
            << "Moyenne" << Priority::Medium;
    QTest::newRow("moyenne to haute")
            << QByteArray("[vitesse]\npriorite = moyenne\n") << Kind::Rate << "Moyenne"
            << "Haute" << Priority::High;
    QTest::newRow("an alarm off keeps it")
            << QByteArray("[basse]\nactif = non\npriorite = haute\n") << Kind::Low << "Haute"
            << "Moyenne" << Priority::Medium;
    QTest::newRow("unchanged") << QByteArray("[sans_mesure]\npriorite = moyenne\n")
                               << Kind::NoReading << "Moyenne"
                               << "Moyenne" << Priority::Medium;
}

void TestAlarmView::dialogEditsThePriority()
{
    QFETCH(QByteArray, file);
    QFETCH(Kind, kind);
    QFETCH(QString, shown);
    QFETCH(QString, chosen);
    QFETCH(Priority, saved);

    writeBytes(settingsPath, file);
    const ReadResult fromFile = load();
    QVERIFY2(fromFile.errors.isEmpty(), qPrintable(fromFile.errors.join('\n')));
    const AlarmConfig before = fromFile.config;
    Window w(before);
    QTest::mouseClick(w.view->settingsButton(), Qt::LeftButton);
    AlarmsDialog *dialog = w.view->dialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QComboBox *field = dialog->row(kind).priority;
    QVERIFY(field);
    QCOMPARE(field->currentText(), shown);
    QCOMPARE(field->isEnabled(), before[kind].enabled);
    QCOMPARE(field->count(), 3);
    const int index = field->findText(chosen);
    QVERIFY(index >= 0);
    field->setCurrentIndex(index);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save),
                      Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    const ReadResult read = load();
    QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
    QCOMPARE(read.config[kind].priority, saved);
    QVERIFY(readBytes(settingsPath).contains("priorite = " + priorityKey(saved).toUtf8()));
    // The others keep theirs: the file's, or for one not in it its default.
    for (Kind other : configuredKinds) {
        const bool inFile = before[other].enabled || before[other] != AlarmSettings{};
        if (other != kind)
            QCOMPARE(read.config[other].priority,
                     inFile ? before[other].priority : defaultsOf(other).priority);
    }
}

// The temperature thresholds take the instrument's setpoints: the file's
// value at each edge and just outside, then 850 °C typed in the field.
void TestAlarmView::dialogThresholdsWithinSetpointLimits_data()
{
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QByteArray>("inFile");
    QTest::addColumn<QString>("refusal");

    for (double maximum : {500.0, 1200.0, 3000.0}) {
        const QByteArray top = QByteArray::number(std::max(2000.0, maximum));
        const QString range = QStringLiteral("n'est pas entre -200 et %1 °C").arg(top);
        QTest::addRow("0-%g, -200", maximum) << maximum << QByteArray("-200") << QString();
        QTest::addRow("0-%g, -200.1", maximum)
                << maximum << QByteArray("-200.1") << "-200.1 " + range;
        QTest::addRow("0-%g, top", maximum) << maximum << top << QString();
        QTest::addRow("0-%g, just above", maximum)
                << maximum << top + ".1" << QString::fromLatin1(top + ".1 ") + range;
    }
}

void TestAlarmView::dialogThresholdsWithinSetpointLimits()
{
    QFETCH(double, maximum);
    QFETCH(QByteArray, inFile);
    QFETCH(QString, refusal);
    writeBytes(settingsPath, "[basse]\nseuil = " + inFile + "\n");
    Window w(highAt450());
    AlarmsDialog *dialog = w.view->dialog();
    dialog->setSetpointLimits({0.0, maximum});
    for (Kind kind : {Kind::High, Kind::Low}) {
        QCOMPARE(dialog->row(kind).threshold->minimum(), -200.0);
        QCOMPARE(dialog->row(kind).threshold->maximum(), std::max(2000.0, maximum));
    }
    QCOMPARE(dialog->row(Kind::Deviation).threshold->maximum(), 1000.0);
    if (!refusal.isEmpty()) {
        QVERIFY2(dialog->messageLabel()->text().contains(refusal),
                 qPrintable(dialog->messageLabel()->text()));
    } else {
        QVERIFY2(dialog->messageLabel()->text().isEmpty(),
                 qPrintable(dialog->messageLabel()->text()));
        QCOMPARE(dialog->row(Kind::Low).threshold->value(), inFile.toDouble());
    }

    QTest::mouseClick(w.view->settingsButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const AlarmsDialog::Row &high = dialog->row(Kind::High);
    QTest::mouseClick(high.enabled, Qt::LeftButton, {}, QPoint(5, high.enabled->height() / 2));
    high.threshold->setFocus();
    high.threshold->selectAll();
    QTest::keyClicks(high.threshold, QStringLiteral("850"));
    // 850 °C whatever the top setpoint: an alarm may guard above it.
    QCOMPARE(high.threshold->value(), 850.0);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save),
                      Qt::LeftButton);
    QVERIFY2(!dialog->isVisible(), qPrintable(dialog->messageLabel()->text()));
    QCOMPARE(load(settingsPath, {0.0, maximum}).config[Kind::High].threshold,
             high.threshold->value());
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
