// Replays every saved fuzz input, seeds and past crashes alike, through the
// same entry points the fuzzers drive.
#include "fuzz/fuzztargets.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Turns each file of two input folders into a table row, then reads it whole and hands its bytes
// to the matching fuzz function. Nothing is compared afterwards: a row passes when the call
// returns.
class TestFuzzInputs : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TestFuzzInputs::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    for (const QString &target : {QStringLiteral("reply"), QStringLiteral("settings")}) {
        const QDir dir(QStringLiteral(KOLVANE_FUZZ_INPUTS) + QLatin1Char('/') + target);
        // Without this check a missing folder would simply add no rows.
        QVERIFY(dir.exists());
        for (const QFileInfo &file : dir.entryInfoList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(target + QLatin1Char('/') + file.fileName()))
                    << target << file.filePath();
    }
}

void TestFuzzInputs::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    const auto *data = reinterpret_cast<const uint8_t *>(input.constData());
    // Any target other than "reply" goes to fuzzSettings(), so a third folder in the list above
    // needs its own branch here.
    if (target == QLatin1String("reply"))
        fuzzReply(data, size_t(input.size()));
    else
        fuzzSettings(data, size_t(input.size()));
}

QTEST_GUILESS_MAIN(TestFuzzInputs)
#include "tst_core_fuzzinputs.moc"
