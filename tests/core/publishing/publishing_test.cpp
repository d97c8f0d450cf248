// lumora-cli record --mqtt against a real broker: what a subscriber receives,
// a broker that goes away and comes back, and one that cannot be used.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "acquisition/frame_encoder.h"
#include "model/frame_types.h"
#include "support/broker.h"
#include "core/recording/test_window_port.h"
#include "platform/udp_socket.h"
#include "publishing/mqtt_settings.h"

namespace lumora {
namespace {

using test::Broker;
using test::Child;
using test::Message;
using test::ReadAll;
using test::ReadLine;
using test::Spawn;
using test::Subscriber;
using test::TempDir;
using test::WaitExit;
using test::WaitUntil;

constexpr int32_t kBaseTime = 1796000000;
const std::vector<uint8_t> kPeaks = {3, 3};

// Frame number k (from 1): its values and trailer follow from k, so the
// subscriber's copy can be checked against it.
std::vector<uint16_t> ValuesOf(int k) {
    std::vector<uint16_t> v;
    for (int j = 0; j < 6; ++j) v.push_back(static_cast<uint16_t>(1000 + 7 * k + j));
    return v;
}

std::vector<uint8_t> FrameOf(int k) {
    TrailerFields t;
    t.sn = "PUB-1";
    t.time = kBaseTime + k / 1000;
    t.microseconds = (k % 1000) * 1000;
    t.counter = k;
    return EncodeWavelengthFrame(kPeaks, ValuesOf(k), &t);
}

struct ReceivedFrame {
    std::string device;
    double t = 0;
    std::vector<std::vector<double>> sensors;
};

// Frames by counter from every ".../frames" message.
std::map<int, ReceivedFrame> FramesIn(const std::vector<Message>& messages) {
    std::map<int, ReceivedFrame> frames;
    for (const Message& m : messages) {
        if (m.topic.size() < 7 || m.topic.compare(m.topic.size() - 7, 7, "/frames") != 0) continue;
        cJSON* root = cJSON_Parse(m.payload.c_str());
        if (!root) continue;
        const char* device = cJSON_GetStringValue(cJSON_GetObjectItem(root, "device"));
        const cJSON* f = nullptr;
        cJSON_ArrayForEach(f, cJSON_GetObjectItem(root, "frames")) {
            ReceivedFrame r;
            r.device = device ? device : "";
            r.t = cJSON_GetNumberValue(cJSON_GetObjectItem(f, "t"));
            const cJSON* s = nullptr;
            cJSON_ArrayForEach(s, cJSON_GetObjectItem(f, "sensors")) {
                std::vector<double> reading;
                const cJSON* x = nullptr;
                cJSON_ArrayForEach(x, s) reading.push_back(x->valuedouble);
                r.sensors.push_back(reading);
            }
            frames[static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItem(f, "counter")))] = r;
        }
        cJSON_Delete(root);
    }
    return frames;
}

// lumora-cli record --mqtt in a folder of its own, fed frames by the test.
class RecordWithMqtt {
public:
    RecordWithMqtt(const TempDir& dir, const std::string& url, int qos = 0) : dir_(dir.Path()) {
        std::ofstream(dir_ + "/Lumora.ini") << "[MQTT]\nClientId=test-client\nBatchMs=50\nQoS=" << qos << "\n";
        child_ = Spawn(dir_,
                       {LUMORA_CLI_PATH, "record", "--port", "0", "--dir", dir_, "--counter", "0", "--local-time", "0",
                        "--seconds", "120", "--mqtt", url},
                       dir_ + "/record.err");
        const std::string line = ReadLine(child_.out, 10);
        if (line.rfind("listening on UDP port ", 0) == 0) port_ = std::stoi(line.substr(22));
        sender_.Create();
    }
    ~RecordWithMqtt() {
        if (child_.pid > 0) WaitExit(child_.pid, 0);
        ::close(child_.out);
    }
    bool Listening() const { return port_ > 0; }

