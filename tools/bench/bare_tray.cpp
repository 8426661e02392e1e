// The yardstick for the agent's start-up: a bare Qt tray program that does nothing but
// show a tray icon and send one GET /api/status to the core.
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTcpSocket>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QSystemTrayIcon tray;
    tray.setToolTip(QStringLiteral(" TalvorSign"));
    tray.show();
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::connected, [&socket] {
        socket.write("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:28765\r\nConnection: close\r\n\r\n");
    });
    socket.connectToHost(QStringLiteral("127.0.0.1"), 28765);
    return app.exec();
}
