#pragma once

#include "NewInterface/BackupContentModel.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeView>

// Rows of a content outline found by their names, and the clicks a user makes on them.

// The names of the rows below parent (its children fetched first).
inline QStringList outlineNamesBelow(QTreeView* view, const QModelIndex& parent = QModelIndex())
{
    QStringList names;
    QAbstractItemModel* model = view->model();
    if (model->canFetchMore(parent)) {
        model->fetchMore(parent);
    }
    for (int i = 0; i < model->rowCount(parent); ++i) {
        names << model->index(i, 0, parent).data().toString();
    }
    return names;
}

// The index of the row named name below parent (its children fetched first).
inline QModelIndex outlineRowNamed(QTreeView* view, const QString& name, const QModelIndex& parent = QModelIndex())
{
    const int row = int(outlineNamesBelow(view, parent).indexOf(name));
    return row < 0 ? QModelIndex() : view->model()->index(row, 0, parent);
}

// The state of the row's "Included" check box, in the column that holds it.
inline Qt::CheckState outlineIncluded(const QModelIndex& row, int column = BackupContentModel::ColumnIncluded)
{
    return Qt::CheckState(row.siblingAtColumn(column).data(Qt::CheckStateRole).toInt());
}

// A left click on the row's name, as the user selects it.
inline void clickOutlineRow(QTreeView* view, const QModelIndex& row)
{
    view->scrollTo(row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
}

// A left click on the arrow in front of a folder's row, which opens or closes it.
inline void clickOutlineBranch(QTreeView* view, const QModelIndex& row)
{
    const QModelIndex cell = row.siblingAtColumn(0);
    view->scrollTo(cell);
    const QRect rect = view->visualRect(cell);
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, {}, QPoint(rect.left() - view->indentation() / 2, rect.center().y()));
}

// A left click on the row's "Included" check box, where the style draws it.
inline void clickIncludedBox(QTreeView* view, const QModelIndex& row, int column = BackupContentModel::ColumnIncluded)
{
    const QModelIndex cell = row.siblingAtColumn(column);
    view->scrollTo(cell);
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(cell);
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = outlineIncluded(row, column);
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
}
