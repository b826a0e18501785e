#pragma once

#include <QObject>

#include <functional>

// A reply that a handler gives later: the completion of one call with what
// it needs, invoked by queued call of toInvoke() on the thread that made it
// (an IPC thread), which then deletes it.
class ZRecentFileHandlerCob : public QObject
{
    Q_OBJECT
public:
    ZRecentFileHandlerCob();
    ~ZRecentFileHandlerCob() override;

    // Runs the completion step, then deletes the object later.
    Q_INVOKABLE void toInvoke();

protected:
    virtual void invoke() = 0;
};

typedef ZRecentFileHandlerCob ZRecentFileIpcHandlerArgCob;

// The completion of a call answered with `Result`, with a copy of its
// argument and the result to fill before it runs.
template <class Result, class Arg>
class ZRecentFileIpcHandlerArgCobT : public ZRecentFileHandlerCob
{
public:
    ZRecentFileIpcHandlerArgCobT(std::function<void(const Result &)> completion, const Arg &argument)
        : cob(std::move(completion))
        , arg(argument)
    {
    }

    std::function<void(const Result &)> cob;
    Arg arg;
    Result result;

protected:
    void invoke() override
    {
        if (cob)
            cob(result);
    }
};
