// The update check against a real server on loopback port 80.
#include "shell/setting.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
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
        : m_reply(std::move(reply)), m_delayMs(delayMs)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 4) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~OneShotServer()
    {
        m_stop = true;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool listening() const { return m_fd >= 0; }
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    void serve()
    {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[4096];
        timeval tv{0, 200000};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (!m_stop) {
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
        while (!m_stop && ::recv(c, buf, sizeof buf, 0) != 0) {
        }
        ::close(c);
    }

    std::string m_reply;
    int m_delayMs;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_received;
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

TEST_F(UpdateCheckTest, TheAnswerFillsTheFieldsOnTheGuiThreadAndIsAnnouncedAgainAtTheTimeOut)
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
    ASSERT_TRUE(announced.wait(3000));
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

    // The request's time-out announces once more, five seconds after it was sent.
    ASSERT_TRUE(announced.wait(7000));
    EXPECT_GE(clock.elapsed(), 4500);
    EXPECT_EQ(announced.count(), 3);
    EXPECT_EQ(onGuiThread, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(versions, (std::vector<QString>{"1.2", "1.2", "1.2"}));
}

TEST_F(UpdateCheckTest, ASilentServerIsClosedAfterFiveSecondsAndTheStateIsAnnouncedUnchanged)
{
    serve("127.0.0.42", std::string(), 0);
    Setting s;
    QSignalSpy announced(&s, &Setting::updateServerCallback);
    QElapsedTimer clock;
    clock.start();
    s.checkUpdate(false);
    ASSERT_TRUE(announced.wait(7000));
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
        while (m_server->received().find("--\r\n") == std::string::npos && sent.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_NE(m_server->received().find("--\r\n"), std::string::npos) << "the request was sent";
    }
    QElapsedTimer clock;
    clock.start();
    while (log.count("HandleResponse [3]") == 0 && clock.elapsed() < 3000)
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
