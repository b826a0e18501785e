// The platform calls the persistence relies on: the raw registry calls
// with the return codes the readers test, and the background apartment's
// order and its drain when the process ends.

#include <QtTest>

#include <atomic>
#include <thread>

#include "ztestsupport.h"
#include "winapi/zwinreg.h"
#include "zbase/zqapartment.h"
#include "zpersisttestutil.h"
#include "zvolite/zcoreapplication.h"
#include "zvolite/zxloggerlite.h"

using namespace zwin;
using namespace ztestpersist;

namespace {

// The pointer borrows the string's own null-terminated UTF-16 buffer, so it is good for the full
// expression that makes a temporary QString and dangles after it: `w(QStringLiteral("count"))` as
// a call argument works, keeping the result in a variable would not. The cast needs a WCHAR of 16
// bits.
const WCHAR *w(const QString &s)
{
    return reinterpret_cast<const WCHAR *>(s.utf16());
}

// A failed QVERIFY returns from this helper alone. The calling test is marked failed but runs on.
void setRaw(const QString &path, const QString &name, RegType type, const QVariant &data)
{
    RegValue v;
    v.type = type;
    v.data = data;
    QVERIFY(rawRegistry().setValue(path, name, v));
}

// The three tests of registry calls stay below this key, so a single deleteTree() in init() gives
// them an empty start.
const QString kBase = QStringLiteral("Software\\Vantorel\\Vodiru\\6.0\\calls");

} // namespace

