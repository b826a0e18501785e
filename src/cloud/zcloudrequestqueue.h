#pragma once

// The calls to the host's cloud service object whose replies are still to
// come, in call order, each with the user it was made for. A reply meets
// the call whose marker (what asyncCall returned) it carries as its text;
// a reply that carries none meets the oldest call, as the cloud answers in
// call order. Calls of a login that ended stay queued for no user, so that
// their late replies still meet them and not a later login's calls.

#include <QList>
#include <QString>

class ZCloudRequestQueue
{
public:
    // The most calls kept waiting; beyond it the oldest is forgotten.
    static const int kMaxPending = 64;

    void add(const QString &marker, const QString &userId);
    // Takes the call that the reply with `replyText` answers. False when
    // no call waits; `userId` is then empty, as it is for a call whose
    // login ended.
    bool take(const QString &replyText, QString *userId);
    // The signed-in login ended: the calls made so far belong to nobody
    // now, and their replies are dropped when they come.
    void endLogin();
    bool isEmpty() const { return m_calls.isEmpty(); }

private:
    struct Call
    {
        QString marker;
        QString userId;
    };
    QList<Call> m_calls;
};
