/*
 * Draws a report::Report as an A4 PDF. The write() that takes a path opens a QSaveFile and passes
 * it to the write() that takes a device, which sets up the PDF writer and the painter and hands
 * one Pages object to header, curve, segments, lines, statistics, integrity and signatures in the
 * order they appear on paper. Pages holds the state they share: the cursor y, the page number and
 * the header of the open table. Each section draws from y downwards and leaves y below what it
 * drew. Lengths are in millimetres, because Pages scales the painter once at the start.
 */
#include "report/reportpdf.h"

#include "program/program.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace reportpdf {

namespace {

const QString stampPattern = QStringLiteral("dd/MM/yyyy HH:mm:ss");
const QColor pvColor(0xc0, 0x1c, 0x28);
const QColor wspColor(0x1c, 0x71, 0xd8);
const QColor planColor(0x33, 0x33, 0x33);
// The fourth value is the alpha, 0x70 of 0xff or about 44 %, so a hold and an interruption that
// overlap both stay visible.
const QColor heldColor(0xf6, 0xd3, 0x2d, 0x70);
const QColor breakColor(0x9a, 0x99, 0x96, 0x70);
const QColor alarmColor(0xe0, 0x1b, 0x24);

QString stamp(const QDateTime &t)
{
    return t.isValid() ? t.toString(stampPattern) : QStringLiteral("—");
}

// The time alone on the run's first day, with the date after it.
QString clock(const QDateTime &t, const QDate &first)
{
    if (!t.isValid())
        return QStringLiteral("—");
    return t.date() == first ? t.toString(QStringLiteral("HH:mm:ss"))
                             : t.toString(QStringLiteral("dd/MM HH:mm:ss"));
}

// Keeps an empty cell from looking like a forgotten one.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// NaN and infinity, the marks of a missing value, become a dash; 849.96 is shown as 850.0.
QString degrees(double v)
{
    return std::isfinite(v) ? QString::number(v, 'f', 1) : QStringLiteral("—");
}

// Rounds to the nearest second, so 59.6 counts as 60, and a negative length becomes 0. The order
// of the arguments matters: std::max returns its first when the comparison is false, so NaN gives
// 0 too and never reaches llround.
QString hms(double seconds)
{
    return program::durationText(qint64(std::llround(std::max(0.0, seconds))));
}

// A page at a time, a cursor going down; millimetres throughout.
class Pages
{
public:
    // Needs a painter already begun on the writer, with resolution and page layout set. With the
    // margins write() gives, the paint area is 182 by 273 mm and m_height is 265.
    Pages(QPdfWriter &writer, QPainter &painter, const report::Report &report)
        : m_writer(writer), m_painter(painter), m_report(report)
    {
        const QRectF page = writer.pageLayout().paintRect(QPageLayout::Millimeter);
        // Device units per millimetre.
        m_scale = writer.resolution() / 25.4;
        // At 300 dots per inch the scale is 300 / 25.4, about 11.81 units per millimetre. It has
        // to be known before footer(), whose font is sized with it.
        m_painter.scale(m_scale, m_scale);
        m_width = page.width();
        m_height = page.height() - 8.0; // the footer's room
        footer();
    }

    double width() const { return m_width; }
    // Distance in millimetres from the top margin to the next free line. The sections read and
    // move it directly.
    double y = 0.0;

    // Turns the page when the block would cross m_height: at y = 250 a block of 20 mm ends at 270,
    // beyond 265. It does not reserve the height; the caller still moves y. Whoever keeps a copy
    // of y has to take it after this call.
    void ensure(double height)
    {
        if (y + height > m_height)
            newPage();
    }
    void newPage()
    {
        m_writer.newPage();
        ++m_page;
        y = 0.0;
        // Drawn when a page opens, not when it is full, so the last page needs no closing step.
        // The total number of pages is not known at this point, which is why only the current one
        // is printed.
        footer();
    }

    // Takes the size as it will look on paper. At 300 dots per inch, 9 points become 9 / 11.81 =
    // 0.76, which the painter's scale brings back to 9.
    QFont font(double points, bool bold = false) const
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        // The painter draws in millimetres: the size is in those units too.
        f.setPointSizeF(points / m_scale);
        // No ligatures: "fi" stays two letters for a search or a copy of
        // the text.
        f.setStyleStrategy(QFont::PreferNoShaping);
        f.setBold(bold);
        return f;
    }

