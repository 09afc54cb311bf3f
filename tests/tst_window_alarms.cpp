// The alarms in the real window, its session against the simulator, by
// real clicks: the banner rises above the tabs, "Acquitter" reaches the
// session's thread and back, and an alarm that came and went stays shown
// until acknowledged.
#include "alarms/alarmpart.h"
#include "alarmview/alarmbanner.h"
#include "alarmview/alarmview.h"
#include "app/kolvane.h"
#include "program/programpart.h"
#include "sim/controllermodel.h"
#include "sim/ptyserver.h"
#include "programtab/programtab.h"
#include "support/bannerscene.h"
#include "support/questionbox.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"

#include <QDockWidget>
#include <QFrame>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

ControllerModel furnaceAt(double ambient)
{
    ControllerModel::Tuning tuning;
    tuning.ambient = ambient;
    return ControllerModel(tuning);
}

} // namespace

class TestWindowAlarms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bannerAcknowledgedThroughTheSession();
    void safeReactionSuspendsTheProgram();
    void formStaysWholeUnderTheBanner_data();
    void formStaysWholeUnderTheBanner();

private:
    void runCycle();
    bool cycleUntil(const std::function<bool()> &done);
    QString bannerText() const { return m_window->alarmView->banner()->text(); }
    bool bannerShown() const { return m_window->alarmView->banner()->isVisible(); }
    void clickAcknowledge();

    TemporaryCurrentDir m_scratch;
    std::unique_ptr<PtyServer> m_server;
    std::unique_ptr<KOLVANE> m_window;
};

