/*
 * Small factories that give forms uniformly named, sized and spaced layouts and widgets. The
 * layout functions all go through newLayout, and the widget functions through the header's
 * newChild, so the object name is set in one place for each kind.
 */
#include "dialogs/formbuild.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace formbuild {

namespace {

// A non-null owner gets the layout installed on it at construction; with null, the layout stays
// unowned until another layout or widget takes it. The single margin applies to all four sides.
template <typename Layout>
Layout *newLayout(QWidget *owner, const char *name, int spacing, int margin)
{
    auto layout = new Layout(owner);
    layout->setObjectName(name);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margin, margin, margin, margin);
    return layout;
}

} // namespace

QFont pointSizeFont(int pointSize)
{
    QFont font;
    font.setPointSize(pointSize);
    return font;
}

QGridLayout *grid(QWidget *owner, const char *name, int spacing, int margin)
{
    return newLayout<QGridLayout>(owner, name, spacing, margin);
}

QVBoxLayout *vbox(const char *name, int spacing, int margin)
{
    return newLayout<QVBoxLayout>(nullptr, name, spacing, margin);
}

QHBoxLayout *hbox(const char *name, int spacing, int margin)
{
    return newLayout<QHBoxLayout>(nullptr, name, spacing, margin);
}

void setSizePolicy(QWidget *widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    QSizePolicy policy(horizontal, vertical);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    // A fresh policy has height-for-width off, and setSizePolicy replaces the whole policy, so the
    // widget's flag must be carried over from its current one.
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
}

QFrame *raisedPanel(QWidget *parent, const char *name)
{
    auto frame = newChild<QFrame>(parent, name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QLabel *caption(QWidget *parent, const char *name, int minimumWidth)
{
    auto label = newChild<QLabel>(parent, name);
    label->setMinimumSize(QSize(minimumWidth, 0));
    label->setFont(pointSizeFont(14));
    return label;
}

void fitCaption(QLabel *caption, int minimumWidth)
{
    // With a minimum of 120, a text needing 95 keeps 120 and one needing 150 gets 150. Passing the
    // original minimum each time lets the caption narrow again after a shorter text.
    caption->setMinimumWidth(qMax(minimumWidth, caption->sizeHint().width()));
}

QPushButton *saveButton(QWidget *parent, const char *name)
{
    return newChild<QPushButton>(parent, name, pointSizeFont(20));
}

} // namespace formbuild
