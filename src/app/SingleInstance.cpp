#include "SingleInstance.h"

#include "InstanceMessage.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace instance {

namespace {

bool isPrivateFolder(const QByteArray &path)
{
    struct stat info {};
    if (lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

QString privateFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QFile::decodeName(runtime);
    const QByteArray fallback = "/tmp/talvorsign-" + QByteArray::number(uint(geteuid()));
    if (mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(fallback) ? QFile::decodeName(fallback) : QString();
}

bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    int result;
    do {
        result = ::poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

}  // namespace

QString socketPath()
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/talvorsign.sock");
}

HandOff handOff(const QString &path, const QStringList &urls, int timeoutMs)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    sockaddr_un address{};
    if (encodedPath.isEmpty() || size_t(encodedPath.size()) >= sizeof(address.sun_path))
        return HandOff::NoAgent;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encodedPath.constData(), size_t(encodedPath.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return HandOff::NoAgent;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return HandOff::NoAgent;  // no socket, or a stale one nobody listens on
    }

    const QByteArray message = encodeMessage(urls);
    qsizetype sent = 0;
    while (sent < message.size()) {
        if (!waitFor(fd, POLLOUT, timeoutMs)) {
            ::close(fd);
            return HandOff::Failed;
        }
        const ssize_t n = ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return HandOff::Failed;
        }
        sent += n;
    }
    char answer = 0;
    const bool acknowledged = waitFor(fd, POLLIN, timeoutMs) && ::recv(fd, &answer, 1, 0) == 1;
    ::close(fd);
    return acknowledged && answer == kAccepted ? HandOff::Delivered : HandOff::Failed;
}

Server::Server(QObject *parent)
    : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &Server::onNewConnection);
}

bool Server::listen(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (m_server.listen(path))
        return true;
    QLocalServer::removeServer(path);
    return m_server.listen(path);
}

void Server::onNewConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // Only the same user may hand us URLs.
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
            || peer.uid != geteuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto reader = std::make_shared<MessageReader>();
        // A client that never finishes its message is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reader] {
            if (socket->property("answered").toBool()) {
                socket->readAll();
                return;
            }
            const MessageReader::State state = reader->feed(socket->readAll());
            if (state == MessageReader::State::NeedMore)
                return;
            socket->setProperty("answered", true);
            const bool accepted = state == MessageReader::State::Complete;
            socket->write(accepted ? &kAccepted : &kDropped, 1);
            socket->disconnectFromServer();
            if (accepted)
                emit urlsReceived(reader->urls());
        });
    }
}

}  // namespace instance
