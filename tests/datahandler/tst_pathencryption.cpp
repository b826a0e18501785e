// Path encryption: the AES helper's text form and its refusals, where the
// key comes from (settings, the user's generated pair, nothing usable),
// and the encryption tasks with and without a worker, cancelled or not.

#include <QFileInfo>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <thread>

#include <memory>
#include <sys/stat.h>

#include "ztestsupport.h"
#include "zpersisttestutil.h"
#include "zrecentfilepersistentzqasync.h"
#include "zrecentfilethreadtaskposter.h"
#include "zrecentrecordencryptutil.h"
#include "zvolite/zaesencrypt.h"

using zvolite::ZAesEncrypt;

namespace {

// Key and vector are 16 bytes each. Both are fixed, so equal texts give equal ciphers and results
// can be compared directly.
const QByteArray kKey = QByteArrayLiteral("0123456789abcdef");
const QByteArray kIv = QByteArrayLiteral("fedcba9876543210");

// Returns a null string when the helper refuses, so a caller can tell failure by isEmpty().
QString encrypt(const QByteArray &plain, const QByteArray &key = kKey)
{
    QString cipher;
    if (!ZAesEncrypt::aesEncryptCBCMode(key, kIv, plain, cipher))
        return QString();
    return cipher;
}

// Asks a separate helper process which key it finds and what it makes of one fixed path. This
// process can't answer for changed settings, since its own key is already fixed in initTestCase().
// The answer has the form "haskey=1\ncipher=...\n".
QString keyCheck()
{
    return ztestpersist::runHelper({QStringLiteral("keycheck"), QStringLiteral("/home/user/Документы/a.docx")});
}

// Both entries are removed before anything is written, so an invalid variant means "not
// configured" and no value of an earlier row survives. Two invalid variants bring back the state
// without settings.
void setKeySetting(const QVariant &key, const QVariant &iv)
{
    zrt::ZPluginsSettings s(0);
    s.beginGroup(QStringLiteral("zrecentfile"));
    s.remove(QStringLiteral("recentRecordPathKey"));
    s.remove(QStringLiteral("recentRecordPathIv"));
    if (key.isValid())
        s.setValue(QStringLiteral("recentRecordPathKey"), key);
    if (iv.isValid())
        s.setValue(QStringLiteral("recentRecordPathIv"), iv);
    s.endGroup();
}

// Holds the poster's worker until released, so that tasks queue up.
struct BlockedWorker
{
    // Shared with the worker, which may still be inside acquire() when the
    // blocker goes out of scope.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    explicit BlockedWorker(ZRecentFileThreadTaskPoster &poster)
    {
        // The lambda takes a copy of the pointer and not `this`, which keeps the semaphore alive
        // for the worker after the blocker is gone.
        std::shared_ptr<QSemaphore> g = gate;
        poster.postTask([g](const volatile bool &) { g->acquire(); }, ZTHREAD_TASK_LOCATION("blocker"));
    }
    // If the worker has not reached acquire() yet, the permit waits for it, so the release can't
    // get lost.
    ~BlockedWorker() { gate->release(); }
};

} // namespace

