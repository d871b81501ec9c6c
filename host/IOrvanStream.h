// The engine's byte-stream object: an engine object whose second base is
// the IQuorStream the module reads.
#pragma once

#include <IQuorStream.h>
#include <OrvanObjects.h>

class IOrvanStream : public IRoot, public IQuorStream {
protected:
    ~IOrvanStream() = default;
};
