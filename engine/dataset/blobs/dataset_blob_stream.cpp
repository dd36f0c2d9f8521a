// TVORKELDataSet: BLOB streams on its record buffers.
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/blobs/blob_stream.h"

namespace vorkeltb {

std::unique_ptr<platform::TStream> TVORKELDataSet::CreateBlobStream(platform::TField* Field,
                                                                    platform::TBlobStreamMode Mode) {
    return std::make_unique<TVORKELBlobStream>(Field, Mode);
}

}  // namespace vorkeltb
