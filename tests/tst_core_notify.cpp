// Word of the alarms outside the program: the settings file, the command
// (a real executable that records what it was given), mails to a real
// local SMTP server, and the program's conditions raised through a real
// session on the simulator.
#include "alarms/alarmpart.h"
#include "notify/commandrunner.h"
#include "notify/mailsender.h"
#include "notify/notifypart.h"
#include "notify/notifysettings.h"
#include "session/acquisitionsession.h"
#include "sim/ptyserver.h"
#include "support/partcycle.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace alarms;
using namespace partcycle;

Q_DECLARE_METATYPE(notify::NotifySettings)

namespace {

// The records the command left in `folder`, oldest first.
QList<QStringList> records(const QString &folder)
{
    QList<QStringList> out;
    QDir dir(folder);
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Time);
    std::reverse(files.begin(), files.end());
    for (const QFileInfo &file : files)
        out << QString::fromUtf8(readBytes(file.filePath())).split(QLatin1Char('\n'));
    return out;
}

QString field(const QStringList &record, const QString &name)
{
    for (const QString &line : record)
        if (line.startsWith(name + QLatin1Char('=')))
            return line.mid(name.size() + 1);
    return {};
}

// The real SMTP server, on a free port, for one test.
struct SmtpServer
{
    QProcess process;
    QString folder;
    int port = 0;

    explicit SmtpServer(const QString &where) : folder(where)
    {
        QDir().mkpath(folder);
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KOLVANE_SMTP_SERVER), folder});
        if (process.waitForStarted(10000) && process.waitForReadyRead(20000))
            port = process.readLine().trimmed().toInt();
    }
    ~SmtpServer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QStringList mails() const
    {
        QStringList names = QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files);
        std::sort(names.begin(), names.end(),
                  [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        return names;
    }
    QByteArray mail(const QString &name) const { return readBytes(folder + '/' + name); }
    double arrival(const QString &name) const
    {
        return readBytes(folder + '/' + name.section('.', 0, 0) + ".time").trimmed().toDouble();
    }
};

// A part of the test's own that reports the program's conditions through
// the session, as the program's part does.
class ConditionReporter : public SessionPart
{
public:
    struct Step
    {
        qint32 cycle;
        QString kind;
        bool active;
        double value;
    };
    QList<Step> steps;

    void afterReading(const CycleContext &context, const Reading &,
                      SessionActions &actions) override
    {
        for (const Step &step : std::as_const(steps))
            if (step.cycle == context.cycle)
                actions.condition(step.kind, step.active, step.value,
                                  QStringLiteral("programme « essai »"));
    }
};

} // namespace

class TestNotify : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_dir.enter(); }
    void cleanup() { m_dir.leave(); }

    void parseFile_data();
    void parseFile();
    void passwordFileIsReadLikeMqtts_data();
    void passwordFileIsReadLikeMqtts();
    void commandGetsEachEventWithoutAShell();
    void atMostFourAtOnceAndEndedAtTheLimit();
    void aMissingExecutableIsJournaled();
    void mailsReachARealServer();
    void anUnreachableServerIsTriedAgainAndNothingWaits();
    void conditionsThroughTheSession();

private:
    TemporaryCurrentDir m_dir;
};

