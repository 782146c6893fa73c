#pragma once

#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The files a run will write, each found writable before the run begins: a run that cannot keep
// its report or its log must say so before it prints a label, not after.
namespace files {

class Outputs
{
public:
    enum class Kind {
        Whole, // written whole at the end (files::writeWhole): a new file beside it
        Appended, // written at its end as the run goes
    };

    // Nothing when path will take what a run writes there as kind says, else the system's
    // reason. A device or a FIFO is opened now and held open until the Outputs go, so that it is
    // still there, its reader still reading, when the run writes into it.
    std::optional<QString> claim(const QString &path, Kind kind);

private:
    std::vector<std::unique_ptr<QFile>> m_held;
};

} // namespace files
