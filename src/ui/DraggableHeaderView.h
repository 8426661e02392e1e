#pragma once
// Stands in for the hidden title bar: pressing the mouse in it moves its window.

#include <QWidget>

class DraggableHeaderView : public QWidget
{
    Q_OBJECT
public:
    explicit DraggableHeaderView(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