void TestNotify::parseFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("command");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<QStringList>("errors"); // fragments, one per error

    const QByteArray good = "[four]\nnom = Four 3\n"
                            "[commande]\nexecutable = /usr/bin/true\narguments = -a \"b c\"\n"
                            "[courriel]\nserveur = smtp://127.0.0.1\nport = 2525\n"
                            "de = kolvane@labo.fr\na = a@labo.fr, b@labo.fr\n";
    QTest::newRow("both") << good << true << true << QStringList{};
    QTest::newRow("missing file content: nothing")
            << QByteArray("; rien\n") << false << false << QStringList{};
    QTest::newRow("actif = non") << QByteArray("[commande]\nactif = non\nexecutable = /bin/x\n")
                                 << false << false << QStringList{};
    QTest::newRow("a relative executable")
            << QByteArray("[commande]\nexecutable = alerte.sh\n"
                          + good.mid(good.indexOf("[courriel]")))
            << false << true
            << QStringList{
                       QStringLiteral("ligne 2, [commande] executable : « alerte.sh » n'est pas "
                                      "un chemin absolu ; la commande reste désactivée")};
    QTest::newRow("no executable") << QByteArray("[commande]\narguments = x\n") << false << false
                                   << QStringList{QStringLiteral("[commande] executable : clé "
                                                                 "obligatoire manquante")};
    QTest::newRow("another scheme")
            << QByteArray("[courriel]\nserveur = http://mail\nde = a@b.fr\na = c@d.fr\n") << false
            << false
            << QStringList{QStringLiteral("[courriel] serveur : « http://mail » n'est pas une "
                                          "adresse smtp://")};
    QTest::newRow("a password in the URL")
            << QByteArray("[courriel]\nserveur = smtp://u:secret@mail\nde = a@b.fr\na = c@d.fr\n")
            << false << false
            << QStringList{QStringLiteral("[courriel] serveur : pas d'utilisateur ni de mot de "
                                          "passe dans l'adresse")};
    QTest::newRow("a header in an address")
            << QByteArray("[courriel]\nserveur = smtp://mail\nde = a@b.fr\n"
                          "a = c@d.fr, e@f\rBcc: x@y.fr\r\n")
            << false << false << QStringList{QStringLiteral("ligne 4, [courriel] a : « e@f\r")};
    QTest::newRow("bad port, the command still on")
            << QByteArray("[commande]\nexecutable = /usr/bin/true\n[courriel]\n"
                          "serveur = smtp://mail\nport = 99999\nde = a@b.fr\na = c@d.fr\n")
            << true << false
            << QStringList{QStringLiteral("[courriel] port : « 99999 » n'est pas un port")};
    QTest::newRow("no recipient") << QByteArray("[courriel]\nserveur = smtp://mail\nde = a@b.fr\n")
                                  << false << false
                                  << QStringList{QStringLiteral(
                                             "[courriel] a : clé obligatoire manquante")};
    QTest::newRow("a key twice")
            << QByteArray("[commande]\nexecutable = /usr/bin/true\nexecutable = /bin/sh\n") << false
            << false
            << QStringList{QStringLiteral("ligne 3, [commande] executable : clé donnée deux fois")};
    QTest::newRow("an unknown key")
            << QByteArray("[courriel]\nserveur = smtp://mail\nde = a@b.fr\na = c@d.fr\n"
                          "mot_de_passe = x\n")
            << false << false
            << QStringList{QStringLiteral("[courriel] mot_de_passe : clé inconnue")};
    QTest::newRow("starttls neither")
            << QByteArray("[courriel]\nserveur = smtp://mail\nde = a@b.fr\na = c@d.fr\n"
                          "starttls = peut-être\n")
            << false << false
            << QStringList{QStringLiteral("[courriel] starttls : « peut-être » n'est ni")};
    QTest::newRow("an unknown section")
            << QByteArray("[sms]\nnumero = 06\n[commande]\nexecutable = /usr/bin/true\n") << true
            << false << QStringList{QStringLiteral("ligne 1 : section « [sms] » inconnue")};
}

void TestNotify::parseFile()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, command);
    QFETCH(bool, mail);
    QFETCH(QStringList, errors);
    const notify::ReadResult read = notify::parse(text, QStringLiteral("notifications.ini"));
    QCOMPARE(read.settings.command.enabled, command);
    QCOMPARE(read.settings.mail.enabled, mail);
    QCOMPARE(read.errors.size(), errors.size());
    for (qsizetype i = 0; i < errors.size(); ++i) {
        QVERIFY2(read.errors[i].startsWith(QStringLiteral("notifications.ini")),
                 qPrintable(read.errors[i]));
        QVERIFY2(read.errors[i].contains(errors[i]), qPrintable(read.errors[i]));
    }
    if (command && mail) {
        QCOMPARE(read.settings.furnace, QStringLiteral("Four 3"));
        QCOMPARE(read.settings.command.arguments, (QStringList{"-a", "b c"}));
        QCOMPARE(read.settings.mail.to, (QStringList{"a@labo.fr", "b@labo.fr"}));
        QCOMPARE(read.settings.mail.port, 2525);
    }
}

