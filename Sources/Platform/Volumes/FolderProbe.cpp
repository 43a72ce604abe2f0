/*
 * Learns how a file system treats new entries by making a file and then a folder in it, reading
 * back what it shows of them, and removing both. The entries are named relative to one open
 * descriptor of the folder, so the steps meet the same folder even if its path changes meanwhile.
 * A failure to open the folder or to make the file returns the defaults, with made still false.
 */
#include "Platform/Volumes/FolderProbe.h"

#include "Platform/Process/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hidden name that nothing else uses, with upper- and lower-case letters in turn.
QByteArray probeName()
{
    QByteArray name(".vx-probe-");
    QRandomGenerator* random = QRandomGenerator::global();
    for (int i = 0; i < 12; ++i) {
        name += char((i % 2 == 0 ? 'A' : 'a') + random->bounded(26));
    }
    return name;
}

QByteArray otherCase(const QByteArray& name)
{
    QByteArray other = name;
    for (char& c : other) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return other;
}

// On failure *mode keeps its value, so the caller's 0 stands.
bool modeOf(int folder, const QByteArray& name, mode_t* mode)
{
    struct stat info = {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    *mode = info.st_mode & 07777;
    return true;
}

} // namespace

FolderProbe FolderProbe::probe(const QString& folder)
{
    FolderProbe result;
    const UniqueFd top(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        return result;
    }
    const QByteArray name = probeName();
    // O_EXCL refuses a name that exists already, so the file changed and unlinked below is the
    // probe's own.
    const int file = ::openat(top.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) {
        return result;
    }
    ::close(file);
    result.made = true;
    modeOf(top.get(), name, &result.fileMode);
    // One driver refuses a chmod, another takes it and keeps nothing of it.
    const mode_t asked = result.fileMode == 0604 ? 0640 : 0604;
    // The mode asked for differs from the one first shown, so an unchanged file cannot pass: one
    // shown as 0604 is asked for 0640.
    mode_t after = 0;
    result.keepsModes =
        ::fchmodat(top.get(), name.constData(), asked, 0) == 0 && modeOf(top.get(), name, &after) && after == asked;
    struct stat info = {};
    result.namesWithoutCase = ::fstatat(top.get(), otherCase(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(top.get(), name.constData(), 0);

    const QByteArray folderName = name + "-d";
    if (::mkdirat(top.get(), folderName.constData(), 0700) == 0) {
        modeOf(top.get(), folderName, &result.folderMode);
        ::unlinkat(top.get(), folderName.constData(), AT_REMOVEDIR);
    }
    return result;
}
