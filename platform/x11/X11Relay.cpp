#include "platform/x11/X11Relay.h"

#include <X11/Xauth.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>
#include <utility>
#include <vector>

namespace brevanto::platform
{

namespace
{
constexpr std::uint8_t createWindowOpcode = 1;
constexpr std::uint32_t overrideRedirectBit = 0x200; // CWOverrideRedirect in CreateWindow's value mask
constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t backlogLimit = 1024 * 1024;    // bytes waiting for a side before its peer is no longer read
constexpr std::size_t maxFdsPerMessage = 253;        // the kernel's SCM_RIGHTS limit
constexpr std::size_t largestCreateWindow = 4096;    // a real one is at most 92 bytes
const char* const cookieName = "MIT-MAGIC-COOKIE-1";

/** Where a local display listens: the abstract socket first, as libxcb tries it, then the path. */
struct Address
{
    std::string abstractName, path;
    std::string number;        // the display number, for its cookie; empty for a bare socket path
};

bool parseDisplay (const std::string& given, Address& address, std::string& why)
{
    std::string display = given;
    if (display.empty())
        if (const char* fromEnvironment = std::getenv ("DISPLAY"))
            display = fromEnvironment;
    if (display.empty())
    {
        why = "there is no X display";
        return false;
    }

    if (display.front() == '/')
    {
        address.path = display;
        return true;
    }

    // [protocol/][host]:number[.screen], as libxcb reads it: a Unix socket for the protocol
    // "unix", or for no host (or the host "unix") without a protocol; anything else is TCP.
    const auto colon = display.rfind (':');
    auto host = colon == std::string::npos ? display : display.substr (0, colon);
    std::string protocol;
    if (const auto slash = host.find ('/'); slash != std::string::npos)
    {
        protocol = host.substr (0, slash);
        host = host.substr (slash + 1);
    }
    const bool local = protocol.empty() ? host.empty() || host == "unix" : protocol == "unix";
    if (colon == std::string::npos || ! local)
    {
        why = "the X display \"" + display + "\" is not a local one on a Unix socket";
        return false;
    }

    const auto rest = display.substr (colon + 1);
    const auto dot = rest.find ('.');
    const auto number = rest.substr (0, dot);
    const auto screen = dot == std::string::npos ? std::string() : rest.substr (dot + 1);
    const auto digits = [] (const std::string& text) { return text.find_first_not_of ("0123456789") == std::string::npos; };
    if (number.empty() || ! digits (number) || number.size() > 6 || ! digits (screen))
    {
        why = "the X display \"" + display + "\" is not one that can be read";
        return false;
    }

    address.number = number;
    address.path = "/tmp/.X11-unix/X" + number;
    address.abstractName = address.path;
    return true;
}

sockaddr_un socketAddress (const std::string& name, bool abstract, socklen_t& length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto offset = abstract ? 1u : 0u;
    const auto size = std::min (name.size(), sizeof (address.sun_path) - offset - 1);
    std::memcpy (address.sun_path + offset, name.data(), size);
    length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + offset + size + (abstract ? 0 : 1));
    return address;
}

int connectTo (const Address& address)
{
    for (const bool abstract : { true, false })
    {
        const auto& name = abstract ? address.abstractName : address.path;
        if (name.empty())
            continue;
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        socklen_t length = 0;
        const auto target = socketAddress (name, abstract, length);
        if (::connect (fd, reinterpret_cast<const sockaddr*> (&target), length) == 0)
            return fd;
        ::close (fd);
    }
    return -1;
}

/** The cookie libxcb would send for the display from this process, empty when there is none. */
std::string hostCookie (const Address& address)
{
    if (address.number.empty())
        return {};
    char host[256] = {};
    if (::gethostname (host, sizeof (host) - 1) != 0)
        return {};
    char* names[] = { const_cast<char*> (cookieName) };
    int lengths[] = { static_cast<int> (std::strlen (cookieName)) };
    auto* auth = ::XauGetBestAuthByAddr (FamilyLocal, static_cast<unsigned short> (std::strlen (host)), host,
                                         static_cast<unsigned short> (address.number.size()), address.number.c_str(), 1, names,
                                         lengths);
    if (auth == nullptr)
        return {};
    std::string cookie (auth->data, auth->data_length);
    ::XauDisposeAuth (auth);
    return cookie;
}

/** A display number of our own: an abstract socket that nothing else has bound, for a display no
    X server has claimed. The bind itself is the claim, so two relays never share one. */
int listenOnFreeDisplay (std::string& name)
{
    for (int number = 400; number < 5000; ++number)
    {
        const auto path = "/tmp/.X11-unix/X" + std::to_string (number);
        struct stat info;
        if (::stat (path.c_str(), &info) == 0 || ::stat (("/tmp/.X" + std::to_string (number) + "-lock").c_str(), &info) == 0)
            continue;
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        socklen_t length = 0;
        const auto address = socketAddress (path, true, length);
        if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0 && ::listen (fd, 64) == 0)
        {
            name = ":" + std::to_string (number);
            return fd;
        }
        ::close (fd);
        if (errno != EADDRINUSE)
            return -1;
    }
    return -1;
}