    // Wrapped text; returns its height.
    double text(double x, double w, const QString &text, const QFont &font, bool draw = true,
                Qt::Alignment align = Qt::AlignLeft)
    {
        // Leaves its font and a black pen set on the painter, so whoever draws lines afterwards
        // sets a pen first. It neither moves y nor turns the page.
        m_painter.setFont(font);
        m_painter.setPen(Qt::black);
        // The 1000 mm are only a ceiling for measuring; the wrapped height is what counts. With
        // draw false the call just measures.
        const QRectF bound = m_painter.boundingRect(QRectF(x, y, w, 1000.0),
                                                    int(align) | Qt::TextWordWrap, text);
        if (draw)
            m_painter.drawText(QRectF(x, y, w, bound.height()), int(align) | Qt::TextWordWrap,
                               text);
        return bound.height();
    }

    // Measures first, then makes room, then draws: ensure() may change y, but the height depends
    // only on the width and the font, so it still holds on the new page. A text taller than a page
    // is not split.
    void paragraph(const QString &t, double points = 9.0, bool bold = false)
    {
        const double h = text(0, m_width, t, font(points, bold), false);
        ensure(h);
        text(0, m_width, t, font(points, bold));
        y += h + 1.0;
    }

    void heading(const QString &t)
    {
        // Never alone at the foot of a page: a row or two goes with it.
        ensure(24.0);
        // These 3 mm, the title and the rule all lie within the 24 mm just asked for, so the
        // ensure() inside paragraph() finds its room.
        y += 3.0;
        paragraph(t, 12.0, true);
        m_painter.setPen(QPen(Qt::black, 0.3));
        m_painter.drawLine(QPointF(0, y), QPointF(m_width, y));
        y += 2.0;
    }

    // One row of a table; columns are fractions of the width.
    void row(const QStringList &cells, const QList<double> &columns, double points,
             bool bold = false, bool shade = false)
    {
        const QFont f = font(points, bold);
        // First pass: the row is as high as its tallest cell, measured with the same 0.8 mm side
        // padding as the drawing below. columns needs at least one entry for each cell.
        double h = 0.0;
        double x = 0.0;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const double w = columns[i] * m_width;
            h = std::max(h, text(x + 0.8, w - 1.6, cells[i], f, false));
            x += w;
        }
        h += 1.2;
        // A row is never split over two pages. The height measured above stays valid on the new
        // page.
        if (y + h > m_height) {
            newPage();
            // The repeated header is itself drawn by row(); it is bold, so it cannot ask for
            // another header, which ends the recursion.
            if (!m_header.isEmpty() && !bold)
                row(m_header, m_headerColumns, m_headerPoints, true, true);
        }
        if (shade)
            m_painter.fillRect(QRectF(0, y, m_width, h), QColor(0xee, 0xee, 0xee));
        m_painter.setPen(Qt::black);
        x = 0.0;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const double w = columns[i] * m_width;
            // text() draws at y, so y is lowered by the 0.6 mm top padding for the cell and put
            // back, letting the next cell start at the same height.
            const double saved = y;
            y += 0.6;
            text(x + 0.8, w - 1.6, cells[i], f);
            y = saved;
            x += w;
        }
        m_painter.setPen(QPen(QColor(0xbb, 0xbb, 0xbb), 0.2));
        m_painter.drawLine(QPointF(0, y + h), QPointF(m_width, y + h));
        y += h;
    }

    // Remembers the header for row() to repeat after a page break, until endTable() clears it. The
    // 12 mm keep the header from standing alone at the foot of a page.
    void tableHeader(const QStringList &cells, const QList<double> &columns, double points)
    {
        m_header = cells;
        m_headerColumns = columns;
        m_headerPoints = points;
        ensure(12.0);
        row(cells, columns, points, true, true);
    }
    void endTable()
    {
        // An empty m_header means no table is open. Without this, plain rows drawn later, such as
        // those of statistics(), would get this table's header after a page break.
        m_header.clear();
        y += 2.0;
    }

    QPainter &painter() { return m_painter; }