void TestWindowAlarms::init()
{
    m_scratch.enter();
    ServerOptions options;
    options.speedUp = 0.0; // the furnace stays where the test puts it
    m_server = std::make_unique<PtyServer>(options);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    // At 20 °C from the first reading, over a limit of 10 °C.
    writeBytes(alarms::settingsPath,
               "[haute]\nseuil = 10\nhysteresis = 2\ndelai = 0\nsecurite = oui\n");
    m_window = std::make_unique<KOLVANE>();
    m_window->rs232Dialog.ui.lineEdit->setText(m_server->slavePath());
    m_window->parametresDialog.ui.lineEdit->setText(QStringLiteral("3600"));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWindowAlarms::cleanup()
{
    m_window.reset();
    m_server.reset();
    m_scratch.leave();
}

void TestWindowAlarms::runCycle()
{
    QVERIFY(runAndWaitForCycle(m_window->session, [this] { m_window->runMeasurementCycle(); }));
}

bool TestWindowAlarms::cycleUntil(const std::function<bool()> &done)
{
    for (int cycle = 0; cycle < 20 && !done(); ++cycle) {
        runCycle();
        // The part's signals come to this thread queued.
        QTest::qWait(50);
    }
    return done();
}

void TestWindowAlarms::clickAcknowledge()
{
    QPushButton *button = m_window->alarmView->banner()->acknowledgeButton();
    QVERIFY(button->isVisible() && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestWindowAlarms::bannerAcknowledgedThroughTheSession()
{
    KOLVANE &w = *m_window;
    QVERIFY(!bannerShown());
    QTest::mouseClick(w.ui.pushButton_1_3, Qt::LeftButton);
    QVERIFY(waitForStart(w.session));
    QCOMPARE(w.session.state(), AcquisitionSession::State::Running);

    // The start's reading rings it, and the safe reaction cuts the heating.
    QTRY_VERIFY(bannerShown());
    // The cut's line first, then the alarm's.
    QTRY_VERIFY(bannerText().startsWith(
            QStringLiteral("Chauffage coupé par l'alarme « Température haute » à ")));
    QVERIFY2(bannerText().contains(QStringLiteral("\nTempérature haute : 20 °C, seuil 10 °C, "
                                                  "depuis ")),
             qPrintable(bannerText()));
    QVERIFY(bannerText().contains(QStringLiteral("(active, non acquittée)")));
    QCOMPARE(w.alarmView->countLabel()->text(), QStringLiteral("Alarmes : 1"));
    QCOMPARE(m_server->model().mode(), ControllerModel::Mode::Manual);
    QVERIFY(w.ui.textEdit_2_1->toPlainText().contains(
            QStringLiteral("==> Alarme « Température haute » active, non acquittée")));
    // Above the tabs, across the window.
    const QRect banner(w.alarmView->banner()->mapTo(&w, QPoint(0, 0)),
                       w.alarmView->banner()->size());
    QVERIFY(banner.bottom() < w.ui.tabWidget->mapTo(&w, QPoint(0, 0)).y());
    QVERIFY(banner.width() >= w.ui.tabWidget->width());

    clickAcknowledge();
    QTRY_VERIFY(bannerText().contains(QStringLiteral("(active, acquittée)")));
    QVERIFY(!w.alarmView->banner()->acknowledgeButton()->isEnabled());

    // Cooled: an acknowledged alarm that clears goes away; the cut stays
    // until the operator re-arms.
    m_server->withModel([](ControllerModel &model) { model = furnaceAt(5); });
    QVERIFY(cycleUntil(
            [&] { return !bannerText().contains(QStringLiteral("Température haute :")); }));
    QVERIFY(bannerShown());
    QTest::mouseClick(w.alarmView->banner()->rearmButton(), Qt::LeftButton);
    QTRY_VERIFY(!bannerShown());
    QCOMPARE(w.alarmView->countLabel()->text(), QStringLiteral("Alarmes : 0"));

    // Warm again and cooled again while nobody looked: it stays, returned.
    m_server->withModel([](ControllerModel &model) { model = furnaceAt(20); });
    QVERIFY(cycleUntil([&] { return bannerShown(); }));
    m_server->withModel([](ControllerModel &model) { model = furnaceAt(5); });
    QVERIFY(cycleUntil([&] { return bannerText().contains(QStringLiteral("retombée, non")); }));
    for (int cycle = 0; cycle < 3; ++cycle)
        runCycle();
    QTest::qWait(50);
    QVERIFY(bannerShown());
    QCOMPARE(w.alarmView->banner()->palette().color(QPalette::Window),
             AlarmBanner::unacknowledgedColor());
    QCOMPARE(w.alarmView->countLabel()->text(), QStringLiteral("Alarmes : 1"));

    clickAcknowledge();
    // The second activation cut the heating again: that cut stays, alone.
    QTRY_VERIFY(bannerText().startsWith(QStringLiteral("Chauffage coupé par l'alarme"))
                && !bannerText().contains(QLatin1Char('\n')));
    QCOMPARE(w.alarmView->countLabel()->text(), QStringLiteral("Alarmes : 0"));
    QTest::mouseClick(w.alarmView->banner()->rearmButton(), Qt::LeftButton);
    QTRY_VERIFY(!bannerShown());
}

void TestWindowAlarms::safeReactionSuspendsTheProgram()
{
    KOLVANE &w = *m_window;
    // Cool enough not to ring at the start.
    m_server->withModel([](ControllerModel &model) { model = furnaceAt(5); });
    QObject listener; // its connection goes with this function
    program::RunStatus run;
    w.programPart.listen(&ProgramPart::statusChanged, &listener,
                         [&](const program::RunStatus &status) { run = status; });
    QTest::mouseClick(w.ui.pushButton_1_3, Qt::LeftButton);
    QVERIFY(waitForStart(w.session));

    program::Program climb;
    climb.name = QStringLiteral("montée");
    program::Segment step;
    step.kind = program::SegmentKind::Step;
    step.target = 300;
    program::Segment dwell;
    dwell.kind = program::SegmentKind::Dwell;
    dwell.durationSeconds = 3600;
    program::Segment end;
    end.kind = program::SegmentKind::End;
    climb.segments = {step, dwell, end};
    w.programPart.command([climb](ProgramPart &part) {
        part.startProgram(climb, QStringLiteral("montee.json"));
    });
    QVERIFY(cycleUntil([&] { return run.state == QStringLiteral("en cours"); }));
    QTRY_COMPARE(m_server->model().targetSetpoint(), 300.0);

    // The furnace runs away: the heating is cut and the program stops
    // writing, suspended, not ended.
    m_server->withModel([](ControllerModel &model) { model = furnaceAt(20); });
    QVERIFY(cycleUntil([&] { return run.state == QStringLiteral("suspendu"); }));
    QCOMPARE(m_server->model().mode(), ControllerModel::Mode::Manual);
    const quint64 writes = m_server->model().writeCount();
    for (int cycle = 0; cycle < 3; ++cycle)
        runCycle();
    QCOMPARE(m_server->model().writeCount(), writes);
    QVERIFY(w.ui.textEdit_2_1->toPlainText().contains(
            QStringLiteral("==> Programme « montée » suspendu")));

    // "Reprendre" while the cut stands asks first, naming it.
    QPushButton *resume = w.programTab->findChild<QPushButton *>(QStringLiteral("resumeButton"));
    QVERIFY(resume);
    QTRY_VERIFY(resume->isEnabled());
    {
        QuestionAnswerer answer(QStringLiteral("Annuler"));
        QTest::mouseClick(resume, Qt::LeftButton);
        QTRY_COMPARE(answer.title(), QStringLiteral("Chauffage coupé"));
        QCOMPARE(answer.buttons(),
                 (QStringList{QStringLiteral("Reprendre quand même"), QStringLiteral("Annuler")}));
    }
    for (int cycle = 0; cycle < 2; ++cycle)
        runCycle();
    QCOMPARE(run.state, QStringLiteral("suspendu"));
    QVERIFY(w.ui.textEdit_2_1->toPlainText().contains(
            QStringLiteral("==> Programme non lancé : Chauffage coupé par l'alarme « Température "
                           "haute »")));
    // Re-armed: it resumes without a question.
    QTest::mouseClick(w.alarmView->banner()->rearmButton(), Qt::LeftButton);
    QTRY_VERIFY(w.alarmView->safetyCut().isEmpty());
    QTest::mouseClick(resume, Qt::LeftButton);
    QVERIFY(cycleUntil([&] { return run.state == QStringLiteral("en cours"); }));
}

void TestWindowAlarms::formStaysWholeUnderTheBanner_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("alarms"); // lines in the banner, the first of them the cut's
    QTest::addColumn<bool>("cut");

    QTest::newRow("design size, one alarm") << QSize(849, 792) << 1 << false;
    QTest::newRow("design size, two alarms") << QSize(849, 792) << 2 << false;
    QTest::newRow("design size, two alarms and the cut") << QSize(849, 792) << 2 << true;
    QTest::newRow("larger, two alarms and the cut") << QSize(1280, 1000) << 2 << true;
}

// The banner's lines are taken from the form's spare room: the main tab's
// panels stay whole and in view, with no scroll bar, at the design size.
void TestWindowAlarms::formStaysWholeUnderTheBanner()
{
    QFETCH(QSize, size);
    QFETCH(int, alarms);
    QFETCH(bool, cut);

    KOLVANE &w = *m_window;
    w.resize(size);
    QCoreApplication::processEvents();
    QList<QWidget *> panels;
    for (QWidget *child : w.ui.tab->findChildren<QWidget *>())
        if (qobject_cast<QFrame *>(child) || qobject_cast<QPushButton *>(child)
            || qobject_cast<QLineEdit *>(child))
            panels << child;
    QVERIFY(panels.size() > 20);
    QList<QSize> sizes;
    for (QWidget *panel : panels)
        sizes << panel->size();
    const QDateTime since(QDate(2026, 12, 31), QTime(2, 13, 5));
    AlarmBanner *banner = w.alarmView->banner();
    alarms::AlarmConfig config;
    config[alarms::Kind::High] = alarms::defaultsOf(alarms::Kind::High);
    config[alarms::Kind::NoReading] = alarms::defaultsOf(alarms::Kind::NoReading);
    banner->setConfig(config);
    banner->updateAlarm(bannerscene::overheating(since));
    if (alarms > 1)
        banner->updateAlarm(bannerscene::silence(since));
    if (cut)
        banner->showSafetyCut(AlarmPart::safetyCutText(alarms::Kind::High, since.addSecs(10)));
    // Twice: the wrapped lines' heights settle after the first layout.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(banner->isVisible());
    QCOMPARE(w.size(), size);

    // What asks for a click stays in view, even when the lines scroll.
    const QRect lines(banner->linesArea()->viewport()->mapTo(&w, QPoint(0, 0)),
                      banner->linesArea()->viewport()->size());
    QList<QWidget *> needed = {banner->alarmLabel(alarms::Kind::High)};
    if (cut)
        needed = {banner->cutLabel(), banner->rearmButton()};
    for (QWidget *widget : needed) {
        QVERIFY(widget && widget->isVisible());
        QVERIFY2(lines.contains(QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size())),
                 qPrintable(widget->objectName()));
    }
    const QRect acknowledge(banner->acknowledgeButton()->mapTo(&w, QPoint(0, 0)),
                            banner->acknowledgeButton()->size());
    QVERIFY(w.rect().contains(acknowledge));

    auto scroll = w.findChild<QScrollArea *>(QStringLiteral("formScroll"));
    QVERIFY(scroll);
    QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), "a horizontal scroll bar");
    QVERIFY2(!scroll->verticalScrollBar()->isVisible(), "a vertical scroll bar");
    const QRect view(scroll->viewport()->mapTo(&w, QPoint(0, 0)), scroll->viewport()->size());
    const QRect statusBar(w.statusBar()->mapTo(&w, QPoint(0, 0)), w.statusBar()->size());
    QVERIFY(w.rect().contains(statusBar));
    for (qsizetype index = 0; index < panels.size(); ++index) {
        QWidget *panel = panels[index];
        // As wide as without the banner; the page's frames no lower than the
        // form gives them.
        QCOMPARE(panel->width(), sizes[index].width());
        if (panel->parentWidget() == w.ui.tab)
            QVERIFY2(panel->height() >= panel->minimumHeight(), qPrintable(panel->objectName()));
        const QRect where(panel->mapTo(&w, QPoint(0, 0)), panel->size());
        QVERIFY2(view.contains(where),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4×%5 outside %6,%7 %8×%9")
                                    .arg(panel->objectName())
                                    .arg(where.x())
                                    .arg(where.y())
                                    .arg(where.width())
                                    .arg(where.height())
                                    .arg(view.x())
                                    .arg(view.y())
                                    .arg(view.width())
                                    .arg(view.height())));
    }
}

QTEST_MAIN(TestWindowAlarms)
#include "tst_window_alarms.moc"
