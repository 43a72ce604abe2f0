/*
 * Reworks the inside of Qt's widget file dialog, finding its grid layout and child widgets at run
 * time and doing without them when a lookup fails. It also keeps, for the life of the process, the
 * last confirmed folder as a fallback starting place. For typed names, a watcher object owned by
 * the panel notes whether typing or a press in the file views came last; followTypedNames must
 * install it before the panel runs, and takeTypedNames reads it as the panel is confirmed.
 */
#include "Dialogs/FilePanelLayout.h"

#include <QAbstractItemView>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

#include <vector>

QLabel* FilePanelLayout::insertPromptLine(QFileDialog* panel)
{
    auto* line = new QLabel(panel);
    line->setAlignment(Qt::AlignCenter);
    line->setTextInteractionFlags(Qt::NoTextInteraction);
    line->setWordWrap(true);
    auto* grid = qobject_cast<QGridLayout*>(panel->layout());
    if (!grid) {
        return line;
    }
    // A grid has no row insertion: take every item out and put it back one row lower.
    struct Placed
    {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> items;
    // Item 0 is taken until none is left. Its position has to be read before takeAt, which removes
    // the item from the grid along with its cell.
    while (grid->count() > 0) {
        Placed placed {};
        grid->getItemPosition(0, &placed.row, &placed.column, &placed.rowSpan, &placed.columnSpan);
        placed.item = grid->takeAt(0);
        items.push_back(placed);
    }
    // The prompt must span the widest row: an item at column 1 spanning 2 columns makes it 1 + 2 =
    // 3.
    int columns = 1;
    for (const Placed& placed : items) {
        grid->addItem(placed.item, placed.row + 1, placed.column, placed.rowSpan, placed.columnSpan);
        columns = std::max(columns, placed.column + placed.columnSpan);
    }
    grid->addWidget(line, 0, 0, 1, columns);
    return line;
}

void FilePanelLayout::setCreateFolderVisible(QFileDialog* panel, bool visible)
{
    if (auto* button = panel->findChild<QToolButton*>(QStringLiteral("newFolderButton"))) {
        button->setVisible(visible);
    }
}

void FilePanelLayout::addAccessoryView(QFileDialog* panel, QWidget* view)
{
    view->setParent(panel);
    auto* grid = qobject_cast<QGridLayout*>(panel->layout());
    if (!grid) {
        return;
    }
    // rowCount() is the index just past the last row, so the view gets a new row across the full
    // width.
    grid->addWidget(view, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
}

namespace {

QString& remembered()
{
    static QString folder;
    return folder;
}

} // namespace

void FilePanelLayout::openInFolder(QFileDialog* panel, const QString& defaultPath)
{
    QString folder;
    if (!defaultPath.isEmpty()) {
        const QFileInfo info(defaultPath);
        // For /a/b/c.txt this takes /a/b. A path that does not exist is cut to its parent too, and
        // the next test checks that the parent is there.
        folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = remembered();
    }
    // The remembered folder is tested again, since it may have been deleted or unmounted in the
    // meantime.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    panel->setDirectory(folder);
}

void FilePanelLayout::rememberFolder(QFileDialog* panel)
{
    const QString folder = panel->directory().absolutePath();
    if (QFileInfo(folder).isDir()) {
        remembered() = folder;
    }
}

void FilePanelLayout::forgetFolder()
{
    remembered().clear();
}

namespace {

// Watches who chose last, the name field (typing) or the file views (a click or the keys there).
class TypedNamesWatcher : public QObject
{
public:
    explicit TypedNamesWatcher(QFileDialog* panel)
        : QObject(panel)
    {
        setObjectName(QStringLiteral("vxTypedNamesWatcher"));
        if (auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            // textEdited fires for the user's typing and not for setText, so names the panel
            // writes into the field do not count as typed.
            connect(edit, &QLineEdit::textEdited, this, [this] {
                m_typedLast = true;
            });
        }
        for (QAbstractItemView* view : fileViews(panel)) {
            // Mouse presses reach a scroll area's viewport while keys go to the view itself, so
            // both are filtered.
            view->installEventFilter(this);
            view->viewport()->installEventFilter(this);
        }
    }

    bool typedLast() const
    {
        return m_typedLast;
    }

    static std::vector<QAbstractItemView*> fileViews(QFileDialog* panel)
    {
        std::vector<QAbstractItemView*> views;
        for (const char* name : {"listView", "treeView"}) {
            if (auto* view = panel->findChild<QAbstractItemView*>(QLatin1String(name))) {
                views.push_back(view);
            }
        }
        return views;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
            m_typedLast = false;
            break;
        default:
            break;
        }
        // The event is noted and passed on: the base filter returns false, so the view still
        // handles it.
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_typedLast = false;
};

} // namespace

void FilePanelLayout::followTypedNames(QFileDialog* panel)
{
    // Keeps a second call from adding another watcher. The new one is deleted with the panel, its
    // parent.
    if (!panel->findChild<TypedNamesWatcher*>(QStringLiteral("vxTypedNamesWatcher"), Qt::FindDirectChildrenOnly)) {
        new TypedNamesWatcher(panel);
    }
}

void FilePanelLayout::takeTypedNames(QFileDialog* panel)
{
    auto* watcher =
        panel->findChild<TypedNamesWatcher*>(QStringLiteral("vxTypedNamesWatcher"), Qt::FindDirectChildrenOnly);
    auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // Blanks alone do not count as names: the selected rows then stay the answer.
    if (!watcher || !watcher->typedLast() || !edit || edit->text().trimmed().isEmpty()) {
        return;
    }
    // With no row selected the panel reads its choice from the name field (one name, or several in
    // quotes; relative names in the shown folder). The selection's signals are held, or the panel
    // would write the emptied selection back into the name field.
    for (QAbstractItemView* view : TypedNamesWatcher::fileViews(panel)) {
        if (QItemSelectionModel* selection = view->selectionModel()) {
            const QSignalBlocker hold(selection);
            selection->clearSelection();
        }
        // With the selection's signals held the view hears nothing of the change, so it is
        // repainted by hand.
        view->viewport()->update();
    }
}