private:
    void footer()
    {
        // Called in the middle of other drawing through newPage(), so the caller's font and pen
        // are saved and restored.
        m_painter.save();
        m_painter.setFont(font(7.0));
        m_painter.setPen(QColor(0x55, 0x55, 0x55));
        const QString left
                = QStringLiteral("Dossier de traitement — %1 — %2")
                          .arg(m_report.record.program, QFileInfo(m_report.folder).fileName());
        // From 3 to 8 mm below m_height, inside the 8 mm the constructor kept free; ensure() and
        // row() stop above it.
        m_painter.drawText(QRectF(0, m_height + 3.0, m_width * 0.8, 5.0), Qt::AlignLeft, left);
        m_painter.drawText(QRectF(0, m_height + 3.0, m_width, 5.0), Qt::AlignRight,
                           QStringLiteral("Page %1").arg(m_page));
        m_painter.restore();
    }

    QPdfWriter &m_writer;
    QPainter &m_painter;
    const report::Report &m_report;
    double m_scale = 1.0;
    double m_width = 0.0;
    double m_height = 0.0;
    int m_page = 1;
    // Header of the open table with its column fractions and size, read again by row() at each
    // page break.
    QStringList m_header;
    QList<double> m_headerColumns;
    double m_headerPoints = 7.0;
};

void header(Pages &p, const report::Report &r)
{
    const runrecord::RunRecord &rec = r.record;
    p.paragraph(QStringLiteral("Dossier de traitement thermique"), 16.0, true);
    p.paragraph(QStringLiteral("Programme « %1 » — %2").arg(rec.program, rec.result), 11.0, true);
    const fourconfig::Identification &id = rec.identification;
    const auto date = [](const QDate &d) {
        return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("—");
    };
    // Each row holds two label and value pairs, drawn with the fractions 0.16, 0.34, 0.16 and
    // 0.34, which add up to the full width. When name and number are both empty, trimmed() removes
    // the space left between them so that orDash sees an empty text.
    const QList<QStringList> rows{
            {QStringLiteral("Four"),
             orDash(QStringLiteral("%1 %2").arg(id.name, id.number).trimmed()),
             QStringLiteral("Emplacement"), orDash(id.location)},
            {QStringLiteral("Régulateur"), orDash(id.controller), QStringLiteral("Thermocouple"),
             orDash(id.thermocouple)},
            {QStringLiteral("Étalonnage"), date(id.calibrated), QStringLiteral("Échéance"),
             date(id.calibrationDue)},
            {QStringLiteral("Charge"), orDash(rec.load.charge), QStringLiteral("Lot"),
             orDash(rec.load.lot)},
            {QStringLiteral("Opérateur"), orDash(rec.load.operatorName),
             QStringLiteral("Programme"), orDash(rec.program)},
            {QStringLiteral("Début"), stamp(rec.start), QStringLiteral("Fin"), stamp(rec.end)},
            {QStringLiteral("Résultat"), rec.result, QStringLiteral("Durée"),
             hms(rec.start.secsTo(rec.end.isValid() ? rec.end
                                                    : rec.start.addSecs(qint64(r.totalSeconds))))},
    };
    for (const QStringList &row : rows)
        p.row(row, {0.16, 0.34, 0.16, 0.34}, 8.5);
    p.y += 1.5;
    if (!rec.notRead.isEmpty())
        p.paragraph(QStringLiteral("Non lu dans config_four.ini : ")
                            + rec.notRead.join(QStringLiteral(" ; ")),
                    8.0);
    if (!rec.incomplete.isEmpty())
        p.paragraph(QStringLiteral("Dossier incomplet : ")
                            + rec.incomplete.join(QStringLiteral(" ; ")),
                    8.0, true);
    for (const QString &problem : r.problems)
        p.paragraph(problem, 8.0, true);
    // Files without a seal and files that fail their check get separate warnings. A torn last line
    // counts as intact and appears in neither; a damaged seal file or an unreadable file goes with
    // the altered ones, under its verdict's text.
    QStringList unsealed;
    QStringList altered;
    for (const report::SealRow &s : r.seals) {
        if (s.verdict.status == seal::Verdict::Status::NotSealed)
            unsealed << s.file;
        else if (!s.verdict.intact())
            altered << s.verdict.text;
    }
    if (!altered.isEmpty())
        p.paragraph(QStringLiteral("Attention : des fichiers ne correspondent plus à leur sceau : ")
                            + altered.join(QStringLiteral(" ; ")),
                    9.0, true);
    if (!unsealed.isEmpty())
        p.paragraph(
                QStringLiteral("Enregistrement non scellé (écrit avant le scellement des lignes, "
                               "ou sceau absent) : ")
                        + unsealed.join(QStringLiteral(", ")),
                9.0, true);
}

