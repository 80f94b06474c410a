#include "UdpSocket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace devsim {

std::uint16_t LocalPort(int socket)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void ReceiveWaiting(int socket, std::vector<std::uint8_t>& buffer, JsonLog& log,
                    const DatagramHandler& handle)
{
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = ::recvfrom(socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                log.Write(JsonLine("receive_error").Text("reason", std::strerror(errno)));
            return;
        }
        handle(std::span(buffer.data(), static_cast<std::size_t>(received)), from);
    }
}

} // namespace devsim
