// Host messages: the option "init" makes this process the record service;
// the five "MiraHost" lifecycle queries are answered through the host's
// reply object.

#include <QMetaObject>

#include "zcommandlineparser.h"
#include "zpluginrecentfile.h"
#include "zrecentfilecommon.h"

namespace {

enum class ReplyOperation { First, Second };

struct HostMessage
{
    const char *program;
    ReplyOperation operation;
};

const HostMessage kHostMessages[] = {
    {"MiraHost:QueryUpgrade", ReplyOperation::Second},
    {"MiraHost:DoUpgrade", ReplyOperation::First},
    {"MiraHost:QueryStateTransfer", ReplyOperation::First},
    {"MiraHost:DoStateTransfer", ReplyOperation::First},
    {"MiraHost:QueryProcessExit", ReplyOperation::First},
};

constexpr int kHandled = 99;
constexpr int kRefused = 100;

} // namespace

int ZPluginRecentFile::acceptHostMessage(void *, void *, const char16_t *message, void *, ZHostMessageReply *reply)
{
    if (!message)
        return kRefused;
    const QString text = QString::fromUtf16(message);
    zrecentfile::logInfo(QStringLiteral("ZPluginRecentFile"),
                         QStringLiteral("ZPluginRecentFile::acceptHostMessage: %1").arg(text));
    ZCommandLineParser parser;
    if (!parser.parse(text, true))
        return kRefused;
    if (parser.program().contains(QLatin1String("MiraHost")))
        return dispatchHostMessage(parser, reply);
    if (parser.hasOption(QStringLiteral("init")) && !serviceInstance()) {
        createInstance(ServiceMode);
        // The initial loads run from the event loop, after the message has
        // been answered.
        QMetaObject::invokeMethod(serviceInstance(), "onInitService", Qt::QueuedConnection);
    }
    return kHandled;
}

int ZPluginRecentFile::dispatchHostMessage(const ZCommandLineParser &parser, ZHostMessageReply *reply)
{
    for (const HostMessage &m : kHostMessages) {
        if (parser.program() != QLatin1String(m.program))
            continue;
        // A query without the object to answer it cannot be answered.
        if (!reply)
            return kRefused;
        if (m.operation == ReplyOperation::First)
            reply->reply();
        else
            reply->replyQuery();
        return kHandled;
    }
    return kRefused;
}
