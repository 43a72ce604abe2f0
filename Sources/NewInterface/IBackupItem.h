#pragma once

#include "Stowen/Model/IBackupItemPeer.h"

#include <QList>
#include <QPixmap>

#include <cstdint>

class CBackupItem;

// The interface companion of one item of a project's tree: the row that the content outlines show. It
// keeps a non-owning pointer to its item (cleared before the item leaves the tree) and what only the
// views need: the cached icon, the refresh mark, a template row's member rows and the deleted mark.
class IBackupItem : public IBackupItemPeer
{
public:
    IBackupItem();
    explicit IBackupItem(CBackupItem* item);
    ~IBackupItem() override;
    IBackupItem(const IBackupItem&) = delete;
    IBackupItem& operator=(const IBackupItem&) = delete;

    // Installs the factory that gives every new item of the engine its companion.
    static void installFactory();
    // The companion of an item, or nullptr when it has none (or another kind).
    static IBackupItem* of(const CBackupItem* item);

    CBackupItem* getBackupItem() const
    {
        return pBackupItem;
    }
    void setBackupItem(CBackupItem* item);

    // Keeps the present image when it is equal to the new one.
    void setIconRep(const QPixmap& image);
    // A template row's image, else the item's icon at 16 by 16 points (with a link badge for a link).
    QPixmap getIconRep() const;

    bool getShouldRefresh() const
    {
        return bShouldRefresh;
    }
    void setShouldRefresh(bool refresh)
    {
        bShouldRefresh = refresh;
    }

    void setTemplateContent(const QList<IBackupItem*>& content);
    const QList<IBackupItem*>& templateContent() const
    {
        return m_templateContent;
    }

    bool isDeletedFromBackup() const
    {
        return m_deletedFromBackup;
    }
    void setDeletedFromBackup(bool deleted)
    {
        m_deletedFromBackup = deleted;
    }

    bool isTemplate() const;
    bool isLocatedInBackup(uint16_t archiveIndex) const;
    // Whether some archive of lo to hi holds the item in the form it has at hi (a template row: one of its
    // folders); archives from before the name changed kind hold another entry.
    bool isLocatedInBackupsLo(uint16_t lo, uint16_t hi) const;
    // Whether a restore of the chain of archives lo to hi that follows the history brings the item back:
    // some archive of the chain holds it and it was there when archive hi was built. (A restore of every
    // item brings back what isLocatedInBackupsLo answers for.)
    bool isRestoredFromChain(uint16_t lo, uint16_t hi) const;
    static QPixmap getLocatedInBackupImage(bool located);
    // "MixedLocation", "BackupLocation", "HDLocation" or nothing, by where the item was found.
    QPixmap getLocationImage() const;
    QString getLocationImageName() const;

    // Where the row was last found among its siblings (a hint; checked before use).
    int rowHint = -1;

private:
    CBackupItem* pBackupItem = nullptr; // not owned
    QPixmap iconRep;
    bool bShouldRefresh = true;
    QList<IBackupItem*> m_templateContent; // not owned: the members' items own them
    bool m_deletedFromBackup = false;
};
