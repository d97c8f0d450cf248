// The publisher at its edges: names that cannot be published with, TLS that
// cannot be had, stops while a connection is being made, and failures
// inside the publisher thread.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <poll.h>

#include <condition_variable>
#include <new>

#include "support/broker.h"
#include "core/recording/test_window_port.h"
#include "publishing/frame_payload.h"
#include "publishing/mqtt_publisher.h"
#include "publishing/mqtt_settings.h"

namespace lumora {
namespace {

using test::Broker;
using test::Child;
using test::ReadAll;
using test::ReadLine;
using test::Spawn;
using test::TempDir;
using test::WaitExit;
using test::WaitUntil;

// A TCP port that takes connections and never says a word, keeping what it
// is sent. A broker that has stopped answering looks the same.
class SilentListener {
public:
    SilentListener() : port_(test::FreeTcpPort()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
        thread_ = std::thread([this] { Listen(); });
    }
    ~SilentListener() {
        done_ = true;
        thread_.join();
        for (int c : connections_) ::close(c);
        ::close(fd_);
    }
    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    int Connections() const { return accepted_.load(); }
    std::string Heard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }

private:
    void Listen() {
        while (!done_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int c : connections_) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    connections_.push_back(c);
                    ++accepted_;
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    heard_.append(buf, static_cast<size_t>(n));
                } else {  // the other side has gone
                    ::close(fds[i].fd);
                    connections_.erase(std::find(connections_.begin(), connections_.end(), fds[i].fd));
                }
            }
        }
    }

    int port_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> done_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> connections_;
    std::mutex mutex_;
    std::string heard_;
    std::thread thread_;
};

MqttSettings Local(int port) {
    MqttSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.clientId = "edge-test";
    s.batchMs = 20;
    return s;
}

double SecondsOf(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A stop ends the publisher within a second; the figure is printed, and the
// bound leaves room for a loaded machine and the thread sanitizer (which
// spends a second checking a lock order inside libmosquitto) while still
// catching a stop that waits for the broker's answer (10 s) or drains for
// five seconds.
constexpr double kStopBound = 4.0;

// Stands in for a name lookup whose name server never answers, until the
// test lets it go.
struct StalledLookup {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool entered = false, released = false, left = false;
    static int Step(mosquitto*, const char*, int, int) {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [] { return released; });
        left = true;
        changed.notify_all();
        return MOSQ_ERR_EAI;
    }
    template <typename F>
    static bool Await(F cond) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), cond);
    }
};

FrameSlot Frame(const char* sn, int counter) {
    FrameSlot f;
    std::snprintf(f.sn, sizeof f.sn, "%s", sn);
    f.count = 1;
    f.readings[0] = {1, 1, 1, 1523000, 0.5, 0, 0};
    f.counter = counter;
    return f;
}

