#include "platform/os/InstanceChannel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <thread>

#include "core/startup/StartupLog.h"
#include "utils/Paths.h"

namespace zarn {

namespace {

using TKSteadyClock = std::chrono::steady_clock;

// Folder exists (created when missing), is a real folder, belongs to this
// user and nobody else may enter it.
bool MakePrivateFolder(const std::string& Folder) {
    const std::string path = Folder.substr(0, Folder.size() - 1);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

int Remaining(TKSteadyClock::time_point Deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TKSteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool PeerIsThisUser(int SocketDescriptor) {
    if (SocketDescriptor < 0) return false;
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(SocketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

TKInstanceChannel::TKInstanceChannel(std::string Folder) : FFolder(Folder.empty() ? DefaultFolder() : Folder) {
    if (!FFolder.empty()) FFolder = AddTrailingBackslash(FFolder);
    if (!FFolder.empty()) FSocketPath = FFolder + "instance";
}

TKInstanceChannel::~TKInstanceChannel() {
    if (FServer) {
        FServer->close();
        FServer.reset();
    }
    if (FLockFd >= 0) ::close(FLockFd);
}

std::string TKInstanceChannel::DefaultFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && IsAbsolutePath(runtime)) {
        folder = AddTrailingBackslash(runtime) + "zarn/";
    } else {
        folder = "/tmp/zarn-" + std::to_string(::geteuid()) + "/";
    }
    return MakePrivateFolder(folder) ? folder : std::string();
}

bool TKInstanceChannel::IsListening() const { return FServer && FServer->isListening(); }

bool TKInstanceChannel::HeldElsewhere(std::string Folder) {
    if (Folder.empty()) Folder = DefaultFolder();
    if (Folder.empty()) return false;
    // A connection that sends nothing, which the running instance drops; the
    // lock is left alone, so a first start at the same moment is not misled.
    const std::string path = AddTrailingBackslash(Folder) + "instance";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && PeerIsThisUser(fd);
    ::close(fd);
    return answered;
}

bool TKInstanceChannel::Claim() {
    if (FLockFd >= 0) return true;
    if (FFolder.empty() || !MakePrivateFolder(FFolder)) {
        StartupLogAdd("single instance: no private folder for the instance channel; later starts cannot reach this one");
        return true;
    }
    const std::string lockPath = FFolder + "instance.lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        StartupLogAdd("single instance: cannot open " + lockPath);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FLockFd = fd;

    // The lock is ours, so a socket file left there belongs to a process
    // that ended.
    QLocalServer::removeServer(QString::fromStdString(FSocketPath));
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(QString::fromStdString(FSocketPath))) {
        StartupLogAdd("single instance: cannot listen on " + FSocketPath + ": " + FServer->errorString().toStdString());
        FServer.reset();
        return true;
    }
    QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] { AcceptConnections(); });
    return true;
}

void TKInstanceChannel::AcceptConnections() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            continue;
        }
        auto buffer = std::make_shared<std::string>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
            const QByteArray bytes = socket->readAll();
            buffer->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            TKHandOver handOver;
            std::size_t consumed = 0;
            switch (DecodeHandOver(*buffer, handOver, consumed)) {
                case TKHandOverDecode::hdIncomplete: return;
                case TKHandOverDecode::hdInvalid: socket->abort(); return;
                case TKHandOverDecode::hdComplete: break;
            }
            buffer->clear();
            socket->write(&KHandOverAck, 1);
            socket->flush();
            socket->disconnectFromServer();
            Received(handOver);
        });
    }
}

void TKInstanceChannel::Received(const TKHandOver& HandOver) {
    FWaiting.push_back(HandOver);
    if (FReceiver) Deliver();
}

void TKInstanceChannel::SetReceiver(TKReceiver Receiver) {
    FReceiver = Receiver;
    if (FReceiver && !FWaiting.empty()) Deliver();
}

void TKInstanceChannel::Deliver() {
    // The acknowledgement goes out first; opening files may take a while.
    // Posted to the receiving object's queue, so a channel that ends first
    // takes its posts with it.
    if (FDeliveryPosted || !FServer) return;
    FDeliveryPosted = true;
    QTimer::singleShot(0, FServer.get(), [this] {
        FDeliveryPosted = false;
        while (FReceiver && !FWaiting.empty()) {
            const TKHandOver next = std::move(FWaiting.front());
            FWaiting.erase(FWaiting.begin());
            FReceiver(next);
        }
    });
}

TKHandOverResult TKInstanceChannel::HandOver(const TKHandOver& HandOver, int ConnectTimeoutMs,
                                             int AnswerTimeoutMs) {
    if (!HandOverFits(HandOver)) return TKHandOverResult::horTooLarge;
    if (FSocketPath.empty()) return TKHandOverResult::horNotReached;
    const QByteArray message = QByteArray::fromStdString(EncodeHandOver(HandOver));
    const auto connectDeadline = TKSteadyClock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
    while (Remaining(connectDeadline) > 0) {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(FSocketPath));
        if (!socket.waitForConnected(std::min(Remaining(connectDeadline), 500))) {
            // Not listening yet (still starting) or not there at all: try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(Remaining(connectDeadline), 50)));
            continue;
        }
        // Our arguments go to a process of this user only.
        if (!PeerIsThisUser(static_cast<int>(socket.socketDescriptor()))) return TKHandOverResult::horRefused;

        // From here on a stopped instance only slows the exchange down: the
        // kernel keeps what was written until the instance reads it.
        const auto answerDeadline = TKSteadyClock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
        socket.write(message);
        while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState)
            if (!socket.waitForBytesWritten(Remaining(answerDeadline))) break;
        if (socket.bytesToWrite() > 0) {
            // The instance went away while a part was still unsent: it keeps
            // nothing of an incomplete message, so sending again is safe.
            if (socket.state() != QLocalSocket::ConnectedState) continue;
            return TKHandOverResult::horUnconfirmed;
        }
        while (socket.bytesAvailable() > 0 || socket.waitForReadyRead(Remaining(answerDeadline))) {
            char answer = 0;
            if (socket.getChar(&answer))
                return answer == KHandOverAck ? TKHandOverResult::horAcknowledged : TKHandOverResult::horRefused;
        }
        return socket.state() == QLocalSocket::ConnectedState ? TKHandOverResult::horUnconfirmed
                                                               : TKHandOverResult::horRefused;
    }
    return TKHandOverResult::horNotReached;
}

}  // namespace zarn