void TestNotify::passwordFileIsReadLikeMqtts_data()
{
    // private, shared, fifo, folder, missing, empty, large, blankfirst
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("private") << "private" << QString();
    QTest::newRow("readable by others") << "shared"
                                        << "est lisible par d'autres utilisateurs";
    QTest::newRow("a FIFO") << "fifo"
                            << "n'est pas un fichier ordinaire";
    QTest::newRow("a folder") << "folder"
                              << "n'est pas un fichier ordinaire";
    QTest::newRow("missing") << "missing"
                             << "n'existe pas";
    QTest::newRow("empty") << "empty"
                           << "est vide";
    QTest::newRow("over 4096 bytes") << "large"
                                     << "dépasse 4096 octets";
    QTest::newRow("an empty first line") << "blankfirst"
                                         << "commence par une ligne vide";
}

void TestNotify::passwordFileIsReadLikeMqtts()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QDir().mkpath(QStringLiteral("config"));
    const QString path = QStringLiteral("config/mail.pw");
    const QByteArray secret = "s3cr3t-du-four";
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(qPrintable(path), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind != QLatin1String("missing")) {
        QByteArray content = secret + "\nreste\n";
        if (kind == QLatin1String("empty"))
            content.clear();
        else if (kind == QLatin1String("large"))
            content = secret + '\n' + QByteArray(4096, '#');
        else if (kind == QLatin1String("blankfirst"))
            content = '\n' + secret;
        writeBytes(path, content);
        QCOMPARE(chmod(qPrintable(path), kind == QLatin1String("shared") ? 0644 : 0600), 0);
    }
    const QByteArray text = "[courriel]\nserveur = smtp://127.0.0.1\nde = a@b.fr\na = c@d.fr\n"
                            "utilisateur = four\nfichier_mot_de_passe = mail.pw\n";
    writeBytes(notify::settingsPath, text);
    const notify::ReadResult read = notify::load();
    if (error.isEmpty()) {
        QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
        QCOMPARE(read.settings.mail.password, QString::fromUtf8(secret));
        QVERIFY(read.settings.mail.enabled);
        return;
    }
    QCOMPARE(read.errors.size(), 1);
    QVERIFY2(read.errors[0].startsWith(QStringLiteral(
                     "config/config_notifications.ini, ligne 6, [courriel] fichier_mot_de_passe "
                     ": le fichier de mot de passe config/mail.pw ")),
             qPrintable(read.errors[0]));
    QVERIFY2(read.errors[0].contains(error), qPrintable(read.errors[0]));
    QVERIFY2(read.errors[0].endsWith(QStringLiteral(" ; les courriels restent désactivés")),
             qPrintable(read.errors[0]));
    QVERIFY(!read.errors[0].contains(QString::fromUtf8(secret)));
    QVERIFY(!read.settings.mail.enabled);
    QVERIFY(read.settings.mail.password.isEmpty());
}

