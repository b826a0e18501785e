#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>

namespace zshell {
class ZShellChangeNotifier;
}

// The registrations for shell change notifications of one receiver (the
// hidden message window of the shell service), each shell event under its
// own message number, and the delivery of those messages to a callback.
class ZShellNotify
{
public:
    // items: the event's paths (one, or old and new for a rename).
    using Callback = void (*)(const QStringList &items, quint32 event, void *context);

    struct Registration
    {
        quint32 eventMask = 0;
        quint32 registrationId = 0;
        Callback callback = nullptr;
        void *context = nullptr;
        // When the last message of this registration was delivered and what
        // it carried, to drop the shell's repeats of one rename.
        qint64 lastTick = 0;
        QStringList lastItems;
    };

    ZShellNotify();
    virtual ~ZShellNotify();

    // 0 when the receiver exists or was made.
    int createWindow();
    // 0 on success; 6 (invalid handle) without a receiver or a callback.
    // Registering a message again first drops the earlier registration.
    int registerNotify(quint32 eventMask, int message, Callback callback, void *context);

    // The receiver's message handler: the shell reports `event` under
    // `message`. True when a registration took the message.
    bool windowProc(int message, const QStringList &items, quint32 event);

    // The callback the proxy registers: turns one shell event into the
    // proxy's signals.
    static void onShellChange(const QStringList &items, quint32 event, void *context);

    zshell::ZShellChangeNotifier *window() const { return m_window; }

private:
    void onShellEvent(quint32 event, const QString &path1, const QString &path2);

    zshell::ZShellChangeNotifier *m_window = nullptr;
    QMap<int, Registration> m_registrations;
    quint32 m_nextRegistrationId = 1;
    QElapsedTimer m_ticks;
};
