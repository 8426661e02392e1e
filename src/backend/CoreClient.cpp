#include "CoreClient.h"

#include "HttpResponseParser.h"

#include <QFile>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QUrl>
#include <QTimer>
#include <memory>

namespace core {

void CoreTransport::whenSent(QObject *context, std::function<void()> then)
{
    QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
}

void NetworkCoreTransport::whenSent(QObject *context, std::function<void()> then)
{
    if (m_unsent == 0) {
        CoreTransport::whenSent(context, std::move(then));
        return;
    }
    m_whenSent.append({QPointer<QObject>(context), std::move(then)});
}

void NetworkCoreTransport::requestSent()
{
    if (--m_unsent > 0)
        return;
    const auto waiting = std::exchange(m_whenSent, {});
    for (const auto &[context, then] : waiting)
        if (context)
            CoreTransport::whenSent(context, then);
}

NetworkCoreTransport::NetworkCoreTransport(QObject *parent)
    : QObject(parent)
{
}

NetworkCoreTransport::~NetworkCoreTransport()
{
    // Requests still under way are dropped with the transport: their sockets must not call
    // back into it while they are torn down.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
        socket->disconnect();
}

const QString &NetworkCoreTransport::timeoutDescription()
{
    static const QString text = QStringLiteral("The request timed out.");
    return text;
}

void NetworkCoreTransport::get(const QString &url, int timeoutMs, QObject *context, Callback callback)
{
    send(url, "GET", QByteArray(), timeoutMs, context, std::move(callback));
}

void NetworkCoreTransport::post(const QString &url, const QByteArray &body, int timeoutMs,
                                QObject *context, Callback callback)
{
    send(url, "POST", body, timeoutMs, context, std::move(callback));
}

void NetworkCoreTransport::send(const QString &url, const QByteArray &method, const QByteArray &body,
                                int timeoutMs, QObject *context, Callback callback)
{
    const QUrl target(url);
    QByteArray request = method + ' ' + target.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n"
        + "Host: " + target.authority(QUrl::FullyEncoded).toLatin1() + "\r\n"
        + "Connection: close\r\n";
    if (method == "POST") {
        request += "Content-Type: application/json\r\n";
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    request += "\r\n" + body;

    auto *socket = new QTcpSocket(this);
    auto parser = std::make_shared<HttpResponseParser>(kMaxBodyBytes);
    const bool hasContext = context != nullptr;
    QPointer<QObject> guard(context);
    auto done = std::make_shared<bool>(false);
    auto sent = std::make_shared<bool>(false);
    ++m_unsent;
    auto markSent = [this, sent] {
        if (!std::exchange(*sent, true))
            requestSent();
    };

    // Every way an exchange ends comes through here, once.
    auto finish = [socket, done, hasContext, guard, callback, markSent](CoreReply reply) {
        if (*done)
            return;
        *done = true;
        markSent();
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        if (hasContext && !guard)
            return;
        callback(reply);
    };
    auto conclude = [parser, finish, socket](HttpResponseParser::State state) {
        switch (state) {
        case HttpResponseParser::State::NeedMore:
            return;
        case HttpResponseParser::State::Complete:
            finish(CoreReply{std::nullopt, parser->body()});
            return;
        case HttpResponseParser::State::TooLarge:
            finish(CoreReply{});  // it answered, with nothing usable
            return;
        case HttpResponseParser::State::Malformed:
            finish(CoreReply{socket->state() == QAbstractSocket::ConnectedState
                                 ? QStringLiteral("The server returned a malformed answer.")
                                 : QStringLiteral("The network connection was lost."),
                             std::nullopt});
            return;
        }
    };

    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [finish] { finish(CoreReply{timeoutDescription(), std::nullopt}); });
    deadline->start(timeoutMs);

    connect(socket, &QTcpSocket::connected, socket, [socket, request] { socket->write(request); });
    auto written = std::make_shared<qint64>(0);
    connect(socket, &QTcpSocket::bytesWritten, socket, [written, total = request.size(), markSent](qint64 bytes) {
        if ((*written += bytes) >= total)
            markSent();
    });
    connect(socket, &QTcpSocket::readyRead, socket, [socket, parser, conclude] { conclude(parser->feed(socket->readAll())); });
    connect(socket, &QTcpSocket::disconnected, socket, [socket, parser, conclude] {
        parser->feed(socket->readAll());
        conclude(parser->finish());
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket, parser, conclude, finish](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            parser->feed(socket->readAll());
            if (parser->finish() != HttpResponseParser::State::Malformed) {
                conclude(parser->state());
                return;
            }
        }
        finish(CoreReply{socket->errorString(), std::nullopt});
    });
    socket->connectToHost(target.host(), quint16(target.port(80)));
}

