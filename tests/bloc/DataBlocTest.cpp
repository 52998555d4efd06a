// DataBloc against the real storage on a temporary Documents folder holding two active links
// and one inactive link.

#include "LinkFixture.h"
#include "TempDocuments.h"
#include "Wait.h"

#include "bloc/DataBloc.h"
#include "storage/DbHelper.h"

#include <QPointer>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// An event in short: "loading:Memuat...", "completed:<ids>:<message>", "error:<message>".
QString brief(const ApiResponse& event)
{
    switch (event.status) {
    case Status::loading:
        return u"loading:"_s + event.message.value_or(u"<none>"_s) +
               (event.data ? u":data!"_s : QString());
    case Status::completed: {
        QStringList ids;
        for (const ApiData& link : event.data.value_or(QList<ApiData>()))
            ids << QString::number(link.id.value_or(-1));
        return u"completed:"_s + ids.join(u',') + u':' + event.message.value_or(u"<none>"_s);
    }
    case Status::error:
        return u"error:"_s + event.message.value_or(u"<none>"_s) +
               (event.data ? u":data!"_s : QString());
    }
    return {};
}

/// Records what one channel hands over.
struct Recorder
{
    QObject context;
    QStringList events;
    void attach(const ApiDataStream& stream)
    {
        stream.channel()->listen(&context, [this](const ApiResponse& e) { events << brief(e); });
    }
};

ApiData link(const QString& name, qint64 status)
{
    return test::LinkFixture(name).status(status);
}

// Waits until every storage operation issued so far has been answered: the worker and the
// deliveries keep issue order.
void settle(DbHelper& storage)
{
    QFuture<int> marker = storage.removeApi(-1);
    if (!test::waitFor(marker, 20000))
        qFatal("storage did not answer");
    QTest::qWait(20); // and the channel deliveries queued behind it
}

} // namespace

class DataBlocTest final : public QObject
{
    Q_OBJECT

    DbHelper m_storage;  // the loaders' storage, as the application's window hands it down
    QString m_activeIds; // newest first

private Q_SLOTS:
    void initTestCase()
    {
        QFuture<ApiData> first = m_storage.createApi(link(u"one"_s, 1));
        QFuture<ApiData> inactive = m_storage.createApi(link(u"off"_s, 0));
        QFuture<ApiData> second = m_storage.createApi(link(u"two"_s, 1));
        QVERIFY(test::waitFor(second, 20000));
        m_activeIds =
            QString::number(*second.result().id) + u',' + QString::number(*first.result().id);
        QVERIFY(inactive.result().id);
    }

