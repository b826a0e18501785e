#pragma once

// The host's cloud service object as this stand-in host provides it: an
// in-memory account that tests and the demo drive, a log of the calls the
// module makes, scripted replies and emitters for the cloud notifications.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

#include "zcloudhosttypes.h"
#include "zvolite/zcloudsvrproxy.h"

// Emits the five cloud notifications. The signatures are spelled as the
// module's slots are, so that connections by signature text match.
class ZFakeTarnEventObject : public QObject
{
    Q_OBJECT
public:
    explicit ZFakeTarnEventObject(QObject *parent = nullptr) : QObject(parent) {}

signals:
    void signal_notifyRecentFileItemsChanged(const NotifyRecentFileChangeArg &);
    void signal_notifyRecentFileItemsFetched(const NotifyRecentFileFetchArg &);
    void signal_notifyFileStateChanged(const NotifyFileStateListArg &);
    void signal_notifyLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &);
    void signal_notifyRecentFileStateChanged(const QVector<mira::tarn::CloudItem>&);
};

// The signed-in account, shared with the account SDK stand-in. Readable from
// any thread.
class ZFakeCloudAccount
{
public:
    bool isSignedIn() const;
    QString userId() const;
    QString cachePath() const;
    QStringList syncFolders() const;
    QString userName() const;

private:
    friend class ZFakeCloudSvrProxy;
    mutable QMutex m_mutex;
    bool m_signedIn = false;
    QString m_userId;
    QString m_cachePath;
    QStringList m_syncFolders;
    QString m_userName;
};

// One call of asyncCall as the cloud object received it.
struct ZFakeCloudCall
{
    QString method;
    QString argType;      // the type name the caller passed
    QVariant arg;         // the copy taken before asyncCall returned; invalid when the type is unknown
    QPointer<QObject> receiver;
    QString receiverClass;
    QString replySlot;
    QString marker;       // what asyncCall returned
};

// How the cloud object answers a call.
struct ZFakeCloudReply
{
    enum Delivery {
        Deliver, // queued to the receiver: it arrives on the receiver's next event-loop turn
        Hold,    // kept until releaseHeld()
        Drop,    // never answered
    };
    bool ok = true;
    // The reply's text; empty means the marker asyncCall returned for the
    // call, as the cloud names the call a reply answers.
    QString text;
    // The result; an invalid value means a default-constructed result of the
    // method's result type. Otherwise it must hold that type.
    QVariant result;
    Delivery delivery = Deliver;

    static ZFakeCloudReply held() { ZFakeCloudReply r; r.delivery = Hold; return r; }
    static ZFakeCloudReply dropped() { ZFakeCloudReply r; r.delivery = Drop; return r; }
    static ZFakeCloudReply failed(const QString &text) { ZFakeCloudReply r; r.ok = false; r.text = text; return r; }
};

// Lives on the host's main thread and is driven from there; the call log,
// the scripts and the account may also be read from other threads.
class ZFakeCloudSvrProxy : public ZCloudSvrProxy
{
    Q_OBJECT
public:
    explicit ZFakeCloudSvrProxy(QObject *parent = nullptr);
    ~ZFakeCloudSvrProxy() override;

    // ZCloudSvrProxy
    QString asyncCall(const QString &method, QGenericArgument arg, QObject *receiver,
                      const QString &replySlot) override;
    QVariant value(const QString &key) const override;
    void userInfo(ZCloudUserInfo &info) const override;
    bool isLoginStatusSynced() const override;
    QObject *tarnEventObject() const override;

    // ---- the account ----
    // Signs in (replacing any signed-in user) and emits loginStatusChanged()
    // then userInfoChanged(). The account is updated before the signals.
    void signIn(const QString &userId, const QString &cachePath, const QStringList &syncFolders = {},
                const QString &userName = QString());
    // Signs out and emits the same two signals; nothing when signed out.
    void signOut();
    void setSyncFolders(const QStringList &folders); // emits userInfoChanged()
    std::shared_ptr<const ZFakeCloudAccount> account() const;
    // Extra values answered by value(); "roamingMode" is "auto" unless set.
    void setValue(const QString &key, const QVariant &value);

    // ---- the table of methods ----
    // The argument and result type names of a method the cloud serves; empty
    // for any other method.
    static QString argumentTypeOf(const QString &method);
    static QString resultTypeOf(const QString &method);

    // ---- scripted replies ----
    // The reply every later call of `method` gets.
    void setReply(const QString &method, const ZFakeCloudReply &reply);
    // A reply for the next call of `method` only; queued ones go first.
    void queueReply(const QString &method, const ZFakeCloudReply &reply);
    // Builds each reply of `method` from the copied argument; ahead of
    // setReply(), behind queueReply().
    void setResponder(const QString &method, std::function<ZFakeCloudReply(const QVariant &arg)> responder);
    // A reply whose result is a default one with its result code ("code" or
    // "state") set to `code`.
    static ZFakeCloudReply replyWithCode(const QString &method, int code);
    void clearReplies();

    // Held replies are posted in call order (only those of `method` when it
    // is given); a reply whose receiver is gone by then is dropped. Returns
    // how many were posted.
    int releaseHeld(const QString &method = QString());
    // The same, newest call first: replies out of the order of their calls.
    int releaseHeldOutOfOrder(const QString &method = QString());
    int heldCount() const;
    // Replies dropped because their receiver was gone.
    int droppedCount() const;

    // ---- the call log ----
    QList<ZFakeCloudCall> calls() const;
    QList<ZFakeCloudCall> callsOf(const QString &method) const;
    void clearCalls();

    // ---- notifications ----
    void emitRecentFileItemsChanged(const NotifyRecentFileChangeArg &arg);
    void emitRecentFileItemsFetched(const NotifyRecentFileFetchArg &arg);
    void emitFileStateChanged(const NotifyFileStateListArg &arg);
    void emitLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &arg);
    void emitRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items);

signals:
    // After each asyncCall, with the method and the marker it returned.
    void callReceived(const QString &method, const QString &marker);

private:
    struct PendingReply
    {
        QString method;
        QString marker;
        QPointer<QObject> receiver;
        QString replySlot;
        bool ok = true;
        QString text;
        QVariant result;
    };

    ZFakeCloudReply replyFor(const QString &method, const QVariant &arg);
    int release(const QString &method, bool newestFirst);
    bool post(const PendingReply &reply);

    std::shared_ptr<ZFakeCloudAccount> m_account;
    ZFakeTarnEventObject *m_events = nullptr;
    QMap<QString, QVariant> m_values;

    mutable QMutex m_mutex; // guards what follows
    QList<ZFakeCloudCall> m_calls;
    QMap<QString, ZFakeCloudReply> m_replies;
    QMap<QString, QList<ZFakeCloudReply>> m_queuedReplies;
    QMap<QString, std::function<ZFakeCloudReply(const QVariant &)>> m_responders;
    QList<PendingReply> m_held;
    int m_dropped = 0;
    quint64 m_nextRequest = 1;
};
