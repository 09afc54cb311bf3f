#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QString>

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
