#pragma once

#include "Platform/Volumes/MountTable.h"
#include "Stowen/Locations/CVolumeMounter.h"

#include <QString>

// While it lives, the volume layer reads fstab from the file given (the real mount table otherwise).
class FstabScope
{
public:
    explicit FstabScope(const QString& fstab)
        : m_mounter(rootsWith(fstab), nullptr)
        , m_previous(CVolumeMounter::setSharedVolumeMounter(&m_mounter))
    {
    }
    ~FstabScope()
    {
        CVolumeMounter::setSharedVolumeMounter(m_previous == &g_volumeMounter ? nullptr : m_previous);
    }
    FstabScope(const FstabScope&) = delete;
    FstabScope& operator=(const FstabScope&) = delete;

private:
    static VolumeRoots rootsWith(const QString& fstab)
    {
        VolumeRoots roots;
        roots.fstab = fstab;
        return roots;
    }
    CVolumeMounter m_mounter;
    CVolumeMounter* m_previous;
};
