// The window on a bus of two simulated controllers, for a look at it: a
// program running on four1, four2's high alarm up. Saves, with --save
// PREFIX, PREFIX-bus.png (the "Bus" tab), PREFIX-alarm.png (four2 chosen,
// its banner) and PREFIX-programme.png (four1's "Programme" tab); shows the
// window until killed otherwise. Run in an empty folder: it writes config/
// and data/ there.
#include "alarmview/alarmview.h"
#include "app/bustab.h"
#include "app/kolvane.h"
#include "link/modbus.h"
#include "program/program.h"
#include "program/programpart.h"
#include "programtab/programtab.h"
#include "sim/ptyserver.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <bit>
#include <cstdio>

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    write(QStringLiteral("config/config_regulateurs.ini"),
          "[four1]\nadresse = 1\nnom = Four de trempe\n[four2]\nadresse = 2\nnom = Four de "
          "revenu\n");
    write(QStringLiteral("config/config_alarmes.ini"), "[haute]\nseuil = 1000\ndelai = 0\n");
    write(QStringLiteral("config/four2/config_alarmes.ini"), "[haute]\nseuil = 60\ndelai = 0\n");
    ServerOptions options;
    options.linkPath = QDir::current().absoluteFilePath(QStringLiteral("bus"));
    options.slaveIds = {1, 2};
    options.speedUp = 60.0;
    PtyServer server(options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    server.withModel(2, [](ControllerModel &m) {
        m.processRequest(modbus::writeRequest(0x8004, std::bit_cast<quint32>(float(80)), 2));
        m.step(600);
    });

    KOLVANE w;
    w.parametresDialog.ui.lineEdit->setText(QStringLiteral("1"));
    w.resize(849, 792);
    w.show();
    const program::ParseResult parsed = program::parse(R"({
        "format": 1, "nom": "Trempe",
        "segments": [
            {"type": "rampe", "cible": 450, "vitesse": 10},
            {"type": "palier", "duree": "01:00:00"},
            {"type": "fin", "action": "consigne", "valeur": 40}]})");
    w.programTab->setProgram(*parsed.program);
    w.programPart.command([program = *parsed.program](ProgramPart &p) {
        p.startProgram(program, QStringLiteral("trempe.json"));
    });
    w.rs232Dialog.ui.lineEdit->setText(server.linkPath());
    QTimer::singleShot(300, &w, [&w] { w.ui.pushButton_1_3->click(); });

    const QStringList args = QApplication::arguments();
    const int save = int(args.indexOf(QStringLiteral("--save")));
    const QString prefix = save > 0 && save + 1 < args.size() ? args[save + 1] : QString();
    const auto choose = [&w](int index) {
        w.controllerSelector->setCurrentIndex(index);
        emit w.controllerSelector->activated(index);
    };
    QTimer::singleShot(12000, &w, [&] {
        w.ui.tabWidget->setCurrentWidget(w.busTab);
        if (!prefix.isEmpty())
            w.grab().save(prefix + QStringLiteral("-bus.png"));
        choose(1);
        w.ui.tabWidget->setCurrentIndex(0);
    });
    QTimer::singleShot(13000, &w, [&] {
        if (!prefix.isEmpty())
            w.grab().save(prefix + QStringLiteral("-alarm.png"));
        choose(0);
        w.ui.tabWidget->setCurrentWidget(w.programTab->parentWidget()->parentWidget());
    });
    QTimer::singleShot(14000, &w, [&] {
        if (!prefix.isEmpty()) {
            w.grab().save(prefix + QStringLiteral("-programme.png"));
            // quit() would ask the window to close, which asks first.
            QCoreApplication::exit(0);
        }
    });
    return QApplication::exec();
}