    void eventSequences_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("calls"); // getApiData() calls before any answer
        QTest::addColumn<QList<QStringList>>("channels");
        QTest::newRow("two active links")
            << 1 << 1 << QList<QStringList>{{u"loading:Memuat..."_s, u"completed:IDS:"_s}};
        QTest::newRow("no match") << 7 << 1
                                  << QList<QStringList>{
                                         {u"loading:Memuat..."_s, u"error:Data tidak ditemukan"_s}};
        QTest::newRow("overlapping calls: outcomes go to the newest channel")
            << 1 << 2
            << QList<QStringList>{
                   {u"loading:Memuat..."_s},
                   {u"loading:Memuat..."_s, u"completed:IDS:"_s, u"completed:IDS:"_s}};
    }
    void eventSequences()
    {
        QFETCH(int, status);
        QFETCH(int, calls);
        QFETCH(QList<QStringList>, channels);
        DataBloc bloc(m_storage);
        bloc.statusSink().add(status);
        QList<ApiDataStream> streams;
        for (int i = 0; i < calls; ++i) {
            bloc.getApiData();
            streams << bloc.apiDataStream();
        }
        // Attached only now: everything put so far waits in the channel.
        std::vector<std::unique_ptr<Recorder>> recorders;
        for (const ApiDataStream& stream : streams) {
            recorders.push_back(std::make_unique<Recorder>());
            recorders.back()->attach(stream);
            QVERIFY(recorders.back()->events.isEmpty());
        }
        settle(m_storage);
        for (int i = 0; i < calls; ++i) {
            QStringList expected = channels[i];
            expected.replaceInStrings(u"IDS"_s, m_activeIds);
            QCOMPARE(recorders[size_t(i)]->events, expected);
        }
        if (status == 1)
            QCOMPARE(bloc.listData().size(), 2);
    }

    void channelEnds()
    {
        DataBloc bloc(m_storage);
        QVERIFY(!bloc.apiDataStream().isValid()); // no channel before the first load
        bloc.statusSink().add(1);
        bloc.getApiData();
        const ApiDataStream first = bloc.apiDataStream();
        QVERIFY(first == bloc.apiDataStream());
        bloc.getApiData();
        QVERIFY(!(first == bloc.apiDataStream()));
        // The sink feeds the channel current when it was taken.
        Recorder recorder;
        recorder.attach(bloc.apiDataStream());
        bloc.apiDataSink().add(ApiResponse::error(u"by hand"_s));
        settle(m_storage);
        QVERIFY(recorder.events.contains(u"error:by hand"_s));
    }

    void noStatusYetPutsNothing()
    {
        DataBloc bloc(m_storage);
        bloc.getApiData();
        QVERIFY(bloc.apiDataStream().isValid()); // the new channel is installed first
        Recorder recorder;
        recorder.attach(bloc.apiDataStream());
        settle(m_storage);
        QCOMPARE(recorder.events, QStringList());
    }

    void listDataKeptOnError()
    {
        DataBloc bloc(m_storage);
        bloc.statusSink().add(1);
        bloc.getApiData();
        settle(m_storage);
        QCOMPARE(bloc.listData().size(), 2);
        bloc.statusSink().add(7);
        bloc.getApiData();
        Recorder recorder;
        recorder.attach(bloc.apiDataStream());
        settle(m_storage);
        QCOMPARE(recorder.events.last(), u"error:Data tidak ditemukan"_s);
        QCOMPARE(bloc.listData().size(), 2);
    }

    void closedChannelTakesNothing()
    {
        DataBloc bloc(m_storage);
        bloc.statusSink().add(1);
        bloc.getApiData();
        const ApiDataStream stream = bloc.apiDataStream();
        stream.channel()->close();
        Recorder recorder;
        recorder.attach(stream);
        settle(m_storage);
        QCOMPARE(recorder.events, QStringList({u"loading:Memuat..."_s}));
        QCOMPARE(bloc.listData().size(), 0); // the outcome was not taken at all
    }

    void loaderDestroyedMidWait()
    {
        auto* bloc = new DataBloc(m_storage);
        QPointer<DataBloc> watch(bloc);
        bloc->statusSink().add(1);
        bloc->getApiData();
        const ApiDataStream stream = bloc->apiDataStream(); // outlives the loader
        Recorder recorder;
        recorder.attach(stream);
        delete bloc;
        QVERIFY(watch.isNull());
        settle(m_storage); // the answer arrives after the loader is gone and is dropped
        QCOMPARE(recorder.events, QStringList({u"loading:Memuat..."_s}));
    }

    void followerTracksTheCurrentChannel()
    {
        DataBloc bloc(m_storage);
        EventFollower follower;
        bloc.statusSink().add(1);
        bloc.getApiData();
        follower.follow(bloc.apiDataStream());
        follower.follow(bloc.apiDataStream()); // same channel: stays attached, no error
        settle(m_storage);
        QVERIFY(follower.latest());
        QCOMPARE(follower.latest()->status, Status::completed);

        bloc.statusSink().add(7);
        bloc.getApiData();
        follower.follow(bloc.apiDataStream());
        // Until the new channel speaks, the last event stays.
        QCOMPARE(follower.latest()->status, Status::completed);
        int arrived = 0;
        connect(&follower, &EventFollower::eventArrived, this, [&] { ++arrived; });
        settle(m_storage);
        QCOMPARE(arrived, 2);
        QCOMPARE(brief(*follower.latest()), u"error:Data tidak ditemukan"_s);
    }
};

TESSARLY_TEMP_DOCUMENTS_MAIN(DataBlocTest)
#include "DataBlocTest.moc"
