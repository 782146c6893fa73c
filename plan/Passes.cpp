/*
 * Counts each pass as it ends and, where asked, appends it to a temporary file, so that memory
 * does not grow with the passes. add() updates the totals first and then writes the pass;
 * forEach() goes back to the start and reads as many passes as were counted. Copies share one file
 * and its position, so they must not be used at the same time from several threads.
 */
#include "plan/Passes.h"

#include <QDataStream>
#include <QScopeGuard>
#include <QTemporaryFile>

namespace {

// The fields go out in the order the reader below takes them; a field added to one must be added
// to the other at the same place.
QDataStream &operator<<(QDataStream &out, const Measurement &m)
{
    return out << m.name << m.value << m.unit << m.low << m.high << m.expected << m.passed;
}

QDataStream &operator>>(QDataStream &in, Measurement &m)
{
    return in >> m.name >> m.value >> m.unit >> m.low >> m.high >> m.expected >> m.passed;
}

QDataStream &operator<<(QDataStream &out, const StepResult &step)
{
    out << qint32(step.state) << qint32(step.code) << step.reason << step.elapsedMs << step.log
        << qint32(step.measurements.size());
    for (const Measurement &m : step.measurements)
        out << m;
    return out;
}

QDataStream &operator>>(QDataStream &in, StepResult &step)
{
    qint32 state = 0;
    qint32 code = 0;
    qint32 measurements = 0;
    in >> state >> code >> step.reason >> step.elapsedMs >> step.log >> measurements;
    // The count comes from the file, so the status is asked at each turn: a cut file ends the loop
    // at the first failed read instead of running to the count.
    for (qint32 i = 0; i < measurements && in.status() == QDataStream::Ok; ++i)
        in >> step.measurements.emplace_back();
    step.state = StepResult::State(state);
    step.code = code;
    return in;
}

} // namespace

Passes::Passes(bool kept)
    : m_kept(kept)
{ }

void Passes::add(const Repetition &pass)
{
    ++m_count;
    m_elapsedMs += pass.elapsedMs;
    for (const StepResult &step : pass.steps) {
        m_tally.passed += step.state == StepResult::State::Passed;
        m_tally.failed += step.state == StepResult::State::Failed;
        m_tally.errors += step.state == StepResult::State::Error;
        m_tally.skipped += step.state == StepResult::State::Skipped;
    }
    // Comes after the counting, so the totals hold for passes that are not kept. After one failure
    // nothing more is written, and forEach() gives that reason instead of a list with a gap.
    if (!m_kept || !m_failure.isEmpty())
        return;
    if (!m_file) {
        m_file = std::make_shared<QTemporaryFile>();
        if (!m_file->open()) {
            m_failure = QStringLiteral("a pass could not be kept: %1").arg(m_file->errorString());
            return;
        }
    }
    QDataStream out(m_file.get());
    // Fixed, and the same as in forEach(), so that dates and texts are read in the form they were
    // written in.
    out.setVersion(QDataStream::Qt_6_4);
    out << pass.started << pass.elapsedMs << qint32(pass.steps.size());
    for (const StepResult &step : pass.steps)
        out << step;
    if (out.status() != QDataStream::Ok)
        m_failure = QStringLiteral("pass %1 could not be kept: %2")
                        .arg(m_count)
                        .arg(m_file->errorString());
}

std::optional<QString> Passes::forEach(const std::function<void(const Repetition &)> &each) const
{
    if (!m_failure.isEmpty())
        return m_failure;
    // No pass yet, or passes only counted: nothing to list, and no error.
    if (!m_file)
        return std::nullopt;
    const auto unread = [this] {
        return QStringLiteral("the passes kept could not be read back: %1")
            .arg(m_file->errorString());
    };
    if (!m_file->flush())
        return QStringLiteral("the passes could not be kept: %1").arg(m_file->errorString());
    // The spool is left at its end, for the next pass to be added there.
    const auto atEnd = qScopeGuard([this] { m_file->seek(m_file->size()); });
    if (!m_file->seek(0))
        return unread();
    QDataStream in(m_file.get());
    in.setVersion(QDataStream::Qt_6_4);
    // The count is also the number of passes in the file, as a failed write has already returned
    // above.
    for (qint64 i = 0; i < m_count; ++i) {
        Repetition pass;
        qint32 steps = 0;
        in >> pass.started >> pass.elapsedMs >> steps;
        for (qint32 s = 0; s < steps && in.status() == QDataStream::Ok; ++s) {
            StepResult step;
            in >> step;
            pass.steps.append(step);
        }
        if (in.status() != QDataStream::Ok)
            return unread();
        each(pass);
    }
    return std::nullopt;
}
