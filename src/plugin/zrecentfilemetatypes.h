#pragma once

namespace zrecentfile {

// Registers the record value types (RecordInfo, RecordInfoList,
// RecordType, the keyed record map) under the names that signatures spell.
// Cheap after the first call.
void registerRecordMetaTypes();

// Registers every type that travels in queued signals and invocations: the
// record types and those of each layer below the plug-in, each by its own
// layer's registration (pinned files, record service, cloud). Cheap after
// the first call.
void registerMetaTypes();

} // namespace zrecentfile
