#pragma once

#include <QFont>
#include <QSizePolicy>
#include <QWidget>

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One element of a form each: the forms still create their elements one
// by one, as the widget tree keeps the order they were created in.
namespace formbuild {

// Only the size is set: the family, the weight and the rest still come
// from the parent widget.
QFont pointSizeFont(int pointSize);

QGridLayout *grid(QWidget *owner, const char *name, int spacing, int margin);
// The boxes have no owner yet: the layout that takes them becomes it.
QVBoxLayout *vbox(const char *name, int spacing, int margin);
QHBoxLayout *hbox(const char *name, int spacing, int margin);

// No stretch either way; height for width stays what the widget had.
void setSizePolicy(QWidget *widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical);

// A new widget of the form, under parent, with its object name.
template <typename Widget> Widget *newChild(QWidget *parent, const char *name)
{
    auto widget = new Widget(parent);
    widget->setObjectName(name);
    return widget;
}

template <typename Widget> Widget *newChild(QWidget *parent, const char *name, const QFont &font)
{
    auto widget = newChild<Widget>(parent, name);
    widget->setFont(font);
    return widget;
}

// What the dialogs ask for, in their 14-point text.
template <typename Widget> Widget *field(QWidget *parent, const char *name)
{
    return newChild<Widget>(parent, name, pointSizeFont(14));
}

// The panel that holds a dialog's caption and field.
QFrame *raisedPanel(QWidget *parent, const char *name);
// A field's 14-point caption, wide enough for the field beside it to line up.
QLabel *caption(QWidget *parent, const char *name, int minimumWidth);
// Once its text is set: a caption keeps the minimum width it was made with
// while its text fits in it, and takes the text's width where it does not,
// so that a longer text or a wider font is never cut.
void fitCaption(QLabel *caption, int minimumWidth);
// The large button that saves and closes a dialog.
QPushButton *saveButton(QWidget *parent, const char *name);

} // namespace formbuild
