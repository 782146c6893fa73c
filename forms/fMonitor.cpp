#include "forms/fMonitor.h"

#include "forms/Boxes.h"
#include "forms/LineLogModel.h"
#include "forms/TimelineView.h"
#include "printer/Commands.h"
#include "draw/TimelinePainter.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

TfrmMonitor::TfrmMonitor(PrinterSession *session, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_session(session)
    , m_model(new LineLogModel(session->lineLog(), this))
    , m_visible(new PollNoiseFilter(this))
    , m_table(new QTableView(this))
    , m_hidePoll(new QCheckBox(tr("Hide poll traffic"), this))
    , m_pause(new QPushButton(tr("Pause"), this))
    , m_record(new QPushButton(tr("Record to file..."), this))
    , m_recording(new QLabel(this))
    , m_dropped(new QLabel(this))
{
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(tr("Line Monitor"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_visible->setSourceModel(m_model);
    m_visible->setDynamicSortFilter(true);
    m_table->setObjectName(QStringLiteral("tblLog"));
    m_table->setModel(m_visible);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Each column wide enough for what it holds; "Since" for the longest gap it can show,
    // whatever font; Meaning takes what is left.
    const QFontMetrics metrics = m_table->fontMetrics();
    const int margin = 2 * metrics.horizontalAdvance(u'0');
    int width = 0;
    for (const auto &[column, sample] :
         {std::pair{LineLogModel::Time, QStringLiteral("00:00:00.000")},
          {LineLogModel::Delta, QStringLiteral("+000000.0 ms")},
          {LineLogModel::Direction, QStringLiteral("← printer")},
          {LineLogModel::Hex, QStringLiteral("00 00 00 00 00 00 00 0")},
          {LineLogModel::Text, QStringLiteral("<STX><SI>S60<ETX>")}}) {
        const int columnWidth = metrics.horizontalAdvance(sample) + margin;
        m_table->setColumnWidth(column, columnWidth);
        width += columnWidth;
    }
    const QString meaning
        = QStringLiteral("download ended: ship.dwn: 400 of 400 frames answered in 12.3 s");
    resize(width + metrics.horizontalAdvance(meaning) + 2 * margin, 420);

    m_hidePoll->setObjectName(QStringLiteral("chkHidePoll"));
    m_hidePoll->setToolTip(tr("Hide status requests and answers that did not change the status"));
    connect(m_hidePoll, &QCheckBox::toggled, this,
            [this](bool hide) { m_visible->setHidePollNoise(hide); });
    m_hidePoll->setChecked(true);
    m_pause->setObjectName(QStringLiteral("btnPause"));
    m_pause->setCheckable(true);
    m_pause->setToolTip(tr("Stop the view moving; nothing is lost"));
    connect(m_pause, &QPushButton::toggled, m_model, &LineLogModel::setPaused);
    auto *clear = new QPushButton(tr("Clear"), this);
    clear->setObjectName(QStringLiteral("btnClear"));
    clear->setToolTip(tr("Forget every entry so far; a recording keeps them"));
    connect(clear, &QPushButton::clicked, session->lineLog(), &LineLog::clear);
    auto *copy = new QPushButton(tr("Copy"), this);
    copy->setObjectName(QStringLiteral("btnCopy"));
    copy->setToolTip(tr("Copy the selected entries (Ctrl+C)"));
    connect(copy, &QPushButton::clicked, this, &TfrmMonitor::copySelection);
    auto *copyKey = new QAction(this);
    copyKey->setShortcut(QKeySequence::Copy);
    copyKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyKey, &QAction::triggered, this, &TfrmMonitor::copySelection);
    addAction(copyKey);
    auto *save = new QPushButton(tr("Save..."), this);
    save->setObjectName(QStringLiteral("btnSave"));
    connect(save, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { btnSaveClick(); }); });
    m_record->setObjectName(QStringLiteral("btnRecord"));
    m_record->setCheckable(true);
    m_record->setToolTip(
        tr("Append every entry to a file as it happens, until stopped or the tester ends"));
    connect(m_record, &QPushButton::clicked, this, &TfrmMonitor::btnRecordClick);
    m_recording->setObjectName(QStringLiteral("lblRecording"));
    m_recording->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LogRecorder *recorder = session->recorder();
    connect(recorder, &LogRecorder::recordingChanged, this, &TfrmMonitor::showRecording);
    showRecording(recorder->isRecording(), recorder->path());
    connect(recorder, &LogRecorder::failed, this, [this](const QString &reason) {
        showWarning(this, tr("Recording stopped: the file could not be written.\n%1").arg(reason));
    });
    m_dropped->setObjectName(QStringLiteral("lblDropped"));
    connect(session->lineLog(), &LineLog::droppedChanged, this, &TfrmMonitor::showDropped);
    showDropped(session->lineLog()->dropped());

    // New entries scroll into view, unless the operator has scrolled back to read.
    connect(m_visible, &QAbstractItemModel::rowsInserted, this, [this] {
        const QScrollBar *bar = m_table->verticalScrollBar();
        if (bar->value() >= bar->maximum() - 1 || !bar->isVisible())
            QMetaObject::invokeMethod(m_table, &QTableView::scrollToBottom, Qt::QueuedConnection);
    });

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_hidePoll);
    controls->addWidget(m_pause);
    controls->addWidget(clear);
    controls->addWidget(copy);
    controls->addWidget(save);
    controls->addWidget(m_record);
    controls->addWidget(m_recording, 1);
    controls->addWidget(m_dropped);
    // The same log over time, above its rows; each shows what is selected in the other.
    m_timeline = new TimelineView(session->lineLog(), this);
    auto *follow = new QCheckBox(tr("Follow"), this);
    follow->setObjectName(QStringLiteral("chkFollow"));
    follow->setToolTip(tr("Keep the newest at the right edge (End); Home shows everything"));
    follow->setChecked(m_timeline->isFollowing());
    connect(follow, &QCheckBox::toggled, m_timeline, &TimelineView::setFollowing);
    connect(m_timeline, &TimelineView::followingChanged, follow, &QCheckBox::setChecked);
    auto *exportButton = new QPushButton(tr("Export..."), this);
    exportButton->setObjectName(QStringLiteral("btnExport"));
    exportButton->setToolTip(tr("Save the timeline as shown, as PNG or SVG"));
    connect(exportButton, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { btnExportClick(); }); });
    connect(m_timeline, &TimelineView::markClicked, this, &TfrmMonitor::selectEntry);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    m_timeline->setSelectedSeq(m_model->seq(m_visible->mapToSource(current).row()));
            });
    auto *timelineBar = new QHBoxLayout;
    timelineBar->addWidget(new QLabel(tr("Timeline: the wheel zooms, dragging pans"), this), 1);
    timelineBar->addWidget(follow);
    timelineBar->addWidget(exportButton);
    auto *timelinePane = new QWidget(this);
    auto *timelineLayout = new QVBoxLayout(timelinePane);
    timelineLayout->setContentsMargins(0, 0, 0, 0);
    timelineLayout->addLayout(timelineBar);
    timelineLayout->addWidget(m_timeline, 1);
    auto *split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("splitTimeline"));
    split->addWidget(timelinePane);
    split->addWidget(m_table);
    split->setStretchFactor(1, 1);

    // Bytes of one's own, for a command the tester does not know yet: paired, logged and drawn
    // as any message.
    m_rawBytes = new QLineEdit(this);
    m_rawBytes->setObjectName(QStringLiteral("edtRaw"));
    m_rawBytes->setPlaceholderText(tr("hex (05) or text with \\xHH (\\x02\\x0FS60\\x03)"));
    m_rawBytes->setToolTip(
        tr("Bytes to send as they are: pairs of hex digits, or text in which \\xHH, \\r, "
           "\\n, \\t and \\\\ stand for bytes. Not while a download runs."));
    auto *sendRaw = new QPushButton(tr("Send"), this);
    sendRaw->setObjectName(QStringLiteral("btnSendRaw"));
    const auto send = [this] {
        guarded(this, [this] { btnSendRawClick(); });
    };
    connect(sendRaw, &QPushButton::clicked, this, send);
    connect(m_rawBytes, &QLineEdit::returnPressed, this, send);
    auto *rawLabel = new QLabel(tr("Send &bytes:"), this);
    rawLabel->setBuddy(m_rawBytes);
    auto *raw = new QHBoxLayout;
    raw->addWidget(rawLabel);
    raw->addWidget(m_rawBytes, 1);
    raw->addWidget(sendRaw);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(split);
    layout->addLayout(raw);
    resize(this->width(), this->height() + m_timeline->sizeHint().height());
    m_table->scrollToBottom();
}

