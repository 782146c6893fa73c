#pragma once

#include "plan/PortResult.h"
#include "plan/Provenance.h"
#include "plan/Step.h"
#include "plan/UnitReports.h"
#include "files/WholeFile.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What a run leaves for the quality system: JUnit XML that CI servers and test-report viewers
// read, and a JSON summary of each port.
namespace report {

// One test suite per port and pass, one test case per step (named as written, its line a
// property) with its time, its failure or why it was skipped, and its line-log entries as its
// output; a port that never got to its steps has one error instead. plan names the run (the
// plan's file, or the command). Handed to write a pass at a time, so that a run of any number of
// passes is never whole in memory; the reason when the passes kept for it could not be read.
std::optional<QString> junit(const QString &plan, const QList<Step> &steps,
                             const provenance::Provenance &tested, const QList<PortResult> &ports,
                             const files::Piece &write);
// A run refused before it started (a plan's line, an option): one error with the reason.
QByteArray refusal(const QString &run, const QString &reason, int code);

QJsonObject summary(const QString &plan, const PortResult &port,
                    const provenance::Provenance &tested);

// One unit's run, one pass on its port: its JUnit XML, one suite with what was tested, and its
// JSON summary, which names the step that failed.
QByteArray unitJunit(const QString &plan, const QList<Step> &steps,
                     const provenance::Provenance &tested, const PortResult &port,
                     const Repetition &pass);
QJsonObject unitSummary(const QString &plan, const QList<Step> &steps,
                        const provenance::Provenance &tested, const PortResult &port,
                        const Repetition &pass);
// Both written whole to the unit's files (the record is the session's recorder's); the reason
// when one could not be.
std::optional<QString> writeUnit(const unitreports::Files &files, const QString &plan,
                                 const QList<Step> &steps, const provenance::Provenance &tested,
                                 const PortResult &port, const Repetition &pass);

} // namespace report