void curve(Pages &p, const report::Report &r)
{
    const double height = 109.0;
    // Comes before p.y is read below, since it may turn the page and reset y. The drawing has a
    // fixed height and is never split.
    p.ensure(height + 14.0);
    QPainter &g = p.painter();
    // 6 mm above the plot hold the unit, 10 mm below it the time labels and the legend, and 14 mm
    // on the left the temperatures. On a width of 182 mm the plot is 165 mm wide and 93 mm high.
    const double left = 14.0, right = 3.0, top = p.y + 6.0, bottom = p.y + height - 10.0;
    const QRectF area(left, top, p.width() - left - right, bottom - top);
    // The axis covers whichever is longer, the run or its plan, so a run cut short still shows the
    // whole plan. The floor of 1 second keeps X from dividing by zero.
    const double t1
            = std::max({r.totalSeconds, r.plan.isEmpty() ? 0.0 : r.plan.last().seconds, 1.0});
    // Starts as an inverted range: if no finite value and no plan point is found, lo stays above
    // hi and the axis falls back to 0 to 100.
    double lo = 1e300, hi = -1e300;
    for (const report::Point &pt : r.points)
        for (const double v : {pt.pv, pt.wsp})
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    for (const report::PlanPoint &pt : r.plan) {
        lo = std::min(lo, pt.setpoint);
        hi = std::max(hi, pt.setpoint);
    }
    if (lo > hi) {
        lo = 0.0;
        hi = 100.0;
    }
    // Widens the range by 6 %, at least 5 degrees, then rounds outwards to tens: 20 to 850 gets a
    // margin of 49.8 and becomes -30 to 900. Even a constant temperature leaves hi above lo, so Y
    // never divides by zero.
    const double margin = std::max(5.0, (hi - lo) * 0.06);
    lo = std::floor((lo - margin) / 10.0) * 10.0;
    hi = std::ceil((hi + margin) / 10.0) * 10.0;
    // Seconds since the start to millimetres across the page, and below it degrees to millimetres,
    // turned over because y grows downwards.
    const auto X = [&](double s) { return area.left() + area.width() * s / t1; };
    const auto Y = [&](double v) { return area.bottom() - area.height() * (v - lo) / (hi - lo); };

    // Holds and interruptions are filled first, so the grid and the curves stay readable on top of
    // them.
    for (const report::Span &h : r.held)
        g.fillRect(QRectF(QPointF(X(h.from), area.top()), QPointF(X(h.to), area.bottom())),
                   heldColor);
    for (const report::Span &b : r.breaks)
        g.fillRect(QRectF(QPointF(X(b.from), area.top()), QPointF(X(b.to), area.bottom())),
                   QBrush(breakColor, Qt::BDiagPattern));

    // Grid and axes.
    g.setFont(p.font(7.0));
    // Takes the first step that gives at most 8 intervals: over a range of 930 degrees, 100 would
    // give 9.3 and 200 gives 4.65, so 200 is used. Beyond the list's reach, 500 stays.
    const double steps[] = {1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500};
    double yStep = 500;
    for (const double s : steps)
        if ((hi - lo) / s <= 8) {
            yStep = s;
            break;
        }
    // Starts at the first multiple of the step inside the range. The small tolerance keeps the top
    // line when repeated additions end just above hi.
    for (double v = std::ceil(lo / yStep) * yStep; v <= hi + 1e-9; v += yStep) {
        g.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0.15));
        g.drawLine(QPointF(area.left(), Y(v)), QPointF(area.right(), Y(v)));
        g.setPen(Qt::black);
        g.drawText(QRectF(0, Y(v) - 2.5, left - 1.5, 5.0), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v));
    }
    const double hours = t1 / 3600.0;
    // In hours, from one minute to two days, with at most 10 intervals: 7.5 hours would need 15
    // half hours, so the step is 1 hour.
    const double xSteps[] = {1.0 / 60, 5.0 / 60, 10.0 / 60, 0.25, 0.5, 1, 2, 3, 4, 6, 12, 24, 48};
    double xStep = 48;
    for (const double s : xSteps)
        if (hours / s <= 10) {
            xStep = s;
            break;
        }
    // The lines count from the start of the run, not from round hours: a run begun at 08:12 with a
    // step of 1 hour is labelled 08:12, 09:12 and so on.
    for (double h = 0; h <= hours + 1e-9; h += xStep) {
        const double x = X(h * 3600.0);
        g.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0.15));
        g.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        g.setPen(Qt::black);
        g.drawText(QRectF(x - 10, area.bottom() + 0.8, 20, 4), Qt::AlignCenter,
                   r.record.start.addSecs(qint64(h * 3600.0)).toString(QStringLiteral("HH:mm")));
    }
    g.setPen(QPen(Qt::black, 0.3));
    g.drawRect(area);
    g.drawText(QRectF(0, top - 5.0, 40, 4), Qt::AlignLeft, QStringLiteral("°C"));

    // The plan, dashed.
    if (!r.plan.isEmpty()) {
        QPainterPath plan;
        plan.moveTo(X(r.plan.first().seconds), Y(r.plan.first().setpoint));
        for (const report::PlanPoint &pt : r.plan)
            plan.lineTo(X(pt.seconds), Y(pt.setpoint));
        g.setPen(QPen(planColor, 0.35, Qt::DashLine));
        g.drawPath(plan);
    }
    // The measured curves, at most a minimum and a maximum per tenth of a
    // millimetre: the file stays small for a long run.
    const auto series = [&](auto valueOf, const QColor &color, double width) {
        // Points are gathered by column, a tenth of a millimetre wide, and flush() draws a column
        // once a point falls in another. About 1650 columns span the plot, so 36000 readings, some
        // 22 to a column, shrink to at most 3 path points each.
        QPainterPath path;
        bool down = false;
        // A column of -1 means nothing is pending. It cannot be mistaken for a real one: the plot
        // begins at 14 mm, so a point at the start already has column 140.
        double column = -1.0, cmin = 0, cmax = 0, last = 0;
        const auto flush = [&] {
            if (column < 0)
                return;
            const double x = column / 10.0;
            if (!down) {
                path.moveTo(x, Y(cmin));
                down = true;
            } else {
                path.lineTo(x, Y(cmin));
            }
            if (cmax != cmin)
                path.lineTo(x, Y(cmax));
            // Ends on the column's last value, so the line to the next column leaves from where
            // the curve really was and not from its extreme.
            path.lineTo(x, Y(last));
        };
        for (const report::Point &pt : r.points) {
            const double v = valueOf(pt);
            if (!std::isfinite(v)) {
                // A missing value draws what is pending and lifts the pen; the next finite value
                // then begins with moveTo, which leaves a gap instead of a line across the missing
                // stretch.
                flush();
                column = -1.0;
                down = false;
                continue;
            }
            const double c = std::floor(X(pt.seconds) * 10.0);
            if (c != column) {
                flush();
                column = c;
                cmin = cmax = v;
            }
            cmin = std::min(cmin, v);
            cmax = std::max(cmax, v);
            last = v;
        }
        // The last column has no later point to push it out, so it is drawn here.
        flush();
        g.setPen(QPen(color, width));
        g.drawPath(path);
    };
    // The setpoint goes first and thinner, so the measured temperature lies on top where the two
    // coincide.
    series([](const report::Point &pt) { return pt.wsp; }, wspColor, 0.3);
    series([](const report::Point &pt) { return pt.pv; }, pvColor, 0.4);

    // Alarms: a mark and its number, listed below.
    int n = 0;
    // The number is the alarm's rank in r.alarms, the same count lines() prints in its table, so
    // both have to walk the list in the same order and without leaving any out.
    for (const report::Line &a : r.alarms) {
        ++n;
        // An alarm timed before the start or after the end of the axis is marked at the edge
        // instead of outside the plot.
        const double x = X(std::clamp(a.seconds, 0.0, t1));
        g.setPen(QPen(alarmColor, 0.3, Qt::DotLine));
        g.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        QPainterPath mark;
        mark.moveTo(x, area.top() + 2.5);
        mark.lineTo(x - 1.3, area.top());
        mark.lineTo(x + 1.3, area.top());
        mark.closeSubpath();
        g.fillPath(mark, alarmColor);
        g.setPen(alarmColor);
        g.drawText(QRectF(x + 0.8, area.top() + 0.5, 8, 3.5), Qt::AlignLeft, QString::number(n));
    }

    // The legend.
    double lx = left;
    const double ly = bottom + 6.0;
    const auto item = [&](const QString &label, const QColor &color, Qt::PenStyle style, bool box) {
        if (box)
            g.fillRect(QRectF(lx, ly - 1.5, 5, 3), color);
        else {
            g.setPen(QPen(color, 0.5, style));
            g.drawLine(QPointF(lx, ly), QPointF(lx + 5, ly));
        }
        g.setPen(Qt::black);
        g.drawText(QRectF(lx + 6, ly - 2, 50, 4), Qt::AlignLeft | Qt::AlignVCenter, label);
        // The width is measured for the PDF device, which makes it agree with the painter's
        // millimetres. 6 mm cover the sample and its gap, and 4 mm separate the entries.
        lx += 6 + QFontMetricsF(g.font(), g.device()).horizontalAdvance(label) + 4;
    };
    item(QStringLiteral("Température mesurée"), pvColor, Qt::SolidLine, false);
    item(QStringLiteral("Consigne de travail"), wspColor, Qt::SolidLine, false);
    item(QStringLiteral("Plan du programme"), planColor, Qt::DashLine, false);
    item(QStringLiteral("Maintien (horloge arrêtée)"), heldColor, Qt::SolidLine, true);
    item(QStringLiteral("Interruption"), breakColor, Qt::SolidLine, true);
    item(QStringLiteral("Alarme"), alarmColor, Qt::DotLine, false);
    p.y += height;
}