TEST(MqttNames, RefusedWhereEnteredAndSerialsMadeSafe) {
    std::string error;
    for (const std::string& good : {std::string(), std::string("plant/line 1"), std::string("工厂/线1"),
                                    std::string("a$b"), std::string(kMaxMqttNameBytes, 't')}) {
        EXPECT_TRUE(CheckMqttName(good, "the topic", error)) << good.substr(0, 20) << ": " << error;
    }
    const struct {
        std::string name, reason;
    } bad[] = {
        {"a\x01z", "control"}, {"a\nz", "control"},   {"a\x7fz", "control"},     {"\xff\xfe", "UTF-8"},
        {"a\xc3", "UTF-8"},    {"a\xc2\x85z", "UTF-8"}, {"a/+/b", "+ or #"},      {"a/#", "+ or #"},
        {"$SYS/x", "$"},       {std::string(kMaxMqttNameBytes + 1, 't'), "65,535"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(CheckMqttName(b.name, "the topic", error)) << b.reason;
        EXPECT_NE(error.find(b.reason), std::string::npos) << error;
    }
    // The address: the topic is taken as written, only the login is decoded.
    MqttSettings s;
    ASSERT_TRUE(ParseMqttUrl("mqtt://op%3A1:p%40ss@h/site%2Fa/b c", s, error)) << error;
    EXPECT_EQ(s.topic, "site%2Fa/b c");
    EXPECT_EQ(s.user, "op:1");
    EXPECT_EQ(s.password, "p@ss");
    for (const char* url : {"mqtt://h/$SYS/x", "mqtt://h/a\x01", "mqtt://h/a/+/b", "mqtt://h/\xc3"})
        EXPECT_FALSE(ParseMqttUrl(url, s, error)) << url;
    s.topic = std::string(kMaxMqttNameBytes - 10, 't');
    s.clientId = "longer-than-two";
    EXPECT_FALSE(CheckMqttNames(s, error));

    // Serial numbers are not checked by anyone: they are made safe.
    EXPECT_EQ(TopicSafe("SN-7 a.b"), "SN-7 a.b");
    EXPECT_EQ(TopicSafe("A\x01+#/\xc3\xa9z\x7f"), "A______z_");
    EXPECT_EQ(TopicSafe(""), "_");
    // ...and in the payload they stay JSON: bytes that are not UTF-8 become U+FFFD.
    std::string payload;
    BeginBatch(payload, "A\"\x01\xc3\xa9\xff\xe2\x82z\xf0\x9f\x98\x80\xed\xa0\x80");
    EXPECT_NE(payload.find("\"A\\\"\\u0001\xc3\xa9\\ufffd\\ufffd\\ufffdz\xf0\x9f\x98\x80\\ufffd\\ufffd\\ufffd\""),
              std::string::npos)
        << payload;

    // A client id from the settings file that cannot be used: nothing is
    // started, and the reason is the state's message.
    MqttPublisher publisher;
    MqttSettings hashed = Local(test::FreeTcpPort());
    hashed.clientId = "rig#2";
    publisher.Start(hashed);
    EXPECT_TRUE(publisher.GaveUp());
    EXPECT_EQ(publisher.State(), MqttState::Failed);
    EXPECT_NE(publisher.LastMessage().find("the client id must not contain + or #"), std::string::npos);
    publisher.Stop();

    TempDir dir;
    std::ofstream(dir.Path() + "/Lumora.ini") << "[MQTT]\nClientId=rig+2\n";
    for (const char* url : {"mqtt://127.0.0.1/plant", "mqtt://127.0.0.1/\x01"}) {
        Child c = Spawn(dir.Path(), {LUMORA_CLI_PATH, "publish", "--port", "0", "--mqtt", url},
                        dir.Path() + "/err.txt");
        EXPECT_EQ(WaitExit(c.pid, 30), 2) << url;
        ::close(c.out);
    }
}

TEST(MqttTls, NothingIsSentWhenTlsCannotBeHad) {
    TempDir dir;
    SilentListener ear;
    ASSERT_TRUE(ear.Ok());
    const std::string url = "mqtts://operator:s3cret@127.0.0.1:" + std::to_string(ear.Port()) + "/plant";
    const std::string err = dir.Path() + "/err.txt";
    auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{LUMORA_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return Spawn(dir.Path(), argv, err);
    };

    // A CA file that cannot be read, or holds no certificate: both commands
    // refuse before they listen, and nobody is called.
    std::ofstream(dir.Path() + "/empty.pem") << "not a certificate\n";
    const struct {
        std::string caFile, reason;
    } unusable[] = {
        {dir.Path() + "/missing.pem", "cannot be read: No such file or directory"},
        {dir.Path() + "/empty.pem", "holds no certificate"},
    };
    for (const auto& u : unusable) {
        std::ofstream(dir.Path() + "/Lumora.ini") << "[MQTT]\nCAFile=" << u.caFile << "\n";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"publish", "--port", "0", "--mqtt", url},
              std::vector<std::string>{"record", "--port", "0", "--dir", dir.Path(), "--mqtt", url}}) {
            Child c = run(args);
            EXPECT_EQ(WaitExit(c.pid, 30), 2) << args[0];
            EXPECT_EQ(ReadLine(c.out, 1), "") << args[0];  // never "listening on UDP port"
            ::close(c.out);
            EXPECT_NE(ReadAll(err).find("mqtt failed: TLS could not be set up: the CA file " + u.caFile + " " +
                                        u.reason),
                      std::string::npos)
                << ReadAll(err);
        }
    }
    EXPECT_EQ(ear.Connections(), 0);

    // The system's CAs against a listener that does not speak TLS: it hears a
    // TLS greeting and nothing else. SIGHUP ends publish as it ends record.
    std::ofstream(dir.Path() + "/Lumora.ini") << "[MQTT]\n";
    Child c = run({"publish", "--port", "0", "--mqtt", url});
    EXPECT_EQ(ReadLine(c.out, 30).rfind("listening on UDP port ", 0), 0u);
    EXPECT_TRUE(WaitUntil([&] { return ear.Heard().size() > 5; }, 30));
    ::kill(c.pid, SIGHUP);
    EXPECT_EQ(WaitExit(c.pid, 30), 0);
    EXPECT_EQ(ReadLine(c.out, 5), "frames published 0, frames dropped 0");
    ::close(c.out);
    const std::string heard = ear.Heard();
    EXPECT_EQ(heard[0], '\x16');  // a TLS handshake record
    EXPECT_EQ(heard.find("s3cret"), std::string::npos);
    EXPECT_EQ(heard.find("operator"), std::string::npos);
    EXPECT_EQ(ReadAll(err).find("without encryption"), std::string::npos);

    // Over mqtt:// the password is the user's choice, and the user is told once.
    c = run({"publish", "--port", "0", "--seconds", "0.2", "--mqtt",
             "mqtt://operator:s3cret@127.0.0.1:" + std::to_string(ear.Port()) + "/plant"});
    EXPECT_EQ(WaitExit(c.pid, 30), 0);
    ::close(c.out);
    const std::string said = ReadAll(err);
    const std::string warning = "the password travels without encryption";
    const size_t first = said.find(warning);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(warning, first + 1), std::string::npos);
}

