#include "Dialogs/FilePanelLayout.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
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
    while (grid->count() > 0) {
        Placed placed {};
        grid->getItemPosition(0, &placed.row, &placed.column, &placed.rowSpan, &placed.columnSpan);
        placed.item = grid->takeAt(0);
        items.push_back(placed);
    }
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
        folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = remembered();
    }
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
