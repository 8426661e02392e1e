#include "DraggableHeaderView.h"

#include <QMouseEvent>
#include <QWindow>

DraggableHeaderView::DraggableHeaderView(QWidget *parent)
    : QWidget(parent)
{
}

void DraggableHeaderView::mousePressEvent(QMouseEvent *event)
{
    // The press starts a window move and goes no further; a view in no window does nothing.
    event->accept();
    if (QWindow *handle = window() ? window()->windowHandle() : nullptr)
        handle->startSystemMove();
}
