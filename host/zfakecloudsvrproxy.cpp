#include "zfakecloudsvrproxy.h"

#include <QMetaObject>
#include <QMetaType>
#include <QMutexLocker>
#include <algorithm>

// ---- account --------------------------------------------------------------

bool ZFakeCloudAccount::isSignedIn() const
{
    // Each getter locks for itself and returns a copy, so two getters in a row may straddle a
    // sign-in. userInfo() takes its fields under one lock for that reason.
    QMutexLocker lock(&m_mutex);
    return m_signedIn;
}

QString ZFakeCloudAccount::userId() const
{
    QMutexLocker lock(&m_mutex);
    return m_userId;
}

QString ZFakeCloudAccount::cachePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_cachePath;
}

QStringList ZFakeCloudAccount::syncFolders() const
{
    QMutexLocker lock(&m_mutex);
    return m_syncFolders;
}

QString ZFakeCloudAccount::userName() const
{
    QMutexLocker lock(&m_mutex);
    return m_userName;
}

// ---- cloud object -------------------------------------------------------

namespace {

struct MethodTypes
{
    const char *method;
    const char *argument;
    // Used to look up the registered type and also passed as the argument type when the reply slot
    // is invoked, so it has to match the slot's parameter as written there.
    const char *result;
};

// The methods the cloud serves, with the plain names under which their
// argument and result types are registered.
const MethodTypes kMethods[] = {
    {"getRecentRoamingFiles", "GetRecentFilesArg", "GetRecentFilesResult"},
    {"tarnIpcCall", "TarnIpcArg", "TarnIpcResult"},
    {"getFavoriteList", "GetFavoriteListArg", "GetFavoriteListResult"},
    {"setFavoriteItem", "SetFavoriteItemArg", "SetFavoriteItemResult"},
    {"cancelFavoriteItem", "CancelFavoriteItemArg", "CancelFavoriteItemResult"},
    {"dragDropFavoriteItem", "DragDropFavoriteItemArg", "DragDropFavoriteItemResult"},
};

const MethodTypes *findMethod(const QString &method)
{
    for (const MethodTypes &m : kMethods) {
        if (method == QLatin1String(m.method))
            return &m;
    }
    return nullptr;
}

QVariant defaultResult(const QString &method)
{
    const MethodTypes *m = findMethod(method);
    if (!m)
        return QVariant();
    // A null source pointer makes QVariant default-construct a value of the type.
    return QVariant(QMetaType::type(m->result), nullptr);
}

} // namespace

ZFakeCloudSvrProxy::ZFakeCloudSvrProxy(QObject *parent)
    : ZCloudSvrProxy(parent), m_account(std::make_shared<ZFakeCloudAccount>()),
      m_events(new ZFakeTarnEventObject(this))
{
    // Arguments and results are looked up by type name at run time, so the types must be
    // registered before the first call.
    zcloud::registerCloudMetaTypes();
}

ZFakeCloudSvrProxy::~ZFakeCloudSvrProxy() = default;

QString ZFakeCloudSvrProxy::argumentTypeOf(const QString &method)
{
    const MethodTypes *m = findMethod(method);
    return m ? QString::fromLatin1(m->argument) : QString();
}

QString ZFakeCloudSvrProxy::resultTypeOf(const QString &method)
{
    const MethodTypes *m = findMethod(method);
    return m ? QString::fromLatin1(m->result) : QString();
}