std::uint32_t read16 (const unsigned char* p, bool bigEndian)
{
    return bigEndian ? (std::uint32_t) (p[0] << 8 | p[1]) : (std::uint32_t) (p[1] << 8 | p[0]);
}

std::uint32_t read32 (const unsigned char* p, bool bigEndian)
{
    return bigEndian ? (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3]
                     : (std::uint32_t) p[3] << 24 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[1] << 8 | p[0];
}

void write16 (unsigned char* p, std::uint32_t value, bool bigEndian)
{
    p[bigEndian ? 0 : 1] = (unsigned char) (value >> 8);
    p[bigEndian ? 1 : 0] = (unsigned char) value;
}

void write32 (unsigned char* p, std::uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = (unsigned char) (value >> (8 * i));
}

std::size_t padded (std::size_t length) { return (length + 3) & ~std::size_t (3); }

/** One direction's bytes and file descriptors waiting for its socket. */
struct Outgoing
{
    std::string bytes;
    std::vector<int> fds;

    Outgoing() = default;
    Outgoing (const Outgoing&) = delete;
    Outgoing& operator= (const Outgoing&) = delete;
    ~Outgoing()
    {
        for (int fd : fds)
            ::close (fd);
    }
};

struct Side
{
    int fd = -1;
    bool ended = false;     // read to its end
    bool shutDown = false;  // told that nothing more comes
    Outgoing out;           // waiting to be written to this side
};
} // namespace

//==============================================================================
struct X11Relay::Impl
{
    Address real;
    std::string cookie;
    std::uint32_t root = 0, parent = 0;
    WindowMade onWindowMade;
    int listener = -1, wakeRead = -1, wakeWrite = -1;
    std::atomic<bool> stopping { false };
    std::thread thread;

    struct Connection
    {
        Side client, server;
        bool setupDone = false, bigEndian = false;
        std::string unread;             // the client's bytes not yet passed on
        std::uint64_t passing = 0;      // bytes of the current request still to pass untouched
        bool failed = false;
    };
    std::list<Connection> connections;

    ~Impl()
    {
        for (auto& connection : connections)
            for (int fd : { connection.client.fd, connection.server.fd })
                if (fd >= 0)
                    ::close (fd);
        for (int fd : { listener, wakeRead, wakeWrite })
            if (fd >= 0)
                ::close (fd);
    }

