/*
 * Shows the current alarms and the safety cut as a coloured band, and passes the operator's clicks
 * on as signals. updateAlarm, showSafetyCut and setConfig each store what they are given, then
 * call refresh, which rebuilds the order of the rows, the texts, the colours and the visibility
 * from that stored state. The buttons change nothing here: an alarm looks acknowledged or shelved
 * only once updateAlarm brings its new status. Rows are made once per kind and then only moved,
 * shown or hidden, with the kind's value as index into every array.
 */
#include "alarmview/alarmbanner.h"

#include "alarms/alarmevaluator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace alarms;

namespace {

QFont bannerFont(const QWidget *widget, int points, bool bold)
{
    QFont font = widget->font();
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

QLabel *lineLabel(QWidget *parent, const QFont &font)
{
    auto label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // A wrapped line may take any width, and then the height it needs.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The Ignored policy drops the text's own width from the layout, so this minimum is what keeps
    // a line readable.
    label->setMinimumWidth(120);
    return label;
}

bool shelved(const AlarmStatus &status)
{
    // Only the presence of a time counts, not the clock: an alarm stays shelved here until a
    // status arrives with an invalid shelvedUntil.
    return status.shelvedUntil.isValid();
}

} // namespace

AlarmBanner::AlarmBanner(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("alarmBanner"));
    // Without this the Window colour set by refresh would not be painted behind the banner.
    setAutoFillBackground(true);
    // A default status says High, so each slot needs its own kind: ordered returns the kind held
    // in the status, and refresh uses it as an index.
    for (Kind kind : allKinds)
        m_status[size_t(kind)].kind = kind;
    const QFont strong = bannerFont(this, 11, true);
    const QFont plain = bannerFont(this, 10, false);

    auto outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 2, 10, 2);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("alarmLines"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Made without a parent because setWidget takes ownership; its layout is installed before that
    // call, as QScrollArea needs.
    m_linesWidget = new QWidget;
    m_lines = new QVBoxLayout(m_linesWidget);
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(2);
    m_scroll->setWidget(m_linesWidget);
    outer->addWidget(m_scroll, 1);

    // The rows stay out of the layout for now; refresh adds those to show, in order.
    for (Kind kind : allKinds) {
        auto row = new QWidget(m_linesWidget);
        row->setObjectName(QStringLiteral("alarmRow_") + keyOf(kind));
        auto layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        m_labels[size_t(kind)] = lineLabel(row, strong);
        m_labels[size_t(kind)]->setObjectName(QStringLiteral("alarmText_") + keyOf(kind));
        layout->addWidget(m_labels[size_t(kind)], 1);
        m_shelve[size_t(kind)] = new QPushButton(QStringLiteral("Mettre de côté 1 h"), row);
        m_shelve[size_t(kind)]->setObjectName(QStringLiteral("alarmShelve_") + keyOf(kind));
        m_shelve[size_t(kind)]->setFont(plain);
        layout->addWidget(m_shelve[size_t(kind)], 0, Qt::AlignTop);
        connect(m_shelve[size_t(kind)], &QPushButton::clicked, this,
                [this, kind] { emit shelveRequested(kind); });
        m_rows[size_t(kind)] = row;
        row->hide();
    }

    m_cutRow = new QWidget(m_linesWidget);
    m_cutRow->setObjectName(QStringLiteral("alarmCutRow"));
    auto cutLayout = new QHBoxLayout(m_cutRow);
    cutLayout->setContentsMargins(0, 0, 0, 0);
    m_cutLabel = lineLabel(m_cutRow, strong);
    m_cutLabel->setObjectName(QStringLiteral("alarmCut"));
    cutLayout->addWidget(m_cutLabel, 1);
    m_rearm = new QPushButton(QStringLiteral("Réarmer"), m_cutRow);
    m_rearm->setObjectName(QStringLiteral("alarmRearm"));
    m_rearm->setFont(plain);
    m_rearm->setToolTip(QStringLiteral("Le chauffage reste coupé tant que le mode et la "
                                       "puissance ne sont pas réglés"));
    cutLayout->addWidget(m_rearm, 0, Qt::AlignTop);
    connect(m_rearm, &QPushButton::clicked, this, &AlarmBanner::rearmRequested);
    m_cutRow->hide();

    m_acknowledge = new QPushButton(QStringLiteral("Acquitter"), this);
    m_acknowledge->setObjectName(QStringLiteral("alarmAcknowledge"));
    m_acknowledge->setFont(strong);
    // The alarms go back through their part, which says what each became.
    connect(m_acknowledge, &QPushButton::clicked, this, &AlarmBanner::acknowledgeRequested);
    outer->addWidget(m_acknowledge, 0, Qt::AlignVCenter);
    // Comes last because refresh touches every widget made above. It also hides the banner while
    // there is nothing to tell.
    refresh();
}

