// tcp_sender: the bare anchor of a package upload. Connects, reads the file and sends it in
// sends of BLOCK bytes, shuts the sending side down and waits for the peer to close. Prints
// {"bytes": b, "seconds": s}, s counted from just before the connect to the peer's close.
//
//     tcp_sender.exe HOST PORT FILE BLOCK
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

double SecondsSince(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

int Fail(const char* what)
{
    std::fprintf(stderr, "tcp_sender: %s failed (%d)\n", what, ::WSAGetLastError());
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const long block = argc == 5 ? std::wcstol(argv[4], nullptr, 10) : 0;
    if (block <= 0) {
        std::fputs("usage: tcp_sender.exe HOST PORT FILE BLOCK\n", stderr);
        return 2;
    }
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* peer = nullptr;
    if (::GetAddrInfoW(argv[1], argv[2], &hints, &peer) != 0)
        return Fail("resolving the peer");
    const HANDLE file = ::CreateFileW(argv[3], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail("opening the file");
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return Fail("socket");

    LARGE_INTEGER start;
    ::QueryPerformanceCounter(&start);
    if (::connect(s, peer->ai_addr, static_cast<int>(peer->ai_addrlen)) != 0)
        return Fail("connect");
    std::vector<char> buffer(static_cast<size_t>(block));
    long long sent = 0;
    DWORD read = 0;
    while (::ReadFile(file, buffer.data(), static_cast<DWORD>(block), &read, nullptr) && read > 0) {
        if (::send(s, buffer.data(), static_cast<int>(read), 0) != static_cast<int>(read))
            return Fail("send");
        sent += read;
    }
    if (::shutdown(s, SD_SEND) != 0)
        return Fail("shutdown");
    // The peer answers with what it counted and closes; the transfer ends with its close.
    while (::recv(s, buffer.data(), static_cast<int>(block), 0) > 0) {
    }
    const double seconds = SecondsSince(start);
    std::printf("{\"bytes\": %lld, \"seconds\": %.3f}\n", sent, seconds);
    ::closesocket(s);
    ::CloseHandle(file);
    ::FreeAddrInfoW(peer);
    ::WSACleanup();
    return 0;
}
