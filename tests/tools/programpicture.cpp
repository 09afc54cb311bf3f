// Draws a setpoint program run mid-way, for the README's pictures: the
// simulated furnace (slower than the program's first ramp, so the holdback
// shows) driven by the session's program part at a reading every 5 s. On
// "Courbes": the planned setpoint ahead, dashed, the held periods shaded,
// the program's decisions marked (not its writes); with --programme, the
// "Programme" tab with the run from its start and its "now" cursor. Shows
// the tabs at the window's size until killed, or saves them with --save FILE.
#include "acquisition/journal.h"
#include "link/modbus.h"
#include "program/programpart.h"
#include "programtab/programtab.h"
#include "programtab/programtrendfeed.h"
#include "sim/controllermodel.h"
#include "trend/trendchart.h"
#include "trend/trendoverlays.h"
#include "trend/trendtab.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <bit>

namespace {

Reading readingOf(const ControllerModel &m)
{
    const auto value = [](double v) { return Value::valid(float(v)); };
    return {value(m.processValue()),
            value(m.workingSetpoint()),
            value(m.targetSetpoint()),
            value(m.targetOutput()),
            value(m.workingOutput()),
            ModeValue::valid(m.mode() == ControllerModel::Mode::Manual ? OperatingMode::Manual
                                                                       : OperatingMode::Automatic)};
}

// The session's writes, straight to the simulated controller.
class ModelActions : public SessionActions
{
public:
    ModelActions(ControllerModel &model, TrendTab &trend) : m_model(model), m_trend(trend) { }
    QDateTime now;

    RequestResult writeMode(OperatingMode mode) override
    {
        return send(RequestKind::Mode, mode == OperatingMode::Manual ? 2 : 1,
                    modbus::writeRequest(modbus::registerOf(modbus::Parameter::OperatingMode),
                                         mode == OperatingMode::Manual
                                                 ? modbus::modeManualPattern
                                                 : modbus::modeAutomaticPattern));
    }
    RequestResult writeSetpoint(double value) override
    {
        return send(RequestKind::Setpoint, value, frame(modbus::Parameter::TargetSetpoint, value));
    }
    RequestResult writeOutput(double value) override
    {
        return send(RequestKind::Output, value, frame(modbus::Parameter::TargetOutput, value));
    }
    void event(const QString &kind, const QString &text) override
    {
        m_trend.addEvent({now, 0, kind, text});
    }
    void publish(const QString &, const QByteArray &, bool) override { }

private:
    static QByteArray frame(modbus::Parameter parameter, double value)
    {
        return modbus::writeRequest(modbus::registerOf(parameter),
                                    std::bit_cast<quint32>(float(value)));
    }
    RequestResult send(RequestKind kind, double value, const QByteArray &request)
    {
        m_model.processRequest(request);
        // The program's writes, as the engine reports them: not marked.
        RequestResult result{kind, value, WriteOutcome::Done};
        result.automatic = true;
        m_trend.addRequest(now, result);
        return result;
    }
    ControllerModel &m_model;
    TrendTab &m_trend;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTabWidget tabs;
    auto trend = new TrendTab;
    auto programTab = new ProgramTab;
    tabs.addTab(trend, QStringLiteral("Courbes"));
    tabs.addTab(programTab, QStringLiteral("Programme"));
    TrendOverlays overlays(trend->chart());
    ProgramTrendFeed feed(&overlays);

    ControllerModel::Tuning tuning;
    tuning.rampRate = 1000.0; // the program sets the pace, not the controller
    ControllerModel model(tuning);
    model.setRateLimits(3.0, 2.0);
    ProgramPart part(QStringLiteral("programme_en_cours.json"));
    ModelActions actions(model, *trend);
    QObject::connect(&part, &ProgramPart::statusChanged, &feed, &ProgramTrendFeed::update);
    QObject::connect(&part, &ProgramPart::statusChanged, programTab, &ProgramTab::setStatus);

    const program::Program program = *program::parse(R"({
        "format": 1, "nom": "Recuit court",
        "maintien": {"ecart": 4, "sens": "bande"},
        "segments": [
            {"type": "rampe", "cible": 150, "vitesse": 5},
            {"type": "palier", "duree": "00:20:00"},
            {"type": "rampe", "cible": 60, "duree": "00:40:00"},
            {"type": "fin", "action": "consigne", "valeur": 40}]})")
                                              .program;
    programTab->setProgram(program);

    const int minutes = 70;
    const QDateTime start = QDateTime::currentDateTime().addSecs(-minutes * 60);
    trend->startLive(start);
    part.acquisitionStarted(start, {}, actions);
    part.startProgram(program, QStringLiteral("recuit-court.json"));
    for (int i = 0; i <= minutes * 12; ++i) {
        const QDateTime when = start.addSecs(5 * i);
        actions.now = when;
        const CycleContext context{when, 5 * i, i, LinkStatus::Connected, 5000 * qint64(i)};
        if (i > 0) {
            PendingRequests none;
            part.beforeWrites(context, none, actions);
            model.step(5);
        }
        const Reading reading = readingOf(model);
        trend->addReading(when, reading);
        programTab->setProcessValue(reading.processValue.number, when);
        part.afterReading(context, reading, actions);
        // The operator's own request, a quarter of an hour in.
        if (i == 15 * 12)
            trend->addRequest(when, {RequestKind::Output, 80, WriteOutcome::Done});
    }
    part.beforeWrites({start.addSecs(minutes * 60 + 5), minutes * 60 + 5, minutes * 12 + 1,
                       LinkStatus::Connected, (minutes * 60 + 5) * 1000},
                      *std::make_unique<PendingRequests>(), actions);
    const program::RunStatus status = part.status();
    const double end = status.when.toSecsSinceEpoch() + status.timeLeft + 300;
    tabs.resize(849, 792);
    tabs.show();
    if (QApplication::arguments().contains(QStringLiteral("--programme")))
        tabs.setCurrentWidget(programTab);
    QTimer::singleShot(200, &tabs, [&] {
        trend->chart()->showTimes(start.toSecsSinceEpoch(), end);
        trend->chart()->replot();
    });
    const QStringList args = QApplication::arguments();
    const int save = int(args.indexOf(QStringLiteral("--save")));
    if (save > 0 && save + 1 < args.size())
        QTimer::singleShot(700, &tabs, [&] {
            tabs.grab().save(args[save + 1]);
            QApplication::quit();
        });
    return QApplication::exec();
}