void TestNotify::commandGetsEachEventWithoutAShell()
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("records"));
    QDir().mkpath(folder);
    notify::NotifySettings settings;
    settings.furnace = QStringLiteral("Four 3");
    settings.command.enabled = true;
    settings.command.executable = QStringLiteral(KOLVANE_NOTIFY_RECORDER);
    // What a shell would run is only text here.
    settings.command.arguments = {folder, QStringLiteral("$(touch pwned); touch pwned2 | x")};

    AlarmConfig config;
    config[Kind::High] = defaultsOf(Kind::High);
    config[Kind::High].delaySeconds = 0;
    AlarmPart alarms(config);
    NotifyPart notifier;
    notifier.setSettings(settings);
    connect(&alarms, &AlarmPart::notified, &notifier, &NotifyPart::alarmEvent,
            Qt::DirectConnection);
    TakenActions actions;
    alarms.acquisitionStarted(origin, {}, actions);
    notifier.acquisitionStarted(origin, {}, actions);
    QCOMPARE(actions.kinds.last(), QStringLiteral("notification"));
    QVERIFY2(actions.events.last().startsWith(
                     QStringLiteral("Notifications des alarmes : commande ")),
             qPrintable(actions.events.join('\n')));

    for (int seconds : {0, 5}) {
        notifier.afterReading(at(seconds), readingOf(440 + seconds), actions);
        alarms.afterReading(at(seconds), readingOf(440 + seconds), actions);
    }
    notifier.afterReading(at(10), readingOf(460), actions);
    alarms.afterReading(at(10), readingOf(460), actions); // rise
    QTRY_COMPARE_WITH_TIMEOUT(records(folder).size(), 1, 10000);
    alarms.acknowledgeAll(); // acknowledgment
    QTRY_COMPARE_WITH_TIMEOUT(records(folder).size(), 2, 10000);
    notifier.afterReading(at(15), readingOf(400), actions);
    alarms.afterReading(at(15), readingOf(400), actions); // clear
    QTRY_COMPARE_WITH_TIMEOUT(records(folder).size(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(notifier.commandRunner()->runningCount(), 0, 10000);

    const QList<QStringList> seen = records(folder);
    const QStringList events = {QStringLiteral("montee"), QStringLiteral("acquittement"),
                                QStringLiteral("retombee")};
    const QStringList states = {QStringLiteral("active_unacknowledged"),
                                QStringLiteral("active_acknowledged"), QStringLiteral("normal")};
    for (int i = 0; i < 3; ++i) {
        const QStringList &record = seen[i];
        QCOMPARE(record.value(0), QStringLiteral("arg=") + folder);
        QCOMPARE(record.value(1), QStringLiteral("arg=$(touch pwned); touch pwned2 | x"));
        QCOMPARE(field(record, QStringLiteral("KOLVANE_ALARME")), QStringLiteral("haute"));
        QCOMPARE(field(record, QStringLiteral("KOLVANE_ETAT")), states[i]);
        const QJsonObject json
                = QJsonDocument::fromJson(field(record, QStringLiteral("stdin")).toUtf8()).object();
        QCOMPARE(json.value("evenement").toString(), events[i]);
        QCOMPARE(json.value("etat").toString(), states[i]);
        QCOMPARE(json.value("four").toString(), QStringLiteral("Four 3"));
        QCOMPARE(json.value("priorite").toString(), QStringLiteral("haute"));
        QCOMPARE(json.value("valeur").toDouble(), i == 2 ? 400.0 : 460.0);
        QCOMPARE(json.value("seuil").toDouble(), 450.0);
    }
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned2")));
}

void TestNotify::atMostFourAtOnceAndEndedAtTheLimit()
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("records"));
    QDir().mkpath(folder);
    notify::CommandSettings settings{true, QStringLiteral(KOLVANE_NOTIFY_RECORDER), {folder}};
    CommandRunner runner(settings, 1500);
    QSignalSpy reports(&runner, &CommandRunner::reported);
    QSignalSpy idle(&runner, &CommandRunner::idle);
    // Every one of them, the waiting ones too, hangs well past the limit.
    qputenv("KOLVANE_TEST_SLEEP", "60000");
    const auto unset = qScopeGuard([] { qunsetenv("KOLVANE_TEST_SLEEP"); });
    for (int i = 0; i < 6; ++i)
        runner.run("{}\n", QStringLiteral("haute"), QStringLiteral("active_unacknowledged"));
    QCOMPARE(runner.runningCount(), 4);
    QCOMPARE(runner.waitingCount(), 2);
    // Each stuck at its sleep is ended at the limit; the waiting ones go next.
    QVERIFY(idle.wait(30000));
    QCOMPARE(reports.size(), 6);
    for (const QList<QVariant> &report : std::as_const(reports))
        QVERIFY2(report[0].toString().contains(
                         QStringLiteral("arrêtée : toujours en cours après 1.5 s")),
                 qPrintable(report[0].toString()));
    QCOMPARE(records(folder).size(), 6);
}

void TestNotify::aMissingExecutableIsJournaled()
{
    notify::NotifySettings settings;
    settings.command = {true, QDir::current().absoluteFilePath(QStringLiteral("absent")), {}};
    NotifyPart notifier;
    notifier.setSettings(settings);
    TakenActions actions;
    notifier.acquisitionStarted(origin, {}, actions);
    QVERIFY(actions.events.join('\n').contains(QStringLiteral("introuvable")));
    AlarmStatus status;
    status.kind = Kind::Low;
    status.state = State::ActiveUnacknowledged;
    notifier.alarmEvent(status, QStringLiteral("rise"));
    QTRY_VERIFY_WITH_TIMEOUT(actions.events.last().contains(QStringLiteral("non lancée pour "
                                                                           "l'alarme « basse »")),
                             10000);
    QCOMPARE(notifier.commandRunner()->runningCount(), 0);
}

