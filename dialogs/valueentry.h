#pragma once

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QString>

#include <optional>

// A number as the operator types it, read the same under every locale:
// either "," or "." marks the decimals.
namespace valueentry {

struct Reading
{
    std::optional<double> value; // only for a good entry
    QString refusal; // otherwise one short line that says why
};

// A good entry is digits with at most one separator and at most decimals
// digits after it, between minimum and maximum; spaces around it do not
// count. Nothing is rounded or clamped: what is not exactly a good entry is
// refused.
Reading read(const QString &text, double minimum, double maximum, int decimals);

} // namespace valueentry

// A QDoubleSpinBox that keeps the operator's entry as typed, for its dialog
// to accept or refuse with a reason: QDoubleSpinBox drops keystrokes it
// cannot take, removes what it takes for group separators, and puts the
// last good value back when it loses the focus. The range, the decimals and
// the arrows stay its own. No Q_OBJECT: it adds no signal, slot or
// property, and the form still holds a QDoubleSpinBox.
class EntrySpinBox : public QDoubleSpinBox
{
public:
    using QDoubleSpinBox::QDoubleSpinBox;

    valueentry::Reading reading() const;
    // The field the operator types in; QAbstractSpinBox keeps it protected.
    QLineEdit *entryEdit() const { return lineEdit(); }

    QValidator::State validate(QString &input, int &pos) const override;
    double valueFromText(const QString &text) const override;
    void fixup(QString &input) const override;

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // After the base class has interpreted entry, as it does on leaving the
    // field or on Enter.
    void restoreRefused(const QString &entry);
};
