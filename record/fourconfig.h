#pragma once

#include <QByteArray>
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The furnace's identification, config/config_four.ini: every key optional,
// what is set appears in each run's record.
//   [four]            nom, numero, emplacement
//   [instrumentation] regulateur, thermocouple, etalonnage, echeance (AAAA-MM-JJ)
namespace fourconfig {

inline const QString path = QStringLiteral("config/config_four.ini");

struct Identification
{
    QString name; // nom
    QString number; // numero
    QString location; // emplacement
    QString controller; // regulateur
    QString thermocouple;
    QDate calibrated; // etalonnage
    QDate calibrationDue; // echeance
    bool operator==(const Identification &) const = default;
};

struct ReadResult
{
    Identification identification;
    // What was not read, one French line each naming the file's line.
    QStringList errors;
};

ReadResult parse(const QByteArray &bytes, const QString &name = path);
// A missing file is no error: nothing is set.
ReadResult load(const QString &file = path);

// The monitor's and the journal's warning when the calibration is due
// before today; empty otherwise.
QString dueWarning(const Identification &identification, const QDate &today);

QJsonObject toJson(const Identification &identification);
Identification fromJson(const QJsonObject &json);

} // namespace fourconfig