void TestNotify::mailsReachARealServer()
{
    SmtpServer server(QDir::current().absoluteFilePath(QStringLiteral("mails")));
    QVERIFY2(server.port > 0, "the local SMTP server did not start");
    notify::NotifySettings settings;
    settings.furnace = QStringLiteral("Four 3");
    settings.mail.enabled = true;
    settings.mail.server = QStringLiteral("smtp://127.0.0.1");
    settings.mail.port = server.port;
    settings.mail.from = QStringLiteral("kolvane@labo.fr");
    settings.mail.to = {QStringLiteral("chef@labo.fr"), QStringLiteral("garde@labo.fr")};

    AlarmConfig config;
    config[Kind::High] = defaultsOf(Kind::High); // haute
    config[Kind::High].delaySeconds = 0;
    config[Kind::Low] = defaultsOf(Kind::Low); // basse: no mail
    config[Kind::Low].delaySeconds = 0;
    AlarmPart alarms(config);
    NotifyPart notifier;
    notifier.setSettings(settings);
    connect(&alarms, &AlarmPart::notified, &notifier, &NotifyPart::alarmEvent,
            Qt::DirectConnection);
    TakenActions actions;
    alarms.acquisitionStarted(origin, {}, actions);
    notifier.acquisitionStarted(origin, {}, actions);

    const auto reading = [&](int seconds, double pv) {
        notifier.afterReading(at(seconds), readingOf(pv), actions);
        alarms.afterReading(at(seconds), readingOf(pv), actions);
    };
    reading(0, 10); // low rises: basse, no mail
    reading(5, 300);
    reading(10, 482.5);
    const double rose = QDateTime::currentMSecsSinceEpoch() / 1000.0; // high rises
    QTRY_COMPARE_WITH_TIMEOUT(server.mails().size(), 1, 20000);
    const double delay = server.arrival(server.mails()[0]) - rose;
    qInfo("From the alarm's rise to the mail's arrival: %.1f ms", delay * 1000);
    reading(15, 430); // high clears
    QTRY_COMPARE_WITH_TIMEOUT(server.mails().size(), 2, 20000);
    QTest::qWait(300);
    QCOMPARE(server.mails().size(), 2);

    const QByteArray first = server.mail(server.mails()[0]);
    QVERIFY(first.contains("X-Envelope-From: kolvane@labo.fr"));
    QVERIFY(first.contains("X-Envelope-To: chef@labo.fr"));
    QVERIFY(first.contains("X-Envelope-To: garde@labo.fr"));
    const QByteArray subject = "Subject: =?UTF-8?B?"
            + QStringLiteral("[kolvane] Four 3 : alarme « Température haute » active")
                      .toUtf8()
                      .toBase64()
            + "?=";
    QVERIFY2(first.contains(subject), first.constData());
    const QString body = QString::fromUtf8(first);
    for (const QString &line :
         {QStringLiteral("Four : Four 3"),
          QStringLiteral("Alarme : Température haute (priorité haute)"),
          QStringLiteral("Valeur au changement : 482.5 °C"), QStringLiteral("Seuil : 450 °C"),
          QStringLiteral("Active depuis : 2026-12-31 02:13:10"),
          QStringLiteral("Température sur les 30 dernières minutes : minimum 10 °C, maximum "
                         "482.5 °C")})
        QVERIFY2(body.contains(line), qPrintable(body));
    const QString second = QString::fromUtf8(server.mail(server.mails()[1]));
    QVERIFY(second.contains(QStringLiteral("Retombée à : 2026-12-31 02:13:15")));
    QVERIFY(second.contains(QStringLiteral("Valeur au changement : 430 °C")));
    QTRY_VERIFY_WITH_TIMEOUT(actions.events.join('\n').contains(QStringLiteral(
                                     "Courriel pour l'alarme « Température haute » (retombée) "
                                     "envoyé à chef@labo.fr, garde@labo.fr.")),
                             10000);
}

