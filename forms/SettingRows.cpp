/*
 * Builds one grid row per setting description and later moves values in and out of its editor. The
 * description's editor kind picks the widget class in makeEditor, and the same kind picks the
 * static_cast in argument, stored and restore, so these four must agree on every kind. A row only
 * points to its description and widgets: the panel owns the widgets, and the descriptions must
 * outlive the rows.
 */
#include "forms/SettingRows.h"

#include "forms/Controls.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

using settings::Editor;

namespace {

// The sizes the rows were first drawn at: a wider editor would only stretch a short number. A
// larger caption makes the button wider (fitButtonsToCaptions).
constexpr QSize kEditorSize(77, 21);
constexpr QSize kButtonSize(45, 21);

QWidget *makeEditor(const settings::PrinterSetting &setting, QWidget *panel)
{
    const printer::Command &command = setting.command;
    switch (setting.editor) {
    case Editor::List: {
        auto *list = new QComboBox(panel);
        list->addItems(printer::commandValues(command));
        // A combo box selects its first entry as it is filled; -1 undoes that, so argument is
        // empty until an entry is chosen.
        list->setCurrentIndex(-1);
        return list;
    }
    case Editor::Number: {
        auto *number = new QSpinBox(panel);
        // The range has to be set before any restore: setValue cuts to it, and the spin box's own
        // default ends at 99.
        number->setRange(command.least, command.most);
        number->setSingleStep(command.step);
        return number;
    }
    case Editor::Text:
        break;
    }
    auto *text = new QLineEdit(panel);
    // The line edit does not take ownership of a validator; being its child is what frees it.
    text->setValidator(new SingleLineValidator(text));
    return text;
}

} // namespace

QString SettingRow::argument() const
{
    switch (setting->editor) {
    case Editor::List:
        return static_cast<QComboBox *>(editor)->currentText();
    case Editor::Number:
        return QString::number(static_cast<QSpinBox *>(editor)->value());
    case Editor::Text:
        break;
    }
    return static_cast<QLineEdit *>(editor)->text();
}

QString SettingRow::stored() const
{
    // A list is kept by position, not by text: its third entry is stored as 2, and no choice as
    // -1. Reordering the command's values would change what a stored file means.
    if (setting->editor == Editor::List)
        return QString::number(static_cast<QComboBox *>(editor)->currentIndex());
    return argument();
}

void SettingRow::restore(const QString &stored) const
{
    // Text that is no number becomes 0 in toInt: a list is then asked for its first entry, and a
    // number box takes 0 cut to its range.
    switch (setting->editor) {
    case Editor::List:
        chooseStoredEntry(static_cast<QComboBox *>(editor), stored.toInt());
        return;
    case Editor::Number:
        static_cast<QSpinBox *>(editor)->setValue(stored.toInt());
        return;
    case Editor::Text:
        break;
    }
    static_cast<QLineEdit *>(editor)->setText(stored);
}

std::vector<SettingRow> addSettingRows(QGridLayout *grid, QWidget *previous,
                                       std::span<const settings::PrinterSetting> settings)
{
    // The grid must already be set on its widget, or this is null and the new widgets get no
    // parent.
    QWidget *panel = grid->parentWidget();
    std::vector<SettingRow> rows;
    for (const settings::PrinterSetting &setting : settings) {
        auto *caption = new QLabel(QString::fromUtf8(setting.caption), panel);
        caption->setObjectName(QLatin1String(setting.captionName));

        QWidget *editor = makeEditor(setting, panel);
        editor->setObjectName(QLatin1String(setting.editorName));
        editor->setAccessibleName(QString::fromUtf8(setting.editorAccessibleName));
        editor->setToolTip(QString::fromUtf8(setting.toolTip));
        editor->setFixedWidth(qMax(kEditorSize.width(), editor->minimumSizeHint().width()));
        editor->setMinimumHeight(kEditorSize.height());

        auto *button = new QPushButton(QPushButton::tr("Set"), panel);
        button->setObjectName(QLatin1String(setting.buttonName));
        button->setAccessibleName(QString::fromUtf8(setting.buttonAccessibleName));
        button->setAutoDefault(true);
        button->setMinimumSize(kButtonSize);

        // Counts from 0, so the grid's top rows must be free when this is called.
        const int row = int(rows.size());
        grid->addWidget(caption, row, 0);
        grid->addWidget(editor, row, 1);
        grid->addWidget(button, row, 2);
        // Each pair links on to the one before: previous, editor, Set button, next editor, and so
        // on.
        QWidget::setTabOrder(previous, editor);
        QWidget::setTabOrder(editor, button);
        previous = button;
        rows.push_back({&setting, editor, button});
    }
    return rows;
}
