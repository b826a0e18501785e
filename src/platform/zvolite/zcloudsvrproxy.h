#pragma once

#include <QGenericArgument>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The host's cloud user information; the module reads only the first text
// (user id) and the first list (sync folders).
struct ZCloudUserInfo
{
    QString userId;
    QStringList syncFolders;
    QString userName;
    QString avatarPath;
};

// The host's cloud service object. The host application provides one
// through ZCoreApplication::cloudSvrProxy(); it may be absent.
class ZCloudSvrProxy : public QObject
{
    Q_OBJECT
public:
    explicit ZCloudSvrProxy(QObject *parent = nullptr) : QObject(parent) {}
    ~ZCloudSvrProxy() override = default;

    // Starts an asynchronous call. `arg` carries the address and the plain
    // struct name of a mira::tarn argument; it is copied before the call
    // returns. Later `replySlot` is invoked on `receiver`'s thread with
    // (bool ok, QString text, <result>). Returns a request marker; a reply
    // that carries that marker as its text answers this call, and replies
    // come in call order.
    virtual QString asyncCall(const QString &method, QGenericArgument arg, QObject *receiver,
                              const QString &replySlot) = 0;
    virtual QVariant value(const QString &key) const = 0;
    virtual void userInfo(ZCloudUserInfo &info) const = 0;
    virtual bool isLoginStatusSynced() const = 0;
    // Emits the five cloud notifications.
    virtual QObject *tarnEventObject() const = 0;

signals:
    void loginStatusChanged();
    void userInfoChanged();
};
