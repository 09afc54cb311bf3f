#pragma once

#include "record/reportmodel.h"

#include <QIODevice>
#include <QString>

// Draws a run's report as an A4 PDF in French: the header, the curve with
// the plan, the holds and the alarms, the table per segment, the alarms and
// events, the statistics, the seals and the signature lines.
namespace reportpdf {

// False, with the French reason, when the file cannot be written. The file
// is replaced whole or left as it was.
bool write(const report::Report &report, const QString &path, QString *error);
bool write(const report::Report &report, QIODevice *device, QString *error);

} // namespace reportpdf
