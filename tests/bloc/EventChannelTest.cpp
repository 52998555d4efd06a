// The list channel's delivery rules, the subject, and the text forms of events.

#include "bloc/EventChannel.h"
#include "bloc/ApiResponse.h"
#include "bloc/Status.h"
#include "bloc/ValueSubject.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// Substitutes a marker for an absent message, so a comparison can tell it from an empty one.
QStringList messages(const QList<ApiResponse>& events)
{
    QStringList list;
    for (const ApiResponse& event : events)
        list << event.message.value_or(u"<none>"_s);
    return list;
}

} // namespace

class EventChannelTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void queuedUntilAttachThenInOrder()
    {
        auto channel = std::make_shared<EventChannel>();
        channel->add(ApiResponse::loading(u"a"_s));
        channel->add(ApiResponse::error(u"b"_s));
        QList<ApiResponse> got;
        QObject context;
        channel->listen(&context, [&](const ApiResponse& e) { got << e; });
        QVERIFY(got.isEmpty()); // not inside listen either
        channel->add(ApiResponse::completed({}));
        QVERIFY(got.isEmpty()); // nor inside the putting call
        // Delivery needs the event loop, so this spins it until the third event arrives or the
        // macro times out.
        QTRY_COMPARE(got.size(), 3);
        QCOMPARE(messages(got), QStringList({u"a"_s, u"b"_s, u""_s}));
        QCOMPARE(got[2].status, Status::completed);
    }

    // The listener puts an event from within its own call. If add() delivered synchronously, the
    // listener would be re-entered while insideAdd is still true and the first check would fail.
    void eventsPutByTheListenerWaitForALaterTurn()
    {
        auto channel = std::make_shared<EventChannel>();
        QObject context;
        QList<ApiResponse> got;
        bool insideAdd = false;
        channel->listen(&context, [&](const ApiResponse& e) {
            QVERIFY(!insideAdd);
            got << e;
            // Only the first event triggers another put; without this condition each delivery
            // would queue a further one and the sequence would not end.
            if (got.size() == 1) {
                insideAdd = true;
                channel->add(ApiResponse::error(u"second"_s));
                insideAdd = false;
            }
        });
        channel->add(ApiResponse::loading(u"first"_s));
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(messages(got), QStringList({u"first"_s, u"second"_s}));
    }

    void dropped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("after detach") << u"detach"_s;
        QTest::newRow("after the listener's context dies") << u"context"_s;
        QTest::newRow("once closed") << u"close"_s;
    }
    // Each row ends the listening differently between two puts. After detach or the context's
    // death neither event arrives, so the count is 0; after close the count is 1, as "before" was
    // already queued and "after" is refused.
    void dropped()
    {
        QFETCH(QString, how);
        auto channel = std::make_shared<EventChannel>();
        auto context = std::make_unique<QObject>();
        int delivered = 0;
        channel->listen(context.get(), [&](const ApiResponse&) { ++delivered; });
        channel->add(ApiResponse::loading(u"before"_s)); // queued, not yet handed over
        if (how == u"detach"_s)
            channel->detach();
        else if (how == u"context"_s)
            context.reset();
        else
            channel->close();
        channel->add(ApiResponse::loading(u"after"_s));
        // A fixed wait, since there is no condition to poll for when the expected result is that
        // nothing more arrives.
        QTest::qWait(50);
        // A closed channel still hands over what it took before closing.
        QCOMPARE(delivered, how == u"close"_s ? 1 : 0);
        // Detaching or losing the context must leave no listener; for the closed channel either
        // answer passes.
        QVERIFY(!channel->hasListener() || how == u"close"_s);
    }

    void exactlyOneListener()
    {
        EventChannel channel;
        QObject context;
        channel.listen(&context, [](const ApiResponse&) {});
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 channel.listen(&context, [](const ApiResponse&) {}));
        // Detaching does not free the place: a channel accepts one listen() in its lifetime, and a
        // later one throws just as a second concurrent one does.
        channel.detach();
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 channel.listen(&context, [](const ApiResponse&) {}));
    }

    // The stream ends compared here are separate temporaries, so equality has to come from the
    // channel they refer to. A default-built end has no channel and is not valid.
    void endsOfOneChannelCompareEqual()
    {
        auto one = std::make_shared<EventChannel>();
        auto other = std::make_shared<EventChannel>();
        QVERIFY(ApiDataStream(one) == ApiDataStream(one));
        QVERIFY(!(ApiDataStream(one) == ApiDataStream(other)));
        QVERIFY(!ApiDataStream().isValid());
    }

    void subjectKeepsTheLatestValue()
    {
        ValueSubject<int> subject;
        QVERIFY(!subject.hasValue());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, subject.value());
        subject.add(1);
        // Zero equals a default int, yet it must replace the 1 and be returned as a real value.
        subject.add(0);
        QCOMPARE(subject.value(), 0);
        QCOMPARE(ValueSubject<QString>(u"id DESC"_s).value(), u"id DESC"_s);
    }

    void textForms()
    {
        // The numeric values are pinned, so reordering the enumerators fails here.
        QCOMPARE(int(Status::loading), 0);
        QCOMPARE(int(Status::completed), 1);
        QCOMPARE(int(Status::error), 2);
        QCOMPARE(statusText(Status::completed), u"Status.completed"_s);
        QCOMPARE(ApiResponse::loading(u"Memuat..."_s).toString(),
                 u"Status : Status.loading \n Message : Memuat... \n Data : null"_s);
        QCOMPARE(ApiResponse::error(u"Data tidak ditemukan"_s).toString(),
                 u"Status : Status.error \n Message : Data tidak ditemukan \n Data : null"_s);

        const ApiResponse completed = ApiResponse::completed({});
        QCOMPARE(completed.message, std::optional<QString>(u""_s)); // empty, not absent
        QVERIFY(completed.data.has_value());
        // The empty message leaves two spaces before the line break, one from each side of the
        // missing text. Only the prefix is compared, so the text form of the data itself is left
        // open.
        QVERIFY(completed.toString().startsWith(
            u"Status : Status.completed \n Message :  \n Data : "_s));
        QVERIFY(!ApiResponse::loading(u"x"_s).data && !ApiResponse::error(u"x"_s).data);

        // Built member by member to get an event with no message at all, which prints as null
        // where an empty message prints as nothing.
        ApiResponse absent{Status::error, std::nullopt, std::nullopt};
        QCOMPARE(absent.toString(), u"Status : Status.error \n Message : null \n Data : null"_s);
    }
};

// This main creates a QCoreApplication, giving the queued deliveries an event loop without needing
// a display.
QTEST_GUILESS_MAIN(EventChannelTest)
#include "EventChannelTest.moc"
