/*
 * Keeps the log window's shown or hidden state in one boolean main preference, read at launch and
 * written on each change the user makes.
 */
#include "Stowen/Log/CLogWindowPrefs.h"

#include "Stowen/Registry/ICommon.h"

#include <QString>

namespace {

const QString kShowLogKey = QStringLiteral("vxShowLog");

} // namespace

bool CLogWindowPrefs::showAtLaunch()
{
    bool show = true;
    ICommon::loadMainPrefValueForKey(kShowLogKey, &show);
    return show;
}

void CLogWindowPrefs::windowShown()
{
    ICommon::saveMainPrefBoolValue(true, kShowLogKey);
}

void CLogWindowPrefs::windowToggled(bool nowVisible)
{
    ICommon::saveMainPrefBoolValue(nowVisible, kShowLogKey);
}

void CLogWindowPrefs::windowWillClose(bool appClosing)
{
    // Quitting closes the window too; storing false then would hide it at the next launch.
    if (!appClosing) {
        ICommon::saveMainPrefBoolValue(false, kShowLogKey);
    }
}