CoreClient::CoreClient(CoreTransport *transport, int port)
    : m_transport(transport)
    , m_port(port)
{
}

void CoreClient::probe(QObject *context, std::function<void(bool)> done)
{
    m_transport->get(coreUrl(m_port, kStatusPath), timeouts.probeMs, context,
                     [done](const CoreReply &reply) { done(reply.answered()); });
}

void CoreClient::fetchStatus(int timeoutMs, QObject *context,
                             std::function<void(std::optional<BackendStatus>)> done)
{
    m_transport->get(coreUrl(m_port, kStatusPath), timeoutMs, context,
                     [done](const CoreReply &reply) { done(decodeBackendStatus(reply.body)); });
}

namespace {

// The owners of the TCP sockets listening on `port`, IPv4 and IPv6, from the kernel's socket
// diagnostics (a dump of listening sockets only: well under a millisecond). Nothing when
// the interface is not available.
std::optional<QList<uint>> listenerOwnersFromKernel(int port)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    QList<uint> owners;
    bool ok = true;
    for (const int family : {AF_INET, AF_INET6}) {
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof(message);
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        message.request.sdiag_family = quint8(family);
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_states = 1u << 10;  // TCP_LISTEN
        if (::send(fd, &message, sizeof(message), 0) != ssize_t(sizeof(message))) {
            ok = false;
            break;
        }
        alignas(nlmsghdr) char buffer[16384];
        bool done = false;
        while (ok && !done) {
            const ssize_t received = ::recv(fd, buffer, sizeof(buffer), 0);
            if (received <= 0) {
                ok = false;
                break;
            }
            int left = int(received);
            for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (header->nlmsg_type == NLMSG_ERROR) {
                    ok = false;
                    break;
                }
                const auto *socketInfo = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
                if (ntohs(socketInfo->id.idiag_sport) == port)
                    owners.append(socketInfo->idiag_uid);
            }
        }
    }
    ::close(fd);
    return ok ? std::optional<QList<uint>>(owners) : std::nullopt;
}

QList<uint> listenerOwnersFromProc(int port)
{
    QList<uint> owners;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (file.open(QIODevice::ReadOnly))
            owners += listenerOwners(file.readAll(), port);
    }
    return owners;
}

}  // namespace

std::optional<uint> CoreClient::foreignListener(int port)
{
    const std::optional<QList<uint>> fromKernel = listenerOwnersFromKernel(port);
    const QList<uint> owners = fromKernel ? *fromKernel : listenerOwnersFromProc(port);
    for (uint uid : owners)
        if (uid != uint(geteuid()) && uid != 0)
            return uid;
    return std::nullopt;
}

const QString &CoreClient::foreignListenerDescription()
{
    static const QString text = QString::fromUtf8(
        "Cổng của lõi ký số đang do một người dùng khác trên máy này giữ; mã PIN không được gửi đi.");
    return text;
}

void CoreClient::postSign(const QString &url, const QString &pin, QObject *context,
                          std::function<void(const CoreReply &)> done)
{
    if (foreignListener(m_port)) {
        QPointer<QObject> guard(context);
        const bool hasContext = context != nullptr;
        QTimer::singleShot(0, [guard, hasContext, done] {
            if (!hasContext || guard)
                done(CoreReply{foreignListenerDescription(), std::nullopt});
        });
        return;
    }
    m_transport->post(coreUrl(m_port, kSignPath), signRequestBody(url, pin), timeouts.signMs, context,
                      std::move(done));
}

}  // namespace core
