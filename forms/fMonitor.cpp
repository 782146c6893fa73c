#include "forms/fMonitor.h"

#include "forms/Boxes.h"
#include "session/LineLog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

TfrmMonitor::TfrmMonitor(PrinterSession *session, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_log(new LineLog(session, this))
    , m_visible(new QSortFilterProxyModel(this))
    , m_table(new QTableView(this))
    , m_hidePoll(new QCheckBox(tr("Hide poll traffic"), this))
    , m_pause(new QPushButton(tr("Pause"), this))
    , m_record(new QPushButton(tr("Record to file..."), this))
    , m_dropped(new QLabel(this))
{
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(tr("Line Monitor"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(880, 420);

    m_visible->setSourceModel(m_log);
    m_visible->setFilterRole(LineLog::kPollNoiseRole);
    m_visible->setDynamicSortFilter(true);
    m_table->setObjectName(QStringLiteral("tblLog"));
    m_table->setModel(m_visible);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(true);
    const int digit = m_table->fontMetrics().horizontalAdvance(u'0');
    for (const auto &[column, digits] : {std::pair{LineLog::Time, 14},
                                         {LineLog::Delta, 11},
                                         {LineLog::Direction, 11},
                                         {LineLog::Hex, 24},
                                         {LineLog::Text, 22}})
        m_table->setColumnWidth(column, digits * digit);

    m_hidePoll->setObjectName(QStringLiteral("chkHidePoll"));
    m_hidePoll->setToolTip(tr("Hide status requests and answers that did not change the status"));
    connect(m_hidePoll, &QCheckBox::toggled, this, [this](bool hide) {
        m_visible->setFilterFixedString(hide ? QStringLiteral("false") : QString());
    });
    m_hidePoll->setChecked(true);
    m_pause->setObjectName(QStringLiteral("btnPause"));
    m_pause->setCheckable(true);
    m_pause->setToolTip(tr("Stop the view moving; nothing is lost"));
    connect(m_pause, &QPushButton::toggled, m_log, &LineLog::setPaused);
    auto *clear = new QPushButton(tr("Clear"), this);
    clear->setObjectName(QStringLiteral("btnClear"));
    connect(clear, &QPushButton::clicked, m_log, &LineLog::clear);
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
    m_record->setToolTip(tr("Append every entry to a file as it happens"));
    connect(m_record, &QPushButton::clicked, this, &TfrmMonitor::btnRecordClick);
    connect(m_log, &LineLog::recordingFailed, this, [this](const QString &reason) {
        m_record->setChecked(false);
        showWarning(this, tr("Recording stopped: the file could not be written.\n%1").arg(reason));
    });
    m_dropped->setObjectName(QStringLiteral("lblDropped"));
    connect(m_log, &LineLog::droppedChanged, this, &TfrmMonitor::showDropped);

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
    controls->addStretch();
    controls->addWidget(m_dropped);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_table);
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
        lines.append(LineLog::line(m_log->entry(row)));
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
    if (!file.open(QIODevice::WriteOnly) || !m_log->save(file) || !file.commit()) {
        showWarning(this,
                    tr("The log could not be saved to %1.\n%2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

void TfrmMonitor::btnRecordClick(bool on)
{
    if (!on) {
        m_log->stopRecording();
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
    if (m_log->startRecording(path, &error)) {
        m_record->setChecked(true);
        return true;
    }
    showWarning(this, tr("%1 cannot be recorded to.\n%2").arg(path, error));
    return false;
}

void TfrmMonitor::showDropped(qint64 dropped)
{
    m_dropped->setText(dropped > 0 ? tr("%1 older entries dropped").arg(dropped) : QString());
}
