// The real desktop's notifications: what reaches the notification service
// on the session bus, and that without a bus or a service Notify returns at
// once and says nothing.
//
// The bus tests need a session bus of their own, with nothing else on it:
// ctest runs them under tests/on_private_bus.sh, which starts one with
// dbus-run-session and sets COFFRIX_TEST_PRIVATE_BUS=1. Anywhere else they
// skip, and the program points the session bus nowhere before anything can
// use it, so that no test ever talks to the desktop it runs on.
#include "ui/Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace coffrix;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Far longer than a call that does not wait, far shorter than D-Bus's own
// 25-second timeout for a reply.
constexpr qint64 kAMomentMs = 5000;

// A stand-in notification service that keeps what it is sent.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString app, icon, summary, body;
        uint replaces;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        calls.push_back({app, icon, summary, body, replaces, actions, hints, timeout});
        emit notified();
        return uint(calls.size());
    }

signals:
    void notified();
};

// Puts a FakeNotifications on the session bus under the service's name,
// through a connection of its own, so that what it receives has crossed
// the bus.
class ServiceOnTheBus {
public:
    ServiceOnTheBus() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection))
    {
        registered_ = bus_.isConnected() && bus_.registerObject(kPath, &fake, QDBusConnection::ExportAllSlots) &&
                      bus_.registerService(kService);
    }
    ~ServiceOnTheBus()
    {
        bus_.unregisterService(kService);
        bus_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(kConnection);
    }
    bool registered() const { return registered_; }

    FakeNotifications fake;

private:
    static inline const QString kConnection = QStringLiteral("coffrix-test-notifications");
    QDBusConnection bus_;
    bool registered_ = false;
};

// Everything written to the console (standard output and error, Qt's
// messages among them) between its making and Finish().
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        savedOut_ = ::dup(STDOUT_FILENO);
        savedErr_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
        qtMessages().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { qtMessages() << text; });
    }
    ~ConsoleCapture() { Finish(); }

    QString Finish()
    {
        if (!file_)
            return text_;
        qInstallMessageHandler(previous_);
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, STDOUT_FILENO);
        ::dup2(savedErr_, STDERR_FILENO);
        ::close(savedOut_);
        ::close(savedErr_);
        QFile written;
        std::rewind(file_);
        if (written.open(file_, QIODevice::ReadOnly))
            text_ = QString::fromLocal8Bit(written.readAll());
        written.close();
        std::fclose(file_);
        file_ = nullptr;
        text_ += qtMessages().join(QLatin1Char('\n'));
        return text_;
    }

private:
    static QStringList& qtMessages()
    {
        static QStringList messages;
        return messages;
    }

    std::FILE* file_ = nullptr;
    int savedOut_ = -1, savedErr_ = -1;
    QtMessageHandler previous_ = nullptr;
    QString text_;
};

bool OnAPrivateBus()
{
    return qgetenv("COFFRIX_TEST_PRIVATE_BUS") == "1";
}

class NotifyOnABus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnAPrivateBus())
            GTEST_SKIP() << "needs a session bus of its own: run under tests/on_private_bus.sh (ctest does)";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private session bus";
    }
};

TEST_F(NotifyOnABus, TheServiceGetsTheTitleAndBodyFromCoffrix)
{
    ServiceOnTheBus service;
    ASSERT_TRUE(service.registered()) << "the stand-in service could not take its name";
    QSignalSpy notified(&service.fake, &FakeNotifications::notified);

    SystemDesktop desktop;
    QElapsedTimer clock;
    clock.start();
    desktop.Notify(QStringLiteral("Encryption finished"), QStringLiteral("report – été.doc.vlt"));
    EXPECT_LT(clock.elapsed(), kAMomentMs) << "Notify waited";

    ASSERT_TRUE(notified.wait(10000)) << "the service never heard of it";
    QTest::qWait(100);  // anything more would come now
    ASSERT_EQ(service.fake.calls.size(), 1u);
    const FakeNotifications::Call& call = service.fake.calls.front();
    EXPECT_EQ(call.summary, QStringLiteral("Encryption finished"));
    EXPECT_EQ(call.body, QStringLiteral("report – été.doc.vlt"));
    EXPECT_EQ(call.app, QStringLiteral("Coffrix"));
    EXPECT_EQ(call.icon, QStringLiteral("coffrix"));
    EXPECT_EQ(call.hints, (QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("coffrix")}}));
    EXPECT_EQ(call.replaces, 0u) << "a new notification each time";
    EXPECT_TRUE(call.actions.isEmpty());
    EXPECT_EQ(call.timeout, -1) << "the desktop's own timeout";
}

TEST_F(NotifyOnABus, WithoutAServiceNothingHappensAndNothingLingers)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value())
        << "something already serves notifications on this bus";

    SystemDesktop desktop;
    ConsoleCapture console;
    QElapsedTimer clock;
    clock.start();
    desktop.Notify(QStringLiteral("Decryption finished"), QStringLiteral("unheard.txt"));
    const qint64 took = clock.elapsed();
    QTest::qWait(300);  // the bus's answer, if any, comes back meanwhile
    const QString said = console.Finish();
    EXPECT_LT(took, kAMomentMs) << "Notify waited for a service that is not there";
    EXPECT_EQ(said.toStdString(), "") << "Notify spoke on the console";

    // A service that comes later hears the next notification, and only that.
    ServiceOnTheBus service;
    ASSERT_TRUE(service.registered());
    QSignalSpy notified(&service.fake, &FakeNotifications::notified);
    desktop.Notify(QStringLiteral("Decryption finished"), QStringLiteral("heard.txt"));
    ASSERT_TRUE(notified.wait(10000));
    QTest::qWait(100);
    ASSERT_EQ(service.fake.calls.size(), 1u);
    EXPECT_EQ(service.fake.calls.front().body, QStringLiteral("heard.txt"));
}

class NotifyWithoutABus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (OnAPrivateBus())
            GTEST_SKIP() << "runs where there is no session bus";
    }
};

TEST_F(NotifyWithoutABus, ReturnsAtOnceAndSaysNothing)
{
    SystemDesktop desktop;
    ConsoleCapture console;
    QElapsedTimer clock;
    clock.start();
    desktop.Notify(QStringLiteral("Encryption finished"), QStringLiteral("notes.txt.vlt"));
    const qint64 first = clock.restart();
    desktop.Notify(QStringLiteral("Encryption finished"), QStringLiteral("notes.txt.vlt"));
    const qint64 second = clock.elapsed();
    QTest::qWait(100);
    const QString said = console.Finish();

    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected()) << "there was a bus after all";
    EXPECT_LT(first, kAMomentMs);
    EXPECT_LT(second, kAMomentMs) << "a second try waited";
    EXPECT_EQ(said.toStdString(), "") << "Notify spoke on the console";
}

}  // namespace

int main(int argc, char** argv)
{
    // Off the private bus, the session bus is an address where nothing
    // listens: set before anything can connect to the one of the desktop.
    if (!OnAPrivateBus()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/coffrix-test/bus");
        qunsetenv("DBUS_STARTER_ADDRESS");
        qunsetenv("DBUS_STARTER_BUS_TYPE");
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "NotifyTest.moc"