TEST(MqttStop, PromptWhateverTheConnectionIsDoing) {
    // Connecting to a broker that never answers, plain and with TLS.
    SilentListener silent;
    ASSERT_TRUE(silent.Ok());
    for (bool tls : {false, true}) {
        MqttPublisher publisher;
        MqttSettings s = Local(silent.Port());
        s.tls = tls;
        const int before = silent.Connections();
        publisher.Start(s);
        ASSERT_TRUE(WaitUntil([&] { return silent.Connections() > before; }, 30));
        const double took = SecondsOf([&] { publisher.Stop(); });
        std::printf("stop while connecting to a silent broker (%s): %.3f s\n", tls ? "TLS" : "plain", took);
        EXPECT_LT(took, kStopBound);
        EXPECT_EQ(publisher.State(), MqttState::Off);
    }

    // A name lookup that never ends: the stop does not wait for it.
    StalledLookup::entered = StalledLookup::released = StalledLookup::left = false;
    MqttPublisher::SetConnectStepForTesting(&StalledLookup::Step);
    {
        MqttPublisher publisher;
        MqttSettings s = Local(1883);
        s.host = "broker.example";
        publisher.Start(s);
        ASSERT_TRUE(StalledLookup::Await([] { return StalledLookup::entered; }));
        publisher.Stop();
        EXPECT_EQ(publisher.State(), MqttState::Off);
        std::lock_guard<std::mutex> lock(StalledLookup::mutex);
        EXPECT_FALSE(StalledLookup::left);
        StalledLookup::released = true;
        StalledLookup::changed.notify_all();
    }
    EXPECT_TRUE(StalledLookup::Await([] { return StalledLookup::left; }));
    MqttPublisher::SetConnectStepForTesting(nullptr);

    // A broker that froze while frames were in flight at QoS 1.
    TempDir dir;
    Broker broker(dir.Path());
    ASSERT_TRUE(broker.Start());
    MqttPublisher publisher;
    MqttSettings s = Local(broker.Port());
    s.qos = 1;
    publisher.Start(s);
    ASSERT_TRUE(WaitUntil([&] { return publisher.State() == MqttState::Connected; }, 30));
    ::kill(broker.Pid(), SIGSTOP);
    constexpr int kFrames = 500;
    for (int k = 1; k <= kFrames; ++k) publisher.OnFrame(Frame("FROZEN", k), 0);
    const double took = SecondsOf([&] { publisher.Stop(); });
    ::kill(broker.Pid(), SIGCONT);
    std::printf("stop with a frozen broker: %.3f s\n", took);
    EXPECT_LT(took, kStopBound);
    EXPECT_EQ(publisher.Published() + publisher.Dropped(), uint64_t(kFrames));
}

TEST(MqttPublisher, FailuresInItsThreadAreCountedAndShown) {
    TempDir dir;
    Broker broker(dir.Path());
    ASSERT_TRUE(broker.Start());

    // A frames topic the library refuses (the topic and the device name are
    // together too long): every frame counts as dropped, the reason is
    // shown once.
    {
        MqttPublisher publisher;
        std::mutex mutex;
        std::vector<std::string> messages;
        publisher.SetListener([&](MqttState, const std::string& m) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(m);
        });
        MqttSettings s = Local(broker.Port());
        s.clientId = "c";
        s.topic = std::string(kMaxMqttNameBytes - 10, 't');
        publisher.Start(s);
        ASSERT_TRUE(WaitUntil([&] { return publisher.State() == MqttState::Connected; }, 30));
        int pushed = 0;
        for (int batch = 0; batch < 3; ++batch) {
            for (int k = 0; k < 10; ++k) publisher.OnFrame(Frame("PUB-1", ++pushed), 0);
            ASSERT_TRUE(WaitUntil([&] { return publisher.Dropped() == uint64_t(pushed); }, 30));
        }
        publisher.Stop();
        EXPECT_EQ(publisher.Published(), 0u);
        EXPECT_EQ(publisher.Dropped(), uint64_t(pushed));
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.find("cannot publish to ") == 0; }),
                  1)
            << ::testing::PrintToString(messages).substr(0, 400);
    }

    // An exception inside the thread (here out of the listener, called back
    // from the client library) ends publishing with the reason, not the
    // process; what is handed over afterwards counts as dropped.
    MqttPublisher publisher;
    publisher.SetListener([](MqttState state, const std::string&) {
        if (state == MqttState::Connected) throw std::bad_alloc();
    });
    publisher.Start(Local(broker.Port()));
    ASSERT_TRUE(WaitUntil([&] { return publisher.GaveUp(); }, 30));
    EXPECT_TRUE(publisher.Running());
    EXPECT_EQ(publisher.State(), MqttState::Failed);
    EXPECT_NE(publisher.LastMessage().find("internal error: std::bad_alloc"), std::string::npos)
        << publisher.LastMessage();
    for (int k = 1; k <= 10; ++k) publisher.OnFrame(Frame("PUB-1", k), 0);
    EXPECT_TRUE(WaitUntil([&] { return publisher.Dropped() == 10; }, 30));
    publisher.Stop();
    EXPECT_EQ(publisher.Published() + publisher.Dropped(), 10u);
}

}  // namespace
}  // namespace lumora