QColor AlarmBanner::unacknowledgedColor()
{
    return QColor(0xc6, 0x28, 0x28);
}

QColor AlarmBanner::acknowledgedColor()
{
    return QColor(0xf9, 0xa8, 0x25);
}

QList<Kind> AlarmBanner::ordered(const std::array<AlarmStatus, kindCount> &all)
{
    // Shelved alarms are left out even when active. The lower Priority number comes first, then
    // the earlier rise: of two equal priorities, one risen at 02:13:05 stands above one risen at
    // 02:14:00. Full ties keep the array's order, thanks to the stable sort.
    QList<Kind> kinds;
    for (const AlarmStatus &status : all)
        if (status.state != State::Normal && !shelved(status))
            kinds << status.kind;
    std::stable_sort(kinds.begin(), kinds.end(), [&all](Kind a, Kind b) {
        const AlarmStatus &left = all[size_t(a)];
        const AlarmStatus &right = all[size_t(b)];
        if (left.priority != right.priority)
            return int(left.priority) < int(right.priority);
        return left.since < right.since;
    });
    return kinds;
}

void AlarmBanner::updateAlarm(const AlarmStatus &status)
{
    // The rise is judged against the held status, so this must come before the overwrite. A
    // repeated ActiveUnacknowledged, sent for a new value, does not ring again, while a rise from
    // ReturnedUnacknowledged does.
    AlarmStatus &held = m_status[size_t(status.kind)];
    const bool rose = status.state == State::ActiveUnacknowledged
            && held.state != State::ActiveUnacknowledged;
    held = status;
    refresh();
    // A low priority alarm is shown, not heard; a shelved one neither.
    if (rose && status.priority != Priority::Low && !shelved(status)) {
        // The lines are already up to date when rang goes out, so a receiver can read text() at
        // once.
        QApplication::beep();
        emit rang();
    }
}

void AlarmBanner::setHeightLimit(int pixels)
{
    if (pixels == m_heightLimit)
        return;
    m_heightLimit = pixels;
    fitLines();
}

void AlarmBanner::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // A new width wraps the lines differently, so their height has to be measured again.
    fitLines();
}

// The lines' area as tall as its wrapped lines, within the limit.
void AlarmBanner::fitLines()
{
    const QMargins margins = layout()->contentsMargins();
    // At least two text lines stay visible whatever the limit. With the 2 pixel margins above and
    // below, a limit of 100 leaves 96; a limit of 30 leaves 26, and with a line spacing of 18 the
    // floor of 36 wins.
    const int room = std::max(m_heightLimit - margins.top() - margins.bottom(),
                              2 * m_labels[0]->fontMetrics().lineSpacing());
    const int width = m_scroll->width();
    int wanted = m_linesWidget->heightForWidth(width);
    // A negative answer means the layout has no height that depends on width, so the plain size
    // hint serves.
    if (wanted < 0)
        wanted = m_linesWidget->sizeHint().height();
    if (wanted > room) // the scroll bar takes its width from the lines
        wanted = m_linesWidget->heightForWidth(width
                                               - m_scroll->verticalScrollBar()->sizeHint().width());
    // The fixed height makes the banner grow with its lines up to room; past that the area
    // scrolls.
    m_scroll->setFixedHeight(std::min(wanted, room));
}

void AlarmBanner::showSafetyCut(const QString &text)
{
    // An empty text takes the cut's row away.
    m_cut = text;
    refresh();
}

void AlarmBanner::setConfig(const AlarmConfig &config)
{
    m_config = config;
    refresh();
}

