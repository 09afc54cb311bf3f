// Draws two hours of a furnace run in the window's "Courbes" tab, for the
// README's picture: the simulated controller's own values at a reading
// every 5 s, two setpoint changes, a manual period, a rejected write and
// a gap where the adapter was unplugged. The window runs a real acquisition
// on the simulator meanwhile, so that its status bar tells the link as it
// is. Shows the window until killed, or saves it with --save FILE.
#include "app/kolvane.h"
#include "link/floatcodec.h"
#include "link/modbus.h"
#include "sim/controllermodel.h"
#include "sim/ptyserver.h"
#include "trend/trendtab.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

#include <bit>

namespace {

QByteArray write(modbus::Parameter parameter, double value)
{
    return modbus::writeRequest(modbus::registerOf(parameter),
                                std::bit_cast<quint32>(float(value)));
}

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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    KOLVANE window;
    ServerOptions options;
    options.linkPath = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    PtyServer server(options);
    QString error;
    if (!server.start(&error)) {
        qWarning("%s", qPrintable(error));
        return 1;
    }
    window.rs232Dialog.ui.lineEdit->setText(server.linkPath());
    window.on_pushButton_1_3_clicked();
    // The session starts on its own thread: its start reaches the tab, which
    // it empties, before the history is drawn.
    QDeadlineTimer bound(10000);
    while (window.ui.lineEdit_1_8->text().isEmpty() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    ControllerModel model;
    const QDateTime start = QDateTime::currentDateTime().addSecs(-2 * 3600);
    TrendTab &trend = *window.trendTab;
    trend.startLive(start,
                    QStringLiteral("data_2704_") + start.toString("yyyy-MM-dd_HH-mm-ss")
                            + QStringLiteral(".txt"));
    const auto request = [&](const QDateTime &when, RequestKind kind, double value,
                             const QByteArray &frame, bool rejected = false) {
        if (!rejected)
            model.processRequest(frame);
        const WriteOutcome outcome = rejected ? WriteOutcome::Rejected : WriteOutcome::Done;
        trend.addRequest(
                when,
                kind == RequestKind::Mode ? RequestResult::forMode(
                        value == 2 ? OperatingMode::Manual : OperatingMode::Automatic, outcome)
                                          : RequestResult{kind, value, outcome});
    };
    for (int i = 0; i <= 2 * 3600 / 5; ++i) {
        const QDateTime when = start.addSecs(5 * i);
        const int minute = i * 5 / 60;
        if (i == 10 * 12)
            request(when, RequestKind::Setpoint, 150,
                    write(modbus::Parameter::TargetSetpoint, 150));
        if (i == 55 * 12)
            request(when, RequestKind::Mode, 2,
                    modbus::writeRequest(0x8222, modbus::modeManualPattern));
        if (i == 56 * 12)
            request(when, RequestKind::Output, 35, write(modbus::Parameter::TargetOutput, 35));
        if (i == 75 * 12)
            request(when, RequestKind::Mode, 1,
                    modbus::writeRequest(0x8222, modbus::modeAutomaticPattern));
        if (i == 85 * 12)
            request(when, RequestKind::Setpoint, 100,
                    write(modbus::Parameter::TargetSetpoint, 100));
        if (i == 100 * 12)
            request(when, RequestKind::Setpoint, 90, {}, true);
        model.step(5);
        const bool unplugged = minute >= 98 && minute < 104;
        Reading reading = readingOf(model);
        if (unplugged)
            reading = Reading::allErrors();
        trend.addReading(when, reading);
    }
    trend.setSpanIndex(4);
    window.ui.tabWidget->setCurrentWidget(&trend);
    window.resize(1100, 820);
    window.show();
    const QStringList args = QApplication::arguments();
    const int save = int(args.indexOf(QStringLiteral("--save")));
    if (save > 0 && save + 1 < args.size())
        QTimer::singleShot(500, &window, [&] {
            window.grab().save(args[save + 1]);
            QApplication::quit();
        });
    return QApplication::exec();
}
