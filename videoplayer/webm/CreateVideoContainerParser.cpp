#include "../framework/MediaFactories.h"

// The WebM parser is not part of the build yet.
IVideoContainerParser* CreateVideoContainerParser(IQuorStream*, unsigned, int32_t, bool) { return nullptr; }
