#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class TfrmStation;
}

// What became of one unit at the station.
struct UnitVerdict
{
    // NotTested: the station could not test it (no port, no report folder, the cable pulled),
    // which says nothing of the unit and counts neither way.
    enum class Kind { Passed, Failed, NotTested };
    Kind kind = Kind::NotTested;
    QString unit;
    int failedLine = 0; // the failing step's line in the plan
    QString failedStep; // as the plan writes it
    QString reason;
    qint64 elapsedMs = 0;
    int steps = 0;
    QDateTime ended;
};

// The shift's units since the station opened.
struct ShiftCounts
{
    int passed = 0;
    int failed = 0;
    int notTested = 0;

    void add(UnitVerdict::Kind kind);
    // Passed of those tested, "85.7%"; "-" before the first.
    QString yield() const;
};

// The station's panel: the Unit field a barcode scanner types into, the verdict's banner, each
// step's line as it runs, the shift's counts and the last failure. A view: the station says what
// to show, and hears a unit scanned from unitScanned.
class TfrmStation : public QWidget
{
    Q_OBJECT

public:
    enum class StepOutcome { Waiting, Running, Passed, Failed, Skipped, Error };
    enum class Sign { None, Pass, Fail, Warning }; // the banner's
    struct StepLine
    {
        int line = 0; // in the plan
        QString text;
    };

    explicit TfrmStation(QWidget *parent = nullptr);
    ~TfrmStation() override;

    void showStation(const QString &station, const QString &plan, const QString &operatorName,
                     const QString &reports);
    // A unit's run begins: the steps it will run, none done; the Unit field takes nothing more
    // until the verdict.
    void showRunStarted(const QString &unit, const QList<StepLine> &steps);
    void showStep(int index, StepOutcome outcome, qint64 elapsedMs = 0, const QString &reason = {});
    // The banner, the counts and the last failure; the Unit field emptied and focused.
    void showVerdict(const UnitVerdict &verdict);
    // Something to say before a run, a port that did not open: under the banner's word.
    void showReady(const QString &note = {});

    QString bannerText() const; // "PASS", "FAIL", "NOT TESTED", "TESTING", "READY"
    QString bannerReason() const;
    QColor bannerColour() const;
    const ShiftCounts &counts() const { return m_counts; }
    // The step's line as shown: its plan line, text, time and outcome.
    QStringList stepLine(int index) const;
    int stepCount() const;
    void focusUnit();

Q_SIGNALS:
    // Enter in the Unit field with something in it, outside a run.
    void unitScanned(const QString &unit);

private:
    void takeUnit();
    void showBanner(const QString &word, const QString &reason, const QColor &fill,
                    const QColor &text, Sign sign);
    void showCounts();

    std::unique_ptr<Ui::TfrmStation> ui;
    ShiftCounts m_counts;
    bool m_running = false;
};
