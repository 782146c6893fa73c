/*
 * Chooses between two places for the settings file once, at construction, and afterwards checks
 * only whether the user's file exists. Reading falls back to the file beside the program until
 * then, while asking for the write path may create the folder and the file, so writePath() touches
 * the disk although it is const.
 */
#include "settings/SettingsLocation.h"

#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace settings {

SettingsLocation::SettingsLocation(const QString &programDir, const QString &fileName,
                                   const QString &userDir)
    : m_besideProgram(QDir(programDir).filePath(fileName))
{
    // The writer's own rule: a file it would refuse is not the one to keep settings in.
    if (IniFile::isWritable(m_besideProgram))
        return;
    const QString base = userDir.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        : userDir;
    m_userFile = QDir(base).filePath(QStringLiteral("labeller-tester/") + fileName);
    m_perUser = true;
}

SettingsLocation SettingsLocation::exactly(const QString &path)
{
    // m_perUser stays false, so reading and writing both use the given path and m_userFile is not
    // looked at.
    SettingsLocation location;
    location.m_besideProgram = path;
    return location;
}

QString SettingsLocation::readPath() const
{
    return m_perUser && QFileInfo::exists(m_userFile) ? m_userFile : m_besideProgram;
}

QString SettingsLocation::writePath() const
{
    if (!m_perUser)
        return m_besideProgram;
    if (!QFileInfo::exists(m_userFile)) {
        // QFile::copy() makes no folders, hence this step first. It also carries the source's
        // permissions over, so without setting them a read-only default would become a user file
        // that cannot be written.
        QDir().mkpath(QFileInfo(m_userFile).absolutePath());
        // Byte for byte, as the INI file itself keeps them.
        if (QFileInfo(m_besideProgram).isFile() && QFile::copy(m_besideProgram, m_userFile))
            QFile(m_userFile)
                .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    return m_userFile;
}

} // namespace settings