    void run()
    {
        std::vector<pollfd> fds;
        while (! stopping)
        {
            fds.clear();
            fds.push_back ({ wakeRead, POLLIN, 0 });
            fds.push_back ({ listener, POLLIN, 0 });
            for (auto& c : connections)
            {
                fds.push_back (pollFor (c.client, c.server));
                fds.push_back (pollFor (c.server, c.client));
            }
            if (::poll (fds.data(), (nfds_t) fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (stopping)
                return;

            if ((fds[0].revents & POLLIN) != 0)
            {
                char drain[64];
                while (::read (wakeRead, drain, sizeof (drain)) > 0) {}
            }

            std::size_t index = 2;
            for (auto& c : connections)
            {
                const auto clientEvents = fds[index++].revents, serverEvents = fds[index++].revents;
                serve (c, clientEvents, serverEvents);
            }
            connections.remove_if ([] (const Connection& c)
            {
                const bool finished = c.failed || (c.client.ended && c.server.ended && c.client.out.bytes.empty() && c.server.out.bytes.empty());
                if (finished)
                {
                    ::close (c.client.fd);
                    ::close (c.server.fd);
                }
                return finished;
            });

            if ((fds[1].revents & POLLIN) != 0)
                acceptClients();
        }
    }

    /** What to wait for on a side: its bytes while its peer's backlog is small, room to write
        when something waits for it. A side with neither is left out, as a hung-up socket would
        wake the poll at once. */
    static pollfd pollFor (const Side& side, const Side& peer)
    {
        short wanted = 0;
        if (! side.ended && peer.out.bytes.size() < backlogLimit)
            wanted |= POLLIN;
        if (! side.out.bytes.empty())
            wanted |= POLLOUT;
        return { wanted != 0 ? side.fd : -1, wanted, 0 };
    }

    void acceptClients()
    {
        for (;;)
        {
            const int fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;

            // The socket is abstract, so any local process can reach it: only this user's own
            // are served, as the X server's own socket would serve only those with its cookie.
            ucred peer {};
            socklen_t length = sizeof (peer);
            if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
            {
                ::close (fd);
                continue;
            }

            const int server = connectTo (real);
            if (server < 0 || ::fcntl (server, F_SETFL, ::fcntl (server, F_GETFL) | O_NONBLOCK) != 0)
            {
                ::close (fd);
                if (server >= 0)
                    ::close (server);
                continue;
            }
            auto& connection = connections.emplace_back();
            connection.client.fd = fd;
            connection.server.fd = server;
        }
    }

    void serve (Connection& c, short clientEvents, short serverEvents)
    {
        if ((clientEvents & (POLLIN | POLLHUP | POLLERR)) != 0 && ! c.client.ended)
            if (receive (c.client, c.server.out, c.unread))
                passOn (c);
        if ((serverEvents & (POLLIN | POLLHUP | POLLERR)) != 0 && ! c.server.ended)
            receive (c.server, c.client.out, c.client.out.bytes);

        for (auto* side : { &c.client, &c.server })
            if (! send (*side))
                c.failed = true;

        // A side that has said all it will is passed on as such, once its bytes are through.
        for (auto [from, to] : { std::pair { &c.client, &c.server }, std::pair { &c.server, &c.client } })
            if (from->ended && to->out.bytes.empty() && (from != &c.client || c.unread.empty()) && ! to->shutDown)
            {
                ::shutdown (to->fd, SHUT_WR);
                to->shutDown = true;
            }
    }

    /** Reads what the side has; its bytes are appended to into, its descriptors go out with the
        next bytes written to the other side. False when nothing new came. */
    bool receive (Side& side, Outgoing& other, std::string& into)
    {
        char buffer[readChunk];
        alignas (cmsghdr) char control[CMSG_SPACE (maxFdsPerMessage * sizeof (int))];
        iovec vector { buffer, sizeof (buffer) };
        msghdr message {};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof (control);

        const auto got = ::recvmsg (side.fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return false;
            side.ended = true;
            return true;
        }
        for (auto* header = CMSG_FIRSTHDR (&message); header != nullptr; header = CMSG_NXTHDR (&message, header))
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            {
                const auto count = (header->cmsg_len - CMSG_LEN (0)) / sizeof (int);
                const auto* received = reinterpret_cast<const int*> (CMSG_DATA (header));
                for (std::size_t i = 0; i < count; ++i)
                    other.fds.push_back (received[i]);
            }
        if (got == 0)
            side.ended = true;
        into.append (buffer, (std::size_t) got);
        return true;
    }

    /** Writes what waits for the side, its descriptors with the first bytes. False on an error. */
    static bool send (Side& side)
    {
        while (! side.out.bytes.empty())
        {
            iovec vector { side.out.bytes.data(), side.out.bytes.size() };
            msghdr message {};
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            alignas (cmsghdr) char control[CMSG_SPACE (maxFdsPerMessage * sizeof (int))];
            const auto count = std::min (side.out.fds.size(), maxFdsPerMessage);
            if (count > 0)
            {
                message.msg_control = control;
                message.msg_controllen = CMSG_SPACE (count * sizeof (int));
                auto* header = CMSG_FIRSTHDR (&message);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN (count * sizeof (int));
                std::memcpy (CMSG_DATA (header), side.out.fds.data(), count * sizeof (int));
            }
            const auto sent = ::sendmsg (side.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0)
            {
                if (errno == EINTR)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            for (std::size_t i = 0; i < count; ++i)
                ::close (side.out.fds[i]);
            side.out.fds.erase (side.out.fds.begin(), side.out.fds.begin() + (std::ptrdiff_t) count);
            side.out.bytes.erase (0, (std::size_t) sent);
        }
        return true;
    }

    /** Passes the client's whole requests on to the server, the setup's authorisation and the
        top-level windows' parent rewritten. A request that is not a CreateWindow is passed as
        its bytes come, however long it is. */
    void passOn (Connection& c)
    {
        const auto* data = reinterpret_cast<const unsigned char*> (c.unread.data());
        const auto size = c.unread.size();
        std::size_t used = 0;
        auto& out = c.server.out.bytes;

        while (used < size && ! c.failed)
        {
            const auto* p = data + used;
            const auto left = size - used;

            if (c.passing > 0)
            {
                const auto count = (std::size_t) std::min<std::uint64_t> (c.passing, left);
                out.append (reinterpret_cast<const char*> (p), count);
                c.passing -= count;
                used += count;
                continue;
            }

            if (! c.setupDone)
            {
                if (left < 12)
                    break;
                if (p[0] != 'B' && p[0] != 'l')
                {
                    c.failed = true;
                    break;
                }
                c.bigEndian = p[0] == 'B';
                const auto nameLength = read16 (p + 6, c.bigEndian), dataLength = read16 (p + 8, c.bigEndian);
                const auto total = 12 + padded (nameLength) + padded (dataLength);
                if (left < total)
                    break;
                out += setupWithCookie (p, total, c.bigEndian);
                c.setupDone = true;
                used += total;
                continue;
            }

            if (left < 4)
                break;
            // BIG-REQUESTS: a length of 0 is followed by the real one, in 32 bits.
            std::uint64_t units = read16 (p + 2, c.bigEndian);
            std::size_t extra = 0;
            if (units == 0)
            {
                if (left < 8)
                    break;
                units = read32 (p + 4, c.bigEndian);
                extra = 4;
                if (units < 2)
                {
                    c.failed = true;
                    break;
                }
            }
            const auto total = units * 4;

            if (p[0] == createWindowOpcode && total <= largestCreateWindow)
            {
                if (left < total)
                    break;
                std::string request (reinterpret_cast<const char*> (p), (std::size_t) total);
                madeInParent (reinterpret_cast<unsigned char*> (request.data()), (std::size_t) total, extra, c.bigEndian);
                out += request;
                used += (std::size_t) total;
                continue;
            }
            c.passing = total;
        }

        c.unread.erase (0, used);
        if (c.client.ended)
        {
            // What an ended client left unfinished goes as it is: the server judges it.
            out += c.unread;
            c.unread.clear();
        }
    }

    /** The setup request with this process's cookie for the real display, or as it is. */
    std::string setupWithCookie (const unsigned char* setup, std::size_t size, bool bigEndian) const
    {
        if (cookie.empty())
            return std::string (reinterpret_cast<const char*> (setup), size);
        const auto nameLength = std::strlen (cookieName);
        std::string result (12 + padded (nameLength) + padded (cookie.size()), '\0');
        auto* p = reinterpret_cast<unsigned char*> (result.data());
        std::memcpy (p, setup, 6); // byte order, and the protocol version
        write16 (p + 6, (std::uint32_t) nameLength, bigEndian);
        write16 (p + 8, (std::uint32_t) cookie.size(), bigEndian);
        std::memcpy (p + 12, cookieName, nameLength);
        std::memcpy (p + 12 + padded (nameLength), cookie.data(), cookie.size());
        return result;
    }

    /** A CreateWindow on the root that a window manager would see is made in the parent. */
    void madeInParent (unsigned char* request, std::size_t size, std::size_t extra, bool bigEndian) const
    {
        // window at 4, parent at 8, value mask at 28, values from 32 (after the 32-bit length, if any)
        if (size < 32 + extra)
            return;
        auto* body = request + extra;
        if (read32 (body + 8, bigEndian) != root)
            return;
        const auto mask = read32 (body + 28, bigEndian);
        if ((mask & overrideRedirectBit) != 0)
        {
            const auto index = (std::size_t) __builtin_popcount (mask & (overrideRedirectBit - 1));
            if (32 + extra + 4 * (index + 1) > size || read32 (body + 32 + 4 * index, bigEndian) != 0)
                return;
        }
        const auto window = read32 (body + 4, bigEndian);
        if (onWindowMade)
            onWindowMade (window);
        write32 (body + 8, parent, bigEndian);
    }
};

//==============================================================================
bool X11Relay::canRelay (const std::string& realDisplay, std::string& why)
{
    Address address;
    return parseDisplay (realDisplay, address, why);
}

std::unique_ptr<X11Relay> X11Relay::start (const std::string& realDisplay, std::uint32_t root, std::uint32_t parent,
                                           WindowMade onWindowMade, std::string& why)
{
    auto impl = std::make_unique<Impl>();
    if (! parseDisplay (realDisplay, impl->real, why))
        return nullptr;

    // Spoken to once first, so that a display that is not there fails here and not in the client.
    const int probe = connectTo (impl->real);
    if (probe < 0)
    {
        why = "the X display could not be reached on its socket";
        return nullptr;
    }
    ::close (probe);

    std::string name;
    impl->listener = listenOnFreeDisplay (name);
    if (impl->listener < 0)
    {
        why = "no display of its own could be made for the browser";
        return nullptr;
    }
    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        why = "no display of its own could be made for the browser";
        return nullptr;
    }
    impl->wakeRead = ends[0];
    impl->wakeWrite = ends[1];
    impl->cookie = hostCookie (impl->real);
    impl->root = root;
    impl->parent = parent;
    impl->onWindowMade = std::move (onWindowMade);
    impl->thread = std::thread ([raw = impl.get()] { raw->run(); });

    auto relay = std::unique_ptr<X11Relay> (new X11Relay (std::move (impl)));
    relay->name = name;
    return relay;
}

X11Relay::X11Relay (std::unique_ptr<Impl> i) : impl (std::move (i)) {}

X11Relay::~X11Relay()
{
    impl->stopping = true;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (impl->wakeWrite, &byte, 1);
    if (impl->thread.joinable())
        impl->thread.join();
}

} // namespace brevanto::platform