// The registry tests write through one interface and check through the other, the Reg* calls
// against rawRegistry(), which shows that both work on the same store. The apartment tests post
// jobs from outside and judge them by what they leave behind: lists filled by the jobs, or paths
// written by a helper process that has ended.
class TstPersistencePlatform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ZCoreApplication::zInstance()->setRecentFilesMaxCount(100); }

    // The result is not checked, because the key may well be absent, as it is when a test never
    // created it.
    void init() { rawRegistry().deleteTree(kBase); }

    // The log holds file paths (with encryption off): its folder and file
    // are the user's alone.
    void logIsPrivate()
    {
        // The run has to set this variable, or the test stops here. The path checked below comes
        // from the logger itself.
        const QString dir = qEnvironmentVariable("ZRF_LOG_DIR");
        QVERIFY(!dir.isEmpty());
        // Logging a line first makes sure there is a file whose permissions can be read.
        zvolite::ZxLoggerLite::info(QStringLiteral("tst_persistenceplatform"), QStringLiteral("a line with /docs/a.docx"));
        const QString file = zvolite::ZxLoggerLite::logFilePath();
        QVERIFY(QFile::exists(file));
        // The mask keeps the owner, group and other bits and leaves out Qt's "User" bits, which
        // repeat the rights of the current user. A file of mode 0644 would give 0x6044 here and
        // fail against the expected 0x6000.
        QCOMPARE(QFileInfo(file).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A folder needs the execute bit too, or its owner could not reach the files in it.
        QCOMPARE(QFileInfo(QFileInfo(file).absolutePath()).permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void openAndQuery()
    {
        HKEY key = nullptr;
        // init() has removed the key. The null check that follows shows that a failed open leaves
        // the handle as it was.
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, w(kBase), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        QVERIFY(!key);
        DWORD disposition = 0;
        QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, w(kBase), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, &disposition),
                 ERROR_SUCCESS);
        QCOMPARE(disposition, REG_CREATED_NEW_KEY);
        RegCloseKey(key);
        // Written through rawRegistry() and read back below through the Reg* calls, after the
        // first handle has been closed.
        setRaw(kBase, QStringLiteral("PersistentStatus"), RegType::Dword, 0u);
        setRaw(kBase, QStringLiteral("count"), RegType::String, QStringLiteral("12"));

        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, w(kBase), 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD type = 0;
        DWORD size = 0;
        // Size only, then a buffer too small, then the value.
        QCOMPARE(RegQueryValueExW(key, w(QStringLiteral("count")), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        QCOMPARE(type, REG_SZ);
        // The size is in bytes and includes the terminator: "12" is two characters plus a null, 3
        // * 2 = 6.
        QCOMPARE(size, DWORD(6));
        BYTE buffer[16] = {};
        // Four bytes would hold the two characters but not their null, so the call must refuse and
        // put the needed 6 back into `size`.
        size = 4;
        QCOMPARE(RegQueryValueExW(key, w(QStringLiteral("count")), nullptr, &type, buffer, &size), ERROR_MORE_DATA);
        QCOMPARE(size, DWORD(6));
        // `size` is both input and output, so it is set to the buffer's capacity again before the
        // next call. That call also spells the name in capitals, since value names are matched
        // without regard to case.
        size = sizeof(buffer);
        QCOMPARE(RegQueryValueExW(key, w(QStringLiteral("COUNT")), nullptr, &type, buffer, &size), ERROR_SUCCESS);
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer)), QStringLiteral("12"));
        // The start value differs from the stored 0, so a call that reports success without
        // writing the data is caught.
        quint32 status = 7;
        size = sizeof(status);
        QCOMPARE(RegQueryValueExW(key, w(QStringLiteral("PersistentStatus")), nullptr, &type,
                                  reinterpret_cast<BYTE *>(&status), &size),
                 ERROR_SUCCESS);
        QCOMPARE(type, REG_DWORD);
        QCOMPARE(size, DWORD(4));
        QCOMPARE(status, 0u);
        // A missing value gives the same code as a missing key.
        QCOMPARE(RegQueryValueExW(key, w(QStringLiteral("missing")), nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
        QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
    }

    // A renamed key keeps everything below it; a sibling's name is refused.
    void renameKey()
    {
        setRaw(kBase + QStringLiteral("\\files\\1"), QStringLiteral("path"), RegType::String, QStringLiteral("/a"));
        setRaw(kBase + QStringLiteral("\\other\\1"), QStringLiteral("path"), RegType::String, QStringLiteral("/o"));
        HKEY base = nullptr;
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, w(kBase), 0, KEY_ALL_ACCESS, &base), ERROR_SUCCESS);
        // "Other" clashes with the existing "other" because key names are compared without case.
        // The later successful rename of "files" shows that the refusal left the source in place.
        QCOMPARE(RegRenameKey(base, w(QStringLiteral("files")), w(QStringLiteral("Other"))), ERROR_ACCESS_DENIED);
        QCOMPARE(RegRenameKey(base, w(QStringLiteral("missing")), w(QStringLiteral("x"))), ERROR_FILE_NOT_FOUND);
        QCOMPARE(RegRenameKey(base, w(QStringLiteral("files")), w(QStringLiteral("files_bak"))), ERROR_SUCCESS);
        QVERIFY(!rawRegistry().keyExists(kBase + QStringLiteral("\\files")));
        QCOMPARE(rawRegistry().queryValue(kBase + QStringLiteral("\\files_bak\\1"), QStringLiteral("path"))
                     ->data.toString(),
                 QStringLiteral("/a"));
        // The sibling also keeps its own spelling, "other", after the refused rename.
        QCOMPARE(rawRegistry().subKeys(kBase), (QStringList{QStringLiteral("files_bak"), QStringLiteral("other")}));
        QCOMPARE(RegCloseKey(base), ERROR_SUCCESS);
    }

    void copyAndDeleteTrees()
    {
        setRaw(kBase + QStringLiteral("\\files\\1"), QStringLiteral("path"), RegType::String, QStringLiteral("/a"));
        setRaw(kBase + QStringLiteral("\\files\\2"), QStringLiteral("path"), RegType::String, QStringLiteral("/b"));
        // The target holds an entry before the copy, and the comparison of both dumps below
        // expects it to be gone: the copy has to replace old content, not merge with it.
        setRaw(kBase + QStringLiteral("\\files_bak\\9"), QStringLiteral("path"), RegType::String, QStringLiteral("/old"));
        HKEY base = nullptr, files = nullptr, backup = nullptr;
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, w(kBase), 0, KEY_ALL_ACCESS, &base), ERROR_SUCCESS);
        QCOMPARE(RegOpenKeyExW(base, w(QStringLiteral("files")), 0, KEY_READ, &files), ERROR_SUCCESS);
        // The key exists already, so this opens it. The disposition may be null when the caller
        // does not need it.
        QCOMPARE(RegCreateKeyExW(base, w(QStringLiteral("files_bak")), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &backup, nullptr),
                 ERROR_SUCCESS);
        // A null sub-key copies what lies below `files` itself.
        QCOMPARE(RegCopyTreeW(files, nullptr, backup), ERROR_SUCCESS);
        QCOMPARE(ztestpersist::dumpKeyTree(kBase + QStringLiteral("\\files_bak")),
                 ztestpersist::dumpKeyTree(kBase + QStringLiteral("\\files")));
        QCOMPARE(RegDeleteTreeW(base, w(QStringLiteral("files"))), ERROR_SUCCESS);
        // The second delete tells the caller that nothing was there, and so does a copy from the
        // key just deleted.
        QCOMPARE(RegDeleteTreeW(base, w(QStringLiteral("files"))), ERROR_FILE_NOT_FOUND);
        QCOMPARE(RegCopyTreeW(base, w(QStringLiteral("files")), backup), ERROR_FILE_NOT_FOUND);
        // A null sub-key empties the key and keeps it.
        QCOMPARE(RegDeleteTreeW(backup, nullptr), ERROR_SUCCESS);
        QVERIFY(rawRegistry().keyExists(kBase + QStringLiteral("\\files_bak")));
        QVERIFY(rawRegistry().subKeys(kBase + QStringLiteral("\\files_bak")).isEmpty());
        // `files` is closed like the others although its key has been deleted; the handle lives on
        // until then.
        for (HKEY k : {files, backup, base})
            RegCloseKey(k);
    }

    // Jobs posted from several threads run one at a time, each thread's in
    // the order it posted them.
    void apartmentKeepsOrder()
    {
        std::shared_ptr<zq_apartment::apartment> sta = zq_apartment::background_sta();
        QVERIFY(sta);
        // The test's own thread is expected to resolve to the same background apartment.
        QCOMPARE(zq_apartment::current_thread_apartment_or_default_mta(), sta);
        // `running` counts the jobs inside their body and `overlapped` remembers any meeting of
        // two. The `seen` lists have no lock, one per posting thread; they rely on the very rule
        // under test, that jobs do not overlap.
        struct Log
        {
            std::atomic<int> running{0};
            std::atomic<bool> overlapped{false};
            QVector<int> seen[4];
        };
        // Shared with the jobs, so it outlives this function if a failed check returns while jobs
        // are still queued.
        auto log = std::make_shared<Log>();
        std::vector<std::thread> posters;
        // Four threads post 250 jobs each, 1000 in all. `t` is captured by value, so a thread
        // keeps its own number while the loop goes on.
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([sta, log, t] {
                for (int i = 0; i < 250; ++i) {
                    zq_raw_future::post(sta, [log, t, i] {
                        // fetch_add returns the value before the addition: anything but 0 means
                        // another job had entered and not yet left.
                        if (log->running.fetch_add(1) != 0)
                            log->overlapped = true;
                        log->seen[t].append(i);
                        log->running.fetch_sub(1);
                        return true;
                    });
                }
            });
        }
        // Joining first means all 1000 jobs are queued before the last one is posted, so its
        // completion shows that they have run.
        for (std::thread &p : posters)
            p.join();
        zq_raw_future::future<bool> last = zq_raw_future::post(sta, [] { return true; });
        QVERIFY(last.wait_for(10000));
        QVERIFY(!log->overlapped);
        QVector<int> expected(250);
        // Each thread's list must be exactly 0 to 249, which rules out lost, doubled and reordered
        // jobs alike.
        std::iota(expected.begin(), expected.end(), 0);
        for (const QVector<int> &seen : log->seen)
            QCOMPARE(seen, expected);
    }

    // A write posted just before the process returns from main still lands.
    void drainedAtExit()
    {
        // Starts at -1 so that the 0 expected below must come from the helper's exit.
        int code = -1;
        // A separate process is needed because the drain happens while a process ends. The output
        // shows that the helper got as far as posting.
        QCOMPARE(ztestpersist::runHelper({QStringLiteral("exit-drain"), QStringLiteral("pdf"), QStringLiteral("90")}, {},
                                         &code),
                 QStringLiteral("posted\n"));
        QCOMPARE(code, 0);
        // Read here after the helper has gone, so the 90 paths must have reached the store before
        // it ended.
        QCOMPARE(ztestpersist::readPaths(QStringLiteral("pdf"), false, true).size(), 90);
    }
};

ZRF_TEST_MAIN(TstPersistencePlatform)
#include "tst_persistenceplatform.moc"