void TfrmMonitor::selectEntry(qint64 seq)
{
    const QModelIndex row = m_visible->mapFromSource(m_model->index(int(seq - m_model->seq(0)), 0));
    if (!row.isValid())
        return; // hidden as poll traffic, or gone from the log
    m_table->selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollTo(row, QAbstractItemView::PositionAtCenter);
}

void TfrmMonitor::btnSendRawClick()
{
    QString error;
    const auto bytes = printer::parseBytes(m_rawBytes->text(), &error);
    if (!bytes) {
        showWarning(this, tr("Nothing was sent: %1.").arg(error));
        return;
    }
    m_session->sendRaw(*bytes);
    m_rawBytes->clear();
}

void TfrmMonitor::btnExportClick()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Export the timeline"), {},
                                                      tr("Pictures (*.png *.svg)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!exportTimeline(m_timeline->timeline(), m_timeline->fromMs(), m_timeline->toMs(), path,
                        &error))
        showWarning(this, tr("The timeline could not be exported.\n%1").arg(error));
}

TfrmMonitor::~TfrmMonitor() = default;

void TfrmMonitor::copySelection()
{
    QStringList lines;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    QList<int> sourceRows;
    for (const QModelIndex &row : rows)
        sourceRows.append(m_visible->mapToSource(row).row());
    std::sort(sourceRows.begin(), sourceRows.end());
    for (const int row : sourceRows)
        lines.append(logformat::line(m_session->lineLog()->entry(m_model->seq(row))));
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(u'\n') + u'\n');
}

void TfrmMonitor::btnSaveClick()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save the line log"), {},
                                                      tr("Text files (*.txt *.log)"));
    if (!path.isEmpty())
        saveTo(path);
}

bool TfrmMonitor::saveTo(const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !logformat::save(*m_session->lineLog(), file)
        || !file.commit()) {
        showWarning(this,
                    tr("The log could not be saved to %1.\n%2").arg(path, file.errorString()));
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
    QFileDialog dialog(this, tr("Record the line to"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite); // appended to, never replaced
    dialog.setNameFilter(tr("Text files (*.txt *.log)"));
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    m_record->setChecked(chosen && startRecording(dialog.selectedFiles().front()));
}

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
    m_record->setChecked(on);
    const QString native = QDir::toNativeSeparators(path);
    m_recording->setText(on ? tr("recording to %1").arg(QFileInfo(path).fileName()) : QString());
    m_recording->setToolTip(on ? native : QString());
}

void TfrmMonitor::showDropped(qint64 dropped)
{
    m_dropped->setText(dropped > 0 ? tr("%1 older entries dropped").arg(dropped) : QString());
}
