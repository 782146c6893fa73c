#pragma once

#include "plan/Passes.h"
#include "plan/Step.h"

#include <QList>
#include <QObject>
#include <QString>

class StepContext;

// The steps of one pass, in order, on the context's session: labeller-cli's runs and a window's
// station alike. It neither opens nor closes the port; steps that use it find it open, or are not
// run. Each step's handler comes from the command table; the runner keeps what became of it and
// announces it as it goes, so that a window shows each step's line while the next one runs.
class StepRunner : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        bool keepLog = false; // each step's line-log entries, for the report
        bool keepGoing = false; // a failed step does not end the pass
        bool showSteps = false; // each step's text on the context's board line
    };

    StepRunner(StepContext &context, Options options, QObject *parent = nullptr);

    // Runs the steps on this thread, the event loop running inside the steps' waits; returns once
    // done, failed or interrupted. cannotStart: why the port did not open, the first step's error
    // and the rest's reason for not running.
    Repetition run(const QList<Step> &steps, const QString &cannotStart = {});
    // Whatever the printer did, a step whose traffic the log lost from now on does not pass.
    void setLogFailure(const QString &reason) { m_logFailure = reason; }

Q_SIGNALS:
    void stepStarted(int index, const Step &step);
    void stepFinished(int index, const Step &step, const StepResult &result);
    // failed: the index of the first step that did not pass; -1 when all did.
    void finished(bool passed, int failed);

private:
    StepResult runStep(const Step &step);
    // A step that passed but took longer than its --time-limit fails.
    void holdToTimeLimit(const Step &step, StepResult &result);

    StepContext &m_context;
    const Options m_options;
    QString m_logFailure;
};
