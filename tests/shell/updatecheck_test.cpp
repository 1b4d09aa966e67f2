// The update check against a real server on loopback port 80.
#include "shell/setting.h"
#include "tests/support/logcapture.h"
#include "tests/support/port80server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers one request with `reply` after `delayMs` (or never, when empty),
// and keeps what it received.
class OneShotServer {
public:
    OneShotServer(const char* address, std::string reply, int delayMs)
        : m_reply(std::move(reply)),
          m_delayMs(delayMs),
          m_server(address, 4, [this](int fd, const std::atomic<bool>& stop) { serve(fd, stop); })
    {
    }
    bool listening() const { return m_server.listening(); }
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    void serve(int fd, const std::atomic<bool>& stop)
    {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[4096];
        timeval tv{0, 200000};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (!stop) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.append(buf, size_t(n));
                if (m_received.find("\r\n\r\n") != std::string::npos &&
                    m_received.find("--\r\n") != std::string::npos)
                    break;
            } else if (n == 0) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        if (!m_reply.empty())
            ::send(c, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        while (!stop && ::recv(c, buf, sizeof buf, 0) != 0) {
        }
        ::close(c);
    }

    const std::string m_reply;
    const int m_delayMs;
    mutable std::mutex m_mutex;
    std::string m_received;
    testsupport::Port80Server m_server;  // last: its thread uses the members above
};

std::string okReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }

    void serve(const char* address, std::string reply, int delayMs)
    {
        m_server = std::make_unique<OneShotServer>(address, std::move(reply), delayMs);
        if (!m_server->listening())
            GTEST_SKIP() << "cannot bind " << address << ":80 here (needs the right to bind port 80)";
        setenv("VORLA_UPDATE_HOST", address, 1);
    }

    std::unique_ptr<OneShotServer> m_server;
};

TEST_F(UpdateCheckTest, TheAnswerFillsTheFieldsOnTheGuiThreadAndItsTimeOutAnnouncesNothingMore)
{
    serve("127.0.0.41", okReply("info=1.2\nurl=http://d/\ninterval=600\ncontent=notes\n"), 0);
    Setting s;
    QSignalSpy announced(&s, &Setting::updateServerCallback);
    // Where each announcement runs, and what the fields hold then.
    std::vector<bool> onGuiThread;
    std::vector<QString> versions;
    QObject::connect(&s, &Setting::updateServerCallback, [&] {
        onGuiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        versions.push_back(s.announcedVersion());
    });
    QElapsedTimer clock;
    clock.start();
    s.checkUpdate(false);
    ASSERT_TRUE(announced.wait(4400));
    EXPECT_LT(clock.elapsed(), 4500) << "announced by the answer, not by the time-out";
    EXPECT_EQ(s.announcedVersion(), "1.2");
    EXPECT_EQ(s.downloadUrl(), "http://d/");
    EXPECT_EQ(s.updateInterval(), 600);
    EXPECT_EQ(s.content(), "notes");
    EXPECT_TRUE(s.hasShowUpdateVersion());
    const std::string request = m_server->received();
    EXPECT_EQ(request.rfind("POST /resources/info.rdf?ver=1.0&from=dmg HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nHost: 127.0.0.41\r\n"), std::string::npos);

    // A check with an answer held sends nothing and announces at once.
    s.checkUpdate(false);
    EXPECT_EQ(announced.count(), 2);

    // The answered request's time-out, five seconds after it was sent,
    // closes it and announces nothing: one check, one announcement.
    testsupport::LogCapture log("updatecheck_timeout");
    QElapsedTimer waited;
    waited.start();
    while (log.count("stopIOService") == 0 && waited.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(log.count("stopIOService"), 1u) << "the time-out did not run";
    EXPECT_GE(clock.elapsed(), 4500);
    QCoreApplication::processEvents();
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(onGuiThread, (std::vector<bool>{true, true}));
    EXPECT_EQ(versions, (std::vector<QString>{"1.2", "1.2"}));
}

TEST_F(UpdateCheckTest, ASilentServerIsClosedAfterFiveSecondsAndTheStateIsAnnouncedUnchanged)
{
    serve("127.0.0.42", std::string(), 0);
    Setting s;
    QSignalSpy announced(&s, &Setting::updateServerCallback);
    QElapsedTimer clock;
    clock.start();
    s.checkUpdate(false);
    ASSERT_TRUE(announced.wait(15000));
    EXPECT_GE(clock.elapsed(), 4500);  // announced by the time-out, not by an answer
    EXPECT_TRUE(s.announcedVersion().isEmpty());
}

// The answer arrives while no Setting exists any more: it is parsed and
// dropped, never stored into the Setting that is gone (the sanitizer build
// catches any use of it).
TEST_F(UpdateCheckTest, AnAnswerAfterTheSettingIsGoneIsDropped)
{
    serve("127.0.0.43", okReply("info=9.9\n"), 300);
    testsupport::LogCapture log("updatecheck_gone");
    {
        Setting s;
        s.checkUpdate(false);
        // Gone once the request has reached the server, before its answer.
        QElapsedTimer sent;
        sent.start();
        while (m_server->received().find("--\r\n") == std::string::npos && sent.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_NE(m_server->received().find("--\r\n"), std::string::npos) << "the request was sent";
    }
    QElapsedTimer clock;
    clock.start();
    // The drop is logged a moment after the answer, on another thread.
    while (log.count("the Setting is gone, dropped") == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(log.count("HandleResponse [3]"), 1u) << "the answer came after the Setting had gone";
    EXPECT_EQ(log.count("the Setting is gone, dropped"), 1u);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("halvane");
    QCoreApplication::setApplicationName("Halvane Screen Capture");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
