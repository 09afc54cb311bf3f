#include "app/kolvane.h"

#include <QByteArray>
#include <QSerialPort>
#include <QTextEdit>

KOLVANE::KOLVANE(QWidget *parent) : QMainWindow(parent)
{
    logFileName = QString();
    startTime = QDateTime();
    cycleCount = 0;
    ui.setupUi(this);
    port = nullptr;
    buildHighWordTable();

    const auto toMonitor = [this](const QString &text) { appendToMonitor(text); };
    rs232Dialog.reportError = toMonitor;
    parametresDialog.reportError = toMonitor;

    renderThread.owner = this;
    renderThread.start();
}

KOLVANE::~KOLVANE()
{
    // The thread goes first: once it has stopped no measurement cycle can
    // reach the port or the table being released below.
    renderThread.stop();
    delete port;
    port = nullptr;
    highWordTable.reset();
}

void KOLVANE::appendToMonitor(const QString &text)
{
    // The monitor shows what a byte-wide trace would: characters beyond
    // Latin-1 degrade and a zero byte ends the line there.
    QByteArray bytes = text.toLatin1();
    bytes.append('\n');
    ui.textEdit_2_1->insertPlainText(QString::fromLatin1(bytes.constData()));
}

void KOLVANE::on_pushButton_1_1_clicked()
{
    rs232Dialog.show();
}

void KOLVANE::on_pushButton_1_2_clicked()
{
    parametresDialog.show();
}

void KOLVANE::on_pushButton_clicked()
{
    tspDialog.show();
}

void KOLVANE::on_pushButton_2_clicked()
{
    topDialog.show();
}

void KOLVANE::on_pushButton_3_clicked()
{
    maDialog.show();
}