void segments(Pages &p, const report::Report &r)
{
    p.heading(QStringLiteral("Segments : prévu et réalisé"));
    // Twelve fractions adding up to 1, one for each header cell and each cell of the rows below; a
    // new column needs all three lists changed.
    const QList<double> cols{0.04, 0.18, 0.08, 0.08, 0.08, 0.08,
                             0.08, 0.06, 0.06, 0.06, 0.12, 0.08};
    p.tableHeader({QStringLiteral("N°"), QStringLiteral("Segment"), QStringLiteral("Début prévu"),
                   QStringLiteral("Début réel"), QStringLiteral("Fin réelle"),
                   QStringLiteral("Durée prévue"), QStringLiteral("Durée réelle"),
                   QStringLiteral("Min °C"), QStringLiteral("Max °C"), QStringLiteral("Moy. °C"),
                   QStringLiteral("Dans la bande / durée"), QStringLiteral("Attente / vitesse")},
                  cols, 6.5);
    const QDate first = r.record.start.date();
    for (const report::SegmentRow &s : r.segments) {
        // The end of the program gets no row.
        if (s.kind == program::SegmentKind::End)
            continue;
        QString band = QStringLiteral("—");
        // A dwell shows the time within its band against its real length, or that it has no band;
        // for other kinds the dash stays.
        if (s.kind == program::SegmentKind::Dwell)
            band = s.hasBand
                    ? QStringLiteral("%1 / %2 (%3)").arg(hms(s.inBand), hms(s.length), s.band)
                    : QStringLiteral("sans maintien");
        QString last = QStringLiteral("attente %1").arg(hms(s.held));
        // Ramps add a second line with the real and the planned rate, and the row grows to fit it.
        // The planned one keeps 4 significant digits, so 2.5 stays 2.5 and 3.33333 becomes 3.333.
        if (s.kind == program::SegmentKind::Ramp)
            last += QStringLiteral("\n%1 °C/min (prévu %2)")
                            .arg(std::isfinite(s.rate) ? QString::number(s.rate, 'f', 2)
                                                       : QStringLiteral("—"),
                                 std::isfinite(s.plannedRate)
                                         ? QString::number(s.plannedRate, 'g', 4)
                                         : QStringLiteral("—"));
        // The planned start is a number of seconds after the run's start: 5400 for a run begun at
        // 08:00:00 is shown as 09:30:00.
        p.row({QString::number(s.number), s.label,
               r.record.start.addSecs(qint64(s.plannedStart)).toString(QStringLiteral("HH:mm:ss")),
               clock(s.start, first), clock(s.end, first), hms(s.plannedLength), hms(s.length),
               degrees(s.minimum), degrees(s.maximum), degrees(s.mean), band, last},
              cols, 6.5);
    }
    p.endTable();
    p.paragraph(
            QStringLiteral("Heures du %1. ").arg(first.toString(QStringLiteral("dd/MM/yyyy")))
                    + QStringLiteral(
                            "« Dans la bande » : temps pendant lequel la température mesurée est "
                            "restée dans la bande de maintien du palier, chaque mesure valant "
                            "jusqu'à la suivante ; « attente » : temps pendant lequel "
                            "l'horloge du programme s'est arrêtée (maintien)."),
            7.0);
}