QString ZFakeCloudSvrProxy::asyncCall(const QString &method, QGenericArgument arg, QObject *receiver,
                                      const QString &replySlot)
{
    ZFakeCloudCall call;
    call.method = method;
    call.argType = QString::fromLatin1(arg.name());
    call.receiver = receiver;
    call.receiverClass = receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QString();
    call.replySlot = replySlot;

    // The caller's struct may be a local that dies when asyncCall returns:
    // copy it now, by the type registered under the name it came with.
    const int typeId = arg.name() ? QMetaType::type(arg.name()) : QMetaType::UnknownType;
    if (typeId != QMetaType::UnknownType && arg.data())
        call.arg = QVariant(typeId, arg.data());

    const MethodTypes *known = findMethod(method);
    const bool answerable = known && call.arg.isValid() && receiver;
    if (!known)
        qWarning("ZFakeCloudSvrProxy: no such cloud method \"%s\"", qPrintable(method));
    else if (!call.arg.isValid())
        qWarning("ZFakeCloudSvrProxy: %s called with an unregistered argument type \"%s\"",
                 qPrintable(method), arg.name() ? arg.name() : "");

    {
        QMutexLocker lock(&m_mutex);
        call.marker = answerable ? QStringLiteral("zfakecloud-request-%1").arg(m_nextRequest++) : QString();
        m_calls.append(call);
    }

    if (answerable) {
        ZFakeCloudReply reply = replyFor(method, call.arg);
        PendingReply pending;
        pending.method = method;
        pending.marker = call.marker;
        pending.receiver = receiver;
        pending.replySlot = replySlot;
        pending.ok = reply.ok;
        // A reply names the call it answers by the marker, unless scripted
        // otherwise.
        pending.text = reply.text.isEmpty() ? call.marker : reply.text;
        pending.result = reply.result;
        const int resultType = QMetaType::type(known->result);
        if (!pending.result.isValid()) {
            pending.result = defaultResult(method);
        } else if (pending.result.userType() != resultType) {
            qWarning("ZFakeCloudSvrProxy: scripted result of %s is a %s, not a %s; answering a default one",
                     qPrintable(method), pending.result.typeName(), known->result);
            pending.result = defaultResult(method);
        }

        switch (reply.delivery) {
        case ZFakeCloudReply::Deliver:
            post(pending);
            break;
        case ZFakeCloudReply::Hold: {
            QMutexLocker lock(&m_mutex);
            m_held.append(pending);
            break;
        }
        case ZFakeCloudReply::Drop:
            break;
        }
    }

    emit callReceived(method, call.marker);
    return call.marker;
}

ZFakeCloudReply ZFakeCloudSvrProxy::replyFor(const QString &method, const QVariant &arg)
{
    std::function<ZFakeCloudReply(const QVariant &)> responder;
    {
        QMutexLocker lock(&m_mutex);
        // Replies are chosen in a fixed order: the oldest queued one, which is used up, then the
        // responder, then the standing reply, then a default one. A used-up queue stays in the map
        // as an empty list, hence the second test.
        auto queued = m_queuedReplies.find(method);
        if (queued != m_queuedReplies.end() && !queued->isEmpty())
            return queued->takeFirst();
        // Copied out of the map, so the responder may replace or remove itself while it runs.
        responder = m_responders.value(method);
        if (!responder)
            return m_replies.value(method, ZFakeCloudReply());
    }
    // Outside the lock: a responder may script further replies.
    return responder(arg);
}

bool ZFakeCloudSvrProxy::post(const PendingReply &reply)
{
    // Null when the receiver was destroyed while its reply was held; that is counted and reported
    // as not posted.
    QObject *receiver = reply.receiver.data();
    if (!receiver) {
        QMutexLocker lock(&m_mutex);
        ++m_dropped;
        return false;
    }
    // The slot is a bare method name without its parameter list. The byte arrays have to live
    // until invokeMethod() returns, because it is given pointers into them. It returns false when
    // the receiver has no slot taking bool, QString and the result type.
    const QByteArray slot = reply.replySlot.toLatin1();
    const QByteArray resultType = resultTypeOf(reply.method).toLatin1();
    // Queued: the receiver's thread runs the slot on its next event-loop
    // turn, and Qt drops the call if the receiver is deleted before that.
    return QMetaObject::invokeMethod(receiver, slot.constData(), Qt::QueuedConnection, Q_ARG(bool, reply.ok),
                                     Q_ARG(QString, reply.text),
                                     QGenericArgument(resultType.constData(), reply.result.constData()));
}

QVariant ZFakeCloudSvrProxy::value(const QString &key) const
{
    // These two keys come from the account, so a setValue() for them does not show here; signIn()
    // is the way to change them.
    if (key == QLatin1String("userID"))
        return m_account->userId();
    if (key == QLatin1String("cachePath"))
        return m_account->cachePath();
    // The mode reads "auto" until one has been set.
    if (key == QLatin1String("roamingMode") && !m_values.contains(key))
        return QStringLiteral("auto");
    return m_values.value(key);
}

