#pragma once

#include "trend/trendmodel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

// What the "Courbes" tab exports, as plain functions of the model.
namespace trendexport {

// The ISO 8601 text of a time in local time with its offset,
// "2024-03-12T10:00:05+01:00".
QString isoTime(double time);

// The readings between the two times, one line per reading with at least
// one of `shown` valued: the ISO 8601 time, then each shown curve in
// order, empty for a gap. Under a locale whose decimal mark is a comma
// (French) fields are separated by ";" and numbers use the comma; under
// the others by "," with a dot. UTF-8 with a BOM and CRLF line ends, as
// spreadsheets on Windows expect.
QByteArray csv(const trend::TrendModel &model, double from, double to,
               const QList<trend::Curve> &shown, const QLocale &locale = QLocale());

// "courbes_2024-03-12_10-00-05.png": a new name for each export.
QString defaultFileName(const QDateTime &now, const QString &suffix);

// "Eurotherm 2704 — data_2704_….txt — du 12/03/2024 10:00:00 au …".
QString title(const QString &instrument, const QString &logName, double from, double to);

// The second page of a PDF export: each shown curve's figures over the
// range, a heading row first ("Courbe", "Minimum", "Maximum", "Moyenne",
// "Mesures"), numbers with their unit in the locale's notation; a curve
// with no value there says so.
QList<QStringList> statisticsRows(const trend::TrendModel &model, double from, double to,
                                  const QList<trend::Curve> &shown,
                                  const QLocale &locale = QLocale());
// The markers between the two times, in order: "12/03/2024 10:00:05  " and
// the whole text (the journal's for an event).
QStringList eventLines(const trend::TrendModel &model, double from, double to);

} // namespace trendexport
