#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/datagram_socket.h"

using namespace kvx;

namespace {

bool NameExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// A private local name is fresh per socket, carries the sender's name to the
// peer and disappears when the socket closes, also after a move.
TEST(DatagramSocket, PrivateLocalNameComesAndGoes) {
    std::string firstName;
    {
        DatagramSocket a, b;
        ASSERT_EQ(OpenLocalSocket(a), 0);
        ASSERT_EQ(OpenLocalSocket(b), 0);
        EXPECT_EQ(a.BoundPath.rfind("/tmp/kvx", 0), 0u) << a.BoundPath;
        EXPECT_NE(a.BoundPath, b.BoundPath);
        EXPECT_TRUE(NameExists(a.BoundPath));
        // Only its owner may send to it, whatever the mask.
        struct stat st;
        ASSERT_EQ(lstat(a.BoundPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const std::uint8_t bytes[] = {0xFE, 0, 7};
        ASSERT_EQ(SendBytes(a, LocalEndpoint(b.BoundPath), bytes, sizeof bytes), 0);
        Received r;
        ASSERT_TRUE(ReceiveAny(b, r, 2000));
        EXPECT_EQ(r.FromPath, a.BoundPath);

        firstName = a.BoundPath;
        DatagramSocket moved(std::move(a));
        EXPECT_EQ(a.Fd, -1);
        EXPECT_TRUE(NameExists(firstName));  // the moved-from handle leaves it alone
        const std::string secondName = b.BoundPath;
        CloseSocket(b);
        EXPECT_FALSE(NameExists(secondName));
    }
    EXPECT_FALSE(NameExists(firstName));
}

// Frames are laid out as mark/status/type/payload whatever the length that
// came: a short datagram leaves zeros behind it, an oversized one keeps all
// its bytes in Raw while the payload stops at the frame's end.
TEST(DatagramSocket, ReceivedFrameLayout) {
    DatagramSocket tx, rx;
    ASSERT_EQ(OpenLocalSocket(tx), 0);
    ASSERT_EQ(OpenLocalSocket(rx), 0);
    const Endpoint to = LocalEndpoint(rx.BoundPath);

    // Fill the receive side's frame with a full datagram first, so stale
    // bytes would show behind the short one.
    std::vector<std::uint8_t> full(DatagramSize, 0xAA);
    ASSERT_EQ(SendBytes(tx, to, full.data(), full.size()), 0);
    Received r;
    ASSERT_TRUE(ReceiveAny(rx, r, 2000));
    EXPECT_EQ(r.Payload[DatagramPayloadSize - 1], 0xAA);

    const std::uint8_t shortBytes[] = {0xFE, 3, 9, 'x', 'y'};
    ASSERT_EQ(SendBytes(tx, to, shortBytes, sizeof shortBytes), 0);
    ASSERT_TRUE(ReceiveAny(rx, r, 2000));
    EXPECT_EQ(r.Raw, std::vector<std::uint8_t>(shortBytes, shortBytes + sizeof shortBytes));
    EXPECT_EQ(r.Mark, 0xFE);
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Type, 9);
    EXPECT_EQ(r.Payload[0], 'x');
    EXPECT_EQ(r.Payload[1], 'y');
    for (std::size_t i = 2; i < r.Payload.size(); ++i) ASSERT_EQ(r.Payload[i], 0) << i;

    const std::uint8_t one = 0xFE;
    ASSERT_EQ(SendBytes(tx, to, &one, 1), 0);
    ASSERT_TRUE(ReceiveAny(rx, r, 2000));
    EXPECT_EQ(r.Raw.size(), 1u);
    EXPECT_EQ(r.Mark, 0xFE);
    EXPECT_EQ(r.Type, 0);

    std::vector<std::uint8_t> big(DatagramSize + 100);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(SendBytes(tx, to, big.data(), big.size()), 0);
    ASSERT_TRUE(ReceiveAny(rx, r, 2000));
    EXPECT_EQ(r.Raw, big);
    EXPECT_EQ(r.Payload[DatagramPayloadSize - 1], big[DatagramSize - 1]);

    EXPECT_TRUE(NothingArrives(rx, 50));
}

// UDP on loopback: the sender's address and port come with the datagram.
TEST(DatagramSocket, UdpSenderAddress) {
    DatagramSocket tx, rx;
    ASSERT_EQ(OpenUdpSocket(rx, "127.0.0.1", 0), 0);
    ASSERT_EQ(OpenUdpSocket(tx, "127.0.0.1", 0, true), 0);
    sockaddr_in rxAddr{}, txAddr{};
    socklen_t len = sizeof rxAddr;
    ASSERT_EQ(getsockname(rx.Fd, reinterpret_cast<sockaddr*>(&rxAddr), &len), 0);
    len = sizeof txAddr;
    ASSERT_EQ(getsockname(tx.Fd, reinterpret_cast<sockaddr*>(&txAddr), &len), 0);

    const std::uint8_t bytes[] = {0xFE, 0, 1};
    ASSERT_EQ(SendBytes(tx, UdpEndpoint("127.0.0.1", ntohs(rxAddr.sin_port)), bytes, sizeof bytes),
              0);
    Received r;
    ASSERT_TRUE(ReceiveAny(rx, r, 2000));
    EXPECT_EQ(r.FromAddress, "127.0.0.1");
    EXPECT_EQ(r.FromPort, ntohs(txAddr.sin_port));
    EXPECT_TRUE(r.FromPath.empty());

    EXPECT_EQ(SendBytes(tx, UdpEndpoint("not-an-address", 1), bytes, sizeof bytes), EINVAL);
    EXPECT_EQ(OpenUdpSocket(rx, "300.1.1.1", 0), EINVAL);
    EXPECT_EQ(rx.Fd, -1);
}
