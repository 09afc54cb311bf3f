/*
 * Reads typed numbers strictly and keeps refused ones on screen. read() is the one judge: the spin
 * box uses it to validate, to convert and to report, so the three never disagree. Leaving the
 * field or pressing Enter lets the base class rewrite the text, after which restoreRefused() puts
 * a refused entry back.
 */
#include "dialogs/valueentry.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>

namespace valueentry {

Reading read(const QString &text, double minimum, double maximum, int decimals)
{
    const QString entry = text.trimmed();
    if (entry.isEmpty())
        return {std::nullopt, QStringLiteral("Aucune valeur saisie")};

    // [0-9] rather than \d: other scripts' digits would pass the pattern
    // and fail the conversion.
    static const QRegularExpression number(QStringLiteral("^([+-]?)([0-9]*)(?:([.,])([0-9]*))?$"));
    const QRegularExpressionMatch match = number.match(entry);
    if (!match.hasMatch())
        return {std::nullopt, QStringLiteral("Valeur non numérique")};

    const QString whole = match.captured(2);
    const QString fraction = match.captured(4);
    const bool separator = match.capturedLength(3) > 0;
    // With no digits at all, or a separator with none after it, the entry is unfinished: "-" and
    // "12," are refused here, while ",5" goes on and reads 0.5.
    if ((whole.isEmpty() && fraction.isEmpty()) || (separator && fraction.isEmpty()))
        return {std::nullopt, QStringLiteral("Valeur incomplète")};

    bool converted = false;
    // Rebuilt with a point and with 0 for a missing part, so "+,5" is converted as "+0.5" whatever
    // the locale.
    double value = QLocale::c().toDouble(
            match.captured(1) + (whole.isEmpty() ? QStringLiteral("0") : whole) + u'.'
                    + (fraction.isEmpty() ? QStringLiteral("0") : fraction),
            &converted);
    // Too many digits to convert is also too large for the range.
    if (!converted || value < minimum || value > maximum)
        return {std::nullopt,
                QStringLiteral("Valeur hors limites : %1 à %2")
                        .arg(QString::number(minimum), QString::number(maximum))};
    // Typed digits count, not the value: with one decimal allowed, "1.50" is refused though it
    // equals 1.5.
    if (fraction.size() > decimals)
        return {std::nullopt, QStringLiteral("%1 décimales au plus").arg(decimals)};

    // "-0" compares equal to zero and is written as zero.
    return {value == 0.0 ? 0.0 : value, QString()};
}

} // namespace valueentry

valueentry::Reading EntrySpinBox::reading() const
{
    return valueentry::read(text(), minimum(), maximum(), decimals());
}

QValidator::State EntrySpinBox::validate(QString &input, int &) const
{
    // Never Invalid: a keystroke that is dropped without a word is an entry
    // the operator did not make.
    return valueentry::read(input, minimum(), maximum(), decimals()).value
            ? QValidator::Acceptable
            : QValidator::Intermediate;
}

// A refused text yields the current value, so interpreting it changes nothing.
double EntrySpinBox::valueFromText(const QString &text) const
{
    return valueentry::read(text, minimum(), maximum(), decimals()).value.value_or(value());
}

// Left empty so that the base class cannot mend an entry before it is judged.
void EntrySpinBox::fixup(QString &) const { }

void EntrySpinBox::focusOutEvent(QFocusEvent *event)
{
    const QString entry = lineEdit()->text();
    QDoubleSpinBox::focusOutEvent(event);
    restoreRefused(entry);
}

void EntrySpinBox::keyPressEvent(QKeyEvent *event)
{
    const bool interprets = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QString entry = lineEdit()->text();
    QDoubleSpinBox::keyPressEvent(event);
    if (interprets)
        restoreRefused(entry);
}

// A good entry is left as the base class formatted it.
void EntrySpinBox::restoreRefused(const QString &entry)
{
    if (lineEdit()->text() != entry
        && !valueentry::read(entry, minimum(), maximum(), decimals()).value)
        lineEdit()->setText(entry);
}