int AlarmBanner::shownCount() const
{
    // Shelved alarms count here though they have no row, so this can exceed the number of lines.
    int count = 0;
    for (const AlarmStatus &status : m_status)
        count += status.state != State::Normal;
    return count;
}

int AlarmBanner::shelvedCount() const
{
    // Counts a shelved kind even when its state is Normal, so this is not a subset of shownCount.
    int count = 0;
    for (const AlarmStatus &status : m_status)
        count += shelved(status);
    return count;
}

bool AlarmBanner::hasUnacknowledged() const
{
    for (const AlarmStatus &status : m_status)
        if (isUnacknowledged(status.state) && !shelved(status))
            return true;
    return false;
}

QString AlarmBanner::text() const
{
    QStringList lines;
    if (!m_cut.isEmpty())
        lines << m_cut;
    // The texts are those the last refresh wrote to the labels, taken in the same order as the
    // rows.
    for (Kind kind : ordered(m_status))
        lines << m_labels[size_t(kind)]->text();
    return lines.join(QLatin1Char('\n'));
}

QLabel *AlarmBanner::alarmLabel(Kind kind) const
{
    // isHidden reads the row's own flag, so the answer holds even while the window itself is not
    // on screen.
    return m_rows[size_t(kind)]->isHidden() ? nullptr : m_labels[size_t(kind)];
}

QPushButton *AlarmBanner::shelveButton(Kind kind) const
{
    // Depends on the row, not on the button: a kind that cannot be shelved still gives its button,
    // which is itself hidden.
    return m_rows[size_t(kind)]->isHidden() ? nullptr : m_shelve[size_t(kind)];
}

void AlarmBanner::refresh()
{
    const QList<Kind> kinds = ordered(m_status);
    // The rows in the banner's order.
    for (Kind kind : allKinds) {
        // removeWidget takes the row out of the layout but leaves it a child of the lines' widget;
        // unless hidden, it would stay drawn at its old place.
        m_lines->removeWidget(m_rows[size_t(kind)]);
        m_rows[size_t(kind)]->hide();
    }
    m_lines->removeWidget(m_cutRow);
    // The cut first: it asks for "Réarmer", and stays in view when the
    // lines scroll.
    m_cutLabel->setText(m_cut);
    if (!m_cut.isEmpty()) {
        m_lines->addWidget(m_cutRow);
        m_cutRow->show();
    } else {
        m_cutRow->hide();
    }
    // The layout stacks rows in the order they are added, so this loop gives the display its
    // order.
    for (Kind kind : kinds) {
        const AlarmStatus &status = m_status[size_t(kind)];
        m_labels[size_t(kind)]->setText(describeLive(status) + QStringLiteral(" (")
                                        + stateText(status.state) + QLatin1Char(')'));
        m_shelve[size_t(kind)]->setVisible(AlarmEvaluator::canShelve(kind, m_config));
        m_lines->addWidget(m_rows[size_t(kind)]);
        m_rows[size_t(kind)]->show();
    }

    // One unacknowledged alarm or a standing cut turns the whole band red; a shelved alarm does
    // not.
    const bool loud = hasUnacknowledged() || !m_cut.isEmpty();
    QPalette colours = palette();
    colours.setColor(QPalette::Window, loud ? unacknowledgedColor() : acknowledgedColor());
    colours.setColor(QPalette::WindowText, loud ? Qt::white : Qt::black);
    setPalette(colours);
    for (QLabel *label : m_labels)
        label->setPalette(colours);
    m_cutLabel->setPalette(colours);
    // Acknowledged alarms keep the button in view but greyed. With a cut alone it is hidden, since
    // the cut has its own button.
    m_acknowledge->setEnabled(hasUnacknowledged());
    m_acknowledge->setVisible(!kinds.isEmpty());
    const bool shown = !kinds.isEmpty() || !m_cut.isEmpty();
    if (shown != !isHidden())
        setVisible(shown);
    // Measured only now, once the texts and the visible rows are settled.
    fitLines();
    // Both signals go out at each refresh, changed or not, so receivers must accept repeats.
    emit countChanged(shownCount(), shelvedCount());
    emit shownChanged(shown);
}
