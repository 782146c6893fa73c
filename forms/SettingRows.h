#pragma once

#include "settings/PrinterSettings.h"

#include <QString>

#include <span>
#include <vector>

class QGridLayout;
class QPushButton;
class QWidget;

// A printer setting's row in the main window: its caption, its editor and its Set button.
struct SettingRow
{
    const settings::PrinterSetting *setting;
    QWidget *editor;
    QPushButton *button;

    // What the editor holds as the command's argument: the number or text shown, nothing while
    // a list has no entry chosen.
    QString argument() const;
    // The editor's choice as the settings file keeps it, and back.
    QString stored() const;
    void restore(const QString &stored) const;
};

// A row of grid for each setting (settings::kPrinterSettings in the window), in their order,
// following previous in the tab order.
std::vector<SettingRow> addSettingRows(QGridLayout *grid, QWidget *previous,
                                       std::span<const settings::PrinterSetting> settings);
