/*
 * Edits a LineSettings value through five widgets. The constructor fills the choices and loads the
 * defaults; after that, setSettings writes a value into the widgets and settings() builds a new
 * one from them. The combo boxes carry the numeric value as item data beside the displayed text,
 * which is how both directions find their match.
 */
#include "dialogs/linesettingsform.h"

#include "dialogs/formbuild.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace {

// The usual speeds; another one from 1200 to 115200 can be typed.
constexpr qint32 speeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

} // namespace

LineSettingsForm::LineSettingsForm(QWidget *parent) : QWidget(parent)
{
    using namespace formbuild;
    setObjectName("lineSettingsForm");
    auto layout = new QFormLayout(this);
    layout->setObjectName("lineSettingsLayout");
    layout->setContentsMargins(0, 0, 0, 0);
    const QFont font = pointSizeFont(10);

    address = newChild<QSpinBox>(this, "lineAddress", font);
    // The spin box clamps to this range, so an address outside it passed to setSettings is shown,
    // and later returned, as the nearest bound.
    address->setRange(LineSettings::minAddress, LineSettings::maxAddress);
    address->setToolTip(QStringLiteral("Adresse Modbus du régulateur (1 à 247)"));

    baud = newChild<QComboBox>(this, "lineBaud", font);
    baud->setEditable(true);
    for (const qint32 speed : speeds)
        baud->addItem(QString::number(speed), speed);
    // The line edit exists only once the combo box is editable, hence the order. The validator
    // still lets an incomplete number such as "12" stand while typing, so settings() checks the
    // range again.
    baud->lineEdit()->setValidator(
            new QIntValidator(LineSettings::minBaud, LineSettings::maxBaud, baud));
    baud->setToolTip(QStringLiteral("Vitesse de la liaison en bauds (1200 à 115200)"));

    parity = newChild<QComboBox>(this, "lineParity", font);
    // The enum value travels as item data, so the wording and order of the entries can change
    // without altering what settings() returns. The first entry is also the fallback in
    // setSettings.
    parity->addItem(QStringLiteral("aucune"), int(QSerialPort::NoParity));
    parity->addItem(QStringLiteral("paire"), int(QSerialPort::EvenParity));
    parity->addItem(QStringLiteral("impaire"), int(QSerialPort::OddParity));

    stopBits = newChild<QComboBox>(this, "lineStopBits", font);
    stopBits->addItem(QStringLiteral("1"), int(QSerialPort::OneStop));
    stopBits->addItem(QStringLiteral("2"), int(QSerialPort::TwoStop));

    blockRead = newChild<QCheckBox>(this, "lineBlockRead", font);
    blockRead->setText(QStringLiteral("Lecture groupée"));
    blockRead->setToolTip(QStringLiteral(
            "Lire les cinq valeurs en une requête (le mode en une seconde). Un régulateur qui "
            "la refuse est lu valeur par valeur."));

    // The font is captured by reference, which holds because the lambda is used only within this
    // constructor.
    const auto label = [this, &font](const QString &text, const char *name) {
        auto caption = newChild<QLabel>(this, name, font);
        caption->setText(text);
        return caption;
    };
    layout->addRow(label(QStringLiteral("Adresse"), "lineAddressLabel"), address);
    layout->addRow(label(QStringLiteral("Vitesse (bauds)"), "lineBaudLabel"), baud);
    layout->addRow(label(QStringLiteral("Parité"), "lineParityLabel"), parity);
    layout->addRow(label(QStringLiteral("Bits de stop"), "lineStopBitsLabel"), stopBits);
    // The check box carries its own text, so it takes a whole row without a label.
    layout->addRow(blockRead);
    setSettings(LineSettings{});
}

void LineSettingsForm::setSettings(const LineSettings &settings)
{
    address->setValue(settings.address);
    // 9600 is found at index 3 and selected. A speed not in the list, such as 14400, gives -1 and
    // is written as text instead, which leaves the current index on its earlier entry.
    const int index = baud->findData(settings.baud);
    if (index >= 0)
        baud->setCurrentIndex(index);
    else
        baud->setEditText(QString::number(settings.baud));
    // findData gives -1 for a value not offered, and qMax turns that into the first entry. A space
    // parity would thus be shown as "aucune" and come back from settings() as no parity.
    parity->setCurrentIndex(qMax(0, parity->findData(int(settings.parity))));
    stopBits->setCurrentIndex(qMax(0, stopBits->findData(int(settings.stopBits))));
    blockRead->setChecked(settings.blockRead);
}

LineSettings LineSettingsForm::settings() const
{
    LineSettings s;
    s.address = address->value();
    bool ok = false;
    // The text is read rather than the item data, since a typed speed need not match the current
    // item. Empty text or text that is not a number leaves ok false.
    const int typed = baud->currentText().toInt(&ok);
    // A speed typed out of range keeps the default rather than a line that
    // cannot open.
    if (ok && typed >= LineSettings::minBaud && typed <= LineSettings::maxBaud)
        s.baud = typed;
    s.parity = QSerialPort::Parity(parity->currentData().toInt());
    s.stopBits = QSerialPort::StopBits(stopBits->currentData().toInt());
    s.blockRead = blockRead->isChecked();
    return s;
}