void lines(Pages &p, const QString &title, const QList<report::Line> &rows, bool numbered,
           int leftOut, const QString &none)
{
    // Serves both the alarms, numbered to match the marks on the curve, and the events, which show
    // their kind instead. An empty list prints the text in none and returns before any table is
    // opened.
    p.heading(title);
    if (rows.isEmpty()) {
        p.paragraph(none, 8.0);
        return;
    }
    const QList<double> cols
            = numbered ? QList<double>{0.05, 0.19, 0.76} : QList<double>{0.19, 0.13, 0.68};
    p.tableHeader(numbered ? QStringList{QStringLiteral("N°"), QStringLiteral("Heure"),
                                         QStringLiteral("Alarme")}
                           : QStringList{QStringLiteral("Heure"), QStringLiteral("Type"),
                                         QStringLiteral("Événement")},
                  cols, 7.0);
    int n = 0;
    for (const report::Line &l : rows) {
        ++n;
        if (numbered)
            p.row({QString::number(n), stamp(l.when), l.text}, cols, 7.0);
        else
            p.row({stamp(l.when), l.kind, l.text}, cols, 7.0);
    }
    p.endTable();
    // Says how many lines the caller's list does not hold, so that a shortened table is not taken
    // for the whole.
    if (leftOut > 0)
        p.paragraph(QStringLiteral("… et %1 autres lignes, dans le journal.").arg(leftOut), 7.5);
}

