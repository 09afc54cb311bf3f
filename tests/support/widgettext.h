#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSize>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>

// The text a label, a button or a line edit shows; empty for anything else,
// so that each test adds the other kinds of widget its forms hold.
inline QString shownText(const QObject *object)
{
    if (auto label = qobject_cast<const QLabel *>(object))
        return label->text();
    if (auto button = qobject_cast<const QAbstractButton *>(object))
        return button->text();
    if (auto edit = qobject_cast<const QLineEdit *>(object))
        return edit->text();
    return QString();
}

// What a caption, a button or a combo box's current item needs in its font,
// measured by the font, beside the room its widget gives it as laid out.
// Both are empty for other widgets and for empty texts.
struct TextRoom
{
    QSize needed;
    QSize available;

    bool fits() const
    {
        return needed.width() <= available.width() && needed.height() <= available.height();
    }
};

inline TextRoom textRoom(const QWidget *widget)
{
    const QFontMetrics metrics(widget->font());
    if (auto label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty())
            return {};
        const int margin = 2 * label->margin() + qMax(label->indent(), 0);
        return {metrics.size(0, label->text()),
                label->contentsRect().size() - QSize(margin, 2 * label->margin())};
    }
    if (auto button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return {};
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents
                = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        return {metrics.size(Qt::TextShowMnemonic, button->text()), contents.size()};
    }
    if (auto combo = qobject_cast<const QComboBox *>(widget)) {
        if (combo->currentText().isEmpty())
            return {};
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        return {metrics.size(0, combo->currentText()), field.size()};
    }
    return {};
}

// The same for each tab of a tab bar, whose texts have no widget of their own.
inline TextRoom tabTextRoom(const QTabBar *tabs, int index)
{
    const QFontMetrics metrics(tabs->font());
    return {metrics.size(Qt::TextShowMnemonic, tabs->tabText(index)), tabs->tabRect(index).size()};
}
