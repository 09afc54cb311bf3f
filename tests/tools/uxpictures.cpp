// Puts the window in one of the states the operator meets first, for
// pictures under Xvfb (tests/tools/make-ux-pictures.sh):
//   failed-start  the main tab after "Démarrage" on COM1, which Linux has not
//   rs232         "Connexion RS232" with a port listed and its link tested
//   trend         the "Courbes" tab at the window's default size, a running
//                 acquisition on the simulator with a few requests
// Shows it until killed.
#include "app/kolvane.h"
#include "dialogs/portpicker.h"
#include "sim/ptyserver.h"
#include "trend/trendtab.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("trend");
    QApplication::setStyle(QStringLiteral("Fusion"));
    KOLVANE window;
    window.parametresDialog.ui.lineEdit->setText(QStringLiteral("5"));
    ServerOptions options;
    options.linkPath = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    PtyServer server(options);
    server.setSpeedUp(20);
    QString error;
    if (!server.start(&error)) {
        qWarning("%s", qPrintable(error));
        return 1;
    }
    window.show();

    if (what == QLatin1String("failed-start")) {
        window.rs232Dialog.ui.lineEdit->setText(QStringLiteral("COM1"));
        window.on_pushButton_1_3_clicked();
    } else if (what == QLatin1String("rs232")) {
        QDir().mkpath(QStringLiteral("by-id"));
        QFile::link(server.slavePath(),
                    QStringLiteral("by-id/usb-FTDI_FT232R_USB_UART_A10KZ2X1-if00-port0"));
        auto picker = window.rs232Dialog.findChild<PortPicker *>();
        picker->setByIdFolder(QDir::current().absoluteFilePath(QStringLiteral("by-id")));
        picker->setExtraPorts({{server.slavePath(), QStringLiteral("FT232R USB UART"),
                                QStringLiteral("FTDI"), QStringLiteral("A10KZ2X1")}});
        window.rs232Dialog.ui.lineEdit->setText(QDir::current().absoluteFilePath(
                QStringLiteral("by-id/usb-FTDI_FT232R_USB_UART_A10KZ2X1-if00-port0")));
        window.rs232Dialog.show();
        window.rs232Dialog.move(window.width() / 4, 60);
        picker->testLink();
    } else {
        window.rs232Dialog.ui.lineEdit->setText(server.linkPath());
        window.on_pushButton_1_3_clicked();
        window.ui.tabWidget->setCurrentWidget(window.trendTab);
        window.tspDialog.requestedValue = 60;
        window.tspDialog.requestPending = 1;
        QTimer::singleShot(12000, &window, [&window] {
            window.topDialog.requestedValue = 35;
            window.topDialog.requestPending = 1;
        });
    }
    return QApplication::exec();
}
