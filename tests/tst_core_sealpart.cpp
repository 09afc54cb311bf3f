// The seal's part of the session: each line the engine reports written is
// sealed in order, and the latest seals are published retained at the first
// reading, then every ten minutes of the acquisition, not in between.
#include "acquisition/journal.h"
#include "record/seal.h"
#include "record/sealpart.h"
#include "support/scratchfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

struct Actions : SessionActions
{
    QList<QPair<QString, QByteArray>> published;
    QStringList events;
    RequestResult writeMode(OperatingMode) override { return {}; }
    RequestResult writeSetpoint(double) override { return {}; }
    RequestResult writeOutput(double) override { return {}; }
    void event(const QString &kind, const QString &text) override { events << kind + ": " + text; }
    void publish(const QString &subtopic, const QByteArray &payload, bool retain) override
    {
        QVERIFY(retain);
        published.append({subtopic, payload});
    }
};

} // namespace

class TestSealPart : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir.enter(); }
    void cleanup() { m_dir.leave(); }
    void publishedEveryTenMinutes_data();
    void publishedEveryTenMinutes();

private:
    TemporaryCurrentDir m_dir;
};

void TestSealPart::publishedEveryTenMinutes_data()
{
    QTest::addColumn<QList<qint64>>("elapsed"); // of each cycle
    QTest::addColumn<QList<qint64>>("publishedAt");

    QTest::newRow("5 s cycles over 21 min")
            << QList<qint64>{0, 5, 595, 600, 605, 1195, 1200, 1260} << QList<qint64>{0, 600, 1200};
    // A late cycle counts from when it was published, not from the plan.
    QTest::newRow("cycles late") << QList<qint64>{0, 590, 610, 1205, 1215}
                                 << QList<qint64>{0, 610, 1215};
    QTest::newRow("one cycle only") << QList<qint64>{0} << QList<qint64>{0};
}

void TestSealPart::publishedEveryTenMinutes()
{
    QFETCH(QList<qint64>, elapsed);
    QFETCH(QList<qint64>, publishedAt);

    Actions actions;
    SealPart part;
    const QString log = QStringLiteral("data/log.txt");
    const QDateTime t0(QDate(2026, 12, 31), QTime(9, 0));
    part.acquisitionStarted(t0, log, actions);
    QList<qint64> at;
    qint32 cycle = 0;
    for (const qint64 e : elapsed) {
        const QString line = QStringLiteral("31/12/2026 09:00:00\t%1\t25.3").arg(e);
        writeBytes(log, readBytes(log) + locallyEncoded(line + '\n'));
        part.linesWritten(log, {line});
        const qsizetype before = actions.published.size();
        part.afterReading({t0.addSecs(e), e, cycle++, LinkStatus::Connected}, Reading{}, actions);
        if (actions.published.size() > before)
            at << e;
    }
    QCOMPARE(at, publishedAt);
    // The message names the log, its lines and the seal the verification finds.
    const auto &[subtopic, payload] = actions.published.last();
    QCOMPARE(subtopic, QStringLiteral("seal"));
    const QJsonObject json = QJsonDocument::fromJson(payload).object();
    const QJsonObject logSeal = json.value("log").toObject();
    QCOMPARE(logSeal.value("fichier").toString(), QStringLiteral("log.txt"));
    const seal::Verdict v = seal::verify(log);
    QVERIFY2(v.status == seal::Verdict::Status::Intact, qPrintable(v.text));
    // As many lines as the log had when it was published.
    QCOMPARE(logSeal.value("lignes").toInteger(), elapsed.indexOf(publishedAt.last()) + 1);
    QVERIFY(actions.events.isEmpty());
}

QTEST_APPLESS_MAIN(TestSealPart)
#include "tst_core_sealpart.moc"