void statistics(Pages &p, const report::Report &r)
{
    p.heading(QStringLiteral("Statistiques"));
    const report::Statistics &s = r.statistics;
    const QList<double> cols{0.5, 0.5};
    // Plain rows without tableHeader(), so nothing is repeated if a page break falls among them.
    p.row({QStringLiteral("Mesures"), QString::number(s.readings)}, cols, 8.0);
    p.row({QStringLiteral("Lignes sans mesure"), QString::number(s.gapRows)}, cols, 8.0);
    p.row({QStringLiteral("Pertes de liaison"), QString::number(s.linkLosses)}, cols, 8.0);
    p.row({QStringLiteral("Consignes écrites"), QString::number(s.setpointWrites)}, cols, 8.0);
    p.row({QStringLiteral("Interruptions"),
           QStringLiteral("%1 (%2 en tout)").arg(r.record.breaks.size()).arg(hms(s.breakSeconds))},
          cols, 8.0);
    p.y += 2.0;
}

void integrity(Pages &p, const report::Report &r)
{
    p.heading(QStringLiteral("Intégrité des enregistrements"));
    const QList<double> cols{0.32, 0.68};
    for (const report::SealRow &s : r.seals) {
        QString text = s.verdict.text;
        if (s.verdict.intact() && !s.verdict.lastSeal.isEmpty())
            text = QStringLiteral("%1\nsceau final (ligne %2) : %3")
                           .arg(s.verdict.status == seal::Verdict::Status::Intact
                                        ? QStringLiteral("intact")
                                        : s.verdict.text,
                                QString::number(s.verdict.sealedLines),
                                QString::fromLatin1(s.verdict.lastSeal));
        else if (s.verdict.status == seal::Verdict::Status::NotSealed)
            text = QStringLiteral("non scellé");
        p.row({s.file, text}, cols, 7.0);
    }
    p.y += 1.0;
    p.paragraph(QStringLiteral("Le sceau final d'un fichier, comparé à une copie tenue ailleurs "
                               "(le courtier MQTT, ce rapport imprimé), montre toute modification "
                               "faite après coup ; ce n'est pas une signature."),
                7.0);
}

