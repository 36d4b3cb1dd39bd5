// The log never shows the API key, in any form the program itself writes it.
#include "common/logging.h"
#include "services/threecx_service.h"
#include "support/log_capture.h"

#include <QTest>
#include <QUrl>

Q_LOGGING_CATEGORY(lcToolkit, "qt.network.test")

class TestLogging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { logging::setSecret(QString()); }
    void keyMaskedInEveryForm_data();
    void keyMaskedInEveryForm();
    void credentialsOfUrlsMasked();
    void addressWithoutCredentials_data();
    void addressWithoutCredentials();
    void longLinesCut_data();
    void longLinesCut();
};

void TestLogging::keyMaskedInEveryForm_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << "k3y-0123456789";
    QTest::newRow("blank and slash") << "my key/with+plus";
    QTest::newRow("non-ASCII") << "schlüssel é~!*'()";
    QTest::newRow("percent sign") << "100%sure&x=y";
}

// A toolkit message quoting the URL the event link really opens (the key
// form-encoded), and the key in each encoding with either case of hex
// digits: none of it reaches a printed line.
void TestLogging::keyMaskedInEveryForm() {
    QFETCH(QString, key);
    logging::setSecret(key);
    const QString sent =
        *ThreeCXService::endpointUrl(QStringLiteral("ws://127.0.0.1:9/"), QStringLiteral("201"), key);
    const QByteArray utf8 = key.toUtf8();
    const QString percent = QString::fromLatin1(utf8.toPercentEncoding());
    QString plus = QString::fromLatin1(utf8.toPercentEncoding(" "));
    plus.replace(QLatin1Char(' '), QLatin1Char('+'));
    const QStringList forms{key,  percent,        percent.toLower(),
                            plus, plus.toLower(), QString::fromLatin1(QUrl(sent).toEncoded())};

    LogCapture log;
    qCWarning(lcToolkit) << "Connection refused:" << sent;
    for (const QString& form : forms) {
        qCWarning(lcToolkit).noquote() << "quoted:" << form;
    }
    QCOMPARE(log.lines().size(), forms.size() + 1);
    for (const QString& line : log.lines()) {
        QVERIFY2(line.contains(QStringLiteral("***")), qPrintable(line));
        for (const QString& form : forms.mid(0, 5)) {
            // Lower-casing a plain key makes other words of the line; only
            // the forms that hold the key's own characters are looked for.
            if (form.size() >= 4) {
                QVERIFY2(!line.contains(form), qPrintable(line));
            }
        }
    }
}

void TestLogging::credentialsOfUrlsMasked() {
    LogCapture log;
    const auto masked = ThreeCXService::endpointUrl(QStringLiteral("wss://alice:s3cret@pbx.example/"),
                                                    QStringLiteral("201"), QStringLiteral("key"), true);
    QVERIFY(masked);
    QVERIFY2(!masked->contains(QStringLiteral("alice")) && !masked->contains(QStringLiteral("s3cret")),
             qPrintable(*masked));
    QCOMPARE(*masked, QStringLiteral("wss://***:***@pbx.example/ws/calls?extension=201&api_key=***"));
}

void TestLogging::addressWithoutCredentials_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << "https://tolvane.example:8443/api"
                          << "https://tolvane.example:8443/api";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("name and password") << "https://al1ce:s3cret@tolvane.example/"
                                       << "https://***:***@tolvane.example/";
    QTest::newRow("name only") << "wss://al1ce@pbx.example"
                               << "wss://***@pbx.example";
    QTest::newRow("password only") << "http://:s3cret@127.0.0.1:9/"
                                   << "http://:***@127.0.0.1:9/";
    QTest::newRow("encoded @ and colon") << "https://al%40ce:s3%3Acret@tolvane.example/x?q=1"
                                         << "https://***:***@tolvane.example/x?q=1";
    QTest::newRow("not an address") << "https://al1ce:s3cret@tolvane example/x@y"
                                    << "https://***@tolvane example/x@y";
}

void TestLogging::addressWithoutCredentials() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(logging::withoutCredentials(url), shown);
}

void TestLogging::longLinesCut_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("printed");
    const QString tag = QStringLiteral("[WS] ");
    const QString x4091(4091, QLatin1Char('x'));
    QTest::newRow("4,096 characters") << x4091 << tag + x4091;
    // The mark is part of the line: 4,077 characters and "… (4097
    // characters)" make 4,096.
    QTest::newRow("4,097 characters")
        << x4091 + QLatin1Char('y') << tag + x4091.left(4072) + QStringLiteral("… (4097 characters)");
    QTest::newRow("a megabyte") << QString(1'000'000, QLatin1Char('x'))
                                << tag + x4091.left(4069) + QStringLiteral("… (1000005 characters)");
    // U+1F600 (two UTF-16 units) where the cut falls: left out whole.
    QTest::newRow("emoji at the cut") << x4091.left(4071) + QStringLiteral("\U0001F600") + x4091
                                      << tag + x4091.left(4071) + QStringLiteral("… (8169 characters)");
}

// No line is longer than 4,096 characters, its "… (N characters)" included.
void TestLogging::longLinesCut() {
    QFETCH(QString, message);
    QFETCH(QString, printed);
    LogCapture log;
    TLOG(lcWs) << message;
    QCOMPARE(log.lines(), QStringList{printed});
    QVERIFY(log.lines()[0].size() <= 4096);
    // A quoted text is cut the same way, never inside a character.
    QCOMPARE(logging::cut(QString(199, QLatin1Char('n')) + QStringLiteral("\U0001F600")),
             QString(199, QLatin1Char('n')) + QStringLiteral("… (201 characters)"));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
