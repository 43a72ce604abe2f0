/*
 * Answers what a content outline needs to know about one row: its icon, and whether its engine
 * item is found on disk or in given archives. Companions are made through the installed factory,
 * and of() leads back from an engine item to its row object. Questions about archives go to the
 * engine item, except on a template row, which asks its member rows and says yes at the first that
 * does. A row without an item gives empty or false answers.
 */
#include "NewInterface/IBackupItem.h"

#include "NewInterface/BackupContentModel.h"
#include "Platform/Widgets/FileIcons.h"
#include "Platform/Widgets/SkinImages.h"
#include "Stowen/Model/CBackupItem.h"

IBackupItem::IBackupItem() = default;

IBackupItem::IBackupItem(CBackupItem* item)
    : pBackupItem(item)
{
}

IBackupItem::~IBackupItem()
{
    // An outline that may still point at this row lets go of it first.
    BackupContentModel::companionWillGo(this);
}

void IBackupItem::installFactory()
{
    IBackupItemPeer::setFactory([](CBackupItem* item) { return std::make_unique<IBackupItem>(item); });
}

IBackupItem* IBackupItem::of(const CBackupItem* item)
{
    return item ? dynamic_cast<IBackupItem*>(item->getItemPeer()) : nullptr;
}

void IBackupItem::setBackupItem(CBackupItem* item)
{
    pBackupItem = item;
}

void IBackupItem::setIconRep(const QPixmap& image)
{
    iconRep = image;
}

QPixmap IBackupItem::getIconRep() const
{
    // A template row with no stored image falls through and gets the icon of its own item.
    if (isTemplate() && !iconRep.isNull()) {
        return iconRep;
    }
    if (!pBackupItem) {
        return {};
    }
    return FileIcons::iconForPath(
        pBackupItem->getName(), QSize(16, 16), pBackupItem->isFolder(), pBackupItem->isSymLink());
}

void IBackupItem::setTemplateContent(const QList<IBackupItem*>& content)
{
    m_templateContent = content;
}

bool IBackupItem::isTemplate() const
{
    return pBackupItem && (pBackupItem->m_nFlags & CBackupItem::FlagTemplate);
}

bool IBackupItem::isLocatedInBackup(uint16_t archiveIndex) const
{
    if (!pBackupItem) {
        return false;
    }
    if (isTemplate()) {
        for (const IBackupItem* member : m_templateContent) {
            // The member's item is asked directly, so its null check is made here; the two range
            // methods call themselves on the member, which makes that check.
            if (member->pBackupItem && member->pBackupItem->isInsertedInArchive(archiveIndex)) {
                return true;
            }
        }
        return false;
    }
    return pBackupItem->isInsertedInArchive(archiveIndex);
}

bool IBackupItem::isLocatedInBackupsLo(uint16_t lo, uint16_t hi) const
{
    if (!pBackupItem) {
        return false;
    }
    if (isTemplate()) {
        for (const IBackupItem* member : m_templateContent) {
            if (member->isLocatedInBackupsLo(lo, hi)) {
                return true;
            }
        }
        return false;
    }
    return pBackupItem->isInsertedInChain(lo, hi);
}

bool IBackupItem::isRestoredFromChain(uint16_t lo, uint16_t hi) const
{
    if (!pBackupItem) {
        return false;
    }
    if (isTemplate()) {
        for (const IBackupItem* member : m_templateContent) {
            if (member->isRestoredFromChain(lo, hi)) {
                return true;
            }
        }
        return false;
    }
    // An item stored in archive 2 of the chain 1 to 5 but gone by archive 5 passes the first test
    // and fails the second, so it does not come back.
    return pBackupItem->isInsertedInChain(lo, hi) && pBackupItem->existedAtArchive(hi);
}

QPixmap IBackupItem::getLocatedInBackupImage(bool located)
{
    return located ? SkinImages::pixmap(QStringLiteral("check_icon"), QSize(16, 16)) : QPixmap();
}

QString IBackupItem::getLocationImageName() const
{
    if (!pBackupItem) {
        return {};
    }
    const bool inArchive = pBackupItem->m_nFlags & CBackupItem::FlagInArchiveListing;
    const bool onDisk = pBackupItem->m_nFlags & CBackupItem::FlagExists;
    // This test must come first, or an item found in both places would be named as being in the
    // backup alone.
    if (inArchive && onDisk) {
        return QStringLiteral("MixedLocation");
    }
    if (inArchive) {
        return QStringLiteral("BackupLocation");
    }
    if (onDisk) {
        return QStringLiteral("HDLocation");
    }
    return {};
}

QPixmap IBackupItem::getLocationImage() const
{
    const QString name = getLocationImageName();
    return name.isEmpty() ? QPixmap() : SkinImages::pixmap(name, QSize(16, 16));
}