void ZFakeCloudSvrProxy::userInfo(ZCloudUserInfo &info) const
{
    QMutexLocker lock(&m_account->m_mutex);
    info.userId = m_account->m_userId;
    info.syncFolders = m_account->m_syncFolders;
    info.userName = m_account->m_userName;
    // Cleared because the caller's struct may still hold a path from earlier use.
    info.avatarPath.clear();
}

bool ZFakeCloudSvrProxy::isLoginStatusSynced() const
{
    return m_account->isSignedIn();
}

QObject *ZFakeCloudSvrProxy::tarnEventObject() const
{
    return m_events;
}

void ZFakeCloudSvrProxy::signIn(const QString &userId, const QString &cachePath, const QStringList &syncFolders,
                                const QString &userName)
{
    {
        // The lock ends with this block, before the signals: a connected slot that reads the
        // account back would otherwise wait for a mutex its own thread holds.
        QMutexLocker lock(&m_account->m_mutex);
        m_account->m_signedIn = true;
        m_account->m_userId = userId;
        m_account->m_cachePath = cachePath;
        m_account->m_syncFolders = syncFolders;
        // Without a name, the user id serves as one.
        m_account->m_userName = userName.isEmpty() ? userId : userName;
    }
    // Both signals go out on every sign-in, even for the user already signed in; the second phase
    // of a slow sign-in relies on this to announce its cache path.
    emit loginStatusChanged();
    emit userInfoChanged();
}

void ZFakeCloudSvrProxy::signOut()
{
    {
        QMutexLocker lock(&m_account->m_mutex);
        // Signing out twice emits nothing the second time.
        if (!m_account->m_signedIn)
            return;
        m_account->m_signedIn = false;
        m_account->m_userId.clear();
        m_account->m_cachePath.clear();
        m_account->m_syncFolders.clear();
        m_account->m_userName.clear();
    }
    emit loginStatusChanged();
    emit userInfoChanged();
}

void ZFakeCloudSvrProxy::setSyncFolders(const QStringList &folders)
{
    {
        QMutexLocker lock(&m_account->m_mutex);
        m_account->m_syncFolders = folders;
    }
    // The login status is unchanged, so loginStatusChanged() is not emitted.
    emit userInfoChanged();
}

std::shared_ptr<const ZFakeCloudAccount> ZFakeCloudSvrProxy::account() const
{
    // The holder shares ownership, so the account can outlive this object. It is a read-only view
    // of the live state, and later sign-ins show through it.
    return m_account;
}

void ZFakeCloudSvrProxy::setValue(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
}

void ZFakeCloudSvrProxy::setReply(const QString &method, const ZFakeCloudReply &reply)
{
    QMutexLocker lock(&m_mutex);
    // Stays in force for every later call until replaced or cleared, unlike a queued reply, which
    // serves one call. It is not consulted while a responder is set.
    m_replies.insert(method, reply);
}

void ZFakeCloudSvrProxy::queueReply(const QString &method, const ZFakeCloudReply &reply)
{
    QMutexLocker lock(&m_mutex);
    m_queuedReplies[method].append(reply);
}

void ZFakeCloudSvrProxy::setResponder(const QString &method,
                                      std::function<ZFakeCloudReply(const QVariant &)> responder)
{
    QMutexLocker lock(&m_mutex);
    if (responder)
        m_responders.insert(method, std::move(responder));
    else
        m_responders.remove(method);
}

