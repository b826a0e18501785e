#include "zcloudrequestqueue.h"

void ZCloudRequestQueue::add(const QString &marker, const QString &userId)
{
    // A cloud that never answers must not make the queue grow without end.
    if (m_calls.size() >= kMaxPending)
        m_calls.removeFirst();
    m_calls.append(Call{marker, userId});
}

bool ZCloudRequestQueue::take(const QString &replyText, QString *userId)
{
    userId->clear();
    if (m_calls.isEmpty())
        return false;
    int index = 0;
    if (!replyText.isEmpty()) {
        for (int i = 0; i < m_calls.size(); ++i) {
            if (m_calls.at(i).marker == replyText) {
                index = i;
                break;
            }
        }
    }
    *userId = m_calls.takeAt(index).userId;
    return true;
}

void ZCloudRequestQueue::endLogin()
{
    for (Call &call : m_calls)
        call.userId.clear();
}
