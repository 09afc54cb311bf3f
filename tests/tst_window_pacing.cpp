// The window's timer thread against the simulated controller: the ticks
// one delay apart in real seconds, the delay typed taking effect at the
// next sleep, a failed start ending them, and a new start restarting the
// wait. Each function runs as a CTest test of its own (tests/CMakeLists.txt
// reads them from the slots below), so that their real seconds pass side by
// side.
#include "support/windowonpeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <optional>

class TestWindowPacing : public WindowOnPeerTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void threadPacesTheCycles();
    void failedStartStopsTheTicks();
    void startRestartsThePacing();
};

void TestWindowPacing::init()
{
    m_scratch.enter();
    setUpWindow();
}

void TestWindowPacing::cleanup()
{
    tearDownWindow();
}

// One run through the timer thread with the shortest delay: the first tick
// one delay after the start, a delay typed during a sleep applying from the
// next one.
void TestWindowPacing::threadPacesTheCycles()
{
    KOLVANE &w = *m_window;
    QElapsedTimer clock;
    startOnPeer();
    clock.start();

    QTest::qWait(1000);
    w.parametresDialog.ui.lineEdit->setText(QStringLiteral("7")); // not saved
    QTest::qWait(3000);
    QCOMPARE(w.session.cycleCount(), 0); // not at once
    QTRY_COMPARE_WITH_TIMEOUT(w.session.cycleCount(), 1, 3000);
    const qint64 first = clock.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(w.session.cycleCount(), 2, 9000);
    const qint64 second = clock.elapsed();
    // One delay after the start: the wait is restarted, no idle check is added.
    QVERIFY2(first >= 4900 && first < 5400, qPrintable(QString::number(first)));
    QVERIFY2(second - first >= 6900 && second - first < 8500,
             qPrintable(QString::number(second - first)));

    QFile file(w.session.logFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList log = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(log.size(), 14);
    const auto elapsedOf
            = [&log](int i) { return log[i].section(QLatin1Char('\t'), 1, 1).toInt(); };
    QCOMPARE(elapsedOf(10), 0);
    QVERIFY(qAbs(elapsedOf(11) - 5) <= 1);
    QVERIFY(qAbs(elapsedOf(12) - 12) <= 1);
}

// A failed start stops the ticks; the sleep already under way may still
// deliver one, and no other comes.
void TestWindowPacing::failedStartStopsTheTicks()
{
    KOLVANE &w = *m_window;
    startOnPeer();
    QTRY_COMPARE_WITH_TIMEOUT(w.session.cycleCount(), 1, 7000);

    w.rs232Dialog.ui.lineEdit->setText(QString());
    pressStart(w);
    // What is left of the sleep under way, one whole delay more, and a margin.
    QTest::qWait(11000);
    QVERIFY2(w.session.cycleCount() <= 2,
             qPrintable(QStringLiteral("%1 cycles").arg(w.session.cycleCount())));
}

// A delay of an hour typed by mistake, corrected, and a new start: the
// hour's sleep does not run on.
void TestWindowPacing::startRestartsThePacing()
{
    KOLVANE &w = *m_window;
    startOnPeer();
    // Typed once the thread has begun its first sleep, so it applies next.
    QTest::qWait(500);
    w.parametresDialog.ui.lineEdit->setText(QStringLiteral("3600"));
    QTRY_COMPARE_WITH_TIMEOUT(w.session.cycleCount(), 1, 7000);
    // Now asleep for an hour.
    w.parametresDialog.ui.lineEdit->setText(QStringLiteral("5"));
    QElapsedTimer clock;
    pressStart(w);
    clock.start();
    QCOMPARE(w.session.cycleCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(w.session.cycleCount(), 1, 7000);
    QVERIFY2(clock.elapsed() >= 4900 && clock.elapsed() < 5400,
             qPrintable(QString::number(clock.elapsed())));
}

QTEST_MAIN(TestWindowPacing)
#include "tst_window_pacing.moc"
