#pragma once

#include <QDialog>

#include <memory>

class QTimer;
class EventWait;
class PrinterSession;

namespace Ui {
class TfrmEmptyPtr;
}

// Holds the operator until the printer reports itself empty (printer::isEmptyReply), while the
// session's poll keeps its status current. Accepted once it is empty; rejected when the
// operator gives up (Cancel or the close box) or the port goes away.
class TfrmEmptyPtr : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmEmptyPtr(PrinterSession *session, QWidget *parent = nullptr);
    ~TfrmEmptyPtr() override;

    void setComment(const QString &text);

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void Timer1Timer();

    std::unique_ptr<Ui::TfrmEmptyPtr> ui;
    QTimer *Timer1 = nullptr;
    EventWait *m_wait = nullptr;
    PrinterSession *m_session = nullptr;
};
