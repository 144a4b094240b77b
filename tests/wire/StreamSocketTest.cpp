#include "wire/StreamSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// How the child reports back.
enum Outcome
{
    Reached = 0,
    NotReached = 1,
    NoNamespace = 77,   // this machine lets no one make a network namespace
    NoSuchMachine = 78, // the namespace does not show the case after all
};

bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    ::close(fd);
    return ok;
}

// A unique local IPv6 address: the only address besides loopback.
bool addIpv6Address()
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    in6_ifreq r{};
    ::inet_pton(AF_INET6, "fd00::7170", &r.ifr6_addr);
    r.ifr6_prefixlen = 128;
    r.ifr6_ifindex = static_cast<int>(::if_nametoindex("lo"));
    const bool ok = fd >= 0 && ::ioctl(fd, SIOCSIFADDR, &r) == 0;
    ::close(fd);
    return ok;
}

// What getaddrinfo makes of 127.0.0.1 when told to skip address families the
// machine has no address of.
bool addrconfigFindsIpv4Loopback()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo("127.0.0.1", "7170", &hints, &found) != 0)
        return false;
    ::freeaddrinfo(found);
    return true;
}

// In a network namespace of its own, whose only address besides loopback is
// IPv6: a listener on 127.0.0.1, and a connection to it.
Outcome connectInIpv6OnlyNamespace()
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWNET) != 0)
        return NoNamespace;
    if (!bringLoopbackUp() || !addIpv6Address())
        return NoNamespace;
    if (addrconfigFindsIpv4Loopback())
        return NoSuchMachine;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return NoNamespace;
    std::string error;
    const wire::StreamSocket s = wire::StreamSocket::connectTo("127.0.0.1", ntohs(a.sin_port), 2000, &error);
    return s.valid() ? Reached : NotReached;
}

TEST(StreamSocket, ReachesIpv4LoopbackOnAMachineWhoseOnlyOtherAddressIsIpv6)
{
    // A child process, as a namespace is only for a process of one thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(connectInIpv6OnlyNamespace());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    const int outcome = WEXITSTATUS(status);
    if (outcome == NoNamespace)
        GTEST_SKIP() << "no network namespace to be had here";
    if (outcome == NoSuchMachine)
        GTEST_SKIP() << "getaddrinfo with AI_ADDRCONFIG finds 127.0.0.1 even here";
    EXPECT_EQ(outcome, Reached) << "127.0.0.1 was not reached";
}

} // namespace