void signatures(Pages &p)
{
    // The boxes are drawn straight on the painter, which does not turn the page by itself, so the
    // room for them and their heading is asked for beforehand.
    p.ensure(34.0);
    p.heading(QStringLiteral("Signatures"));
    QPainter &g = p.painter();
    // Two boxes with 8 mm between them: on a width of 182 mm, 87 mm each.
    const double w = (p.width() - 8.0) / 2.0;
    for (int i = 0; i < 2; ++i) {
        const double x = i * (w + 8.0);
        g.setPen(QPen(Qt::black, 0.25));
        g.drawRect(QRectF(x, p.y, w, 24.0));
        g.setFont(p.font(8.0, true));
        g.drawText(QRectF(x + 2, p.y + 1, w - 4, 5), Qt::AlignLeft,
                   i == 0 ? QStringLiteral("Opérateur") : QStringLiteral("Vérificateur"));
        g.setFont(p.font(7.5));
        g.drawText(QRectF(x + 2, p.y + 8, w - 4, 5), Qt::AlignLeft, QStringLiteral("Nom :"));
        g.drawText(QRectF(x + 2, p.y + 13, w - 4, 5), Qt::AlignLeft, QStringLiteral("Date :"));
        g.drawText(QRectF(x + 2, p.y + 18, w - 4, 5), Qt::AlignLeft, QStringLiteral("Signature :"));
    }
    p.y += 27.0;
}

} // namespace

// Draws the whole document on the device, which stays the caller's to close or commit. error is
// written without a test on failure, so it must not be null.
bool write(const report::Report &r, QIODevice *device, QString *error)
{
    QPdfWriter writer(device);
    writer.setTitle(QStringLiteral("Dossier de traitement — %1").arg(r.record.program));
    writer.setCreator(QStringLiteral("kolvane"));
    // Resolution and page layout are set before the painter begins and before Pages reads them for
    // its scale and page size.
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(14, 12, 14, 12), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("le PDF ne peut pas être commencé");
        return false;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    Pages pages(writer, painter, r);
    header(pages, r);
    curve(pages, r);
    segments(pages, r);
    // The alarms go in with nothing left out, while the events may have been shortened and carry
    // the number left out.
    lines(pages, QStringLiteral("Alarmes"), r.alarms, true, 0,
          QStringLiteral("Aucune alarme pendant le cycle."));
    lines(pages, QStringLiteral("Événements"), r.events, false, r.eventsLeftOut,
          QStringLiteral("Aucun événement."));
    statistics(pages, r);
    integrity(pages, r);
    pages.paragraph(
            QStringLiteral("Rapport établi le %1 à partir des fichiers tels qu'ils sont sur "
                           "le disque (%2).")
                    .arg(QDateTime::currentDateTime().toString(stampPattern),
                         QFileInfo(r.folder).fileName()),
            7.0);
    signatures(pages);
    // Finishes the document, so the device has received the full PDF by the time the caller
    // commits it.
    painter.end();
    return true;
}

bool write(const report::Report &r, const QString &path, QString *error)
{
    // QSaveFile writes to a temporary file and puts it in place only at commit(). On an earlier
    // return it is discarded, and a report already at this path stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("impossible d'écrire %1 (%2)").arg(path, file.errorString());
        return false;
    }
    if (!write(r, &file, error))
        return false;
    // Also catches a write that failed while drawing, for example on a full disk: QSaveFile
    // remembers the error and commit() then returns false.
    if (!file.commit()) {
        *error = QStringLiteral("impossible d'écrire %1 (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace reportpdf
