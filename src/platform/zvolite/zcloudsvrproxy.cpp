#include "zcloudsvrproxy.h"

// The interface has no code of its own; this unit anchors its meta-object.