void TestNotify::anUnreachableServerIsTriedAgainAndNothingWaits()
{
    // A port nobody listens on: the server just stopped.
    int port = 0;
    {
        SmtpServer gone(QDir::current().absoluteFilePath(QStringLiteral("gone")));
        QVERIFY(gone.port > 0);
        port = gone.port;
    }
    notify::NotifySettings settings;
    settings.mail = {true,
                     QStringLiteral("smtp://127.0.0.1"),
                     port,
                     QStringLiteral("a@b.fr"),
                     {QStringLiteral("c@d.fr")},
                     QStringLiteral("four"),
                     QStringLiteral("s3cr3t"),
                     false};
    NotifyPart notifier;
    notifier.setSettings(settings);
    notifier.setTimings(100, 30000);
    TakenActions actions;
    notifier.acquisitionStarted(origin, {}, actions);
    AlarmStatus status;
    status.kind = Kind::High;
    status.priority = Priority::High;
    status.state = State::ActiveUnacknowledged;
    notifier.alarmEvent(status, QStringLiteral("rise"));
    // The call only queued it: the cycle goes on at once.
    QVERIFY(!actions.events.join('\n').contains(QStringLiteral("Courriel")));
    QTRY_VERIFY_WITH_TIMEOUT(actions.events.join('\n').contains(QStringLiteral("abandonné après 5 "
                                                                               "essais")),
                             30000);
    const QString all = actions.events.join('\n');
    QCOMPARE(all.count(QStringLiteral("nouvel essai dans")), 4);
    QVERIFY(all.contains(QStringLiteral("nouvel essai dans 0.1 s")));
    QVERIFY(all.contains(QStringLiteral("nouvel essai dans 3.6 s")));
    QVERIFY(!all.contains(QStringLiteral("s3cr3t")));
}

void TestNotify::conditionsThroughTheSession()
{
    const QString portName = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    ServerOptions options;
    options.linkPath = portName;
    PtyServer server(options);
    server.setSpeedUp(0.0);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    AcquisitionSession session;
    session.setDelaySource([] { return 3600; });
    AlarmConfig config;
    config[Kind::ExternalSetpoint] = defaultsOf(Kind::ExternalSetpoint);
    config[Kind::HoldExceeded] = defaultsOf(Kind::HoldExceeded);
    auto alarms = new AlarmPart(config);
    auto reporter = new ConditionReporter;
    reporter->steps = {{1, QStringLiteral("maintien_depasse"), true, 3600},
                       {2, QStringLiteral("consigne_externe"), true, 250},
                       {3, QStringLiteral("maintien_depasse"), false, 0},
                       {3, QStringLiteral("inconnue"), true, 1}};
    QList<AlarmStatus> heard;
    QObject listener;
    connect(alarms, &AlarmPart::alarmChanged, &listener,
            [&](const AlarmStatus &status) { heard << status; });
    session.addPart(alarms);
    session.addPart(reporter);
    session.start({portName, std::nullopt});
    QVERIFY(waitForStart(session));
    for (int cycle = 0; cycle < 3; ++cycle)
        QVERIFY(runAndWaitForCycle(session, [&] { session.runMeasurementCycle(); }));
    QTRY_COMPARE(heard.size(), 3);
    QCOMPARE(heard[0].kind, Kind::HoldExceeded);
    QCOMPARE(heard[0].state, State::ActiveUnacknowledged);
    QCOMPARE(heard[0].value, 3600.0);
    QCOMPARE(heard[0].priority, Priority::Medium);
    QCOMPARE(heard[0].note, QStringLiteral("programme « essai »"));
    QCOMPARE(heard[1].kind, Kind::ExternalSetpoint);
    QCOMPARE(heard[1].state, State::ActiveUnacknowledged);
    QCOMPARE(heard[1].value, 250.0);
    QCOMPARE(heard[2].kind, Kind::HoldExceeded);
    QCOMPARE(heard[2].state, State::ReturnedUnacknowledged);
    // consigne_externe cuts nothing unless its securite says so.
    QCOMPARE(server.model().mode(), ControllerModel::Mode::Automatic);
    session.stop();
    QVERIFY(waitForIdle(session));
}

QTEST_MAIN(TestNotify)
#include "tst_core_notify.moc"
