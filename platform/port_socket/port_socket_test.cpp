/*
 * Tests the socket transport end to end: a simulated kernel port with a one-client filter is
 * created in each test's setup, a PortSocketServer serves it under a fresh temporary root, and
 * PortSocketClient objects connect through the socket as another process would. Client sends go
 * through the filter's message callback, and the fixture's Notify drives the filter's send the
 * other way, so each test checks one rule of the transport: context delivery, refusal, ordering,
 * receive windows, timeouts, disconnects, malformed frames and group checks. Waits that depend on
 * server threads poll in real time, while the filter's send timeouts run on the simulated clock.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "kernel_test.h"
#include "platform/kernel/port.h"
#include "platform/kernel/port_client.h"
#include "port_holder.h"
#include "process_context_frame.h"
#include "port_socket_client.h"
#include "port_socket_server.h"
#include "run_directory.h"

namespace {

using namespace kernel;
using port_socket::PortSocketClient;
using port_socket::PortSocketServer;

// The port name keeps its leading backslash; the socket file drops it, as
// SocketLivesInTheRunDirectoryOfVeskRoot checks ("\SocketTestPort" becomes
// run/SocketTestPort.sock).
constexpr const char* kPortName = "\\SocketTestPort";

// A filter that accepts one client at a time. Its message callback answers "reverse" messages
// with the input reversed, and "needs" messages like a name resolution whose names do not fit:
// STATUS_BUFFER_TOO_SMALL with the needed lengths after the offered capacities it read.
struct Filter {
    // Set by CreateCommunicationPort in SetUp and closed in TearDown after the socket server is
    // gone.
    ServerPort* server = nullptr;
    // Holds the one connected client port; null means the port is free, which is how Connect
    // decides whether to refuse.
    ClientPortSlot client{nullptr};
    // Counts every connect that reaches the filter, refused ones included, so a zero here proves
    // the server turned a peer away on its own.
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    // Copy of the last accepted connection context, compared byte for byte by the context test.
    std::vector<std::uint8_t> lastContext;

    static NTSTATUS Connect(void* cookie, ClientPort* port, const void* context,
                            std::uint32_t length) {
        auto* self = static_cast<Filter*>(cookie);
        // Counted before the refusal check, so attempts rejected as a second client are counted
        // too.
        ++self->connects;
        // A second client is refused while the first still holds the slot; the slot only empties
        // in Disconnect or when a test closes the client port.
        if (self->client.load() != nullptr) {
            return STATUS_PORT_CONNECTION_REFUSED;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(context);
        // With no context the server passes nullptr and length 0, which assigns an empty vector.
        self->lastContext.assign(bytes, bytes + length);
        self->client = port;
        return STATUS_SUCCESS;
    }
    static void Disconnect(void* cookie, ClientPort*) {
        auto* self = static_cast<Filter*>(cookie);
        ++self->disconnects;
        // Closing the slot nulls it, so the next client is not refused as a second one.
        CloseClientPort(&self->client);
    }
    static NTSTATUS Message(void*, const void* in, std::uint32_t inLength, void* out,
                            std::uint32_t outLength, std::uint32_t* reply) {
        const auto* input = static_cast<const std::uint8_t*>(in);
        auto* output = static_cast<std::uint8_t*>(out);
        // A "needs" message reads two 16-bit capacities at offset 4 of the output buffer, so the
        // buffer's starting contents must reach the filter; the client must offer at least 8 bytes
        // of output.
        if (inLength >= 5 && std::memcmp(input, "needs", 5) == 0) {
            std::uint16_t offered[2];
            std::memcpy(offered, output + 4, 4);
            // Each needed length is the offered one plus 10 and plus 20: offered {100, 200} gives
            // {110, 220}, written back in place before failing.
            const std::uint16_t needed[2] = {static_cast<std::uint16_t>(offered[0] + 10),
                                             static_cast<std::uint16_t>(offered[1] + 20)};
            std::memcpy(output + 4, needed, 4);
            return STATUS_BUFFER_TOO_SMALL;
        }
        // Any other message is answered reversed and cut to the output capacity: input "abc" with
        // 8 bytes of output gives "cba" and a reply length of 3.
        const std::uint32_t n = std::min(inLength, outLength);
        for (std::uint32_t i = 0; i < n; ++i) {
            output[i] = input[inLength - 1 - i];
        }
        *reply = n;
        return STATUS_SUCCESS;
    }
};

class PortSocketTest : public sim::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // mkdtemp replaces the trailing X's in place, so the array must be writable and each test
        // gets its own root.
        char root[] = "/tmp/vesk-port-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        root_ = root;
        // The socket path is derived from VESK_ROOT, so setting it here puts the run directory
        // under the temporary root before the server starts.
        setenv("VESK_ROOT", root_.c_str(), 1);
        const PortCallbacks callbacks{&Filter::Connect, &Filter::Disconnect, &Filter::Message};
        ASSERT_EQ(CreateCommunicationPort(kPortName, &filter_, callbacks, 1, &filter_.server),
                  STATUS_SUCCESS);
        // Every test starts with a server on default options; tests that need other options
        // restart it through StartServer.
        StartServer({});
    }
    void TearDown() override {
        // The server goes first so its threads stop and its clients disconnect before the filter's
        // ports they use are closed.
        server_.reset();
        CloseClientPort(&filter_.client);
        CloseCommunicationPort(filter_.server);
        std::system(("rm -rf " + root_).c_str());
        KernelTest::TearDown();
    }

    void StartServer(const port_socket::ServerOptions& options) {
        // The old server is destroyed first so it stops accepting on the same path before the new
        // one binds.
        server_.reset();
        ASSERT_EQ(PortSocketServer::Start(kPortName, options, &server_), STATUS_SUCCESS);
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function; a
    // failed connect yields a null client that callers check.
    std::unique_ptr<PortSocketClient> Connect(port_socket::ReceiveWindow window = {},
                                              const std::vector<std::uint8_t>& context = {}) {
        std::unique_ptr<PortSocketClient> client;
        EXPECT_EQ(PortSocketClient::Connect(
                      server_->SocketPath(), context.empty() ? nullptr : context.data(),
                      static_cast<std::uint16_t>(context.size()), window, &client),
                  STATUS_SUCCESS);
        return client;
    }

    // The filter's send, waiting up to seconds of simulated time.
    NTSTATUS Notify(const std::vector<std::uint8_t>& message, std::int64_t seconds = 3600) {
        // A negative count of 100-nanosecond units, the relative form of the timeout: the default
        // 3600 seconds becomes -36,000,000,000.
        const std::int64_t timeout = -seconds * 10'000'000;
        return SendMessage(&filter_.client, message.data(),
                           static_cast<std::uint32_t>(message.size()), &timeout);
    }

    // Polls every real millisecond for up to 5000 tries, about five seconds, and returns the final
    // check, so a condition that never comes true gives false instead of hanging.
    template <typename Done>
    static bool WaitReal(Done done) {
        for (int i = 0; i < 5000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    std::string root_;
    Filter filter_;
    std::unique_ptr<PortSocketServer> server_;
};

// Every byte holds the low byte of n, then the first four bytes are overwritten with n itself so
// receivers can read the sequence number back; size must be at least 4.
std::vector<std::uint8_t> Numbered(std::uint32_t n, std::size_t size) {
    std::vector<std::uint8_t> message(size, static_cast<std::uint8_t>(n));
    std::memcpy(message.data(), &n, sizeof n);
    return message;
}

TEST_F(PortSocketTest, SocketLivesInTheRunDirectoryOfVeskRoot) {
    // The socket sits under the run directory of the root from SetUp, named after the port without
    // its backslash, with the mode from the options' default 0660.
    EXPECT_EQ(server_->SocketPath(), root_ + "/run/SocketTestPort.sock");
    EXPECT_EQ(port_socket::SocketPathForPort("\\TallowmereVeskPort"),
              root_ + "/run/TallowmereVeskPort.sock");
    struct stat st {};
    ASSERT_EQ(stat(server_->SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(PortSocketTest, ConnectionContextReachesTheFilterAndASecondClientIsRefused) {
    // Sixteen distinct bytes, so any reordering or truncation on the way to the filter fails the
    // comparison.
    const std::vector<std::uint8_t> context = {1, 2,  3,  4,  5,  6,  7,  8,
                                               9, 10, 11, 12, 13, 14, 15, 16};
    auto first = Connect({}, context);
    ASSERT_TRUE(first);
    EXPECT_EQ(filter_.lastContext, context);
    std::unique_ptr<PortSocketClient> second;
    // The filter's refusal travels back through the socket as the connect's status, and no client
    // object is made.
    EXPECT_EQ(PortSocketClient::Connect(server_->SocketPath(), nullptr, 0, {}, &second),
              STATUS_PORT_CONNECTION_REFUSED);
    EXPECT_FALSE(second);
}

// A client refused as the second one can learn who holds the port; nobody holds a free one, and
// a socket nobody serves answers nothing.
TEST_F(PortSocketTest, AHolderQuestionNamesTheConnectedProcessAndNothingElse) {
    // PortHolder answers 0 for a free port, the holder's process id for a held one, and 0 for a
    // path nobody serves.
    EXPECT_EQ(port_socket::PortHolder(server_->SocketPath()), 0);
    auto first = Connect();
    ASSERT_TRUE(first);
    EXPECT_EQ(port_socket::PortHolder(server_->SocketPath()), getpid());
    // The question opens its own connection; once it ends the count returns to one, the holder's.
    EXPECT_TRUE(WaitReal([&] { return server_->ConnectionCount() == 1; }))
        << "the question's socket ends; the holder stays connected";
    EXPECT_TRUE(filter_.client.load() != nullptr);
    first->Close();
    first.reset();
    EXPECT_TRUE(WaitReal([&] { return port_socket::PortHolder(server_->SocketPath()) == 0; }));
    EXPECT_EQ(port_socket::PortHolder(root_ + "/run/none.sock"), 0);
}

// A process's context is asked like the holder, whether or not a client holds the port: a server
// that serves none says so, one that does answers what its host gives, and nothing disturbs the
// holder's connection.
TEST_F(PortSocketTest, AProcessContextQuestionIsAnsweredBesideTheHolder) {
    port_socket::ProcessContext context;
    // The default options have no processContext handler, so the server answers with error 50 even
    // though no client is connected.
    EXPECT_EQ(port_socket::QueryProcessContext(server_->SocketPath(), 7, &context), 50u);
    port_socket::ServerOptions options;
    options.processContext = [](std::uint32_t processId) {
        port_socket::ProcessContext known;
        known.runtime = "docker";
        known.containerId = std::to_string(processId);
        // Process 7 gets status 0 and its id as the container id; any other id gets 87, which
        // QueryProcessContext returns as its status.
        return processId == 7 ? port_socket::EncodeProcessContext(0, known)
                              : port_socket::EncodeProcessContext(87, {});
    };
    StartServer(options);
    auto holder = Connect();
    ASSERT_TRUE(holder);
    ASSERT_EQ(port_socket::QueryProcessContext(server_->SocketPath(), 7, &context), 0u);
    EXPECT_EQ(context.containerId, "7");
    EXPECT_EQ(port_socket::QueryProcessContext(server_->SocketPath(), 8, &context), 87u);
    // A socket nobody serves gives no status at all, unlike a server that answers with an error.
    EXPECT_EQ(port_socket::QueryProcessContext(root_ + "/run/none.sock", 7, &context), std::nullopt);
    EXPECT_TRUE(filter_.client.load() != nullptr) << "the holder stays connected";
}

TEST_F(PortSocketTest, NoServerMeansNoSuchPort) {
    server_.reset();
    std::unique_ptr<PortSocketClient> client;
    EXPECT_EQ(
        PortSocketClient::Connect(root_ + "/run/SocketTestPort.sock", nullptr, 0, {}, &client),
        STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(PortSocketTest, ManySenderThreadsEachGetTheirOwnReply) {
    auto client = Connect();
    ASSERT_TRUE(client);
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Sizes run from 1 to 3000 bytes and differ per thread and round: thread 1, round
                // 2 sends 1 + (97 + 26) % 3000 = 124 bytes.
                std::vector<std::uint8_t> input(1 + (t * 97 + i * 13) % 3000);
                for (std::size_t k = 0; k < input.size(); ++k) {
                    input[k] = static_cast<std::uint8_t>(t * 31 + i + k);
                }
                // Seven spare bytes filled with 0xEE reveal any write past the reply length.
                std::vector<std::uint8_t> output(input.size() + 7, 0xEE);
                std::uint32_t returned = 0;
                const NTSTATUS status = client->SendMessage(
                    input.data(), static_cast<std::uint32_t>(input.size()), output.data(),
                    static_cast<std::uint32_t>(output.size()), &returned);
                // The filter reverses the whole input since the output is larger, so the reply
                // length must equal the input size; a reply delivered to the wrong sender thread
                // would differ in length or content.
                bool ok = status == STATUS_SUCCESS && returned == input.size();
                for (std::size_t k = 0; ok && k < input.size(); ++k) {
                    ok = output[k] == input[input.size() - 1 - k];
                }
                ok = ok && output.back() == 0xEE;  // nothing written past the reply
                wrong += ok ? 0 : 1;
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PortSocketTest, WhatAFailingCommandWroteAtTheStartOfTheOutputComesBack) {
    auto client = Connect();
    ASSERT_TRUE(client);
    // Output laid out as 8 bytes holding the two capacities at offset 4, then room for 100 and 200
    // bytes.
    std::vector<std::uint8_t> output(8 + 100 + 200, 0);
    const std::uint16_t offered[2] = {100, 200};
    std::memcpy(output.data() + 4, offered, 4);
    std::uint32_t returned = 99;
    EXPECT_EQ(client->SendMessage("needs", 5, output.data(),
                                  static_cast<std::uint32_t>(output.size()), &returned),
              STATUS_BUFFER_TOO_SMALL);
    // The failing status brings back a reply length of 0, yet the capacities the filter rewrote at
    // the start of the output still arrive.
    EXPECT_EQ(returned, 0u);
    std::uint16_t needed[2];
    std::memcpy(needed, output.data() + 4, 4);
    EXPECT_EQ(needed[0], 110);
    EXPECT_EQ(needed[1], 220);
}

TEST_F(PortSocketTest, NotificationsArriveInOrderWithNothingLost) {
    // The window's first field caps notifications in flight, as the two-notification case below
    // shows; with 64 the filter's sender often has to wait for the receiver.
    auto client = Connect({64, 16 * 1024});  // a small window: the filter's sends must wait
    ASSERT_TRUE(client);
    constexpr std::uint32_t kCount = 20000;
    std::atomic<int> failed{0};
    std::thread filter([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            // Sizes cycle from 40 to 239 bytes so batches mix lengths.
            failed += Notify(Numbered(i, 40 + i % 200)) == STATUS_SUCCESS ? 0 : 1;
        }
    });
    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t expected = 0;
    std::uint64_t lastId = 0;
    while (expected < kCount) {
        std::uint32_t received = 0;
        const NTSTATUS status = client->GetMessage(
            buffer.data(), static_cast<std::uint32_t>(buffer.size()), &received, 10000);
        ASSERT_EQ(status, STATUS_SUCCESS) << "after " << expected;
        // Each received notification is a 16-byte header followed by the message: number 250 is 40
        // + 50 bytes, received as 106.
        ASSERT_EQ(received, 16 + 40 + expected % 200);
        std::uint32_t n;
        // The message starts at offset 16, so its first four bytes are Numbered's sequence number.
        std::memcpy(&n, buffer.data() + 16, 4);
        ASSERT_EQ(n, expected);
        std::uint64_t id;
        // Bytes 8 to 15 of the header hold an id that must grow with every notification.
        std::memcpy(&id, buffer.data() + 8, 8);
        EXPECT_GT(id, lastId);
        lastId = id;
        ++expected;
    }
    filter.join();
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(PortSocketTest, ALargestNotificationMakesTheReceiverGrowItsBuffer) {
    auto client = Connect();
    ASSERT_TRUE(client);
    // 64 MiB plus 200 bytes, far beyond the 64 KiB first buffer.
    const std::vector<std::uint8_t> big = Numbered(7, 0x4000000 + 200);
    // 0x103 is only a starting marker; the final check expects the second send to have stored
    // success over it.
    std::atomic<NTSTATUS> sent{0x103};
    std::thread filter([&] {
        sent = Notify(big);
        sent = Notify(Numbered(8, 100));
    });
    std::vector<std::uint8_t> buffer(0x10000);
    std::uint32_t received = 0;
    ASSERT_EQ(client->GetMessage(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                 &received, 30000),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(received, 16 + big.size());
    buffer.resize(received);
    ASSERT_EQ(client->GetMessage(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                 &received, 30000),
              STATUS_SUCCESS);
    EXPECT_EQ(received, 16 + big.size());
    // The retry with the grown buffer gets the same notification whole, then the next one follows
    // in order.
    EXPECT_TRUE(std::equal(big.begin(), big.end(), buffer.begin() + 16));
    ASSERT_EQ(client->GetMessage(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                 &received, 30000),
              STATUS_SUCCESS);
    EXPECT_EQ(received, 16 + 100u);
    filter.join();
    EXPECT_EQ(sent.load(), STATUS_SUCCESS);
}

TEST_F(PortSocketTest, FilterSendTimesOutOnceTheReceiveWindowIsFull) {
    // A window of two notifications with ample bytes, so the count alone fills it.
    auto client = Connect({2, 1024 * 1024});
    ASSERT_TRUE(client);
    // The window takes two notifications without the client receiving; the third waits in vain.
    EXPECT_EQ(Notify(Numbered(0, 50)), STATUS_SUCCESS);
    EXPECT_EQ(Notify(Numbered(1, 50)), STATUS_SUCCESS);
    std::atomic<NTSTATUS> third{0x103};
    // The third send gets 10 seconds of simulated time; the marker tells when it has returned.
    std::thread filter([&] { third = Notify(Numbered(2, 50), 10); });
    // Advances the simulated clock until the third send has stored its status, so the timeout is
    // reached without waiting in real time.
    EXPECT_TRUE(sim::SimClock::AdvanceUntil([&] { return third.load() != 0x103; }, 10'000'000));
    filter.join();
    EXPECT_EQ(third.load(), STATUS_TIMEOUT);
    // Receiving opens the window again and the offer goes through.
    std::vector<std::uint8_t> buffer(256);
    std::uint32_t received = 0;
    for (std::uint32_t i = 0; i < 2; ++i) {
        // The two delivered notifications come in order; the timed-out third never arrived.
        ASSERT_EQ(client->GetMessage(buffer.data(), 256, &received, 5000), STATUS_SUCCESS);
        std::uint32_t n;
        std::memcpy(&n, buffer.data() + 16, 4);
        EXPECT_EQ(n, i);
    }
    // With the window open again, sending number 2 a second time succeeds.
    EXPECT_EQ(Notify(Numbered(2, 50)), STATUS_SUCCESS);
    ASSERT_EQ(client->GetMessage(buffer.data(), 256, &received, 5000), STATUS_SUCCESS);
}

TEST_F(PortSocketTest, ClientCloseDisconnectsItFromTheFilter) {
    auto client = Connect();
    ASSERT_TRUE(client);
    std::atomic<NTSTATUS> waiting{0x103};
    std::thread receiver([&] {
        std::vector<std::uint8_t> buffer(256);
        std::uint32_t received = 0;
        // A timeout of -1 keeps this receive waiting until the close ends it.
        waiting = client->GetMessage(buffer.data(), 256, &received, -1);
    });
    // Gives the receiver time to start waiting, so the close interrupts a pending receive rather
    // than preceding it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client->Close();
    receiver.join();
    EXPECT_EQ(waiting.load(), STATUS_PORT_DISCONNECTED);
    // After Close every call on the client fails as disconnected, even with no buffers.
    EXPECT_EQ(client->SendMessage("x", 1, nullptr, 0, nullptr), STATUS_PORT_DISCONNECTED);
    EXPECT_TRUE(WaitReal([&] { return filter_.disconnects.load() == 1; }));
    // The port is free for the next client.
    EXPECT_TRUE(WaitReal([&] { return filter_.client.load() == nullptr; }));
    auto next = Connect();
    EXPECT_TRUE(next);
}

TEST_F(PortSocketTest, AClientThatDropsItsSocketDoesNotKeepTheNextOneOut) {
    // A client whose connection already broke closes its socket without waiting for the server;
    // the next client, right behind it, must not be refused as a second one.
    for (int i = 0; i < 50; ++i) {
        std::unique_ptr<PortSocketClient> next;
        {
            auto dropped = Connect();
            ASSERT_NE(dropped, nullptr);
        }  // the socket closes here, without the orderly goodbye of Close()
        ASSERT_EQ(PortSocketClient::Connect(server_->SocketPath(), nullptr, 0, {}, &next),
                  STATUS_SUCCESS)
            << "round " << i;
    }
}

TEST_F(PortSocketTest, FilterClosingTheClientPortEndsTheClientsCalls) {
    auto client = Connect();
    ASSERT_TRUE(client);
    // One notification crosses before the filter closes its end.
    EXPECT_EQ(Notify(Numbered(1, 20)), STATUS_SUCCESS);
    CloseClientPort(&filter_.client);
    std::vector<std::uint8_t> buffer(256);
    std::uint32_t received = 0;
    // What had crossed before the close is still delivered; then the end.
    EXPECT_EQ(client->GetMessage(buffer.data(), 256, &received, 5000), STATUS_SUCCESS);
    EXPECT_EQ(client->GetMessage(buffer.data(), 256, &received, 5000), STATUS_PORT_DISCONNECTED);
    EXPECT_EQ(client->SendMessage("x", 1, buffer.data(), 1, &received), STATUS_PORT_DISCONNECTED);
    // The server closes its connection once the filter closed the client port, so the count drops
    // to zero.
    EXPECT_TRUE(WaitReal([&] { return server_->ConnectionCount() == 0; }));
}

TEST_F(PortSocketTest, ReceiveTimesOutInRealTimeWithoutLosingTheConnection) {
    auto client = Connect();
    ASSERT_TRUE(client);
    std::vector<std::uint8_t> buffer(256);
    std::uint32_t received = 0;
    // Both a 30 ms and a zero timeout end in STATUS_TIMEOUT, and the connection still delivers the
    // notification sent afterwards.
    EXPECT_EQ(client->GetMessage(buffer.data(), 256, &received, 30), STATUS_TIMEOUT);
    EXPECT_EQ(client->GetMessage(buffer.data(), 256, &received, 0), STATUS_TIMEOUT);
    EXPECT_EQ(Notify(Numbered(3, 20)), STATUS_SUCCESS);
    EXPECT_EQ(client->GetMessage(buffer.data(), 256, &received, 5000), STATUS_SUCCESS);
}

// A peer that speaks something else is cut off, and the filter hears of it.
TEST_F(PortSocketTest, MalformedFramesEndTheConnection) {
    struct Case {
        const char* what;
        port_socket::FrameHeader header;
    };
    // Each case is one frame the server must reject: a body over kMaxFrameBody, a frame type the
    // server only sends, and a credit frame whose body has the wrong length.
    const Case cases[] = {
        {"frame longer than any message",
         {port_socket::kMaxFrameBody + 1, port_socket::kFrameSend, 0, 1}},
        {"a type only the server sends", {0, port_socket::kFrameNotify, 0, 0}},
        {"credit of the wrong size", {3, port_socket::kFrameCredit, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before connecting so each case looks for exactly one more disconnect.
        const int disconnects = filter_.disconnects.load();
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, server_->SocketPath().c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A hand-built connect with no context, sent as header and body on a raw socket the way a
        // client would.
        const port_socket::ConnectBody body{port_socket::kProtocolVersion, 16, 65536, 0, 0};
        const port_socket::FrameHeader hello{sizeof body, port_socket::kFrameConnect, 0, 0};
        ASSERT_EQ(write(fd, &hello, sizeof hello), static_cast<ssize_t>(sizeof hello));
        ASSERT_EQ(write(fd, &body, sizeof body), static_cast<ssize_t>(sizeof body));
        // Waits until the filter holds this connection, so the bad frame arrives on a connected
        // client and the previous case's disconnect has freed the slot.
        ASSERT_TRUE(WaitReal([&] { return filter_.client.load() != nullptr; }));
        ASSERT_EQ(write(fd, &c.header, sizeof c.header), static_cast<ssize_t>(sizeof c.header));
        const char filler[3] = {};
        // The credit case sends its three-byte body, so the server sees a whole frame of the wrong
        // size rather than a short read.
        if (c.header.bodyLength == 3) {
            ASSERT_EQ(write(fd, filler, 3), 3);
        }
        EXPECT_TRUE(WaitReal([&] { return filter_.disconnects.load() == disconnects + 1; }));
        close(fd);
    }
}

// The batch receive the server end uses: notifications offered while the receiver wakes up go
// into the same batch, each behind its length and header, in order.
TEST_F(PortSocketTest, BatchReceiveTakesNotificationsInOrderAndReportsTheFirstThatDoesNotFit) {
    std::unique_ptr<PortConnection> connection;
    // Connects straight to the kernel port, without the socket, to test the batch receive the
    // server relies on.
    ASSERT_EQ(ConnectCommunicationPort(kPortName, nullptr, 0, &connection), STATUS_SUCCESS);
    std::vector<std::uint8_t> small(30);
    std::uint32_t used = 0;
    std::uint32_t count = 0;
    std::atomic<NTSTATUS> sent{0x103};
    std::thread filter([&] { sent = Notify(Numbered(0, 40)); });
    // A 30-byte buffer cannot hold one 60-byte entry, so the call fails, takes nothing, and
    // reports in used what the first notification needs.
    EXPECT_EQ(connection->GetMessages(small.data(), 30, 10, &used, &count, nullptr),
              STATUS_BUFFER_TOO_SMALL);
    // Each entry is a 4-byte length, the 16-byte header and the 40-byte message: 60 bytes.
    EXPECT_EQ(used, 4 + 16 + 40u);
    EXPECT_EQ(count, 0u);
    std::vector<std::uint8_t> batch(4096);
    std::uint32_t next = 0;
    std::thread more;  // starts once message 0, still waiting with its sender, was taken
    while (next < 50) {
        // Starts the other sender only after message 0 was taken, so message 0 always comes first.
        if (next == 1 && !more.joinable()) {
            more = std::thread([&] {
                for (std::uint32_t i = 1; i < 50; ++i) {
                    Notify(Numbered(i, 40));
                }
            });
        }
        // Up to 8 entries per call; 8 entries of 60 bytes fit in 4096, so the count limit decides.
        ASSERT_EQ(connection->GetMessages(batch.data(), 4096, 8, &used, &count, nullptr),
                  STATUS_SUCCESS);
        ASSERT_GE(count, 1u);
        ASSERT_LE(count, 8u);
        ASSERT_EQ(used, count * (4 + 16 + 40));
        for (std::uint32_t k = 0; k < count; ++k) {
            std::uint32_t length;
            std::uint32_t n;
            // Entries are packed back to back at 60-byte steps; the length field counts header and
            // message, 56, without itself.
            std::memcpy(&length, batch.data() + k * 60, 4);
            std::memcpy(&n, batch.data() + k * 60 + 4 + 16, 4);
            EXPECT_EQ(length, 56u);
            EXPECT_EQ(n, next++);
        }
    }
    filter.join();
    more.join();
    EXPECT_EQ(sent.load(), STATUS_SUCCESS);
    connection->Disconnect();
}

// Runs the probe program named by PORT_SOCKET_PROBE with the socket path, uid and gid, and returns
// its first output line without the newline; failures give strings no status can match.
std::string RunProbe(const std::string& path, uid_t uid, gid_t gid) {
    const std::string command = std::string(PORT_SOCKET_PROBE) + " " + path + " " +
                                std::to_string(uid) + " " + std::to_string(gid);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return got ? std::string(line, std::strcspn(line, "\n")) : "no output";
}

TEST_F(PortSocketTest, OnlyRootAndTheSocketsGroupMayConnect) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running a client as another user needs root";
    }
    constexpr gid_t kPortGroup = 4242;
    port_socket::ServerOptions options;
    options.group = kPortGroup;
    // 0666 lets every user open the socket, so a refusal can only come from the server's group
    // check.
    options.mode = 0666;  // the file system lets everyone in; the server's check must not
    StartServer(options);
    // Opens the temporary directories for traversal so the unprivileged probe can reach the
    // socket.
    chmod(root_.c_str(), 0755);
    chmod((root_ + "/run").c_str(), 0755);
    // User and group 65534 are neither root nor in group 4242, so the probe is refused.
    EXPECT_EQ(RunProbe(server_->SocketPath(), 65534, 65534), "C0000022");
    EXPECT_EQ(filter_.connects.load(), 0) << "the filter never hears of a refused peer";
    // The same user with the port's group as primary group is admitted and reaches the filter.
    EXPECT_EQ(RunProbe(server_->SocketPath(), 65534, kPortGroup), "00000000");
    EXPECT_EQ(filter_.connects.load(), 1);
}

TEST(PeerMayConnect, RootPrimaryOrSupplementaryGroup) {
    const gid_t groups[] = {10, 20};
    // Cases: root with an unrelated group, the port group as primary group, the port group among
    // the supplementary groups, and none of these.
    EXPECT_TRUE(port_socket::PeerMayConnect(0, 99, nullptr, 0, 7));
    EXPECT_TRUE(port_socket::PeerMayConnect(1000, 7, nullptr, 0, 7));
    EXPECT_TRUE(port_socket::PeerMayConnect(1000, 99, groups, 2, 20));
    EXPECT_FALSE(port_socket::PeerMayConnect(1000, 99, groups, 2, 7));
}

}  // namespace
