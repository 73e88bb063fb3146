#include "ServiceAddress.h"
#include "QtPrinters.h"
#include "TranscriptionContract.h"
#include "ZedazidEdize.h"

#include <gtest/gtest.h>

namespace {

const QString notPrivate = QStringLiteral(
    "Wispen only sends recordings over https, or over http to a service on this computer.");
const QString notAnAddress =
    QStringLiteral("The transcription service address is not a valid web address.");
const QString hasCredentials =
    QStringLiteral("The transcription service address must not contain a user name or password.");
const QString hasQuery =
    QStringLiteral("The transcription service address must not contain a query or a fragment.");

QString refusal(const QString& text) {
    try {
        const QUrl url = ServiceAddress::accept(text);
        return QStringLiteral("(accepted as %1)").arg(url.toString());
    } catch (const ZedazidEdize& error) {
        return *error.errorDescription();
    }
}

// Puts the default back after a test that configured another service.
class ServiceAddressTest : public testing::Test {
protected:
    void TearDown() override {
        ServiceAddress::configure(QString::fromLatin1(ServiceAddress::defaultBaseUrl));
    }
};

} // namespace

TEST_F(ServiceAddressTest, DefaultsToTheBundledServiceOnLoopback) {
    EXPECT_EQ(ServiceAddress::baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:8731")));
    EXPECT_EQ(TranscriptionContract::endpoint(),
              QUrl(QStringLiteral("http://127.0.0.1:8731/api/transcribe")));
}

TEST_F(ServiceAddressTest, AcceptsHttpsAnywhereAndHttpOnlyOnLoopback) {
    const std::pair<QString, QString> accepted[] = {
        {"https://example.com", "https://example.com"},
        {"https://example.com:8443/", "https://example.com:8443"},
        {"HTTPS://Speech.Example.com", "https://speech.example.com"},
        {"https://192.168.1.20", "https://192.168.1.20"},
        {"  https://example.com  ", "https://example.com"},
        {"http://127.0.0.1:1234", "http://127.0.0.1:1234"},
        {"http://127.8.9.10", "http://127.8.9.10"},
        {"http://[::1]:8731", "http://[::1]:8731"},
        {"http://[::ffff:127.0.0.1]", "http://[::ffff:127.0.0.1]"},
        {"http://localhost:8731", "http://localhost:8731"},
        {"http://LocalHost", "http://localhost"},
    };
    for (const auto& [text, url] : accepted)
        EXPECT_EQ(ServiceAddress::accept(text), QUrl(url)) << text.toStdString();
}

TEST_F(ServiceAddressTest, RefusesAnythingThatWouldSendAudioInTheClear) {
    const QString rows[] = {
        "http://example.com",
        "http://192.168.1.20:8731",
        "http://10.0.0.1",
        "http://0.0.0.0:8731",
        "http://[::]:8731",
        "http://128.0.0.1",
        "http://localhost.example.com",
        "http://127.0.0.1.nip.io",
        "http://foo.localhost",
        "ftp://127.0.0.1",
        "ws://localhost",

        "HTTP://example.com",
    };
    for (const QString& text : rows)
        EXPECT_EQ(refusal(text), notPrivate) << text.toStdString();
}

TEST_F(ServiceAddressTest, RefusesMalformedAddressesCredentialsQueriesAndFragments) {
    const std::pair<QString, QString> rows[] = {
        {"", notAnAddress},
        {"   ", notAnAddress},
        {"127.0.0.1:8731", notAnAddress},
        {"example.com", notAnAddress},
        {"https://", notAnAddress},
        {"file:///tmp/socket", notAnAddress},
        {"http:/api", notAnAddress},
        {"https://exa mple.com", notAnAddress},
        {"https://user:secret@example.com", hasCredentials},
        {"http://user@localhost", hasCredentials},
        {"https://example.com/?key=1", hasQuery},
        {"https://example.com/?", hasQuery},
        {"https://example.com/#top", hasQuery},
    };
    for (const auto& [text, sentence] : rows)
        EXPECT_EQ(refusal(text), sentence) << text.toStdString();
}

TEST_F(ServiceAddressTest, EndpointKeepsABasePathWithoutDoublingSlashes) {
    ServiceAddress::configure(QStringLiteral("https://example.com/wispen/"));
    EXPECT_EQ(TranscriptionContract::endpoint(),
              QUrl(QStringLiteral("https://example.com/wispen/api/transcribe")));
    ServiceAddress::configure(QStringLiteral("https://example.com//"));
    EXPECT_EQ(TranscriptionContract::endpoint(),
              QUrl(QStringLiteral("https://example.com/api/transcribe")));
    ServiceAddress::configure(QStringLiteral("https://example.com/a%20b"));
    EXPECT_EQ(TranscriptionContract::endpoint().toString(QUrl::FullyEncoded),
              QLatin1String("https://example.com/a%20b/api/transcribe"));
}

TEST_F(ServiceAddressTest, ARefusedAddressLeavesTheServiceInUse) {
    ServiceAddress::configure(QStringLiteral("https://speech.example.com"));
    EXPECT_THROW(ServiceAddress::configure(QStringLiteral("http://speech.example.com")),
                 ZedazidEdize);
    EXPECT_EQ(ServiceAddress::baseUrl(), QUrl(QStringLiteral("https://speech.example.com")));
    EXPECT_EQ(TranscriptionContract::request("a", QUuid::createUuid()).request.url(),
              QUrl(QStringLiteral("https://speech.example.com/api/transcribe")));
}
