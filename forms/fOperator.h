#pragma once

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

// Who works the station: asked once as it opens, typed or scanned from a badge (the scanner's
// Enter is OK), and written into every unit's report.
class TfrmOperator : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmOperator(QWidget *parent = nullptr);

    QString operatorName() const;

    // The name or id given; none when the operator cancelled.
    static std::optional<QString> ask(QWidget *parent);

private:
    QLineEdit *m_name = nullptr;
    QPushButton *m_ok = nullptr;
};