ZFakeCloudReply ZFakeCloudSvrProxy::replyWithCode(const QString &method, int code)
{
    ZFakeCloudReply reply;
    // The code goes into `code` or `state`, whichever the method's result struct has. For an
    // unlisted method the result stays empty.
    if (method == QLatin1String("getRecentRoamingFiles")) {
        GetRecentFilesResult r;
        r.code = code;
        reply.result = QVariant::fromValue(r);
    } else if (method == QLatin1String("tarnIpcCall")) {
        TarnIpcResult r;
        r.code = code;
        reply.result = QVariant::fromValue(r);
    } else if (method == QLatin1String("getFavoriteList")) {
        mira::tarn::GetFavoriteListResult r;
        r.state = code;
        reply.result = QVariant::fromValue(r);
    } else if (method == QLatin1String("setFavoriteItem")) {
        SetFavoriteItemResult r;
        r.code = code;
        reply.result = QVariant::fromValue(r);
    } else if (method == QLatin1String("cancelFavoriteItem")) {
        CancelFavoriteItemResult r;
        r.code = code;
        reply.result = QVariant::fromValue(r);
    } else if (method == QLatin1String("dragDropFavoriteItem")) {
        mira::tarn::DragDropFavoriteItemResult r;
        r.state = code;
        reply.result = QVariant::fromValue(r);
    }
    return reply;
}

void ZFakeCloudSvrProxy::clearReplies()
{
    QMutexLocker lock(&m_mutex);
    // Held replies and the call log are kept. The responders that ZFakeCloudFavorites and
    // ZFakeCloudRoaming installed go too, and those objects set them just once, in their
    // constructors.
    m_replies.clear();
    m_queuedReplies.clear();
    m_responders.clear();
}

int ZFakeCloudSvrProxy::releaseHeld(const QString &method)
{
    return release(method, false);
}

int ZFakeCloudSvrProxy::releaseHeldOutOfOrder(const QString &method)
{
    return release(method, true);
}

int ZFakeCloudSvrProxy::release(const QString &method, bool newestFirst)
{
    // Matching replies are moved out under the lock and posted after it, because post() locks the
    // same mutex when a receiver is gone.
    QList<PendingReply> release;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_held.begin(); it != m_held.end();) {
            // An empty method name matches every held reply.
            if (method.isEmpty() || it->method == method) {
                release.append(*it);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Replies held as 1, 2, 3 are posted as 3, 2, 1, which lets a caller see a later request
    // answered first.
    if (newestFirst)
        std::reverse(release.begin(), release.end());
    int posted = 0;
    for (const PendingReply &reply : qAsConst(release)) {
        // Replies that could not be posted are left out of the count, though they are no longer
        // held either.
        if (post(reply))
            ++posted;
    }
    return posted;
}

int ZFakeCloudSvrProxy::heldCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_held.size();
}

int ZFakeCloudSvrProxy::droppedCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_dropped;
}

QList<ZFakeCloudCall> ZFakeCloudSvrProxy::calls() const
{
    QMutexLocker lock(&m_mutex);
    // A copy, so calls made later do not show up in it.
    return m_calls;
}

QList<ZFakeCloudCall> ZFakeCloudSvrProxy::callsOf(const QString &method) const
{
    QMutexLocker lock(&m_mutex);
    QList<ZFakeCloudCall> out;
    for (const ZFakeCloudCall &call : m_calls) {
        if (call.method == method)
            out.append(call);
    }
    return out;
}

void ZFakeCloudSvrProxy::clearCalls()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

void ZFakeCloudSvrProxy::emitRecentFileItemsChanged(const NotifyRecentFileChangeArg &arg)
{
    // Emitted directly, as in the functions below: slots connected on this thread run before the
    // call returns. A caller that wants a delayed push has to queue it, as
    // ZFakeCloudFavorites::pushList() does.
    emit m_events->signal_notifyRecentFileItemsChanged(arg);
}

void ZFakeCloudSvrProxy::emitRecentFileItemsFetched(const NotifyRecentFileFetchArg &arg)
{
    emit m_events->signal_notifyRecentFileItemsFetched(arg);
}

void ZFakeCloudSvrProxy::emitFileStateChanged(const NotifyFileStateListArg &arg)
{
    emit m_events->signal_notifyFileStateChanged(arg);
}

void ZFakeCloudSvrProxy::emitLoadFavoriteItemsChanged(const NotifyLoadFavoriteArg &arg)
{
    emit m_events->signal_notifyLoadFavoriteItemsChanged(arg);
}

void ZFakeCloudSvrProxy::emitRecentFileStateChanged(const QVector<mira::tarn::CloudItem> &items)
{
    emit m_events->signal_notifyRecentFileStateChanged(items);
}
