#include "InfoAlert.h"

#include <QApplication>

namespace sys {

namespace {
AlertResponder &responder()
{
    static AlertResponder instance;
    return instance;
}
}  // namespace

void setAlertResponder(AlertResponder r)
{
    responder() = std::move(r);
}

void showInformationAlert(QWidget *parent, const QString &message, const QString &informativeText)
{
    QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), message, QMessageBox::Ok, parent);
    box.setInformativeText(informativeText);
    if (responder()) {
        responder()(box);
        return;
    }
    box.exec();
}

}  // namespace sys
