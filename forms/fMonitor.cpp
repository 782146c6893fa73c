#include "forms/fMonitor.h"

#include "ui_fMonitor.h"

#include "forms/Boxes.h"
#include "forms/LineLogModel.h"
#include "forms/TimelineView.h"
#include "printer/Commands.h"
#include "draw/TimelinePainter.h"
#include "files/WholeFile.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

namespace {

// The file a save dialog chose, empty when cancelled. A name typed without an extension gets
// suffix, so that the file opens again from the Open dialog's filter.
QString chosenFileToWrite(QWidget *parent, const QString &title, const QString &filter,
                          const QString &suffix, QFileDialog::Options options = {})
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOptions(options);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

} // namespace

// The session is asked for its log before anything else runs, so it must not be null. The log
// stays the session's.
TfrmMonitor::TfrmMonitor(PrinterSession *session, QWidget *parent)
    : TfrmMonitor(session, session->lineLog(), parent)
{
    connectToSession();
}

TfrmMonitor::TfrmMonitor(std::unique_ptr<LineLog> record, const QString &path, QWidget *parent)
    : TfrmMonitor(nullptr, record.get(), parent)
{
    // The shared constructor only borrowed the log. From here the window is its parent and deletes
    // it.
    record.release()->setParent(this);
    setWindowTitle(tr("Line Monitor: %1").arg(QFileInfo(path).fileName()));
    // Nothing comes on to a record: the wheel zooms around the pointer, not the newest entry.
    m_timeline->setFollowing(false);
    // Their handlers are connected in connectToSession, which is not called for a record, and
    // those for sending and recording need m_session, which is null here.
    const std::initializer_list<QWidget *> live{ui->btnPause,     ui->btnClear,   ui->btnRecord,
                                                ui->lblRecording, ui->chkFollow,  ui->lblRaw,
                                                ui->edtRaw,       ui->btnSendRaw, ui->lblRawBytes};
    for (QWidget *control : live)
        control->hide();
}

TfrmMonitor::TfrmMonitor(PrinterSession *session, LineLog *log, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::TfrmMonitor>())
    , m_session(session)
    , m_log(log)
    , m_model(new LineLogModel(log, this))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    m_model->setHidePollNoise(true);
    QTableView *table = ui->tblLog;
    table->setModel(m_model);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    // Rows enough to read a download's frames and their answers, however little room is left.
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height()
                            + 8 * table->verticalHeader()->defaultSectionSize()
                            + 2 * table->frameWidth());
    // Each column wide enough for what it holds; "Since" for the longest gap it can show,
    // whatever font; Meaning takes what is left.
    const QFontMetrics metrics = table->fontMetrics();
    const int margin = 2 * metrics.horizontalAdvance(u'0');
    int width = 0;
    for (const auto &[column, sample] :
         {std::pair{LineLogModel::Time, QStringLiteral("00:00:00.000")},
          {LineLogModel::Delta, QStringLiteral("+000000.0 ms")},
          {LineLogModel::Direction, QStringLiteral("← printer")},
          {LineLogModel::Hex, QStringLiteral("00 00 00 00 00 00 00 0")},
          {LineLogModel::Text, QStringLiteral("<STX><SI>S60<ETX>")}}) {
        const int columnWidth = metrics.horizontalAdvance(sample) + margin;
        table->setColumnWidth(column, columnWidth);
        width += columnWidth;
    }
    const QString meaning
        = QStringLiteral("download ended: ship.dwn: 400 of 400 frames answered in 12.3 s");

    ui->chkHidePoll->setChecked(true);
    connect(ui->chkHidePoll, &QCheckBox::toggled, this, &TfrmMonitor::hidePollNoise);
    connect(ui->btnCopy, &QPushButton::clicked, this, &TfrmMonitor::copySelection);
    auto *copyKey = new QAction(this);
    copyKey->setShortcut(QKeySequence::Copy);
    copyKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyKey, &QAction::triggered, this, &TfrmMonitor::copySelection);
    addAction(copyKey);
    connect(ui->btnOpen, &QPushButton::clicked, this, &TfrmMonitor::btnOpenClick);
    connect(ui->btnSave, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { btnSaveClick(); }); });
    connect(log, &LineLog::droppedChanged, this, &TfrmMonitor::showDropped);
    showDropped(log->dropped());

    // New entries scroll into view, unless the operator has scrolled back to read.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        const QScrollBar *bar = ui->tblLog->verticalScrollBar();
        if (bar->value() >= bar->maximum() - 1 || !bar->isVisible())
            QMetaObject::invokeMethod(ui->tblLog, &QTableView::scrollToBottom,
                                      Qt::QueuedConnection);
    });

    // The same log over time, above its rows; each shows what is selected in the other.
    m_timeline = new TimelineView(log, ui->timelinePane);
    ui->timelineLayout->addWidget(m_timeline, 1);
    setTabOrder(ui->btnExport, m_timeline);
    setTabOrder(m_timeline, ui->tblLog);
    connect(ui->btnExport, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { btnExportClick(); }); });
    connect(m_timeline, &TimelineView::markClicked, this, &TfrmMonitor::selectEntry);
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    m_timeline->setSelectedSeq(m_model->seq(current.row()));
            });

    resize(width + metrics.horizontalAdvance(meaning) + 2 * margin,
           420 + m_timeline->sizeHint().height());
    table->scrollToBottom();
}

