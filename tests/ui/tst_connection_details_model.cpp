/*
 * Checks how a ConnectionDetailsModel reports the step from one list of rows to the next. Each
 * data row gives a list before, a list after and the signals expected between them; changesWhile
 * turns the signals into short strings, so that a plain list comparison covers kind, place and
 * order. A further test reads a row through role names instead of through rows(). No expected list
 * holds "reset", so a model that resets itself fails.
 */
#include "ui/connection_details_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <functional>

// The dialog's rows are read again every second: what a reading changes
// reaches the view as the smallest change, so rows that stay keep their
// delegates.
class TestConnectionDetailsModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with readingAgain by the _data suffix and runs that test once for each
    // row added here.
    void readingAgain_data();
    void readingAgain();
    void rolesByName();
};

namespace {

using Rows = QList<DetailRowView>;

DetailRowView row(const char* label, const char* value) {
    return {QString::fromLatin1(label), QString::fromLatin1(value)};
}

// "changed 1", "inserted 2-3", "removed 4-4", in the order the model said.
QStringList changesWhile(ConnectionDetailsModel& model, const std::function<void()>& act) {
    QStringList said;
    // Ends the connections when this function returns, so later signals cannot reach lambdas that
    // refer to the local list.
    QObject context;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         // One entry per row: a single signal for rows 0 to 2 reads the same as
                         // three signals for one row each. Insertions and removals keep their
                         // range.
                         for (int i = from.row(); i <= to.row(); ++i) {
                             said << QStringLiteral("changed %1").arg(i);
                         }
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context,
                     [&](const QModelIndex&, int first, int last) {
                         said << QStringLiteral("inserted %1-%2").arg(first).arg(last);
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context,
                     [&](const QModelIndex&, int first, int last) {
                         said << QStringLiteral("removed %1-%2").arg(first).arg(last);
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &context,
                     [&] { said << QStringLiteral("reset"); });
    act();
    return said;
}

} // namespace

void TestConnectionDetailsModel::readingAgain_data() {
    QTest::addColumn<Rows>("before");
    QTest::addColumn<Rows>("after");
    QTest::addColumn<QStringList>("changes");

    const Rows three{row("Status", "Connected"), row("Last ping", "4.3 ms"), row("Version", "0.1.0")};
    QTest::newRow("first reading") << Rows{} << three << QStringList{QStringLiteral("inserted 0-2")};
    QTest::newRow("nothing moved") << three << three << QStringList{};
    QTest::newRow("a value moved on")
        << three << Rows{row("Status", "Connected"), row("Last ping", "12 ms"), row("Version", "0.1.0")}
        << QStringList{QStringLiteral("changed 1")};
    // A call's row before the version: the rows from there on shift by one.
    QTest::newRow("a call came") << three
                                 << Rows{row("Status", "Connected"), row("Last ping", "4.3 ms"),
                                         row("Call at 10:00:00", "On screen in 8 ms"),
                                         row("Version", "0.1.0")}
                                 << QStringList{QStringLiteral("changed 2"), QStringLiteral("inserted 3-3")};
    // Order counts: the row that goes, 2, is reported before the change to row 0.
    QTest::newRow("fewer rows") << three << Rows{row("Status", "Reconnecting..."), row("Last ping", "4.3 ms")}
                                << QStringList{QStringLiteral("removed 2-2"), QStringLiteral("changed 0")};
    QTest::newRow("emptied") << three << Rows{} << QStringList{QStringLiteral("removed 0-2")};
}

void TestConnectionDetailsModel::readingAgain() {
    QFETCH(Rows, before);
    QFETCH(Rows, after);
    QFETCH(QStringList, changes);

    ConnectionDetailsModel model;
    // Attached while the model is still empty, so it also checks the first filling; a broken model
    // rule fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Outside changesWhile, so the signals of this filling are not in the compared list.
    model.setRows(before);
    QCOMPARE(changesWhile(model, [&] { model.setRows(after); }), changes);
    QCOMPARE(model.rows(), after);
    QCOMPARE(model.rowCount(), after.size());
}

// The dialog's delegates take the rows by these names.
void TestConnectionDetailsModel::rolesByName() {
    ConnectionDetailsModel model;
    model.setRows({row("Server", "ws://***:***@127.0.0.1:8080/ws/calls")});
    // The lookup runs backwards, from name to role number. A name that is missing gives 0, which
    // is Qt::DisplayRole.
    const QHash<int, QByteArray> roles = model.roleNames();
    const QModelIndex first = model.index(0);
    QCOMPARE(first.data(roles.key("label")).toString(), QStringLiteral("Server"));
    QCOMPARE(first.data(roles.key("value")).toString(),
             QStringLiteral("ws://***:***@127.0.0.1:8080/ws/calls"));
    // With one row set, index 1 is just past the end.
    QVERIFY(!model.index(1).isValid());
}

QTEST_GUILESS_MAIN(TestConnectionDetailsModel)
#include "tst_connection_details_model.moc"
