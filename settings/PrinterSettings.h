#pragma once

#include "printer/Commands.h"

#include <iterator>

// The printer's settings as the operator meets them: a row of the main window and a key of the
// settings file for each of printer::kCommands. A new setting is its command's row there and
// its row here; the window, the settings file and the download lock follow from the two.
namespace settings {

// How the operator gives a setting its argument, and so how the file keeps it.
enum class Editor {
    List, // one of the command's numbers from a list; the file keeps the entry's index, -1 none
    Text, // a line of text, kept as typed
    Number, // a number stepped through the command's range, kept as the number
};

struct PrinterSetting
{
    const printer::Command &command;
    Editor editor;
    const char16_t *key; // in [Setup]
    const char *byDefault; // as the file keeps it, for a file without the key
    const char *caption; // the label before the editor
    // The object names of the caption, the editor and its Set button.
    const char *captionName;
    const char *editorName;
    const char *buttonName;
    // What assistive technology calls the Set button, whose caption says only "Set", and the
    // editor (empty: what Qt makes of it).
    const char *buttonAccessibleName;
    const char *editorAccessibleName = "";
    const char *toolTip = ""; // the editor's

    bool keptAsNumber() const { return editor != Editor::Text; }
};

inline constexpr PrinterSetting kPrinterSettings[] = {
    {.command = printer::kSpeed,
     .editor = Editor::List,
     .key = u"Speed",
     .byDefault = "-1",
     .caption = "Set Print Speed",
     .captionName = "Label4",
     .editorName = "cboSpeed",
     .buttonName = "btnSetSpeed",
     .buttonAccessibleName = "Set print speed"},
    {.command = printer::kSkip,
     .editor = Editor::Text,
     .key = u"Skip",
     .byDefault = "250",
     .caption = "Set Skip Distance",
     .captionName = "Label5",
     .editorName = "txtSkip",
     .buttonName = "Button1",
     .buttonAccessibleName = "Set skip distance",
     .editorAccessibleName = "Skip distance",
     .toolTip = "The skip distance the printer takes, as digits (250 by default). Sent as typed, "
                "blanks at either end left out; only Latin-1 characters can be sent."},
};

// Every command has its row, in the commands' order: the window lists the settings as
// labeller-cli's help does.
constexpr bool rowForEachCommand()
{
    if (std::size(kPrinterSettings) != std::size(printer::kCommands))
        return false;
    for (std::size_t i = 0; i < std::size(kPrinterSettings); ++i)
        if (&kPrinterSettings[i].command != &printer::kCommands[i])
            return false;
    return true;
}
static_assert(rowForEachCommand(), "each of printer::kCommands needs its row, in the same order");

} // namespace settings