void TfrmMonitor::connectToSession()
{
    // The whole view stands still while paused, the timeline too, and follows again after if
    // it followed before.
    connect(ui->btnPause, &QPushButton::toggled, this, [this](bool paused) {
        m_model->setPaused(paused);
        if (paused) {
            m_followBeforePause = m_timeline->isFollowing();
            m_timeline->setFollowing(false);
        } else if (m_followBeforePause) {
            m_timeline->setFollowing(true);
        }
    });
    connect(ui->btnClear, &QPushButton::clicked, m_log, &LineLog::clear);
    connect(ui->btnRecord, &QPushButton::clicked, this, &TfrmMonitor::btnRecordClick);
    LogRecorder *recorder = m_session->recorder();
    connect(recorder, &LogRecorder::recordingChanged, this, &TfrmMonitor::showRecording);
    showRecording(recorder->isRecording(), recorder->path());
    connect(recorder, &LogRecorder::failed, this, [this](const QString &reason) {
        showWarning(this, tr("Recording stopped: the file could not be written.\n%1").arg(reason));
    });
    ui->chkFollow->setChecked(m_timeline->isFollowing());
    connect(ui->chkFollow, &QCheckBox::toggled, m_timeline, &TimelineView::setFollowing);
    connect(m_timeline, &TimelineView::followingChanged, ui->chkFollow, &QCheckBox::setChecked);

    // Bytes of one's own, for a command the tester does not know yet: paired, logged and drawn
    // as any message.
    const auto send = [this] {
        guarded(this, [this] { btnSendRawClick(); });
    };
    connect(ui->btnSendRaw, &QPushButton::clicked, this, send);
    connect(ui->edtRaw, &QLineEdit::returnPressed, ui->btnSendRaw, &QPushButton::click);
    connect(ui->edtRaw, &QLineEdit::textChanged, this, &TfrmMonitor::showRawBytes);
    showRawBytes(ui->edtRaw->text());
}

void TfrmMonitor::btnOpenClick()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open a record of the line"), {},
                                                      tr("Text files (*.txt *.log)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        Q_EMIT recordChosen(path);
}

void TfrmMonitor::selectEntry(qint64 seq)
{
    const QModelIndex row = m_model->index(m_model->rowOf(seq), 0);
    if (!row.isValid())
        return; // hidden as poll traffic, older than the rows kept, or gone from the log
    ui->tblLog->selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ui->tblLog->scrollTo(row, QAbstractItemView::PositionAtCenter);
}

// What Send would put on the line, before it is pressed: a mistake is seen where it was typed,
// not after the printer got something else. Send stays off while there is one.
void TfrmMonitor::showRawBytes(const QString &typed)
{
    QString error;
    // An empty field is not parsed: Send goes off with a blank label instead of an error.
    const auto bytes = typed.isEmpty() ? std::nullopt : printer::parseBytes(typed, &error);
    ui->btnSendRaw->setEnabled(bytes.has_value());
    if (bytes)
        ui->lblRawBytes->setText(tr("sends %1").arg(printer::hexBytes(*bytes)));
    else
        ui->lblRawBytes->setText(error.isEmpty() ? QString() : tr("cannot be sent: %1").arg(error));
}

void TfrmMonitor::lockForStation()
{
    for (QWidget *control : std::initializer_list<QWidget *>{ui->lblRaw, ui->edtRaw, ui->btnSendRaw,
                                                             ui->lblRawBytes, ui->btnRecord}) {
        control->setEnabled(false);
        control->hide();
    }
}