    void Send(int first, int last, int perMs) {
        for (int k = first; k <= last; ++k) {
            const std::vector<uint8_t> f = FrameOf(k);
            ASSERT_FALSE(FrameWouldBeCut(f.data(), f.size())) << k;
            sender_.SendTo(f.data(), f.size(), "127.0.0.1", static_cast<uint16_t>(port_));
            if (k % perMs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A lone marker completes the last frame sent.
    void Finish() { sender_.SendTo("\xFF\xFF", 2, "127.0.0.1", static_cast<uint16_t>(port_)); }

    std::string Err() const { return ReadAll(dir_ + "/record.err"); }
    // SIGTERM; the exit status and the last line on stdout (the summary).
    int Stop(std::string& summary) {
        ::kill(child_.pid, SIGTERM);
        const int rc = WaitExit(child_.pid, 30);
        child_.pid = -1;
        summary = ReadLine(child_.out, 1);
        return rc;
    }
    // Records in the recording, all frames having the same size.
    size_t Records() const {
        std::vector<std::string> files = test::DatFiles(dir_);
        if (files.size() != 1) return 0;
        return (std::filesystem::file_size(files[0]) - 5) / FrameOf(1).size();
    }

private:
    std::string dir_;
    Child child_;
    int port_ = 0;
    UdpSocket sender_;
};

std::string Summary(int published, int dropped) {
    return "frames published " + std::to_string(published) + ", frames dropped " + std::to_string(dropped);
}

// Every test runs at each QoS given here.
class MqttPublishing : public ::testing::TestWithParam<int> {};

TEST_P(MqttPublishing, EveryFrameArrivesWithItsValues) {
    TempDir dir;
    Broker broker(dir.Path());
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.Port(), "plant/#");
    ASSERT_TRUE(sub.WaitSubscribed());

    RecordWithMqtt rec(dir, "mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/plant", GetParam());
    ASSERT_TRUE(rec.Listening());
    constexpr int kFrames = 300;
    rec.Send(1, kFrames, 2);
    rec.Finish();
    EXPECT_TRUE(WaitUntil([&] { return FramesIn(sub.Messages()).size() == kFrames; }, 30));
    std::string summary;
    EXPECT_EQ(rec.Stop(summary), 0);
    EXPECT_EQ(summary, Summary(kFrames, 0));
    EXPECT_EQ(rec.Records(), size_t(kFrames));

    const std::vector<Message> messages = sub.Messages();
    const std::map<int, ReceivedFrame> frames = FramesIn(messages);
    ASSERT_EQ(frames.size(), size_t(kFrames));
    for (const auto& [counter, f] : frames) {
        ASSERT_GE(counter, 1);
        ASSERT_LE(counter, kFrames);
        EXPECT_EQ(f.device, "PUB-1");
        EXPECT_NEAR(f.t, kBaseTime + counter / 1000 + (counter % 1000) / 1000.0, 1e-6);
        const std::vector<uint16_t> values = ValuesOf(counter);
        ASSERT_EQ(f.sensors.size(), values.size());
        for (size_t j = 0; j < values.size(); ++j) {
            // ID, serial (data port 0: 0 x 1000 + ID), channel, wavelength, physical value
            const std::vector<double> expected = {double(j + 1), double(j + 1), j < 3 ? 1.0 : 2.0,
                                                  double(kWavelengthBase + values[j]), 0.0};
            EXPECT_EQ(f.sensors[j], expected) << counter << " " << j;
        }
    }
    for (const Message& m : messages) {
        if (m.topic.find("/frames") != std::string::npos) {
            EXPECT_EQ(m.topic, "plant/PUB-1/frames");
        }
    }
    // The client's status: "online" while it runs, "offline" when it left.
    std::vector<std::string> status;
    for (const Message& m : messages)
        if (m.topic == "plant/status/test-client") status.push_back(m.payload);
    EXPECT_EQ(status, (std::vector<std::string>{"online", "offline"}));
}

TEST_P(MqttPublishing, BrokerRestartCostsOnlyCountedFrames) {
    TempDir dir;
    Broker broker(dir.Path());
    ASSERT_TRUE(broker.Start());
    auto sub = std::make_unique<Subscriber>(broker.Port(), "rig/#");
    ASSERT_TRUE(sub->WaitSubscribed());
    RecordWithMqtt rec(dir, "mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/rig", GetParam());
    ASSERT_TRUE(rec.Listening());

    rec.Send(1, 200, 2);
    ASSERT_TRUE(WaitUntil([&] { return FramesIn(sub->Messages()).size() >= 199; }, 30));
    // The broker freezes with frames on their way to it and is killed: at
    // QoS 1 and 2 those it never acknowledged are sent again to the next
    // one. (The pause lets the publisher take them; without it the test
    // still holds, it only sends nothing again.)
    ::kill(broker.Pid(), SIGSTOP);
    rec.Send(201, 300, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Message> received = sub->Messages();
    broker.Kill();
    // More frames while the broker is away than the publisher can hold.
    constexpr int kAway = 4000;
    rec.Send(301, 200 + kAway, 4);
    ASSERT_TRUE(broker.Start());
    sub = std::make_unique<Subscriber>(broker.Port(), "rig/#");
    ASSERT_TRUE(sub->WaitSubscribed());
    auto connects = [&] {
        const std::string err = rec.Err();
        size_t n = 0;
        for (size_t at = err.find("mqtt connected"); at != std::string::npos; at = err.find("mqtt connected", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return connects() >= 2; }, 30)) << rec.Err();
    constexpr int kLast = 200 + kAway + 200;
    rec.Send(201 + kAway, kLast, 2);
    rec.Finish();
    EXPECT_TRUE(WaitUntil([&] { return FramesIn(sub->Messages()).count(kLast) == 1; }, 30));

    std::string summary;
    EXPECT_EQ(rec.Stop(summary), 0);
    EXPECT_EQ(rec.Records(), size_t(kLast));  // the recording lost nothing
    unsigned long long published = 0, dropped = 0;
    ASSERT_EQ(std::sscanf(summary.c_str(), "frames published %llu, frames dropped %llu", &published, &dropped), 2)
        << summary;
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(published + dropped, static_cast<unsigned long long>(kLast));
    // A frame that reached a subscriber was published, resent or not.
    const std::vector<Message> after = sub->Messages();
    received.insert(received.end(), after.begin(), after.end());
    EXPECT_GE(published, FramesIn(received).size());
    EXPECT_NE(rec.Err().find("lost the MQTT broker at 127.0.0.1:" + std::to_string(broker.Port())),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(AtQoS, MqttPublishing, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "QoS" + std::to_string(info.param); });

TEST(MqttPublishingFailures, UnusableBrokerIsNamedAndRecordingGoesOn) {
    TempDir dir;
    Broker guarded(dir.Path(), "lumora", "secret");
    ASSERT_TRUE(guarded.PasswordOk());
    ASSERT_TRUE(guarded.Start());
    const std::string nobody = std::to_string(test::FreeTcpPort());
    const std::string guardedPort = std::to_string(guarded.Port());
    const struct {
        std::string url, message;
    } cases[] = {
        {"mqtt://127.0.0.1:" + nobody + "/x",
         "cannot reach the MQTT broker at 127.0.0.1:" + nobody + ": Connection refused"},
        {"mqtts://127.0.0.1:" + nobody + "/x",
         "cannot reach the MQTT broker at 127.0.0.1:" + nobody + ": Connection refused"},
        {"mqtt://lumora:wrong@127.0.0.1:" + guardedPort + "/x",
         "the MQTT broker at 127.0.0.1:" + guardedPort + " refused the connection: "},
    };
    for (const auto& c : cases) {
        TempDir run;
        RecordWithMqtt rec(run, c.url);
        ASSERT_TRUE(rec.Listening()) << c.url;
        EXPECT_TRUE(WaitUntil([&] { return rec.Err().find(c.message) != std::string::npos; }, 30)) << rec.Err();
        rec.Send(1, 50, 2);
        rec.Finish();
        // The once-a-second status line tells when all 51 datagrams are in.
        EXPECT_TRUE(WaitUntil([&] { return rec.Err().find(", datagrams 51\n") != std::string::npos; }, 30));
        std::string summary;
        EXPECT_EQ(rec.Stop(summary), 0);
        EXPECT_EQ(summary, Summary(0, 50)) << c.url;
        EXPECT_EQ(rec.Records(), 50u);
    }
}

TEST(MqttUrl, AddressLoginAndTopic) {
    MqttSettings s;
    std::string error;
    ASSERT_TRUE(ParseMqttUrl("mqtt://broker.local/site/line1", s, error));
    EXPECT_EQ(s.host, "broker.local");
    EXPECT_EQ(s.port, 1883);
    EXPECT_EQ(s.topic, "site/line1");
    EXPECT_FALSE(s.tls);
    ASSERT_TRUE(ParseMqttUrl("mqtts://op%40site:p%3Ass@[::1]:9000/lumora/", s, error));
    EXPECT_EQ(s.user, "op@site");
    EXPECT_EQ(s.password, "p:ss");
    EXPECT_EQ(s.host, "::1");
    EXPECT_EQ(s.port, 9000);
    EXPECT_EQ(s.topic, "lumora");
    EXPECT_TRUE(s.tls);
    ASSERT_TRUE(ParseMqttUrl("mqtts://h", s, error));
    EXPECT_EQ(s.port, 8883);
    EXPECT_EQ(s.topic, "lumora");
    EXPECT_TRUE(s.user.empty());
    for (const char* bad : {"http://h/x", "mqtt:///x", "mqtt://h:0/x", "mqtt://h:70000/x", "mqtt://h:1x/x",
                            "mqtt://h/a/#", "mqtt://u:%zz@h/x", "mqtt://[::1/x"}) {
        MqttSettings before = s;
        EXPECT_FALSE(ParseMqttUrl(bad, s, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(s.host, before.host) << bad;
    }
}

}  // namespace
}  // namespace lumora