// The tests create their tasks with new and never delete them, because a task deletes itself once
// it has reported or was cancelled. Several tests hold a QPointer to check just that; no test may
// touch a task after running the event loop.
class TstPathEncryption : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This process's key is fixed before any child sees other settings.
        QVERIFY(hasRecordPathKey());
        // The signal arguments must be known to the meta-type system before a QSignalSpy can
        // record them or a queued connection can carry them.
        registerEncryptionMetaTypes();
    }

    void aesRoundTrip()
    {
        const QString text = QStringLiteral("/home/ü/文档/report (final).docx");
        const QString cipher = encrypt(text.toUtf8());
        QVERIFY(!cipher.isEmpty());
        // Deterministic for one key, standard Base64 of whole blocks.
        QCOMPARE(encrypt(text.toUtf8()), cipher);
        QVERIFY(encrypt(text.toUtf8(), QByteArrayLiteral("another key 16 b")) != cipher);
        // Decoding and encoding again must give the same text, which rules out line breaks,
        // another alphabet or missing "=" signs in the cipher.
        const QByteArray raw = QByteArray::fromBase64(cipher.toLatin1());
        QCOMPARE(raw.size() % 16, 0);
        QCOMPARE(QString::fromLatin1(raw.toBase64()), cipher);
        QByteArray plain;
        QVERIFY(ZAesEncrypt::aesDecryptCBCMode(kKey, kIv, cipher, plain));
        QCOMPARE(QString::fromUtf8(plain), text);
    }

    void aesRefusals_data()
    {
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<QByteArray>("key");
        const QString good = encrypt(QByteArrayLiteral("twenty bytes of text"));
        // The 20 bytes of text are padded to 32, so there are two blocks, the second ending in
        // padding. In CBC mode a changed cipher byte changes the byte at the same place in the
        // next block: flipping byte 15 garbles the first block and alters byte 31, the last
        // padding byte.
        QByteArray tampered = QByteArray::fromBase64(good.toLatin1());
        // The last byte of the first block flips the padding byte.
        tampered[15] = char(tampered.at(15) ^ 0x5a);
        QTest::newRow("empty") << QString() << kKey;
        QTest::newRow("not base64") << QStringLiteral("@@@@not*base64") << kKey;
        // QByteArray::fromBase64() skips foreign characters by default and would decode this to
        // the intact cipher, so the helper has to be stricter than that.
        QTest::newRow("base64 with a space") << good.left(8) + QLatin1Char(' ') + good.mid(8) << kKey;
        // Correct Base64, but 20 bytes are one block and a quarter.
        QTest::newRow("length not a multiple of 16") << QString::fromLatin1(QByteArray(20, 'x').toBase64()) << kKey;
        QTest::newRow("bad padding") << QString::fromLatin1(tampered.toBase64()) << kKey;
        // Key, length and padding are all in order here. The byte 0xff can't occur in UTF-8, so
        // the refusal has to come after the decryption itself.
        QTest::newRow("not valid UTF-8") << encrypt(QByteArray("\xff\xfe\xfd path", 9)) << kKey;
        QTest::newRow("key of 15 bytes") << good << kKey.left(15);
    }

    void aesRefusals()
    {
        QFETCH(QString, cipher);
        QFETCH(QByteArray, key);
        // A known value in the output shows that a refusal leaves the caller's variable alone, as
        // the last comparison checks.
        QByteArray plain = QByteArrayLiteral("unchanged");
        QVERIFY(!ZAesEncrypt::aesDecryptCBCMode(key, kIv, cipher, plain));
        QCOMPARE(plain, QByteArrayLiteral("unchanged"));
    }

    void recordPathHelpers()
    {
        QString cipher = QStringLiteral("x");
        QVERIFY(!encryptRecordPath(QString(), cipher));
        QString plain = QStringLiteral("before");
        QVERIFY(!decryptRecordPath(QString(), plain));
        QVERIFY(!decryptRecordPath(QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="), plain));
        // Both refusals above must have kept the old text.
        QCOMPARE(plain, QStringLiteral("before"));

        QVERIFY(encryptRecordPath(QStringLiteral("/d/ä.docx"), cipher));
        QVERIFY(decryptRecordPath(cipher, plain));
        QCOMPARE(plain, QStringLiteral("/d/ä.docx"));

        // A cipher of the empty text decrypts, but to nothing.
        QByteArray key, iv;
        // This is the pair the record helpers use in this process. It is fetched because
        // encryptRecordPath() refuses an empty text, so the cipher of one has to be made with the
        // AES helper directly.
        QVERIFY(ZAesEncrypt::userKeyMaterial(key, iv));
        QString emptyCipher;
        QVERIFY(ZAesEncrypt::aesEncryptCBCMode(key, iv, QByteArray(), emptyCipher));
        QVERIFY(!decryptRecordPath(emptyCipher, plain));
        // Unlike the refusals above, this failure does overwrite the output: the decryption
        // worked, and its empty result is what makes the call return false.
        QVERIFY(plain.isEmpty());
    }

    void keySources_data()
    {
        QTest::addColumn<QVariant>("key");
        QTest::addColumn<QVariant>("iv");
        QTest::addColumn<bool>("usable");
        QTest::newRow("text of 16 bytes") << QVariant(QStringLiteral("k3y-of-16-chars!")) << QVariant(QStringLiteral("iv-of-16-chars!!"))
                                          << true;
        QTest::newRow("binary of 16 bytes") << QVariant(QByteArray(16, '\x07')) << QVariant(QByteArray(16, '\x01')) << true;
        QTest::newRow("key too short") << QVariant(QStringLiteral("short")) << QVariant(QStringLiteral("iv-of-16-chars!!"))
                                       << false;
        // The invalid variant makes setKeySetting() leave the vector out altogether.
        QTest::newRow("key without vector") << QVariant(QStringLiteral("k3y-of-16-chars!")) << QVariant() << false;
    }

    // A configured pair is used as it is, or not at all.
    void keySources()
    {
        QFETCH(QVariant, key);
        QFETCH(QVariant, iv);
        QFETCH(bool, usable);
        setKeySetting(key, iv);
        // A failing QCOMPARE returns from the method at once, so the cleanup hangs on a scope
        // guard; otherwise one failed row would leave its key behind for the tests that expect the
        // generated pair.
        const auto restore = qScopeGuard([] { setKeySetting(QVariant(), QVariant()); });
        const QString out = keyCheck();
        if (!usable) {
            // An unusable configuration means no key at all. The helper must not fall back to the
            // generated pair, which would show here as "haskey=1".
            QCOMPARE(out, QStringLiteral("haskey=0\ncipher=\n"));
            return;
        }
        // A byte array counts as it is and text as its UTF-8 bytes, so a 16-character ASCII text
        // makes a 16-byte key.
        const auto bytes = [](const QVariant &v) {
            return v.userType() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
        };
        QString expected;
        // The expected cipher is built from the configured pair itself, since encryptRecordPath()
        // in this process would use a different key.
        QVERIFY(ZAesEncrypt::aesEncryptCBCMode(bytes(key), bytes(iv),
                                               QStringLiteral("/home/user/Документы/a.docx").toUtf8(), expected));
        QCOMPARE(out, QStringLiteral("haskey=1\ncipher=%1\n").arg(expected));
    }

    // Without settings every process of the user shares one generated pair,
    // kept where only the user can read it.
    void generatedKeyIsSharedAndPrivate()
    {
        // This process and the helper can only agree on the cipher if they use the same pair.
        QString own;
        QVERIFY(encryptRecordPath(QStringLiteral("/home/user/Документы/a.docx"), own));
        const QString expected = QStringLiteral("haskey=1\ncipher=%1\n").arg(own);
        QCOMPARE(keyCheck(), expected);
        // The second run shows that a later process takes over the existing pair and does not
        // generate a new one.
        QCOMPARE(keyCheck(), expected);
        const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/zrecentfile/pathcipher.key");
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        // The mask drops the file type bits; 0600 leaves reading and writing to the owner and
        // nothing to group or others.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // 32 bytes are a 16-byte key and a 16-byte vector.
        QCOMPARE(qint64(st.st_size), qint64(32));
    }

    // A task with nothing to do must still report exactly once, so that its receiver is not left
    // waiting. execute() returns false when no worker has taken the task, and the signal then
    // comes from the event loop.
    void tasksWithoutWork()
    {
        auto *pathTask = new ZRecentPathEncryptDecryptAsyncTask(nullptr, QString(), RecentEncryptionEncrypt,
                                                                QStringLiteral("mira"), 5, RecentPathSequenceRemove);
        QPointer<ZRecentPathEncryptDecryptAsyncTask> pathAlive(pathTask);
        QSignalSpy pathSpy(pathTask, &ZRecentPathEncryptDecryptAsyncTask::sigRunComplete);
        QVERIFY(!pathTask->execute());
        QTRY_COMPARE(pathSpy.count(), 1);
        QCOMPARE(pathSpy.at(0).at(0).toString(), QString());
        QCOMPARE(pathSpy.at(0).at(1).toString(), QString());
        // Argument 4 is the sequence number given to the constructor, handed back unchanged.
        QCOMPARE(pathSpy.at(0).at(4).toUInt(), 5u);
        QTRY_VERIFY(pathAlive.isNull());

        RecordInfoList records{ztestpersist::localFile(QStringLiteral("mira"), QStringLiteral("/d/a.docx"))};
        ZRecentFileThreadTaskPoster poster(nullptr);
        // Here a poster is available, but the map is empty, so execute() returns false all the
        // same. The records and the text must come back as they went in.
        auto *mapTask = new ZRecentRecordsEncryptDecryptAsyncTask(&poster, {}, RecentEncryptionEncrypt, RecentFolder,
                                                                  records, QStringLiteral("carried"));
        QSignalSpy mapSpy(mapTask, &ZRecentRecordsEncryptDecryptAsyncTask::sigRunComplete);
        QVERIFY(!mapTask->execute());
        QTRY_COMPARE(mapSpy.count(), 1);
        QVERIFY(mapSpy.at(0).at(0).value<RecordPathEncryptInfoMap>().isEmpty());
        QCOMPARE(mapSpy.at(0).at(2).value<RecordInfoList>().size(), 1);
        QCOMPARE(mapSpy.at(0).at(3).toString(), QStringLiteral("carried"));
    }

    void recordsTask_data()
    {
        QTest::addColumn<bool>("withPoster");
        QTest::newRow("on the poster") << true;
        QTest::newRow("without a poster, on the calling thread") << false;
    }

    // Both directions; an entry that already carries its cipher keeps it.
    void recordsTask()
    {
        QFETCH(bool, withPoster);
        ZRecentFileThreadTaskPoster poster(nullptr);
        RecordPathEncryptInfoMap map;
        // The first entry has two paths to encrypt. The second already carries the text "kept",
        // which is no real cipher, so any attempt to encrypt its path again would show.
        map.insert(QStringLiteral("/d/a.docx"),
                   RecordPathEncryptInfo{QStringLiteral("/d/a.docx"), QString(), QStringLiteral("\\cloud\\a.docx"), QString()});
        map.insert(QStringLiteral("/d/b.docx"), RecordPathEncryptInfo{QStringLiteral("/d/b.docx"), QStringLiteral("kept"), {}, {}});
        auto *task = new ZRecentRecordsEncryptDecryptAsyncTask(withPoster ? &poster : nullptr, map,
                                                               RecentEncryptionEncrypt, RecentLocalFile, {}, QString());
        QSignalSpy spy(task, &ZRecentRecordsEncryptDecryptAsyncTask::sigRunComplete);
        QCOMPARE(task->execute(), withPoster);
        // Even without a poster, where the work is done on this thread, nothing is reported from
        // inside execute(). A receiver connected right after the call would still get the result.
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE(spy.count(), 1);
        const RecordPathEncryptInfoMap done = spy.at(0).at(0).value<RecordPathEncryptInfoMap>();
        QString expected;
        QVERIFY(encryptRecordPath(QStringLiteral("/d/a.docx"), expected));
        QCOMPARE(done.value(QStringLiteral("/d/a.docx")).pathEncrypt, expected);
        QVERIFY(encryptRecordPath(QStringLiteral("\\cloud\\a.docx"), expected));
        QCOMPARE(done.value(QStringLiteral("/d/a.docx")).secondPathEncrypt, expected);
        QCOMPARE(done.value(QStringLiteral("/d/b.docx")).pathEncrypt, QStringLiteral("kept"));

        // Only the plain texts of the first entry are cleared, so the decryption has to fill them
        // from the ciphers. The map key stays and still finds the entry.
        RecordPathEncryptInfoMap back = done;
        back[QStringLiteral("/d/a.docx")].path.clear();
        back[QStringLiteral("/d/a.docx")].secondPath.clear();
        auto *decrypt = new ZRecentRecordsEncryptDecryptAsyncTask(withPoster ? &poster : nullptr, back,
                                                                  RecentEncryptionDecrypt, RecentLocalFile, {}, QString());
        QSignalSpy backSpy(decrypt, &ZRecentRecordsEncryptDecryptAsyncTask::sigRunComplete);
        decrypt->execute();
        QTRY_COMPARE(backSpy.count(), 1);
        const RecordPathEncryptInfo a = backSpy.at(0).at(0).value<RecordPathEncryptInfoMap>().value(QStringLiteral("/d/a.docx"));
        QCOMPARE(a.path, QStringLiteral("/d/a.docx"));
        QCOMPARE(a.secondPath, QStringLiteral("\\cloud\\a.docx"));
    }

    // A task with no worker to hand its work to (no task poster) still does
    // it, on its own thread, and reports from the event loop: its receiver
    // gets the cipher texts, so what it saves is stored encrypted as with a
    // worker. With the paths handed back unencrypted, a list kept encrypted
    // only could not be saved at all, and a last-open time would have no
    // name in the encrypted scheme.
    void taskWithoutPosterSavesEncrypted()
    {
        const QString app = QStringLiteral("mira");
        const QString path = QStringLiteral("/d/no-poster.docx");
        QString expected;
        QVERIFY(encryptRecordPath(path, expected));
        RecordPathEncryptInfoMap map;
        map.insert(path, RecordPathEncryptInfo{path, QString(), QString(), QString()});
        auto *task = new ZRecentRecordsEncryptDecryptAsyncTask(nullptr, map, RecentEncryptionEncrypt, RecentLocalFile,
                                                               {ztestpersist::localFile(app, path)}, QString());
        // -1 stands for "the receiver has not run", which keeps a write that returned 0 apart from
        // no write at all.
        int saved = -1;
        connect(task, &ZRecentRecordsEncryptDecryptAsyncTask::sigRunComplete, this,
                [&saved, app](const RecordPathEncryptInfoMap &done, RecordType, const RecordInfoList &records,
                              const QString &) {
                    // Kept encrypted only: refused without a cipher.
                    saved = ZRecentFilePersistentZqAsync(app, records, done, true, false).writeRecentFilesArray();
                });
        QVERIFY(!task->execute());
        // Still -1: the report must not arrive before execute() has returned.
        QCOMPARE(saved, -1);
        QTRY_VERIFY(saved != -1);
        // One record was handed over, and one was written.
        QCOMPARE(saved, 1);
        // The saved entry must hold the cipher and no trace of the plain path.
        QCOMPARE(ztestpersist::entryValue(app, QStringLiteral("files"), 1, QStringLiteral("path")), QStringLiteral("<absent>"));
        QCOMPARE(ztestpersist::entryValue(app, QStringLiteral("files"), 1, QStringLiteral("pathEncrypt")), expected);

        // The single-path task follows the same rule: no worker, yet the receiver gets the path
        // together with its cipher.
        auto *pathTask = new ZRecentPathEncryptDecryptAsyncTask(nullptr, path, RecentEncryptionEncrypt, app, 7,
                                                                RecentPathSequenceUpdate);
        QSignalSpy spy(pathTask, &ZRecentPathEncryptDecryptAsyncTask::sigRunComplete);
        QVERIFY(!pathTask->execute());
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), path);
        QCOMPARE(spy.at(0).at(1).toString(), expected);
        zrt::ZVersionSettings().remove(QString());
    }

    // A task cancelled before its turn reports nothing and deletes itself.
    void cancelled()
    {
        ZRecentFileThreadTaskPoster poster(nullptr);
        auto *task = new ZRecentPathEncryptDecryptAsyncTask(&poster, QStringLiteral("/d/a.docx"), RecentEncryptionEncrypt,
                                                            QStringLiteral("mira"), 1, RecentPathSequenceUpdate);
        QPointer<ZRecentPathEncryptDecryptAsyncTask> alive(task);
        QSignalSpy done(task, &ZRecentPathEncryptDecryptAsyncTask::sigRunComplete);
        {
            // With the worker held, the task is sure to be still queued when cancel() comes.
            // Without the blocker it might already have run and reported. The end of this scope
            // lets the worker go on.
            BlockedWorker blocked(poster);
            QVERIFY(task->execute());
            task->cancel();
            QVERIFY(task->isCancelled());
        }
        QTRY_VERIFY(alive.isNull());
        // The worker has drained: a completion would have been queued by now.
        auto drained = std::make_shared<QSemaphore>();
        // This marker is queued behind the cancelled task, so once it has run, the worker is past
        // that task. Processing events then delivers a completion if one was queued, and only
        // after that does a count of 0 mean anything.
        poster.postTask([drained](const volatile bool &) { drained->release(); }, ZTHREAD_TASK_LOCATION("drain"));
        QVERIFY(drained->tryAcquire(1, 10000));
        QCoreApplication::processEvents();
        QCOMPARE(done.count(), 0);
    }

    void posterGoingFinishesTheTask_data()
    {
        QTest::addColumn<bool>("recordsTask");
        // Chooses between a task still waiting in the queue behind a blocker and one the worker
        // has already started on.
        QTest::addColumn<bool>("walkUnderWay");
        QTest::newRow("path task waiting for the worker") << false << false;
        QTest::newRow("records task waiting for the worker") << true << false;
        QTest::newRow("records task taken by the worker") << true << true;
    }

    // When the poster goes (the plug-in quits) a task still under way is
    // not dropped: it completes at once, before the poster is gone, with
    // all of its work done, and only once.
    void posterGoingFinishesTheTask()
    {
        QFETCH(bool, recordsTask);
        QFETCH(bool, walkUnderWay);
        // Held by pointer so that the test can destroy the poster at a chosen moment.
        auto poster = std::make_unique<ZRecentFileThreadTaskPoster>(nullptr);
        RecordPathEncryptInfoMap map;
        // 20000 entries are meant to keep the worker busy until the poster is destroyed; three are
        // enough for a task that is only waiting. The number is padded to five digits, so 7 gives
        // "/d/00007.docx" and the last one, 19999, still fits.
        for (int i = 0; i < (walkUnderWay ? 20000 : 3); ++i) {
            const QString path = QStringLiteral("/d/%1.docx").arg(i, 5, 10, QLatin1Char('0'));
            map.insert(path, RecordPathEncryptInfo{path, QString(), QString(), QString()});
        }
        ZRecentRecordsAsyncTask *task;
        if (recordsTask)
            task = new ZRecentRecordsEncryptDecryptAsyncTask(poster.get(), map, RecentEncryptionEncrypt, RecentLocalFile,
                                                             {}, QStringLiteral("carried"));
        else
            task = new ZRecentPathEncryptDecryptAsyncTask(poster.get(), map.firstKey(), RecentEncryptionEncrypt,
                                                          QStringLiteral("mira"), 7, RecentPathSequenceUpdate);
        QPointer<ZRecentRecordsAsyncTask> alive(task);
        // The two task classes have different signals and the choice falls at run time, hence the
        // text form. Qt compares these signatures as text, so the map type is spelled out, and a
        // changed parameter list has to be changed here too.
        QSignalSpy done(task, recordsTask ? SIGNAL(sigRunComplete(QMap<QString, RecordPathEncryptInfo>, RecordType,
                                                                  RecordInfoList, QString))
                                          : SIGNAL(sigRunComplete(QString, QString, RecentEncryptionType, QString,
                                                                  quint32, RecentPathSequenceType)));
        // A pointer again, so that the slot below can release the worker early. It stays null when
        // the worker is meant to take the task.
        std::unique_ptr<BlockedWorker> blocked(walkUnderWay ? nullptr : new BlockedWorker(*poster));
        QVERIFY(task->execute());
        if (walkUnderWay) {
            // Taken by the worker; no event is handled meanwhile, so no
            // completion can have arrived.
            QElapsedTimer waited;
            waited.start();
            // A pending count of 0 means the task has left the queue. The 10-second limit turns a
            // stuck worker into a failed comparison and not a hanging test.
            while (poster->pendingCount() != 0 && waited.elapsed() < 10000)
                std::this_thread::yield();
            QCOMPARE(poster->pendingCount(), 0);
        }
        // The blocker lets go only once the task has heard of it.
        QObject::connect(poster.get(), &ZRecentFileThreadTaskPoster::sigAboutToQuit, [&blocked] { blocked.reset(); });
        poster.reset();
        // No event has been processed since the reset, so the report must have come during the
        // poster's destruction.
        QCOMPARE(done.count(), 1);

        QString cipher;
        if (recordsTask) {
            const RecordPathEncryptInfoMap out = done.at(0).at(0).value<RecordPathEncryptInfoMap>();
            // A completion cut short by the shutdown would come with missing entries or empty
            // ciphers; each entry is therefore checked against a fresh encryption of its key.
            QCOMPARE(out.size(), map.size());
            for (auto it = out.cbegin(); it != out.cend(); ++it) {
                QVERIFY(encryptRecordPath(it.key(), cipher));
                QCOMPARE(it.value().pathEncrypt, cipher);
            }
            QCOMPARE(done.at(0).at(3).toString(), QStringLiteral("carried"));
        } else {
            QVERIFY(encryptRecordPath(map.firstKey(), cipher));
            QCOMPARE(done.at(0).at(1).toString(), cipher);
            QCOMPARE(done.at(0).at(4).toUInt(), 7u);
        }
        // Waiting for the deletion runs the event loop, which would also deliver a second
        // completion left queued by the worker. The count is compared again afterwards for that
        // reason.
        QTRY_VERIFY(alive.isNull());
        QCOMPARE(done.count(), 1);
    }
};

ZRF_TEST_MAIN(TstPathEncryption)
#include "tst_pathencryption.moc"