void TfrmMonitor::btnSendRawClick()
{
    QString error;
    if (const auto bytes = printer::parseBytes(ui->edtRaw->text(), &error)) {
        m_session->sendRaw(*bytes);
        // Cleared only once the bytes were handed over; clearing runs showRawBytes, which turns
        // Send off again.
        ui->edtRaw->clear();
    }
}

void TfrmMonitor::btnExportClick()
{
    const QString path = chosenFileToWrite(this, tr("Export the timeline"),
                                           tr("Pictures (*.png *.svg)"), QStringLiteral("png"));
    if (path.isEmpty())
        return;
    QString error;
    if (!exportTimeline(m_timeline->timeline(), m_timeline->fromMs(), m_timeline->toMs(), path,
                        &error))
        showWarning(this, tr("The timeline could not be exported.\n%1").arg(error));
}

// Defined here because the header only declares Ui::TfrmMonitor, and unique_ptr needs the whole
// type to delete it.
TfrmMonitor::~TfrmMonitor() = default;

QTableView *TfrmMonitor::table() const
{
    return ui->tblLog;
}

void TfrmMonitor::copySelection()
{
    const QModelIndexList rows = ui->tblLog->selectionModel()->selectedRows();
    QList<qint64> seqs;
    for (const QModelIndex &row : rows)
        seqs.append(m_model->seq(row.row()));
    std::sort(seqs.begin(), seqs.end());
    const QByteArray lines = logformat::lines(*m_log, seqs);
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(QString::fromUtf8(lines));
}

void TfrmMonitor::btnSaveClick()
{
    const QString path = chosenFileToWrite(this, tr("Save the line log"),
                                           tr("Text files (*.txt *.log)"), QStringLiteral("log"));
    if (!path.isEmpty())
        saveTo(path);
}

bool TfrmMonitor::saveTo(const QString &path)
{
    // Written out in memory first, so that the file is written whole or not at all; a buffer in
    // memory takes every line.
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    // Takes the log itself, so rows hidden by the filter are saved too.
    logformat::save(*m_log, text);
    if (const std::optional<QString> reason = files::writeWhole(path, text.data())) {
        showWarning(this, tr("The log could not be saved to %1.\n%2").arg(path, *reason));
        return false;
    }
    return true;
}

void TfrmMonitor::btnRecordClick(bool on)
{
    if (!on) {
        m_session->recorder()->stop();
        return;
    }
    // Appended to, never replaced: nothing to confirm.
    const QString path
        = chosenFileToWrite(this, tr("Record the line to"), tr("Text files (*.txt *.log)"),
                            QStringLiteral("log"), QFileDialog::DontConfirmOverwrite);
    ui->btnRecord->setChecked(!path.isEmpty() && startRecording(path));
}

// For a live window only, as a record has no session whose recorder could start.
bool TfrmMonitor::startRecording(const QString &path)
{
    QString error;
    if (m_session->recorder()->start(path, &error))
        return true;
    showWarning(this, tr("%1 cannot be recorded to.\n%2").arg(path, error));
    return false;
}

void TfrmMonitor::showRecording(bool on, const QString &path)
{
    ui->btnRecord->setChecked(on);
    // The same button stops what it started: it says so while it does.
    ui->btnRecord->setText(on ? tr("Stop recording") : tr("Record to file..."));
    const QString name = QFileInfo(path).fileName();
    ui->lblRecording->setText(on                   ? tr("recording to %1").arg(name)
                                  : path.isEmpty() ? QString()
                                                   : tr("recording to %1 stopped").arg(name));
    ui->lblRecording->setToolTip(QDir::toNativeSeparators(path));
}

// The rows shown again with poll traffic or without: the entry that was current stays so, and
// in view, when it is among them.
void TfrmMonitor::hidePollNoise(bool hide)
{
    const QModelIndex current = ui->tblLog->currentIndex();
    const qint64 seq = current.isValid() ? m_model->seq(current.row()) : -1;
    m_model->setHidePollNoise(hide);
    if (seq >= 0)
        selectEntry(seq);
    else
        ui->tblLog->scrollToBottom();
}

void TfrmMonitor::showDropped(qint64 dropped)
{
    QStringList said;
    if (dropped > 0)
        said.append(tr("%1 older entries dropped").arg(dropped));
    if (!m_log->cutShort().isEmpty())
        said.append(m_log->cutShort());
    ui->lblDropped->setText(said.join(QStringLiteral("; ")));
}
